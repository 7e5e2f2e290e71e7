import { describe, expect, it } from 'vitest';
import { chat } from '../store/fixtures';
import { switcherChats } from './switcher';

describe('switcherChats', () => {
  const chats = Array.from({ length: 10 }, (_, i) =>
    chat(`c${i}`, { title: i % 2 ? `Team AB ${i}` : `Family ${i}` }),
  );

  it('offers the first 8 in stored order for a blank query', () => {
    expect(switcherChats(chats, '   ').map((c) => c.id)).toEqual([
      'c0',
      'c1',
      'c2',
      'c3',
      'c4',
      'c5',
      'c6',
      'c7',
    ]);
  });

  it('matches the trimmed query in any case', () => {
    expect(switcherChats(chats, '  ab ').map((c) => c.id)).toEqual(['c1', 'c3', 'c5', 'c7', 'c9']);
  });
});
