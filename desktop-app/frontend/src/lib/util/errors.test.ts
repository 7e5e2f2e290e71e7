import { describe, expect, it } from 'vitest';
import { errorText, fallbackError } from './errors';

describe('errorText', () => {
  const units199 = 'a'.repeat(199);
  const emoji199 = 'a'.repeat(197) + '🙂'; // 199 UTF-16 units, 198 code points
  it.each([
    ['an Error of 199 units', new Error(units199), units199],
    ['a text of 199 units', units199, units199],
    ['a text of 199 units ending in an emoji', emoji199, emoji199],
    ['a text of 200 units', 'a'.repeat(200), fallbackError],
    ['200 units that are 199 code points', 'a'.repeat(198) + '🙂', fallbackError],
    ['an empty text', '', fallbackError],
    ['an Error without a message', new Error(''), fallbackError],
    ['a number', 42, fallbackError],
    ['a plain object with a message', { message: 'nope' }, fallbackError],
    ['null', null, fallbackError],
    ['a backend text', new Error('Sign in to continue'), 'Sign in to continue'],
  ])('%s', (_, failure, shown) => {
    expect(errorText(failure)).toBe(shown);
  });
});
