import { describe, expect, it } from 'vitest';
import type { WorkspaceRow } from '../bridge/types';
import {
  insertMention,
  isBlank,
  mentionAt,
  trimSpace,
  usableCandidates,
  utf8Length,
} from './draftText';
import { acceptable, canStage, effectiveType, sizeLabel } from './stagedFiles';
import { row as workspaceRow } from '../workspace/testing';

function file(name: string, type: string, size: number): File {
  const made = new File(['x'], name, { type });
  Object.defineProperty(made, 'size', { value: size });
  return made;
}

function row(username: string, extra: Partial<WorkspaceRow> = {}): WorkspaceRow {
  return workspaceRow(username, { title: username, userId: '7', username, read: false, ...extra });
}

describe('trimming and counting', () => {
  it.each([
    ['  hi \n', 'hi'],
    ['\u0085hi\u0085', 'hi'],
    ['\u00a0\u3000hi\u2029', 'hi'],
    ['a b', 'a b'],
  ])('trims %j to %j, as the backend does', (text, trimmed) => {
    expect(trimSpace(text)).toBe(trimmed);
  });

  it('calls a text of only white space the backend knows blank', () => {
    expect(isBlank('\u0085 \t')).toBe(true);
    expect(isBlank(' x ')).toBe(false);
  });

  it('counts UTF-8 bytes, not UTF-16 code units', () => {
    expect(utf8Length('é😀')).toBe(6);
  });
});

describe('mention query', () => {
  it.each([
    ['@', 1, ''],
    ['hi @Al', 6, 'al'],
    ['(@bo', 4, 'bo'],
    ['[@x.y_z', 7, 'x.y_z'],
    ['line\n@z', 7, 'z'],
  ])('opens in %j at %i with query %j', (text, caret, query) => {
    expect(mentionAt(text, caret, caret)?.query).toBe(query);
  });

  it.each([
    ['mail@host', 9],
    ['a-@b', 4],
    ['@al ', 4],
  ])('stays closed in %j at %i', (text, caret) => {
    expect(mentionAt(text, caret, caret)).toBeNull();
  });

  it('stays closed while a range is selected', () => {
    expect(mentionAt('@al', 1, 3)).toBeNull();
  });

  it('spans the name characters after the caret', () => {
    expect(mentionAt('say @alx, ok', 7, 7)).toEqual({ query: 'al', start: 4, end: 8 });
  });

  it.each([
    ['hi @al', 6, 'hi @alice ', 10],
    ['hi @al, there', 6, 'hi @alice, there', 9],
    ['(@al)', 4, '(@alice)', 7],
    ['@al there', 3, '@alice there', 6],
    ['@al?', 3, '@alice?', 6],
    ['@alxyz', 3, '@alice ', 7],
  ])('inserting into %j at %i gives %j', (text, at, expected, caret) => {
    const span = mentionAt(text, at, at);
    expect(span).not.toBeNull();
    expect(insertMention(text, span!, 'alice')).toEqual({ text: expected, caret });
  });
});

describe('mention candidates', () => {
  it('keeps well-formed usernames once, ignoring case', () => {
    const rows = ['ann', 'Ann', '.dot', 'dot.', 'ok.name', 'bad name', '', '_x_', 'émile'].map(
      (name) => row(name),
    );
    expect(usableCandidates(rows).map((r) => r.username)).toEqual([
      'ann',
      'ok.name',
      '_x_',
      'émile',
    ]);
  });
});

describe('files that can be staged', () => {
  it.each([
    ['an empty file', file('a.txt', 'text/plain', 0), false],
    ['a document of 20971520 bytes', file('a.pdf', 'application/pdf', 20971520), true],
    ['a document one byte larger', file('a.pdf', 'application/pdf', 20971521), false],
    ['a ZIP of 49999999 bytes', file('a.zip', 'application/zip', 49999999), true],
    ['a ZIP of 50000000 bytes', file('a.zip', 'application/x-zip-compressed', 50000000), false],
    ['a typeless .ZIP of 49999999 bytes', file('A.ZIP', '', 49999999), true],
    ['a generic .zip of 30 MB', file('b.zip', 'application/octet-stream', 30000000), true],
    ['a typeless file of 30 MB not named .zip', file('b.bin', '', 30000000), false],
  ])('%s: %s', (_name, candidate, ok) => {
    expect(acceptable(candidate)).toBe(ok);
  });

  it('sends a typeless or generic ".zip" as a ZIP and leaves other types alone', () => {
    expect(effectiveType(file('A.ZIP', '', 1))).toBe('application/zip');
    expect(effectiveType(file('b.zip', 'application/octet-stream', 1))).toBe('application/zip');
    expect(effectiveType(file('c.zip', 'text/plain', 1))).toBe('text/plain');
    expect(effectiveType(file('d.bin', '', 1))).toBe('');
  });

  it('stages all of a choice or none of it', () => {
    const one = file('a.txt', 'text/plain', 5);
    expect(canStage(9, [one])).toBe(true);
    expect(canStage(9, [one, one])).toBe(false);
    expect(canStage(0, [one, file('e.txt', 'text/plain', 0)])).toBe(false);
  });

  it.each([
    [0, '1 KB'],
    [1500, '1 KB'],
    [1536, '2 KB'],
    [20971520, '20480 KB'],
  ])('labels %i bytes as %s', (bytes, label) => {
    expect(sizeLabel(bytes)).toBe(label);
  });
});
