import { describe, expect, it } from 'vitest';
import { message } from '../store/fixtures';
import { rowCopyText, selectionText } from './selectionCopy';

describe('the copied text of a whole row', () => {
  it.each([
    ['the first of a group: name, then the text as a paragraph', {}, true, 'Ann\ntext 1\n\n'],
    ['one further in a group: the text alone', {}, false, 'text 1\n\n'],
    ['a system line', { system: true, content: 'Theo joined' }, true, 'Theo joined\n'],
    ['a deleted message: its name line only', { deleted: true }, true, 'Ann\n\n'],
    ['lines kept as written', { content: 'a\n  b' }, false, 'a\n  b\n\n'],
  ])('%s', (_, extra, first, text) => {
    expect(rowCopyText(message('1', extra), first)).toBe(text);
  });
});

describe('the text of a selection across rows', () => {
  // Rows 1..8: Ann wrote 1–4 within a minute, Bo 5–8.
  const at = (i: number) => new Date(Date.UTC(2025, 2, 10, 9, i)).toISOString();
  const messages = Array.from({ length: 8 }, (_, i) =>
    message(String(i + 1), {
      createdAt: at(i),
      senderId: i < 4 ? '2' : '3',
      senderName: i < 4 ? 'Ann' : 'Bo',
    }),
  );
  const mountedText = (first: number, last: number) => `[${first + 1}–${last + 1}]\n`;

  it('writes the rows not mounted from their messages, between the mounted parts in order', () => {
    const mounted = (i: number) => i === 1 || i >= 5;
    expect(selectionText(messages, 1, 6, mounted, mountedText, new Date(at(10)))).toBe(
      '[2–2]\n\n' + 'text 3\n\n' + 'text 4\n\n' + 'Bo\ntext 5\n\n' + '[6–7]\n',
    );
  });

  it('asks the browser for each run of mounted rows once, clipped at the selection’s ends', () => {
    const asked: [number, number][] = [];
    const mounted = (i: number) => i !== 3;
    selectionText(messages, 0, 7, mounted, (a, b) => (asked.push([a, b]), ''));
    expect(asked).toEqual([
      [0, 2],
      [4, 7],
    ]);
  });

  it('keeps every message of a long selection, once each', () => {
    const long = Array.from({ length: 1000 }, (_, i) => message(String(i + 1)));
    const mounted = (i: number) => i === 4 || (i >= 250 && i <= 299);
    const text = selectionText(long, 4, 299, mounted, (a, b) =>
      long
        .slice(a, b + 1)
        .map((m) => m.content)
        .join('\n\n'),
    );
    const found = text.match(/text \d+/g) ?? [];
    expect(found).toEqual(long.slice(4, 300).map((m) => m.content));
  });
});
