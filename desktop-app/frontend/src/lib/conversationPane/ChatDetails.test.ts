import { fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { settle, type FakeBridge } from '../bridge/fake';
import type { AppStore } from '../store/appStore.svelte';
import { chat } from '../store/fixtures';
import ChatDetails from './ChatDetails.svelte';
import { usePaneStore } from './paneTesting';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

usePaneStore((made) => {
  ({ fake, store, context } = made);
  store.chatList.chats = [chat('c1', { title: 'Team', muted: false, pinned: true })];
  fake.respond('Chats', () => ({ chats: store.chatList.chats, nextOffset: 0 }));
});

function details() {
  const onclose = vi.fn();
  render(ChatDetails, {
    props: { chat: store.chatList.chats[0], onclose, onOpenChat: vi.fn(), onOpenThread: vi.fn() },
    context,
  });
  return onclose;
}

const toggle = (name: string) =>
  screen.getByRole('checkbox', { name: new RegExp(`^${name}`) }) as HTMLInputElement;

describe('ChatDetails', () => {
  it('shows the conversation with its switches and closes', async () => {
    const onclose = details();
    expect(screen.getByRole('region', { name: 'Conversation details' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Team', level: 3 })).toBeTruthy();
    expect(toggle('Mute notifications').checked).toBe(false);
    expect(toggle('Pin to top').checked).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Close details' }));
    expect(onclose).toHaveBeenCalled();
  });

  it.each([
    ['Mute notifications', 'mute', 'Notifications muted'],
    ['Pin to top', 'unpin', 'Unpinned'],
  ])('%s asks for "%s" from the record and says so', async (name, action, text) => {
    details();
    await fireEvent.click(toggle(name));
    expect(toggle('Mute notifications').disabled).toBe(true);
    const call = fake.next('WorkspaceChatPreference');
    expect(call.args).toEqual(['c1', action]);
    call.resolve(null);
    await settle();
    expect(store.shell.toasts.map((toast) => toast.text)).toEqual([text]);
    expect(toggle('Mute notifications').disabled).toBe(false);
  });

  it('returns the switch to the record after a failure and shows the error', async () => {
    details();
    await fireEvent.click(toggle('Mute notifications'));
    expect(toggle('Mute notifications').checked).toBe(true);
    fake.next('WorkspaceChatPreference').reject('Service unavailable');
    await settle();
    expect(toggle('Mute notifications').checked).toBe(false);
    expect(store.shell.toasts).toEqual([
      expect.objectContaining({ text: 'Service unavailable', kind: 'error' }),
    ]);
  });
});
