// The application shell's own state and window-wide behaviour: which dialogs
// and panes are open, the keyboard map, the offline banner, the unread title
// and badge, the topic gate, and the two navigation helpers it hands to the
// views. The view, side panel and toasts it shows are the shell store's
// (store/shell.svelte.ts), since the stores change them too.
import * as api from '../bridge';
import type { Chat } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import { errorText } from '../util/errors';
import { resolveShortcut, type ShellView } from './keyboard';
import { isMacPlatform } from './platform';
import { unreadTitle } from './unread';

export interface PreviewTarget {
  chatId: string;
  messageId: string;
}

export const offlineDelayMs = 4000;

function ignore(): void {}

export interface ShellOptions {
  mac?: boolean;
  doc?: Document;
}

export class Shell {
  topicsEnabled = $state(false);
  topicDialogOpen = $state(false);
  composeOpen = $state(false);
  switcherOpen = $state(false);
  preview = $state.raw<PreviewTarget | null>(null);
  offline = $state(false);
  settingsSection = $state<string | null>(null);

  readonly mac: boolean;
  #store: AppStore;
  #doc: Document;
  #offlineTimer: ReturnType<typeof setTimeout> | null = null;
  #topicRun = 0;

  constructor(store: AppStore, options: ShellOptions = {}) {
    this.#store = store;
    this.mac = options.mac ?? isMacPlatform();
    this.#doc = options.doc ?? document;
  }

  dispose(): void {
    this.#stopOfflineTimer();
    this.#topicRun++;
  }

  selectView = (view: ShellView | string): void => {
    this.#store.shell.showView(view);
  };

  /** Follows a change of view: the preview closes, the settings section is forgotten outside settings. */
  viewChanged(view: string): void {
    this.preview = null;
    if (view !== 'settings') this.settingsSection = null;
    this.#store.setConversationVisible(view === 'chats');
  }

  showConversation = (chat: Chat): Promise<void> => {
    this.#store.shell.showView('chats');
    this.#store.conversation.focusComposer(chat.id);
    return this.#store.conversation.openKnown(chat);
  };

  /** Opens a conversation that may not be listed, then the thread of one of its messages. */
  showThread = async (chatId: string, parentId: string): Promise<void> => {
    const store = this.#store;
    const key = store.session.sessionKey;
    try {
      const details = await api.WorkspaceChat(chatId);
      if (store.session.sessionKey !== key || !details?.chat) return;
      await store.conversation.openKnown(details.chat);
      if (store.session.sessionKey !== key) return;
      await store.thread.openThreadFor(chatId, parentId);
      if (store.session.sessionKey === key) store.shell.showView('chats');
    } catch (err) {
      if (store.session.sessionKey === key) store.session.notice = errorText(err);
    }
  };

  showPreview = (chatId: string, messageId: string): void => {
    this.preview = { chatId, messageId };
  };

  openFeedLanguages = (): void => {
    this.settingsSection = 'feedLanguages';
    this.#store.shell.showView('settings');
  };

  #stopOfflineTimer(): void {
    if (this.#offlineTimer !== null) clearTimeout(this.#offlineTimer);
    this.#offlineTimer = null;
  }

  /** The reconnecting banner shows once the stream has been down for a while. */
  updateOffline(online: boolean, signedIn: boolean): void {
    this.#stopOfflineTimer();
    if (online || !signedIn) {
      this.offline = false;
      return;
    }
    this.#offlineTimer = setTimeout(() => {
      this.#offlineTimer = null;
      this.offline = true;
    }, offlineDelayMs);
  }

  reportUnread(count: number): void {
    this.#doc.title = unreadTitle(count);
    api.SetUnreadBadge(count).catch(ignore);
  }

  /**
   * Checks whether topic watches are available for the signed-in user while
   * Discover shows, again whenever the page becomes visible; returns the
   * function that ends the check (when its inputs change).
   */
  topicGate(): () => void {
    const store = this.#store;
    const profile = store.session.profile;
    const key = store.session.sessionKey;
    const view = store.shell.view;
    const doc = this.#doc;
    const check = () => {
      const run = ++this.#topicRun;
      this.topicsEnabled = false;
      if (!profile || view !== 'discover' || doc.hidden) {
        this.topicDialogOpen = false;
        return;
      }
      api.TopicDiscovery().then((page) => {
        if (
          run !== this.#topicRun ||
          store.session.profile !== profile ||
          store.session.sessionKey !== key ||
          doc.hidden
        )
          return;
        this.topicsEnabled = page?.enabled ?? false;
      }, ignore);
    };
    check();
    doc.addEventListener('visibilitychange', check);
    return () => {
      doc.removeEventListener('visibilitychange', check);
      this.#topicRun++;
    };
  }

  handleKey = (event: KeyboardEvent): void => {
    const store = this.#store;
    const shortcut = resolveShortcut(event, {
      signedIn: store.session.profile !== null,
      dialogOpen: this.#doc.querySelector('dialog[open]') !== null,
      mac: this.mac,
      previewing: this.preview !== null,
      panel: store.shell.panel,
      threadOpen: store.thread.openThread !== null,
      view: store.shell.view,
      chatIds: store.chatList.chats.map((chat) => chat.id),
      activeId: store.conversation.activeId,
    });
    if (!shortcut) return;
    event.preventDefault();
    switch (shortcut.kind) {
      case 'clear-preview':
        this.preview = null;
        break;
      case 'clear-panel':
        store.shell.closePanel();
        break;
      case 'open':
        void store.conversation.open(shortcut.chatId);
        break;
      case 'view':
        store.shell.showView(shortcut.view);
        break;
      case 'toggle-switcher':
        this.switcherOpen = !this.switcherOpen;
        break;
      case 'compose':
        this.composeOpen = true;
        break;
      case 'search':
        store.shell.showPanel('search');
        break;
    }
  };
}
