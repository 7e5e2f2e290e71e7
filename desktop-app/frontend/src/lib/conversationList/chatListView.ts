// What the conversation list shows of the loaded conversations: the search
// and unread filters, the order, and the text of a row.
import type { Chat } from '../bridge/types';

function time(chat: Chat): number {
  if (!chat.lastAt) return Number.NEGATIVE_INFINITY;
  const at = Date.parse(chat.lastAt);
  return Number.isNaN(at) ? Number.NEGATIVE_INFINITY : at;
}

/**
 * The visible rows: conversations whose title contains the search text, only
 * unread ones (and the active one) with `unreadOnly`; pinned ones first in
 * their loaded order, then the rest newest first.
 */
export function visibleChats(
  chats: readonly Chat[],
  search: string,
  unreadOnly: boolean,
  activeId: string | null,
): Chat[] {
  const needle = search.trim().toLowerCase();
  const kept = chats.filter(
    (chat) =>
      (needle === '' || chat.title.toLowerCase().includes(needle)) &&
      (!unreadOnly || chat.unread > 0 || chat.id === activeId),
  );
  const pinned = kept.filter((chat) => chat.pinned);
  const others = kept
    .map((chat, index) => ({ chat, index, at: time(chat) }))
    .filter(({ chat }) => !chat.pinned)
    .sort((a, b) => (a.at === b.at ? a.index - b.index : b.at > a.at ? 1 : -1))
    .map(({ chat }) => chat);
  return [...pinned, ...others];
}

/** The second line of a row. */
export function previewLine(chat: Chat): string {
  return (
    (chat.previewSender ? `${chat.previewSender}: ` : '') + (chat.preview || 'No messages yet')
  );
}

/** The distance from the end of the list under which the next page is asked for. */
export const pagingDistance = 200;

export function nearListEnd(element: Element): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight < pagingDistance;
}
