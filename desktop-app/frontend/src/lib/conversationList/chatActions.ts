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
export async function setPreference(
  store: AppStore,
  chatId: string,
  action: Preference,
): Promise<void> {
  const key = store.session.sessionKey;
  try {
    await store.chatList.chatPreference(chatId, action);
    if (store.session.sessionKey === key) store.shell.toast(preferenceDone[action]);
  } catch (err) {
    if (store.session.sessionKey === key) store.shell.toast(errorText(err), 'error');
  }
}

/**
 * Leaves a conversation. A failure is passed on (the confirmation shows it)
 * and changes nothing here.
 */
export async function leaveChat(store: AppStore, chat: Chat): Promise<void> {
  const key = store.session.sessionKey;
  await api.WorkspaceLeaveChat(chat.id);
  if (store.session.sessionKey !== key) return;
  if (store.conversation.activeId === chat.id) {
    store.thread.closeThread();
    store.conversation.activeId = null;
    store.shell.closePanel();
  }
  store.chatList.removed(chat.id);
  store.shell.toast(`Left ${chat.title}`);
  void store.chatList.loadChats();
}

/** Opens a conversation and then its details pane. */
export async function openDetails(store: AppStore, chatId: string): Promise<void> {
  await store.conversation.open(chatId);
  if (store.conversation.activeId === chatId) store.shell.showPanel('details', false);
}
