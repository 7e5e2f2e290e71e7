import type { ThreadInfo } from '../bridge/types';

const botMarks: Record<string, string> = { working: '👀', answered: '👍', interrupted: '⚠️' };

/** The bot mark and reply count of a thread, as in "👀 · 3 replies". */
export function threadSummary(thread: ThreadInfo | null | undefined): string {
  if (!thread) return '';
  const parts: string[] = [];
  const mark = botMarks[thread.botStatus];
  if (mark) parts.push(mark);
  if (thread.replies > 0)
    parts.push(`${thread.replies} ${thread.replies === 1 ? 'reply' : 'replies'}`);
  return parts.join(' · ');
}

/** Up to two letters that stand for a name; "?" for a name without letters or digits. */
export function initials(name: string | null | undefined): string {
  const words = (name ?? '')
    .trim()
    .split(/\s+/)
    .map((word) => Array.from(word.replace(/[^\p{L}\p{N}]/gu, '')))
    .filter((chars) => chars.length > 0);
  if (words.length === 0) return '?';
  const text = words.length >= 2 ? words[0][0] + words[1][0] : words[0].slice(0, 2).join('');
  return text.toUpperCase();
}

/** The host of an address without a leading "www."; empty when it does not parse. */
export function linkHost(url: string): string {
  try {
    return new URL(url).hostname.replace(/^www\./, '');
  } catch {
    return '';
  }
}

export interface HighlightPart {
  text: string;
  hit: boolean;
}

/** Cuts a text into the stretches that match a search query and those between. */
export function highlightParts(text: string, query: string): HighlightPart[] {
  const needle = query.trim().toLowerCase();
  if (needle === '') return [{ text, hit: false }];
  // Lower-case character by character, remembering where each lowered unit
  // came from, so a hit maps back onto the text as it stands.
  let lower = '';
  const origin: number[] = [];
  let offset = 0;
  for (const char of text) {
    const lowered = char.toLowerCase();
    for (let i = 0; i < lowered.length; i++) origin.push(offset);
    lower += lowered;
    offset += char.length;
  }
  origin.push(text.length);
  const parts: HighlightPart[] = [];
  let done = 0;
  let from = 0;
  for (;;) {
    const at = lower.indexOf(needle, from);
    if (at < 0) break;
    const start = origin[at];
    const end = origin[at + needle.length];
    if (start > done) parts.push({ text: text.slice(done, start), hit: false });
    parts.push({ text: text.slice(start, end), hit: true });
    done = end;
    from = at + needle.length;
  }
  if (done < text.length) parts.push({ text: text.slice(done), hit: false });
  return parts;
}
