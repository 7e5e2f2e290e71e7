import type { Message } from '../bridge/types';
import { compareIds } from '../util/ids';

/**
 * A reply's creation time written so that texts compare in time order: the
 * fraction of seconds always has nine digits.
 */
export function replyTimeKey(time: string): string {
  const match = /^([^.]*?)(?:\.(\d*))?Z$/.exec(time);
  if (!match) return time;
  return `${match[1]}.${(match[2] ?? '').padEnd(9, '0').slice(0, 9)}Z`;
}

/** Replies in the order a thread shows them: by creation time, then by id. */
export function sortReplies(replies: Message[]): Message[] {
  return replies
    .map((reply) => ({ reply, key: replyTimeKey(reply.createdAt) }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : compareIds(a.reply.id, b.reply.id)))
    .map(({ reply }) => reply);
}
