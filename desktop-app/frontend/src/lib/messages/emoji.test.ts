import { describe, expect, it } from 'vitest';
import { emojiGroups, emojiTable, pickerGroups, searchEmoji } from './emoji';

describe('emoji table', () => {
  it('holds every group member once, in code point order', () => {
    const codes = emojiTable.map((entry) => entry.emoji);
    const members = new Set(emojiGroups.flatMap((group) => group.emoji));
    expect(new Set(codes).size).toBe(codes.length);
    expect([...members].filter((emoji) => !codes.includes(emoji))).toEqual([]);
    expect(codes.filter((emoji) => !members.has(emoji))).toEqual([]);
    const points = codes.map((emoji) => emoji.codePointAt(0) ?? 0);
    expect(points).toEqual([...points].sort((a, b) => a - b));
  });

  it.each([
    ['heart red', ['❤️']],
    ['red heart', ['❤️']],
    ['  ROCKET ', ['🚀']],
    ['zzzz nothing', []],
  ])('search %j', (query, expected) => {
    expect(searchEmoji(query).map((entry) => entry.emoji)).toEqual(expected);
  });

  it('puts Recent first only when there are recent emoji', () => {
    expect(pickerGroups([])[0].name).toBe('Popular');
    expect(pickerGroups(['🍕'])[0]).toEqual({ name: 'Recent', emoji: ['🍕'] });
  });
});
