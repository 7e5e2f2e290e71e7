// Records for tests and for the browser checks of dev/.
import { blankChat, blankMessage } from '../bridge/blank.js';
import type { Chat, Message, NewMessage, Profile } from '../bridge/types';

export function message(id: string, extra: Partial<Message> = {}): Message {
  return {
    ...blankMessage(id, 'c1'),
    senderId: '2',
    senderKind: 'user',
    senderName: 'Ann',
    content: `text ${id}`,
    editRevision: '0',
    contentType: 'TX',
    createdAt: '2025-03-10T10:00:00Z',
    ...extra,
  };
}

export function chat(id: string, extra: Partial<Chat> = {}): Chat {
  return { ...blankChat(id, id), ...extra };
}

export const profile: Profile = {
  userId: '1',
  name: 'Me',
  username: 'me',
  email: 'me@example.com',
  avatar: '',
};

export function page(ids: string[], hasMore = false, extra: Partial<Message> = {}) {
  return { messages: ids.map((id) => message(id, extra)), hasMore };
}

/** The event of a message from someone else arriving in c1. */
export function arrival(messageId: string, extra: Partial<NewMessage> = {}): NewMessage {
  return {
    chatId: 'c1',
    messageId,
    threadId: '',
    senderName: 'Bo',
    preview: 'x',
    mine: false,
    muted: false,
    ...extra,
  };
}
