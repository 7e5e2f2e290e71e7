import type { Chat } from '../bridge/types';

export const switcherLimit = 8;

/** The conversations the quick switcher offers for a query, in the list's stored order. */
export function switcherChats(chats: readonly Chat[], query: string): Chat[] {
  const needle = query.trim().toLowerCase();
  const matching =
    needle === '' ? chats : chats.filter((chat) => chat.title.toLowerCase().includes(needle));
  return matching.slice(0, switcherLimit);
}
