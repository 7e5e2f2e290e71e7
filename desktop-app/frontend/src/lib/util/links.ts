import { openInBrowser } from '../bridge/runtime';

export interface TextPart {
  text: string;
  mention?: true;
  href?: string;
}

const mentionPattern = /(?<![A-Za-z0-9_@])@[A-Za-z0-9_](?:[A-Za-z0-9_.]*[A-Za-z0-9_])?/g;
const linkPattern = /https:\/\/[^\s<>"']*/gi;
/** Punctuation at the end of a link that belongs to the sentence around it. */
export const trailingPunctuation = /[.,!?;:)\]}'"]+$/;

/** Cuts a text into plain parts and @mentions; empty plain parts are left out. */
export function splitMentions(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let done = 0;
  for (const match of text.matchAll(mentionPattern)) {
    const at = match.index ?? 0;
    if (at > done) parts.push({ text: text.slice(done, at) });
    parts.push({ text: match[0], mention: true });
    done = at + match[0].length;
  }
  if (done < text.length) parts.push({ text: text.slice(done) });
  return parts;
}

/** Cuts a text into https links, @mentions and plain parts. */
export function linkify(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let done = 0;
  for (const match of text.matchAll(linkPattern)) {
    const at = match.index ?? 0;
    const link = match[0].replace(trailingPunctuation, '');
    if (at > done) parts.push(...splitMentions(text.slice(done, at)));
    parts.push({ text: link, href: link });
    done = at + link.length;
  }
  if (done < text.length) parts.push(...splitMentions(text.slice(done)));
  return parts;
}

/** Whether the text mentions the user name (letter case aside). */
export function mentionsUser(text: string, username: string): boolean {
  if (!username) return false;
  const wanted = username.toLowerCase();
  return linkify(text).some((part) => part.mention && part.text.slice(1).toLowerCase() === wanted);
}

/**
 * Opens an https address in the system browser. Fails with "Unsupported link"
 * for any other scheme or an address with credentials, and with the URL
 * parser's error for a text that is no address.
 */
export function openLink(url: string): void {
  const parsed = new URL(url);
  if (parsed.protocol !== 'https:' || parsed.username !== '' || parsed.password !== '') {
    throw new Error('Unsupported link');
  }
  openInBrowser(url);
}
