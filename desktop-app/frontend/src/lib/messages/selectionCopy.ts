// Copying a selection that runs across rows of a windowed list. Only the
// rows near the viewport are mounted, so the browser's own copy of a long
// selection holds just those: the rows between its two ends that are not
// mounted are written here from their messages instead, in the form a
// mounted row gives (its selectable parts: the sender's name on the first
// row of a group, then the text as a paragraph, or as its formatting draws
// it when the row shows it formatted; a system line alone).
import type { Message } from '../bridge/types';
import { markdownCopyText } from '../markdown/copyText';
import { groupAt } from '../util/grouping';

/**
 * The text a whole row gives when copied, with what separates it from the
 * next row. `formatted`: the row shows its text formatted, so the copy has
 * what the formatting draws, not the Markdown source.
 */
export function rowCopyText(message: Message, first: boolean, formatted = false): string {
  if (message.system) return `${message.content}\n`;
  const header = first && message.senderName ? `${message.senderName}\n` : '';
  if (message.deleted || message.content === '') return `${header}\n`;
  return header + (formatted ? markdownCopyText(message.content) : `${message.content}\n\n`);
}

/** What follows a row's own text when another row comes after it. */
function separator(message: Message, formatted: boolean): string {
  if (message.system || message.deleted || message.content === '') return '\n';
  // A formatted text ends as its last block does: a list or a table with a
  // line break, a paragraph with a blank line.
  return formatted ? (/\n*$/.exec(markdownCopyText(message.content))?.[0] ?? '') : '\n\n';
}

/**
 * The text of a selection from the row at `from` to the row at `to`
 * (indices into `messages`; both mounted, as the list keeps the rows the
 * selection ends in). Runs of mounted rows give the browser's text of the
 * part of the selection within them (`mountedText`), with the row break
 * after them made the same as between rows written here; the others are
 * written from their messages, each in the form its row shows it in
 * (`formatted`: whether a message's row shows its text formatted).
 */
export function selectionText(
  messages: readonly Message[],
  from: number,
  to: number,
  mounted: (index: number) => boolean,
  mountedText: (first: number, last: number) => string,
  now: Date = new Date(),
  formatted: (message: Message) => boolean = () => false,
): string {
  let text = '';
  for (let i = from; i <= to;) {
    if (!mounted(i)) {
      const message = messages[i];
      text += rowCopyText(message, groupAt(messages, i, now).first, formatted(message));
      i++;
      continue;
    }
    let last = i;
    while (last < to && mounted(last + 1)) last++;
    const part = mountedText(i, last);
    const end = messages[last];
    text += last < to ? part.replace(/\n+$/, '') + separator(end, formatted(end)) : part;
    i = last + 1;
  }
  return text;
}

/** Lists that build the text of a selection across their rows; null when the browser's own will do. */
const lists = new Set<() => string | null>();

export function registerSelectionText(build: () => string | null): () => void {
  lists.add(build);
  return () => lists.delete(build);
}

/** The text of the page's selection: a list's own when it runs across unmounted rows. */
export function selectedText(): string {
  for (const build of lists) {
    const text = build();
    if (text !== null) return text;
  }
  return typeof window !== 'undefined' ? (window.getSelection()?.toString() ?? '') : '';
}
