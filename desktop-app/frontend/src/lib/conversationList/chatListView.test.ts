import { describe, expect, it } from 'vitest';
import { chat } from '../store/fixtures';
import { previewLine, visibleChats } from './chatListView';

const ids = (list: { id: string }[]) => list.map((c) => c.id);

describe('visibleChats', () => {
  it('puts pinned conversations first in loaded order, then the rest newest first, unreadable times last', () => {
    const chats = [
      chat('old', { lastAt: '2025-01-01T00:00:00Z' }),
      chat('pin-late', { pinned: true, lastAt: '2025-01-01T00:00:00Z' }),
      chat('none', { lastAt: '' }),
      chat('new', { lastAt: '2025-03-01T00:00:00Z' }),
      chat('pin-early', { pinned: true, lastAt: '2025-06-01T00:00:00Z' }),
      chat('bad', { lastAt: 'yesterday' }),
      chat('mid', { lastAt: '2025-02-01T00:00:00Z' }),
    ];
    expect(ids(visibleChats(chats, '', false, null))).toEqual([
      'pin-late',
      'pin-early',
      'new',
      'mid',
      'old',
      'none',
      'bad',
    ]);
  });

  it.each([
    ['  Team ', ['c1']],
    ['TEAM', ['c1']],
    ['', ['c1', 'c2']],
    ['nobody', []],
  ])('the search %j keeps %j', (search, kept) => {
    const chats = [chat('c1', { title: 'My team' }), chat('c2', { title: 'Family' })];
    expect(ids(visibleChats(chats, search, false, null))).toEqual(kept);
  });

  it('keeps the active conversation under the unread filter after it was read', () => {
    const chats = [chat('read'), chat('active', { unread: 0 }), chat('unread', { unread: 2 })];
    expect(ids(visibleChats(chats, '', true, 'active'))).toEqual(['active', 'unread']);
  });
});

describe('previewLine', () => {
  it.each([
    [{ preview: 'Hi', previewSender: 'Ann' }, 'Ann: Hi'],
    [{ preview: 'Hi', previewSender: '' }, 'Hi'],
    [{ preview: '', previewSender: '' }, 'No messages yet'],
  ])('%j reads %j', (fields, line) => {
    expect(previewLine(chat('c', fields))).toBe(line);
  });
});
