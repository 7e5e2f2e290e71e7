import { describe, expect, it } from 'vitest';
import type { Chat } from '../bridge/types';
import { bumpChatList } from './chatList';

function chat(id: string, pinned = false, unread = 0): Chat {
  return {
    id,
    title: id,
    avatar: '',
    preview: 'old',
    previewSender: 'x',
    lastAt: '',
    unread,
    muted: false,
    pinned,
  };
}
const notice = (chatId: string, mine = false, preview = 'hi') => ({
  chatId,
  senderName: 'Ann',
  preview,
  mine,
});

describe('bumpChatList', () => {
  const list = [chat('p1', true), chat('a'), chat('p2', true), chat('b', false, 2)];

  it('moves an unpinned conversation to the first place after the pinned ones', () => {
    const next = bumpChatList(list, notice('b'), null);
    expect(next?.map((c) => c.id)).toEqual(['p1', 'p2', 'b', 'a']);
    expect(next?.[2]).toMatchObject({ preview: 'hi', previewSender: 'Ann', unread: 3 });
    expect(next?.[2].lastAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('leaves a pinned conversation in its place', () => {
    expect(bumpChatList(list, notice('p2'), null)?.map((c) => c.id)).toEqual([
      'p1',
      'a',
      'p2',
      'b',
    ]);
  });

  it('returns null for a conversation that is not listed', () => {
    expect(bumpChatList(list, notice('zz'), null)).toBeNull();
  });

  it.each([
    ['from someone else, not focused', notice('b'), null, 3],
    ['from someone else, focused', notice('b'), 'b', 2],
    ['focused elsewhere', notice('b'), 'a', 3],
    ['one’s own', notice('b', true), null, 2],
  ])('unread for a message %s', (_, n, focused, unread) => {
    expect(bumpChatList(list, n, focused)?.find((c) => c.id === 'b')?.unread).toBe(unread);
  });

  it('keeps the old preview when the notice has none', () => {
    expect(
      bumpChatList(list, notice('a', false, ''), null)?.find((c) => c.id === 'a')?.preview,
    ).toBe('old');
  });
});
