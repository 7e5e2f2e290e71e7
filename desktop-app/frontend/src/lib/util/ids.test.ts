import { describe, expect, it } from 'vitest';
import { compareIds, mergeById, sameRecord } from './ids';

describe('compareIds', () => {
  it.each([
    ['9', '10', -1],
    ['10', '10', 0],
    ['20', '19', 1],
    ['100', '99', 1],
    ['18446744073709551615', '9223372036854775807', 1],
    ['0', '1', -1],
    ['', '0', -1],
  ])('%s vs %s', (a, b, sign) => {
    expect(Math.sign(compareIds(a, b))).toBe(sign);
  });
});

describe('mergeById', () => {
  it('takes the incoming record and sorts by numeric id', () => {
    const current = [
      { id: '2', v: 'old' },
      { id: '10', v: 'ten' },
    ];
    expect(mergeById(current, [{ id: '2', v: 'new' }])).toEqual([
      { id: '2', v: 'new' },
      { id: '10', v: 'ten' },
    ]);
    expect(mergeById([{ id: '10', v: 'a' }], [{ id: '9', v: 'b' }]).map((r) => r.id)).toEqual([
      '9',
      '10',
    ]);
  });
});

describe('sameRecord', () => {
  it.each([
    [{ a: 1, b: [1, { c: 'x' }] }, { b: [1, { c: 'x' }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: [1, 2] }, { a: [2, 1] }, false],
    [{ a: { b: null } }, { a: { b: 0 } }, false],
    [[], {}, false],
    ['1', 1, false],
  ])('%j and %j: %s', (a, b, same) => {
    expect(sameRecord(a, b)).toBe(same);
  });
});

describe('mergeById keeps what did not change', () => {
  it('keeps the current object for an equal record and takes a changed one', () => {
    const kept = { id: '1', reactions: [{ emoji: '👍', count: 1 }] };
    const changed = { id: '2', reactions: [] as { emoji: string; count: number }[] };
    const merged = mergeById(
      [kept, changed],
      [
        { id: '1', reactions: [{ emoji: '👍', count: 1 }] },
        { id: '2', reactions: [{ emoji: '👍', count: 1 }] },
      ],
    );
    expect(merged[0]).toBe(kept);
    expect(merged[1]).not.toBe(changed);
    expect(merged[1].reactions).toEqual([{ emoji: '👍', count: 1 }]);
  });
});
