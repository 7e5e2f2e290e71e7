import { describe, expect, it } from 'vitest';
import { compareIds, mergeById } from './ids';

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
    expect(mergeById([{ id: '10', v: 'a' }], [{ id: '9', v: 'b' }]).map((r) => r.id)).toEqual(['9', '10']);
  });
});
