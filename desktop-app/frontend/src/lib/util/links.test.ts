import { afterEach, describe, expect, it, vi } from 'vitest';
import { linkify, mentionsUser, openLink, splitMentions } from './links';

describe('splitMentions', () => {
  it.each([
    [
      'mail a@b then @bob.',
      [{ text: 'mail a@b then ' }, { text: '@bob', mention: true }, { text: '.' }],
    ],
    ['@ann.lee. hi', [{ text: '@ann.lee', mention: true }, { text: '. hi' }]],
    ['@@x', [{ text: '@@x' }]],
    ['(@x_1)', [{ text: '(' }, { text: '@x_1', mention: true }, { text: ')' }]],
    ['@a @b', [{ text: '@a', mention: true }, { text: ' ' }, { text: '@b', mention: true }]],
    ['@.x', [{ text: '@.x' }]],
    ['é@x', [{ text: 'é' }, { text: '@x', mention: true }]],
    ['', []],
  ])('%j', (text, parts) => {
    expect(splitMentions(text)).toEqual(parts);
  });
});

describe('linkify', () => {
  const link = (href: string) => ({ text: href, href });
  it.each([
    [
      '(see https://a.example/x).',
      [{ text: '(see ' }, link('https://a.example/x'), { text: ').' }],
    ],
    ['http://a.example stays', [{ text: 'http://a.example stays' }]],
    ['HTTPS://A.example/Q?x=1!', [link('HTTPS://A.example/Q?x=1'), { text: '!' }]],
    ['<https://a.example/p>', [{ text: '<' }, link('https://a.example/p'), { text: '>' }]],
    ["'https://a.example/it's'", [{ text: "'" }, link('https://a.example/it'), { text: "'s'" }]],
    [
      'https://a.example/@bob @bob',
      [link('https://a.example/@bob'), { text: ' ' }, { text: '@bob', mention: true }],
    ],
    ['x https://a.example/[1]]', [{ text: 'x ' }, link('https://a.example/[1'), { text: ']]' }]],
    ['https://', [link('https://')]],
  ])('%j', (text, parts) => {
    expect(linkify(text)).toEqual(parts);
  });

  it('matches mentions only outside links, case aside', () => {
    expect(mentionsUser('hi @Bob', 'bob')).toBe(true);
    expect(mentionsUser('https://a.example/@bob', 'bob')).toBe(false);
    expect(mentionsUser('hi @bob', '')).toBe(false);
    expect(mentionsUser('hi @bobby', 'bob')).toBe(false);
  });
});

describe('openLink', () => {
  afterEach(() => vi.restoreAllMocks());

  it('opens an https address unchanged', () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    openLink('https://a.example/Path?q=1#x');
    expect(open).toHaveBeenCalledWith(
      'https://a.example/Path?q=1#x',
      '_blank',
      'noopener,noreferrer',
    );
  });

  it.each([
    'http://a.example',
    'https://user:pw@a.example',
    'https://user@a.example',
    'javascript:alert(1)',
  ])('refuses %s', (url) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    expect(() => openLink(url)).toThrow('Unsupported link');
    expect(open).not.toHaveBeenCalled();
  });

  it('fails with the parser error for a text that is no address', () => {
    expect(() => openLink('no address')).toThrow(TypeError);
  });
});
