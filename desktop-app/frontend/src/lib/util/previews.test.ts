import { describe, expect, it } from 'vitest';
import type { LinkPreview } from '../bridge/types';
import { previewFilter, previewKey } from './previews';

const preview = (url: string, title = ''): LinkPreview => ({
  url,
  title,
  description: '',
  image: '',
  siteName: '',
  imageRatio: 0,
});

describe('previewKey', () => {
  it.each([
    ['https://Example.com:8080/a/b//?x=1#frag', 'example.com:8080/a/b?x=1'],
    ['https://example.com/', 'example.com'],
    ['not a url', 'not a url'],
  ])('%s → %s', (url, key) => {
    expect(previewKey(url)).toBe(key);
  });
});

describe('previewFilter', () => {
  const a = preview('https://a.example/page');
  const aSlash = preview('https://a.example/page///');
  const b = preview('https://b.example/');
  const titled = preview('', 'Just a title');
  const keyless = preview('', '');

  it.each([
    [
      'content without links keeps one preview per key',
      'no links here',
      [a, aSlash, b, titled, keyless],
      [a, b, titled],
    ],
    [
      'a linked page keeps only its preview, trailing slashes aside',
      'see https://a.example/page/.',
      [b, aSlash, a],
      [aSlash],
    ],
    ['an http link counts, any letter case', 'HTTP://B.example/ ok', [a, b], [b]],
    ['a link inside brackets ends at the bracket', '[https://b.example]', [a, b], [b]],
    ['a link to a page without a preview shows none', 'https://c.example', [a, b], []],
    ['absent previews', 'x', null, []],
  ])('%s', (_, content, previews, kept) => {
    expect(previewFilter(content, previews)).toEqual(kept);
  });
});
