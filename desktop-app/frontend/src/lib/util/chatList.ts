import type { Chat, NewMessage } from '../bridge/types';

export type ChatNotice = Pick<NewMessage, 'chatId' | 'senderName' | 'preview' | 'mine'>;

/**
 * The conversation list after a new message: the conversation gets the
 * message's preview and time and moves up to the first place after the pinned
 * ones (a pinned one keeps its place). Null when the conversation is not
 * listed, in which case the caller fetches the list again.
 */
export function bumpChatList(
  chats: readonly Chat[],
  notice: ChatNotice,
  focusedId: string | null,
): Chat[] | null {
  const index = chats.findIndex((chat) => chat.id === notice.chatId);
  if (index < 0) return null;
  const chat = chats[index];
  const counted = !notice.mine && notice.chatId !== focusedId;
  const updated: Chat = {
    ...chat,
    preview: notice.preview !== '' ? notice.preview : chat.preview,
    previewSender: notice.senderName,
    lastAt: new Date().toISOString(),
    unread: counted ? chat.unread + 1 : chat.unread,
  };
  if (chat.pinned) return chats.map((c, i) => (i === index ? updated : c));
  const others = chats.filter((_, i) => i !== index);
  return [...others.filter((c) => c.pinned), updated, ...others.filter((c) => !c.pinned)];
}
