import { describe, expect, it } from 'vitest';
import { codeFromLink } from './codeFromLink';

describe('codeFromLink', () => {
  it.each([
    ['  ABCDEFGH  ', 'ABCDEFGH'],
    ['https://corvamesh.com/reset?token=%20tok-1%20&x=1', 'tok-1'],
    ['HTTP://corvamesh.com/verify?token=abc', 'abc'],
    ['  https://corvamesh.com/reset?token=abc', 'abc'],
    ['https://corvamesh.com/reset', ''],
    ['https://', ''],
    ['ftp://corvamesh.com/?token=abc', 'ftp://corvamesh.com/?token=abc'],
    ['', ''],
  ])('%j gives %j', (text, code) => {
    expect(codeFromLink(text)).toBe(code);
  });
});
