// The actions of the conversation list: pin, mute and leave.
import * as api from '../bridge';
import type { Chat } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import { errorText } from '../util/errors';

export type Preference = 'pin' | 'unpin' | 'mute' | 'unmute';

export const preferenceDone: Record<Preference, string> = {
  pin: 'Pinned to the top',
  unpin: 'Unpinned',
  mute: 'Notifications muted',
  unmute: 'Notifications on',
};

/** Changes one preference and says how it went in a toast. */
export async function setPreference(store: AppStore, chatId: string, action: Preference): Promise<void> {
  const key = store.sessionKey;
  try {
    await store.chatPreference(chatId, action);
    if (store.sessionKey === key) store.toast(preferenceDone[action]);
  } catch (err) {
    if (store.sessionKey === key) store.toast(errorText(err), 'error');
  }
}

/**
 * Leaves a conversation. A failure is passed on (the confirmation shows it)
 * and changes nothing here.
 */
export async function leaveChat(store: AppStore, chat: Chat): Promise<void> {
  const key = store.sessionKey;
  await api.WorkspaceLeaveChat(chat.id);
  if (store.sessionKey !== key) return;
  if (store.activeId === chat.id) {
    store.closeThread();
    store.activeId = null;
    store.panel = null;
  }
  store.chats = store.chats.filter((listed) => listed.id !== chat.id);
  store.toast(`Left ${chat.title}`);
  void store.loadChats();
}

/** Opens a conversation and then its details pane. */
export async function openDetails(store: AppStore, chatId: string): Promise<void> {
  await store.open(chatId);
  if (store.activeId === chatId) store.showPanel('details', false);
}
