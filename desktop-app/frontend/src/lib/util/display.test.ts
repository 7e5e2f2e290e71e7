import { describe, expect, it } from 'vitest';
import {
  defaultDisplay,
  displayKey,
  displayMode,
  parseDisplay,
  withDisplayOverride,
  type DisplayMode,
} from './display';

const key = (n: number) => displayKey('c', String(n), false);

describe('displayKey', () => {
  it.each([
    ['c1', '5', false, '["c1","message","5"]'],
    ['c"1', '5', true, '["c\\"1","thread_reply","5"]'],
  ])('%s %s %s', (chatId, id, reply, text) => {
    expect(displayKey(chatId, id, reply)).toBe(text);
  });
});

describe('parseDisplay', () => {
  const many = Array.from({ length: 1200 }, (_, i) => [key(i), 'plain']);
  it.each([
    ['no text', null, defaultDisplay()],
    ['invalid JSON', '{', defaultDisplay()],
    [
      'another version',
      JSON.stringify({ version: 2, defaultMode: 'plain', overrides: [] }),
      defaultDisplay(),
    ],
    [
      'overrides that are no array',
      JSON.stringify({ version: 1, defaultMode: 'plain', overrides: {} }),
      defaultDisplay(),
    ],
    ['an array', '[1]', defaultDisplay()],
    [
      'an unknown default mode',
      JSON.stringify({ version: 1, defaultMode: 'fancy', overrides: [] }),
      { version: 1, defaultMode: 'as_sent', overrides: [] },
    ],
    [
      'malformed entries',
      JSON.stringify({
        version: 1,
        defaultMode: 'formatted',
        overrides: [
          ['a', 'plain'],
          ['b'],
          ['c', 'bold'],
          [3, 'plain'],
          ['x'.repeat(513), 'plain'],
          ['x'.repeat(512), 'formatted'],
          'd',
        ],
      }),
      {
        version: 1,
        defaultMode: 'formatted',
        overrides: [
          ['a', 'plain'],
          ['x'.repeat(512), 'formatted'],
        ],
      },
    ],
    [
      'a later entry for a key',
      JSON.stringify({
        version: 1,
        defaultMode: 'plain',
        overrides: [
          ['a', 'plain'],
          ['b', 'plain'],
          ['a', 'formatted'],
        ],
      }),
      {
        version: 1,
        defaultMode: 'plain',
        overrides: [
          ['a', 'formatted'],
          ['b', 'plain'],
        ],
      },
    ],
  ])('%s', (_, text, record) => {
    expect(parseDisplay(text)).toEqual(record);
  });

  it('reads only the last 1,000 overrides', () => {
    const read = parseDisplay(
      JSON.stringify({ version: 1, defaultMode: 'as_sent', overrides: many }),
    );
    expect(read.overrides).toHaveLength(1000);
    expect(read.overrides[0][0]).toBe(key(200));
    expect(read.overrides[999][0]).toBe(key(1199));
  });
});

describe('displayMode', () => {
  const record = {
    version: 1 as const,
    defaultMode: 'as_sent' as const,
    overrides: [[key(1), 'plain']] as [string, DisplayMode][],
  };
  it.each([
    [record, key(1), 'MD', 'plain'],
    [record, key(2), 'MD', 'formatted'],
    [record, key(2), 'TX', 'plain'],
    [{ ...record, defaultMode: 'formatted' as const }, key(2), 'TX', 'formatted'],
    [{ ...record, defaultMode: 'plain' as const }, key(2), 'MD', 'plain'],
  ])('%#', (r, k, contentType, mode) => {
    expect(displayMode(r, k, contentType)).toBe(mode);
  });
});

describe('withDisplayOverride', () => {
  it('moves the key last, removes it for an empty mode and keeps 1,000', () => {
    let record = defaultDisplay();
    for (let i = 0; i < 1001; i++) record = withDisplayOverride(record, key(i), 'plain');
    expect(record.overrides).toHaveLength(1000);
    expect(record.overrides[0][0]).toBe(key(1));
    record = withDisplayOverride(record, key(1), 'formatted');
    expect(record.overrides.at(-1)).toEqual([key(1), 'formatted']);
    record = withDisplayOverride(record, key(1), '');
    expect(record.overrides.some(([k]) => k === key(1))).toBe(false);
    expect(record.overrides).toHaveLength(999);
  });

  it('stores as exactly this JSON', () => {
    const record = withDisplayOverride(
      { ...defaultDisplay(), defaultMode: 'plain' },
      displayKey('c1', '5', true),
      'formatted',
    );
    expect(JSON.stringify(record)).toBe(
      '{"version":1,"defaultMode":"plain","overrides":[["[\\"c1\\",\\"thread_reply\\",\\"5\\"]","formatted"]]}',
    );
  });
});
