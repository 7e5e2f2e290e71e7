// Text rules of the composer: trimming, byte counts, the @-mention query and
// its insertion, and the filter of mention candidates.
import type { WorkspaceRow } from '../bridge/types';

/** The backend's limit on a message, in UTF-8 bytes after trimming. */
export const maxMessageBytes = 40000;
/** Above this many bytes the composer shows how many remain. */
export const counterFromBytes = 35000;

// The backend trims the Unicode White_Space set; JavaScript's own trim leaves
// U+0085 in place (and also removes U+FEFF, which the backend keeps). Trimming
// the union of both means the page never sends text that the backend would
// call blank, and never counts a byte the backend would not see.
const edges = /^[\s\u0085]+|[\s\u0085]+$/g;

export function trimSpace(text: string): string {
  return text.replace(edges, '');
}

export function isBlank(text: string): boolean {
  return trimSpace(text) === '';
}

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

export interface MentionQuery {
  /** The typed run after "@", in lower case. */
  query: string;
  /** Where the "@" stands. */
  start: number;
  /** After the run of name characters that follows the caret. */
  end: number;
}

const nameChar = /[\p{L}\p{Nd}_.]/u;
const beforeCaret = /(?:^|[\s([{])@([\p{L}\p{Nd}_.]*)$/u;

/** The open mention at the caret, or null when the caret is not in one. */
export function mentionAt(text: string, caret: number, selectionEnd: number): MentionQuery | null {
  if (caret !== selectionEnd || caret < 0 || caret > text.length) return null;
  const match = beforeCaret.exec(text.slice(0, caret));
  if (!match) return null;
  const run = match[1];
  let end = caret;
  while (end < text.length && nameChar.test(text[end])) end++;
  return { query: run.toLowerCase(), start: caret - run.length - 1, end };
}

const noSpaceBefore = /^[\s.,!?;:)\]}]/u;

/** The text with the mention's span replaced by "@username", and the caret after it. */
export function insertMention(
  text: string,
  span: MentionQuery,
  username: string,
): { text: string; caret: number } {
  const after = text.slice(span.end);
  const inserted = `@${username}${noSpaceBefore.test(after) ? '' : ' '}`;
  return {
    text: text.slice(0, span.start) + inserted + after,
    caret: span.start + inserted.length,
  };
}

const username = /^[\p{L}\p{Nd}_](?:[\p{L}\p{Nd}_.]*[\p{L}\p{Nd}_])?$/u;

/** Rows that can be mentioned: a well-formed username, each name once (ignoring case). */
export function usableCandidates(rows: WorkspaceRow[]): WorkspaceRow[] {
  const seen = new Set<string>();
  const kept: WorkspaceRow[] = [];
  for (const row of rows) {
    if (typeof row?.username !== 'string' || !username.test(row.username)) continue;
    const folded = row.username.toLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    kept.push(row);
  }
  return kept;
}

export function matchingCandidates(rows: WorkspaceRow[], query: string): WorkspaceRow[] {
  return rows.filter(
    (row) =>
      row.username.toLowerCase().includes(query) || (row.title ?? '').toLowerCase().includes(query),
  );
}
