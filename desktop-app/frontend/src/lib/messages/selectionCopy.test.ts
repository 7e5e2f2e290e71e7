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

  // What Chromium's selection gives of the same row mounted, formatting drawn:
  // the marks gone, a line a list item, a tab between table cells.
  it.each([
    [
      'bold, a link and inline code in a paragraph',
      '**Bold** and [a link](https://example.com/x) and `code`',
      true,
      'Ann\nBold and a link and code\n\n',
    ],
    [
      'a list, one further in a group',
      'Steps:\n\n- **one**\n- [two](https://example.com/2)\n- `three`',
      false,
      'Steps:\n\none\ntwo\nthree\n',
    ],
    [
      'a table and a task list',
      '| **Step** | `Time` |\n|---|---|\n| [Index](https://e.example) | 2 s |\n\n- [x] done\n- [ ] _next_',
      false,
      'Step\tTime\nIndex\t2 s\n☑ done\n☐ next\n',
    ],
    [
      'a heading, a quote and a code block',
      '## Notes\n> quoted\n\n```\nline 1\n  line 2\n```',
      false,
      'Notes\nquoted\n\nline 1\n  line 2\n',
    ],
    [
      'beyond formatting: the source and the note the row shows',
      '> '.repeat(40) + 'deep',
      false,
      `${'> '.repeat(40)}deep\n\n \nShowing plain text because formatting is unavailable.\n\n`,
    ],
  ])('shown formatted, not mounted: %s', (_, content, first, text) => {
    expect(rowCopyText(message('1', { content, contentType: 'MD' }), first, true)).toBe(text);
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

  // Rows 1–4 by Ann: plain, then a list shown formatted, the same list shown
  // plain, then a formatted line.
  const shown = [
    message('1', { content: 'first' }),
    message('2', { content: '- **a**\n- b', contentType: 'MD' }),
    message('3', { content: '- **a**\n- b' }),
    message('4', { content: '**end**', contentType: 'MD' }),
  ];
  const formatted = (m: { contentType: string }) => m.contentType === 'MD';
  it.each([
    [
      'a formatted row not mounted',
      [0, 3],
      '[1–1]\n\n' + 'a\nb\n' + '- **a**\n- b\n\n' + '[4–4]\n',
    ],
    [
      'the break after a formatted list that ends a mounted run',
      [0, 1, 3],
      '[1–2]\n' + '- **a**\n- b\n\n' + '[4–4]\n',
    ],
  ])('writes each row as it shows, formatted or plain: %s', (_, mountedRows, text) => {
    const mounted = (i: number) => mountedRows.includes(i);
    expect(selectionText(shown, 0, 3, mounted, mountedText, new Date(), formatted)).toBe(text);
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
