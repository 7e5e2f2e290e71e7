// The parts of the page that load as chunks of their own (see
// lib/shell/lazy.svelte.ts): everything the workspace does not draw at
// its first paint. The conversation list, the navigation, the sign-in screen
// and the empty conversation pane stay in the application's own chunk.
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
