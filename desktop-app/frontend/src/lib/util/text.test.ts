import { describe, expect, it } from 'vitest';
import { highlightParts, initials, linkHost, threadSummary } from './text';

describe('initials', () => {
  it.each([
    ['  ada   lovelace  ', 'AL'],
    ['bob', 'BO'],
    ['!!! ??', '?'],
    ['', '?'],
    ['j.r.r. tolkien', 'JT'],
    ['élodie', 'ÉL'],
    ['김 민수', '김민'],
    ['𝒜bc', '𝒜B'],
  ])('%j → %s', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe('threadSummary', () => {
  it.each([
    [null, ''],
    [{ replies: 1, lastReplyAt: '', botStatus: '' }, '1 reply'],
    [{ replies: 3, lastReplyAt: '', botStatus: 'working' }, '👀 · 3 replies'],
    [{ replies: 0, lastReplyAt: '', botStatus: 'answered' }, '👍'],
    [{ replies: 2, lastReplyAt: '', botStatus: 'interrupted' }, '⚠️ · 2 replies'],
    [{ replies: 0, lastReplyAt: '', botStatus: 'other' }, ''],
  ])('%j → %j', (thread, expected) => {
    expect(threadSummary(thread)).toBe(expected);
  });
});

describe('linkHost', () => {
  it.each([
    ['https://www.example.com/a', 'example.com'],
    ['https://sub.www.example.com', 'sub.www.example.com'],
    ['not a url', ''],
  ])('%s → %j', (url, host) => {
    expect(linkHost(url)).toBe(host);
  });
});

describe('highlightParts', () => {
  it.each([
    [
      'Hello hello',
      '  HELLO ',
      [
        { text: 'Hello', hit: true },
        { text: ' ', hit: false },
        { text: 'hello', hit: true },
      ],
    ],
    [
      'aaa',
      'aa',
      [
        { text: 'aa', hit: true },
        { text: 'a', hit: false },
      ],
    ],
    ['abc', '   ', [{ text: 'abc', hit: false }]],
    [
      'say İstanbul now',
      'now',
      [
        { text: 'say İstanbul ', hit: false },
        { text: 'now', hit: true },
      ],
    ],
    ['xyz', 'q', [{ text: 'xyz', hit: false }]],
  ])('%j with %j', (text, query, parts) => {
    expect(highlightParts(text, query)).toEqual(parts);
  });
});
