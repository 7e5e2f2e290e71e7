// The parts of the page that load as chunks of their own (see
// lib/shell/lazy.svelte.ts): everything the workspace does not draw at
// its first paint. The conversation list, the navigation, the sign-in screen
// and the empty conversation pane stay in the application's own chunk.
import type { Component } from 'svelte';
import { lazyComponent, type LazyPart } from '../lib/shell/lazy.svelte';

export const conversationPane = lazyComponent(
  () => import('../lib/conversationPane/ConversationPane.svelte'),
);
export const threadPanel = lazyComponent(
  () => import('../lib/conversationPane/ThreadPanel.svelte'),
);
export const messagePanel = lazyComponent(
  () => import('../lib/conversationPane/MessagePanel.svelte'),
);
export const chatDetails = lazyComponent(
  () => import('../lib/conversationPane/ChatDetails.svelte'),
);
export const newConversation = lazyComponent(
  () => import('../lib/conversationList/NewConversationDialog.svelte'),
);
export const quickSwitcher = lazyComponent(() => import('./QuickSwitcher.svelte'));
export const settingsPage = lazyComponent(() => import('../lib/settings/SettingsPage.svelte'));
export const discoverPage = lazyComponent(() => import('../lib/discover/DiscoverPage.svelte'));
export const topicWatch = lazyComponent(() => import('../lib/discover/TopicWatchDialog.svelte'));
export const savedPage = lazyComponent(() => import('../lib/saved/SavedPage.svelte'));
export const workspaceLists = lazyComponent(() => import('../lib/workspace/WorkspaceLists.svelte'));

/** The order they are fetched in once the first screen is painted: the likeliest first. */
export const preloadOrder: readonly LazyPart<unknown>[] = [
  conversationPane,
  threadPanel,
  messagePanel,
  chatDetails,
  newConversation,
  quickSwitcher,
  settingsPage,
  discoverPage,
  savedPage,
  workspaceLists,
  topicWatch,
];

/** Where AppRoot draws a part: the places of the workspace, and the dialogs above it. */
export type Place = 'pane' | 'side' | 'page' | 'preview' | 'dialog';

/** One row of AppRoot's table of lazy parts: where a part is drawn, when, and with what. */
export interface LazySlot {
  /** Names the row; with `key`, what the part is drawn anew for. */
  readonly name: string;
  readonly place: Place;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  readonly part: LazyPart<Component<any>>;
  /** Shown while true; of one place but 'dialog', at most one row is shown at a time. */
  readonly when: () => boolean;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  readonly props: () => Record<string, any>;
  /** The part is drawn anew when this changes. */
  readonly key: () => unknown;
  /** A dialog: closes when its part could not be loaded (Lazy's `quiet` and `onclose`). */
  readonly close?: () => void;
}

/** A row of the table, with its props checked against the part's component. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function slot<P extends Record<string, any>>(row: {
  name: string;
  place: Place;
  part: LazyPart<Component<P>>;
  when: () => boolean;
  props?: () => P;
  key?: () => unknown;
  close?: () => void;
}): LazySlot {
  return {
    ...row,
    part: row.part as LazyPart<Component<P>>,
    props: row.props ?? (() => ({}) as P),
    key: row.key ?? (() => ''),
  } as LazySlot;
}

/** The rows to draw at `place`, in the table's order. */
export function shownAt(table: readonly LazySlot[], place: Place): LazySlot[] {
  return table.filter((row) => row.place === place && row.when());
}
