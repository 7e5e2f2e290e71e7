import { describe, expect, it } from 'vitest';
import { message } from './fixtures';
import { replacesShown } from './revision';

const at = (editRevision: string) => message('5', { editRevision });

describe('which copy of a message is shown', () => {
  it.each([
    ['nothing shown', at('3'), null, true],
    ['nothing shown (undefined)', at('0'), undefined, true],
    ['the same revision (a refetch)', at('4'), at('4'), true],
    ['a newer edit', at('5'), at('4'), true],
    ['an older edit, answered late', at('4'), at('5'), false],
    ['a first edit over a message never edited', at('1'), at('0'), true],
    ['a never-edited copy over an edited one', at('0'), at('1'), false],
    ['an empty revision counts as never edited', at(''), at('0'), true],
    ['an empty revision over an edited one', at(''), at('2'), false],
    ['revisions compare as numbers, not as texts', at('10'), at('9'), true],
    ['a shorter number is older', at('9'), at('10'), false],
    ['long revisions beyond a double', at('90071992547409930'), at('90071992547409929'), true],
  ])('%s', (_case, incoming, shown, expected) => {
    expect(replacesShown(incoming, shown)).toBe(expected);
  });
});
