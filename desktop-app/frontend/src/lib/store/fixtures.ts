// Records for tests and for the browser checks of dev/.
import type { Chat, Message, Profile } from '../bridge/types';

export function message(id: string, extra: Partial<Message> = {}): Message {
  return {
    id,
    chatId: 'c1',
    senderId: '2',
    senderKind: 'user',
    senderName: 'Ann',
    senderSubname: '',
    avatar: '',
    content: `text ${id}`,
    editRevision: '0',
    contentType: 'TX',
    createdAt: '2025-03-10T10:00:00Z',
    mine: false,
    system: false,
    deleted: false,
    attachments: 0,
    files: [],
    previews: [],
    reactions: [],
    pollId: '',
    thread: null,
    ...extra,
  };
}

export function chat(id: string, extra: Partial<Chat> = {}): Chat {
  return {
    id,
    title: id,
    avatar: '',
    preview: '',
    previewSender: '',
    lastAt: '',
    unread: 0,
    muted: false,
    pinned: false,
    ...extra,
  };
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
