// The page's one session store: the signed-in profile, the session flows, the
// conversation list, toasts, theme and display preferences, and the
// conversation half: histories, threads, pins, typists, edits and sends.
//
// Answers and events arrive in any order. Every continuation after a wait
// checks the private session epoch first, then the record it works on, then
// per message or reply the request numbers, edit revisions and deleted ids,
// so that a late answer never shows an older state than the one shown.
import { SvelteMap } from 'svelte/reactivity';
import * as api from '../bridge';
import type {
  ChangedNotice,
  Chat,
  ChatPage,
  DeletedMessage,
  DesktopPoll,
  LapsedAccount,
  Message,
  MessageEditPage,
  MessageSearchPage,
  MessagePage,
  NewMessage,
  OpenTarget,
  Profile,
  ThreadContentNotice,
  ThreadReplyNotice,
  Typing,
} from '../bridge/types';
import { bumpChatList } from '../util/chatList';
import { defaultDisplay, parseDisplay, type MessageDisplay } from '../util/display';
import { errorText } from '../util/errors';
import { compareIds, mergeById } from '../util/ids';
import {
  displayKeyPrefix,
  draftsKeyPrefix,
  readSession,
  readStored,
  readTheme,
  removeSession,
  removeStored,
  themeKey,
  writeSession,
  writeStored,
  type Theme,
} from '../util/storage';
import {
  HistoryRecord,
  ThreadRecord,
  deletedPlaceholder,
  type EditTarget,
  type Toast,
  type TypistEntry,
} from './records.svelte';
import { sortReplies } from './replyOrder';

export type { EditTarget, Toast, TypistEntry } from './records.svelte';
export { HistoryRecord, ThreadRecord } from './records.svelte';

export const sessionEndedNotice = 'Your session ended. Sign in again.';
/** While signed in: the backend could not store the sign-in in the keyring. */
export const keyringNotice =
  'Your sign-in could not be stored in the keyring. Corvamesh keeps trying; if it cannot, you will need to sign in again the next time it starts.';
/** On the sign-in screen, for a saved account whose sign-in the service refused. */
export function lapsedNotice(name: string): string {
  return `Your saved sign-in for ${name} has expired. Sign in again to continue.`;
}
const typingIntervalMs = 3000;
const personTypingMs = 5000;
const botTypingMs = 10000;
const sweepSlackMs = 50;
const maxRecentReplyKeys = 1024;
const maxToasts = 3;
const maxRecentEmoji = 24;
/** Typing pauses this long before the drafts are written to session storage. */
export const draftSaveDelayMs = 250;

interface CountOverride {
  revision: number;
  count: number | undefined;
  recovering: boolean;
}

export interface StoreOptions {
  /** Whether the window has the input focus. */
  hasFocus?: () => boolean;
}

function revisionOf(message: Message | null | undefined): string {
  return message?.editRevision || '0';
}

function withReplyCount(message: Message, count: number): Message {
  return {
    ...message,
    thread:
      count > 0
        ? { replies: count, lastReplyAt: message.thread?.lastReplyAt ?? '', botStatus: message.thread?.botStatus ?? '' }
        : null,
  };
}

function ignore(): void {}

/**
 * Histories of conversations not on screen are bounded: the two left most
 * recently stay whole while they hold at most `keptWhole` messages; every
 * other one keeps its newest `keptInactive` (a few pages, more than a
 * screen), so that reopening it still shows its newest rows at once.
 */
const leftKeptWhole = 2;
const keptWhole = 2000;
const keptInactive = 100;
/**
 * The most messages one history holds. Scrolled back further, it lets go of
 * its newest pages (and, on the way down again, of its oldest), so memory
 * and the cost of every merge stay flat however long the conversation.
 */
export const heldAtMost = 600;
/** The backend's page of messages. */
const pageSize = 30;

export class AppStore {
  // Session half.
  ready = $state(false);
  profile = $state.raw<Profile | null>(null);
  notice = $state('');
  /** The saved account whose sign-in was refused at start-up or on a switch; the sign-in screen fills it in. */
  lapsed = $state.raw<LapsedAccount | null>(null);
  online = $state(false);
  sessionKey = $state(0);
  recentEmoji = $state.raw<string[]>([]);
  view = $state('chats');
  panel = $state<string | null>(null);
  toasts = $state.raw<Toast[]>([]);
  theme = $state<Theme>(readTheme());
  displayRevision = $state(0);
  chats = $state.raw<Chat[]>([]);
  chatsNext = $state(0);
  chatsLoading = $state(false);
  chatsError = $state('');

  // Conversation half.
  activeId = $state<string | null>(null);
  histories = new SvelteMap<string, HistoryRecord>();
  pins = new SvelteMap<string, string[]>();
  typists = new SvelteMap<string, TypistEntry[]>();
  unreadFrom = new SvelteMap<string, string>();
  /** The conversations left most recently, newest first. */
  #recentlyLeft: string[] = [];
  openThread = $state.raw<ThreadRecord | null>(null);
  editing = $state.raw<EditTarget | null>(null);
  editHistory = $state.raw<EditTarget | null>(null);
  /**
   * The conversation whose composer takes the keyboard once it is drawn, and
   * whether a text field the user is in elsewhere keeps it instead.
   */
  composerFocus = $state.raw<{ chatId: string; unlessTyping: boolean } | null>(null);

  active = $derived(this.chats.find((chat) => chat.id === this.activeId) ?? null);
  history = $derived(this.activeId === null ? undefined : this.histories.get(this.activeId));
  unreadTotal = $derived(this.chats.reduce((sum, chat) => (chat.muted ? sum : sum + Math.max(0, chat.unread)), 0));
  messageDisplay: MessageDisplay = $derived.by(() => {
    void this.displayRevision;
    const profile = this.profile;
    return profile ? parseDisplay(readStored(displayKeyPrefix + profile.userId)) : defaultDisplay();
  });

  /** Not observed: whether the conversation view is on screen. */
  conversationVisible = true;
  /**
   * Not observed: composer drafts by conversation id, or conversation id ":" parent id. They are
   * kept in session storage too, so that a page reloaded after its web process crashed has them.
   */
  drafts = new Map<string, string>();

  #epoch = 0;
  /** The keyring refused the sign-in while the call that signs in still ran. */
  #unsavedPending = false;
  /** The user id whose drafts `drafts` holds; null when signed out. */
  #draftsOwner: string | null = null;
  #draftTimer: ReturnType<typeof setTimeout> | null = null;
  #toastCounter = 0;
  #google: AbortController | null = null;
  #unsubscribe: (() => void)[] = [];
  #messageRequest = 0;
  #replyRequest = 0;
  #countRevision = 0;
  #threadOpen = 0;
  #countOverrides = new Map<string, Map<string, CountOverride>>();
  #recentReplyKeys = new Set<string>();
  #unreadAtOpen = new Map<string, number>();
  #lastTyping = new Map<string, number>();
  #hasFocus: () => boolean;

  constructor(options: StoreOptions = {}) {
    this.#hasFocus = options.hasFocus ?? (() => typeof document !== 'undefined' && document.hasFocus());
  }

  // ---- Session -------------------------------------------------------------

  /** Subscribes the events, restores the saved session and loads the first conversations. */
  async start(): Promise<void> {
    this.subscribeEvents();
    const epoch = this.#epoch;
    try {
      const profile = await api.Restore();
      if (epoch !== this.#epoch) return;
      this.profile = profile ?? null;
      this.#restoreDrafts();
      if (!this.profile) void this.#noteLapsed(epoch);
      else this.#tellUnsaved();
    } catch (err) {
      if (epoch !== this.#epoch) return;
      this.notice = errorText(err);
    }
    this.ready = true;
    if (this.profile) await this.loadChats();
  }

  stop(): void {
    this.closeThread();
    for (const unsubscribe of this.#unsubscribe) unsubscribe();
    this.#unsubscribe = [];
  }

  subscribeEvents(): void {
    this.stop();
    this.#unsubscribe = [
      api.on('chat:changed', (n) => void this.#onChanged(n)),
      api.on('chat:message', (n) => void this.#onMessage(n)),
      api.on('chat:typing', (n) => this.#onTyping(n)),
      api.on('chat:message-deleted', (n) => this.#onDeleted(n)),
      api.on('thread:reply', (n) => this.#onThreadReply(n)),
      api.on('thread:content', (n) => this.#onThreadContent(n)),
      api.on('stream:status', (online) => this.#onStreamStatus(online)),
      api.on('session:expired', () => this.#onSessionExpired()),
      api.on('session:unsaved', () => this.#onSessionUnsaved()),
      api.on('chat:open', (target) => this.#onOpen(target)),
    ];
    void api.ready();
  }

  #newAttempt(): number {
    this.#epoch++;
    this.sessionKey++;
    this.recentEmoji = [];
    return this.#epoch;
  }

  async #finishSignIn(epoch: number, profile: Profile): Promise<void> {
    if (epoch !== this.#epoch) return;
    this.profile = profile;
    this.#restoreDrafts();
    this.notice = '';
    this.lapsed = null;
    this.#tellUnsaved();
    await this.loadChats();
  }

  async signIn(identifier: string, password: string): Promise<void> {
    const epoch = this.#newAttempt();
    await this.#finishSignIn(epoch, await api.SignIn(identifier, password));
  }

  async verifyEmail(code: string): Promise<void> {
    const epoch = this.#newAttempt();
    await this.#finishSignIn(epoch, await api.VerifyEmail(code));
  }

  async signInWithGoogle(): Promise<void> {
    const epoch = this.#newAttempt();
    const controller = new AbortController();
    this.#google = controller;
    let profile: Profile;
    try {
      profile = await api.SignInWithGoogle(controller.signal);
    } finally {
      if (this.#google === controller) this.#google = null;
    }
    await this.#finishSignIn(epoch, profile);
  }

  cancelGoogle(): void {
    this.#google?.abort();
  }

  async signOut(): Promise<void> {
    this.resetSession();
    const epoch = this.#epoch;
    try {
      await api.SignOut();
    } catch (err) {
      if (epoch === this.#epoch) this.notice = errorText(err);
    }
  }

  async beginAccountSignIn(): Promise<void> {
    this.cancelGoogle();
    this.resetSession();
    this.ready = false;
    const epoch = this.#epoch;
    try {
      await api.BeginAccountSignIn();
    } catch (err) {
      if (epoch === this.#epoch) this.notice = errorText(err);
    }
    if (epoch === this.#epoch) this.ready = true;
  }

  async switchAccount(userId: string): Promise<void> {
    this.cancelGoogle();
    this.resetSession();
    this.ready = false;
    const epoch = this.#epoch;
    try {
      const profile = await api.SwitchAccount(userId);
      if (epoch === this.#epoch) {
        this.profile = profile ?? null;
        this.#restoreDrafts();
        if (this.profile) {
          this.#tellUnsaved();
          await this.loadChats();
        }
      }
    } catch (err) {
      if (epoch === this.#epoch) {
        this.notice = errorText(err);
        void this.#noteLapsed(epoch);
      }
    }
    if (epoch === this.#epoch) this.ready = true;
  }

  /** Asks the backend whether a saved account's sign-in was just refused, to name it on the sign-in screen. */
  async #noteLapsed(epoch: number): Promise<void> {
    let lapsed: LapsedAccount | null;
    try {
      lapsed = (await api.LapsedAccount()) ?? null;
    } catch {
      return;
    }
    if (epoch !== this.#epoch || this.profile || !lapsed) return;
    this.lapsed = lapsed;
    this.notice = lapsedNotice(lapsed.name);
  }

  /** Drops everything of the session at once; no backend call. */
  resetSession(): void {
    this.editing = null;
    this.editHistory = null;
    this.#epoch++;
    this.sessionKey++;
    this.ready = true;
    this.#countOverrides.clear();
    this.#recentReplyKeys.clear();
    this.#dropDrafts();
    this.recentEmoji = [];
    this.profile = null;
    this.lapsed = null;
    this.#unsavedPending = false;
    this.chats = [];
    this.chatsNext = 0;
    this.chatsLoading = false;
    this.chatsError = '';
    this.activeId = null;
    this.histories.clear();
    this.#recentlyLeft = [];
    this.pins.clear();
    this.typists.clear();
    this.unreadFrom.clear();
    this.#unreadAtOpen.clear();
    this.#lastTyping.clear();
    this.openThread = null;
    this.composerFocus = null;
    this.online = false;
    this.view = 'chats';
    this.panel = null;
    this.toasts = [];
  }

  /** Fetches the first page of conversations, or the next one for `more`. */
  async loadChats(more = false): Promise<void> {
    if (this.chatsLoading || (more && this.chatsNext === 0)) return;
    const epoch = this.#epoch;
    this.chatsLoading = true;
    this.chatsError = '';
    try {
      const page: ChatPage = await api.Chats(more ? this.chatsNext : 0);
      if (epoch === this.#epoch) {
        const rows = page?.chats ?? [];
        if (more) {
          const listed = new Set(this.chats.map((chat) => chat.id));
          this.chats = [...this.chats, ...rows.filter((chat) => !listed.has(chat.id))];
        } else {
          this.chats = rows;
        }
        this.chatsNext = page?.nextOffset ?? 0;
      }
    } catch (err) {
      if (epoch === this.#epoch) this.chatsError = errorText(err);
    }
    if (epoch === this.#epoch) this.chatsLoading = false;
  }

  async chatPreference(chatId: string, action: 'pin' | 'unpin' | 'mute' | 'unmute'): Promise<void> {
    const epoch = this.#epoch;
    await api.WorkspaceChatPreference(chatId, action);
    if (epoch !== this.#epoch) return;
    this.chats = this.chats.map((chat) => {
      if (chat.id !== chatId) return chat;
      if (action === 'pin' || action === 'unpin') return { ...chat, pinned: action === 'pin' };
      return { ...chat, muted: action === 'mute' };
    });
    void this.loadChats();
  }

  async openKnownChat(chat: Chat): Promise<void> {
    if (!this.chats.some((listed) => listed.id === chat.id)) this.chats = [chat, ...this.chats];
    await this.open(chat.id);
  }

  showPanel(name: string, toggle = true): void {
    this.closeThread();
    this.panel = toggle && this.panel === name ? null : name;
  }

  toast(text: string, kind: 'ok' | 'error' = 'ok'): number {
    const id = ++this.#toastCounter;
    this.toasts = [...this.toasts.slice(-(maxToasts - 1)), { id, text, kind }];
    setTimeout(() => this.dismissToast(id), kind === 'error' ? 6000 : 3200);
    return id;
  }

  dismissToast(id: number): void {
    if (this.toasts.some((toast) => toast.id === id)) this.toasts = this.toasts.filter((toast) => toast.id !== id);
  }

  setTheme(theme: Theme): void {
    this.theme = theme;
    writeStored(themeKey, theme);
  }

  setMessageDisplay(record: MessageDisplay): void {
    if (!this.profile) return;
    if (writeStored(displayKeyPrefix + this.profile.userId, JSON.stringify(record))) this.displayRevision++;
    else this.toast('Could not save message display. Please try again.', 'error');
  }

  forgetMessageDisplay(userId: string): void {
    if (!removeStored(displayKeyPrefix + userId)) this.toast('Could not clear message display preferences.', 'error');
    this.displayRevision++;
  }

  saveDraft(key: string, text: string): void {
    if (text === '') this.drafts.delete(key);
    else this.drafts.set(key, text);
    if (this.#draftsOwner === null || this.#draftTimer !== null) return;
    this.#draftTimer = setTimeout(() => {
      this.#draftTimer = null;
      this.#writeDrafts();
    }, draftSaveDelayMs);
  }

  #writeDrafts(): void {
    if (this.#draftsOwner === null) return;
    const key = draftsKeyPrefix + this.#draftsOwner;
    // A full storage loses only the copy: the drafts in memory stay.
    if (this.drafts.size === 0) removeSession(key);
    else writeSession(key, JSON.stringify(Object.fromEntries(this.drafts)));
  }

  /** Takes the drafts that the window's session kept for the signed-in account. */
  #restoreDrafts(): void {
    const owner = this.profile?.userId ?? null;
    if (owner === this.#draftsOwner) return;
    this.#dropDrafts();
    this.#draftsOwner = owner;
    if (owner === null) return;
    let kept: unknown = null;
    try {
      kept = JSON.parse(readSession(draftsKeyPrefix + owner) ?? 'null');
    } catch {
      kept = null;
    }
    if (kept === null || typeof kept !== 'object' || Array.isArray(kept)) return;
    for (const [key, text] of Object.entries(kept)) {
      if (typeof text === 'string' && text !== '') this.drafts.set(key, text);
    }
  }

  /** The session ended or changed hands: its drafts go, in memory and in storage. */
  #dropDrafts(): void {
    if (this.#draftTimer !== null) clearTimeout(this.#draftTimer);
    this.#draftTimer = null;
    if (this.#draftsOwner !== null) removeSession(draftsKeyPrefix + this.#draftsOwner);
    this.#draftsOwner = null;
    this.drafts.clear();
  }

  rememberEmoji(emoji: string): void {
    this.recentEmoji = [emoji, ...this.recentEmoji.filter((e) => e !== emoji)].slice(0, maxRecentEmoji);
  }

  #onStreamStatus(online: boolean): void {
    const was = this.online;
    this.online = online;
    if (online !== true || was || !this.profile) return;
    const epoch = this.#epoch;
    const refreshed: Promise<unknown>[] = [this.loadChats()];
    if (this.activeId !== null) refreshed.push(this.refreshLatest(this.activeId));
    if (this.openThread) refreshed.push(this.resyncThread());
    // What arrived while the stream was down is on screen now: mark it read
    // as opening the conversation does, after the list's counts are in.
    void Promise.allSettled(refreshed).then(() => {
      if (epoch === this.#epoch) this.markActiveRead();
    });
  }

  #onSessionUnsaved(): void {
    // The backend tells it while saving the new session, which may be
    // before the call that signs in has answered.
    this.#unsavedPending = true;
    if (this.profile) this.#tellUnsaved();
  }

  #tellUnsaved(): void {
    if (!this.#unsavedPending) return;
    this.#unsavedPending = false;
    this.notice = keyringNotice;
  }

  #onSessionExpired(): void {
    this.resetSession();
    this.notice = sessionEndedNotice;
  }

  #onOpen(target: OpenTarget): void {
    this.view = 'chats';
    if (target.threadId) void this.openThreadFor(target.chatId, target.threadId);
    else {
      this.focusComposer(target.chatId, true);
      void this.open(target.chatId);
    }
  }

  // ---- Conversations -------------------------------------------------------

  /** Asks the conversation pane to give the keyboard to the composer of chatId. */
  focusComposer(chatId: string, unlessTyping = false): void {
    this.composerFocus = { chatId, unlessTyping };
  }

  async open(chatId: string): Promise<void> {
    const epoch = this.#epoch;
    if (this.activeId !== chatId) {
      this.editing = null;
      this.editHistory = null;
      this.closeThread();
      if (this.panel !== 'details') this.panel = null;
      this.#unreadAtOpen.set(chatId, this.chats.find((chat) => chat.id === chatId)?.unread ?? 0);
      this.unreadFrom.delete(chatId);
      this.#boundInactive(this.activeId, chatId);
    }
    this.activeId = chatId;
    api.SetActiveChat(this.conversationVisible ? chatId : '').catch(ignore);
    if (!this.pins.has(chatId)) void this.loadPins(chatId);
    const held = this.histories.get(chatId);
    if (held) {
      // Messages may have arrived while the conversation was closed: once the
      // refresh has merged them, mark the newest one read as well.
      const lastBefore = held.messages.at(-1)?.id;
      void this.refreshLatest(chatId).then((merged) => {
        if (!merged || epoch !== this.#epoch || this.activeId !== chatId) return;
        if (this.histories.get(chatId)?.messages.at(-1)?.id !== lastBefore) this.markChatSeen(chatId);
      });
    } else {
      await this.loadMessages(chatId);
    }
    if (epoch === this.#epoch && this.activeId === chatId) this.markChatSeen(chatId);
  }

  async loadPins(chatId: string): Promise<void> {
    const epoch = this.#epoch;
    try {
      const pinned = await api.PinnedMessages(chatId);
      if (epoch === this.#epoch) this.pins.set(chatId, (pinned ?? []).map((message) => message.id));
    } catch {
      // The next opening tries again.
    }
  }

  /**
   * Cuts the histories that are not on screen back to their newest rows (see
   * keptInactive). A cut history is a new record, so that a page still on
   * its way for the old one is dropped instead of leaving a hole; what it
   * keeps of the old record are its deleted ids and the request numbers of
   * the rows it keeps.
   */
  #boundInactive(leaving: string | null, opening: string): void {
    const left = leaving === null ? this.#recentlyLeft : [leaving, ...this.#recentlyLeft.filter((id) => id !== leaving)];
    this.#recentlyLeft = left.filter((id) => id !== opening).slice(0, leftKeptWhole);
    for (const [chatId, record] of this.histories) {
      if (chatId === opening) continue;
      // Reopened, a conversation shows its newest messages: one that let go of them starts again.
      if (record.skipped > 0) {
        this.histories.delete(chatId);
        continue;
      }
      if (record.messages.length <= keptInactive) continue;
      if (this.#recentlyLeft.includes(chatId) && record.messages.length <= keptWhole) continue;
      const kept = new HistoryRecord();
      kept.messages = record.messages.slice(-keptInactive);
      kept.hasMore = true;
      kept.started = record.started;
      kept.deleted = record.deleted;
      for (const message of kept.messages) kept.applied.set(message.id, record.applied.get(message.id) ?? 0);
      this.histories.set(chatId, kept);
    }
  }

  #current(epoch: number, chatId: string, record: HistoryRecord): boolean {
    return epoch === this.#epoch && this.histories.get(chatId) === record;
  }

  async loadMessages(chatId: string, more = false): Promise<void> {
    let record = this.histories.get(chatId);
    if (record?.loading) return;
    // Older pages follow the newest one; without it, load that page again.
    if (more && record && !record.started) more = false;
    if (more && !record?.hasMore) return;
    if (!record) {
      record = new HistoryRecord();
      this.histories.set(chatId, record);
    }
    const epoch = this.#epoch;
    const revision = this.#countRevision;
    const number = ++this.#messageRequest;
    record.loading = true;
    record.error = '';
    try {
      const page = await api.Messages(chatId, more ? record.skipped + record.messages.length : 0);
      if (this.#current(epoch, chatId, record)) {
        if (more) {
          const merged = this.#mergeMessages(chatId, record, page?.messages ?? [], revision, number);
          // Far back: let go of the newest rows beyond what one history holds.
          const over = merged.length - heldAtMost;
          record.messages = over > 0 ? merged.slice(0, heldAtMost) : merged;
          if (over > 0) {
            for (const message of merged.slice(heldAtMost)) record.applied.delete(message.id);
            record.skipped += over;
          }
          record.hasMore = page?.hasMore ?? false;
        } else {
          const shown = this.#mergeNewest(chatId, record, page, revision, number);
          shown.hasMore = page?.hasMore ?? false;
          shown.started = true;
        }
      }
    } catch (err) {
      if (this.#current(epoch, chatId, record)) record.error = errorText(err);
    }
    if (this.#current(epoch, chatId, record)) record.loading = false;
  }

  /** Merges the newest page; true when it was applied. */
  async refreshLatest(chatId: string): Promise<boolean> {
    const record = this.histories.get(chatId);
    if (!record) return false;
    if (!record.started) {
      // The first page failed: merging the newest messages would leave a
      // history that knows nothing of what lies before them.
      await this.loadMessages(chatId);
      return this.histories.get(chatId)?.started === true;
    }
    // A history that let go of its newest pages takes them again on the way down.
    if (record.skipped > 0) return false;
    const epoch = this.#epoch;
    const revision = this.#countRevision;
    const number = ++this.#messageRequest;
    try {
      const page = await api.Messages(chatId, 0);
      if (!this.#current(epoch, chatId, record)) return false;
      this.#mergeNewest(chatId, record, page, revision, number);
      return true;
    } catch {
      return false;
    }
  }

  /**
   * Loads the page of newer messages after the newest held one, for a
   * history that let go of them (see heldAtMost). Offsets count from the
   * newest message on the service, which moves as messages arrive, so the
   * page asked for overlaps the held rows by one; a page that misses them
   * corrects the count and the next call tries again. Beyond what one
   * history holds, the oldest rows go.
   */
  async loadNewer(chatId: string): Promise<void> {
    const record = this.histories.get(chatId);
    if (!record || record.skipped === 0 || record.loadingNewer) return;
    const epoch = this.#epoch;
    const revision = this.#countRevision;
    const number = ++this.#messageRequest;
    const newest = record.messages.at(-1)?.id;
    const offset = Math.max(0, record.skipped - pageSize + 1);
    record.loadingNewer = true;
    try {
      const page = await api.Messages(chatId, offset);
      if (!this.#current(epoch, chatId, record)) return;
      const incoming = page?.messages ?? [];
      const first = incoming[0]?.id;
      const last = incoming.at(-1)?.id;
      if (newest === undefined || first === undefined || last === undefined) {
        record.skipped = 0;
        return;
      }
      if (compareIds(first, newest) > 0) {
        // All of it newer than what is held: more arrived meanwhile, so the
        // held rows lie further back; the next page overlaps this one by one.
        record.skipped = offset + incoming.length + pageSize - 2;
        return;
      }
      if (compareIds(last, newest) <= 0) {
        // Nothing newer in it: fewer newer messages than counted (some were
        // deleted); the held rows lie at this offset or nearer the end.
        record.skipped = offset;
        return;
      }
      const merged = this.#mergeMessages(chatId, record, incoming, revision, number, true);
      const over = merged.length - heldAtMost;
      record.messages = over > 0 ? merged.slice(over) : merged;
      if (over > 0) {
        for (const message of merged.slice(0, over)) record.applied.delete(message.id);
        record.hasMore = true;
      }
      record.skipped = offset;
    } catch {
      // The next scroll towards the end asks again.
    } finally {
      record.loadingNewer = false;
    }
  }

  /** Starts a history that let go of its newest pages again from the newest page. */
  async loadLatest(chatId: string): Promise<void> {
    const record = this.histories.get(chatId);
    if (!record || record.skipped === 0) return;
    const epoch = this.#epoch;
    const revision = this.#countRevision;
    const number = ++this.#messageRequest;
    try {
      const page = await api.Messages(chatId, 0);
      if (!this.#current(epoch, chatId, record)) return;
      const fresh = new HistoryRecord();
      fresh.deleted = record.deleted;
      fresh.hasMore = page?.hasMore ?? false;
      fresh.started = true;
      fresh.messages = this.#mergeMessages(chatId, fresh, page?.messages ?? [], revision, number);
      this.histories.set(chatId, fresh);
    } catch {
      // Stays where it was; "Jump to latest" can be pressed again.
    }
  }

  /**
   * Merges the newest page of a history and places the "New" divider. When
   * the page shares no message with what is held, more than a page arrived
   * meanwhile: merging would leave a hole that paging by count never fills,
   * so the history starts again from this page, with older rows to load.
   * Returns the record that now holds the history.
   */
  #mergeNewest(chatId: string, record: HistoryRecord, page: MessagePage, revision: number, number: number): HistoryRecord {
    const incoming = page?.messages ?? [];
    let target = record;
    if (record.messages.length > 0 && incoming.length > 0) {
      const held = new Set(record.messages.map((message) => message.id));
      if (!incoming.some((message) => held.has(message.id))) {
        target = new HistoryRecord();
        target.applied = record.applied;
        target.deleted = record.deleted;
        target.hasMore = page.hasMore !== false;
        target.started = true;
        this.histories.set(chatId, target);
      }
    }
    target.messages = this.#mergeMessages(chatId, target, incoming, revision, number);
    this.#placeDivider(chatId, target);
    return target;
  }

  #placeDivider(chatId: string, record: HistoryRecord): void {
    if (!this.#unreadAtOpen.has(chatId)) return;
    const count = this.#unreadAtOpen.get(chatId) ?? 0;
    this.#unreadAtOpen.delete(chatId);
    if (count <= 0) return;
    const visible = record.messages.filter((message) => !message.system);
    if (visible.length > 0) this.unreadFrom.set(chatId, visible[Math.max(0, visible.length - count)].id);
  }

  #mergeMessages(chatId: string, record: HistoryRecord, incoming: Message[], revision: number, number: number, newer = false): Message[] {
    const shown = new Map(record.messages.map((message) => [message.id, message]));
    // Past the newest held row of a history that let go of its newest pages,
    // a message would leave a hole; only a page of newer ones joins there.
    const newest = !newer && record.skipped > 0 ? record.messages.at(-1)?.id : undefined;
    const kept: Message[] = [];
    for (const message of incoming) {
      if (message.chatId !== chatId || record.deleted.has(message.id)) continue;
      if (newest !== undefined && compareIds(message.id, newest) > 0) continue;
      if ((record.applied.get(message.id) ?? 0) > number) continue;
      const current = shown.get(message.id);
      if (current && compareIds(revisionOf(message), revisionOf(current)) < 0) continue;
      kept.push(message);
    }
    const applied: Message[] = [];
    for (const message of kept) {
      record.applied.set(message.id, number);
      const override = this.#countOverrides.get(chatId)?.get(message.id);
      if (override?.recovering && override.revision <= revision) {
        this.#setReplyCount(chatId, message.id, message.thread?.replies ?? 0);
      }
      applied.push(this.#withOverride(chatId, message, revision));
    }
    const result = mergeById(record.messages, applied).filter((message) => !record.deleted.has(message.id));
    const thread = this.openThread;
    if (thread && thread.chatId === chatId) {
      const parent = result.find((message) => message.id === thread.parentId);
      if (parent) {
        thread.parent = parent;
        thread.total = parent.thread?.replies ?? 0;
      }
    }
    return result;
  }

  // ---- Reply counts --------------------------------------------------------

  #setReplyCount(chatId: string, parentId: string, count: number): void {
    let overrides = this.#countOverrides.get(chatId);
    if (!overrides) this.#countOverrides.set(chatId, (overrides = new Map()));
    overrides.set(parentId, { revision: ++this.#countRevision, count, recovering: false });
    const record = this.histories.get(chatId);
    if (record?.messages.some((message) => message.id === parentId)) {
      record.messages = record.messages.map((message) => (message.id === parentId ? withReplyCount(message, count) : message));
    }
    const thread = this.openThread;
    if (thread && thread.chatId === chatId && thread.parentId === parentId) {
      thread.total = count;
      if (thread.parent && thread.parent.id === parentId) thread.parent = withReplyCount(thread.parent, count);
    }
  }

  #withOverride(chatId: string, message: Message, revision: number): Message {
    const override = this.#countOverrides.get(chatId)?.get(message.id);
    if (override && override.count !== undefined && override.revision > revision) return withReplyCount(message, override.count);
    return message;
  }

  #applyPageTotal(chatId: string, parentId: string, total: number, revision: number): void {
    const override = this.#countOverrides.get(chatId)?.get(parentId);
    if (!override || override.revision <= revision) this.#setReplyCount(chatId, parentId, total);
  }

  async #recoverReplyCount(chatId: string, parentId: string): Promise<void> {
    const epoch = this.#epoch;
    const record = this.histories.get(chatId);
    const thread = this.openThread;
    const parent =
      record?.messages.find((message) => message.id === parentId) ??
      (thread && thread.chatId === chatId && thread.parentId === parentId ? thread.parent : null);
    let overrides = this.#countOverrides.get(chatId);
    if (!overrides) this.#countOverrides.set(chatId, (overrides = new Map()));
    const override: CountOverride = {
      revision: ++this.#countRevision,
      count: parent ? (parent.thread?.replies ?? 0) : overrides.get(parentId)?.count,
      recovering: true,
    };
    overrides.set(parentId, override);
    try {
      const answer = await api.Message(chatId, parentId);
      if (epoch !== this.#epoch || this.histories.get(chatId) !== record) return;
      if (this.#countOverrides.get(chatId)?.get(parentId) !== override) return;
      if (answer && answer.chatId === chatId && answer.id === parentId) {
        this.#setReplyCount(chatId, parentId, answer.thread?.replies ?? 0);
      }
    } catch {
      // A later merge of the parent settles the count.
    }
  }

  // ---- Sending, actions and edits ------------------------------------------

  async send(text: string): Promise<void> {
    const chatId = this.activeId;
    if (chatId === null) return;
    const epoch = this.#epoch;
    const revision = this.#countRevision;
    const number = ++this.#messageRequest;
    const message = await api.Send(chatId, text);
    if (epoch !== this.#epoch) return;
    const record = this.histories.get(chatId);
    if (message && record) record.messages = this.#mergeMessages(chatId, record, [message], revision, number);
    const notice: NewMessage = {
      chatId,
      messageId: message?.id ?? '',
      threadId: '',
      senderName: this.profile?.name ?? '',
      preview: text,
      mine: true,
      muted: false,
    };
    const next = bumpChatList(this.chats, notice, chatId);
    if (next) this.chats = next;
  }

  async sendFiles(text: string, fileIds: string[], parentId = ''): Promise<void> {
    const chatId = this.activeId;
    if (chatId === null) throw new Error('Select a conversation');
    const epoch = this.#epoch;
    const thread = this.openThread;
    const revision = this.#countRevision;
    const replyNumber = ++this.#replyRequest;
    const number = ++this.#messageRequest;
    const message = await api.SendFiles(chatId, parentId, text, fileIds);
    if (epoch !== this.#epoch || !message) return;
    if (parentId) {
      if (thread && this.openThread === thread && thread.parentId === parentId) this.#mergeReplies(thread, [message], replyNumber);
      void this.refreshLatest(chatId);
    } else {
      const record = this.histories.get(chatId);
      if (record) record.messages = this.#mergeMessages(chatId, record, [message], revision, number);
    }
    void this.loadChats();
  }

  async act(message: Message, action: string, emoji = '', parentId = ''): Promise<void> {
    if (action === 'edit') {
      if (message.editable && !this.editing) this.editing = { message, parentId };
      return;
    }
    if (action === 'history') {
      this.editHistory = { message, parentId };
      return;
    }
    const chatId = message.chatId;
    const epoch = this.#epoch;
    const thread = this.openThread;
    await api.MessageAction(chatId, message.id, parentId, action, emoji);
    if (epoch !== this.#epoch) return;
    if (action === 'pin' || action === 'unpin') {
      const pinned = (this.pins.get(chatId) ?? []).filter((id) => id !== message.id);
      this.pins.set(chatId, action === 'pin' ? [...pinned, message.id] : pinned);
    }
    if (parentId) {
      if (thread && this.openThread === thread && thread.chatId === chatId && thread.parentId === parentId) {
        if (action === 'delete') this.#removeReply(thread, message.id);
        else await this.#refreshReply(thread, message.id);
      }
      return;
    }
    if (action === 'delete') {
      this.#deleteLocally(chatId, message.id);
      const open = this.openThread;
      if (open && open.chatId === chatId && open.parentId === message.id) this.closeThread();
      return;
    }
    const record = this.histories.get(chatId);
    const revision = this.#countRevision;
    const number = ++this.#messageRequest;
    const answer = await api.Message(chatId, message.id);
    if (record && answer && this.#current(epoch, chatId, record)) {
      record.messages = this.#mergeMessages(chatId, record, [answer], revision, number);
    }
  }

  async saveEdit(target: EditTarget, text: string, baseRevision: string): Promise<void> {
    if (this.editing !== target) throw new Error('Editing session ended');
    const epoch = this.#epoch;
    const thread = this.openThread;
    const revision = this.#countRevision;
    const number = ++this.#messageRequest;
    const replyNumber = ++this.#replyRequest;
    const chatId = target.message.chatId;
    const answer = await api.EditMessage(chatId, target.message.id, target.parentId, text, baseRevision);
    if (epoch !== this.#epoch || this.editing !== target || !answer) return;
    if (target.parentId) {
      if (thread && this.openThread === thread && thread.parentId === target.parentId) this.#mergeReplies(thread, [answer], replyNumber);
    } else {
      const record = this.histories.get(chatId);
      if (record) record.messages = this.#mergeMessages(chatId, record, [answer], revision, number);
      else if (thread && this.openThread === thread && thread.parentId === answer.id) thread.parent = answer;
    }
    this.editing = null;
    void this.loadChats();
  }

  #dismissEditTargets(chatId: string, messageId: string, parentId: string): void {
    const hits = (target: EditTarget | null) =>
      !!target && target.message.chatId === chatId && target.message.id === messageId && target.parentId === parentId;
    if (hits(this.editing)) this.editing = null;
    if (hits(this.editHistory)) this.editHistory = null;
  }

  #deleteLocally(chatId: string, messageId: string): void {
    this.#dismissEditTargets(chatId, messageId, '');
    const underIt = (target: EditTarget | null) => !!target && target.message.chatId === chatId && target.parentId === messageId;
    if (underIt(this.editing)) this.editing = null;
    if (underIt(this.editHistory)) this.editHistory = null;
    const record = this.histories.get(chatId);
    if (record) {
      record.deleted.add(messageId);
      record.messages = record.messages.filter((message) => message.id !== messageId);
    }
    const thread = this.openThread;
    if (thread && thread.chatId === chatId && thread.parentId === messageId) {
      thread.parent = deletedPlaceholder(chatId, messageId);
      thread.parentGone = true;
    }
  }

  // ---- Polls and edit history: plain calls for the message components ------

  poll(pollId: string): Promise<DesktopPoll> {
    return api.Poll(pollId);
  }

  votePoll(pollId: string, optionIds: string[], remove: boolean): Promise<DesktopPoll> {
    return api.VotePoll(pollId, optionIds, remove);
  }

  closePoll(pollId: string): Promise<DesktopPoll> {
    return api.CloseDesktopPoll(pollId);
  }

  messageEdits(target: EditTarget, beforeRevision: string): Promise<MessageEditPage> {
    return api.MessageEdits(target.message.chatId, target.message.id, target.parentId, beforeRevision);
  }

  reportMessage(message: Message, reason: number, details: string): Promise<void> {
    return api.DesktopReportMessage(message.chatId, message.id, reason, details);
  }

  // ---- Side panels: one message, search and the pinned list ----------------

  fetchMessage(chatId: string, messageId: string): Promise<Message> {
    return api.Message(chatId, messageId);
  }

  searchMessages(chatId: string, query: string, cursor: string): Promise<MessageSearchPage> {
    return api.MessageSearch(chatId, query, cursor);
  }

  /** The pinned messages of a conversation; also what the message menus count as pinned. */
  async pinnedMessages(chatId: string): Promise<Message[]> {
    const epoch = this.#epoch;
    const list = (await api.PinnedMessages(chatId)) ?? [];
    if (epoch === this.#epoch) this.pins.set(chatId, list.map((message) => message.id));
    return list;
  }

  // ---- Threads -------------------------------------------------------------

  async openThreadFor(chatId: string, parentId: string): Promise<void> {
    const epoch = this.#epoch;
    const opening = this.activeId !== chatId ? this.open(chatId) : undefined;
    const ticket = ++this.#threadOpen;
    if (opening) await opening;
    if (epoch !== this.#epoch || ticket !== this.#threadOpen || this.activeId !== chatId) return;
    const current = this.openThread;
    if (current && current.chatId === chatId && current.parentId === parentId) return;
    if (this.editing?.parentId) this.editing = null;
    this.editHistory = null;
    this.panel = null;
    const record = this.histories.get(chatId);
    const parent = record?.messages.find((message) => message.id === parentId) ?? null;
    const thread = new ThreadRecord(chatId, parentId, parent);
    this.openThread = thread;
    const revision = this.#countRevision;
    this.#syncThreadView();
    if (!parent) {
      api.Message(chatId, parentId).then((answer) => {
        if (this.openThread !== thread || thread.parentGone) return;
        if (this.histories.get(chatId)?.deleted.has(parentId)) return;
        thread.parent = answer ? this.#withOverride(chatId, answer, revision) : null;
      }, ignore);
    }
    await this.loadReplies();
  }

  closeThread(): void {
    if (this.editing?.parentId) this.editing = null;
    this.editHistory = null;
    this.#threadOpen++;
    if (this.openThread) {
      this.openThread = null;
      this.#syncThreadView();
    }
  }

  #syncThreadView(): void {
    const thread = this.openThread;
    const visible = this.conversationVisible && thread;
    api.SetThreadView(visible ? thread.chatId : '', visible ? thread.parentId : '').catch(ignore);
  }

  async loadReplies(more = false): Promise<void> {
    const thread = this.openThread;
    if (!thread || thread.loading || (more && !thread.hasMore)) return;
    thread.loading = true;
    thread.error = '';
    const revision = this.#countRevision;
    const number = ++this.#replyRequest;
    const cursor = more ? thread.nextCursor : '';
    try {
      const page = cursor
        ? await api.ThreadRepliesAfter(thread.chatId, thread.parentId, cursor)
        : await api.ThreadReplies(thread.chatId, thread.parentId, 0);
      if (this.openThread === thread) {
        this.#mergeReplies(thread, page?.replies ?? [], number);
        thread.hasMore = page?.hasMore ?? false;
        thread.nextCursor = page?.nextCursor ?? '';
        if (!cursor) this.#applyPageTotal(thread.chatId, thread.parentId, page?.total ?? 0, revision);
        if (thread.resync.foundMore > number && (thread.total ?? 0) > thread.replies.length) thread.hasMore = true;
        this.#markThreadSeen();
      }
    } catch (err) {
      thread.error = errorText(err);
    }
    thread.loading = false;
  }

  #mergeReplies(thread: ThreadRecord, incoming: Message[], given?: number): void {
    const number = given ?? ++this.#replyRequest;
    const shown = new Map(thread.replies.map((reply) => [reply.id, reply]));
    const kept: Message[] = [];
    for (const reply of incoming) {
      if (thread.deleted.has(reply.id)) continue;
      if ((thread.applied.get(reply.id) ?? 0) > number) continue;
      const current = shown.get(reply.id);
      if (current && compareIds(revisionOf(reply), revisionOf(current)) < 0) continue;
      const streamed = thread.streamed.get(reply.id);
      if (streamed && (streamed.number > number || !current)) {
        kept.push({ ...reply, content: streamed.content });
        thread.applied.set(reply.id, streamed.number);
      } else {
        kept.push(reply);
        thread.applied.set(reply.id, number);
      }
    }
    thread.replies = sortReplies(mergeById(thread.replies, kept).filter((reply) => !thread.deleted.has(reply.id)));
  }

  #removeReply(thread: ThreadRecord, replyId: string): void {
    this.#dismissEditTargets(thread.chatId, replyId, thread.parentId);
    thread.deleted.add(replyId);
    if (thread.replies.some((reply) => reply.id === replyId)) thread.replies = thread.replies.filter((reply) => reply.id !== replyId);
  }

  async #refreshReply(thread: ThreadRecord, replyId: string): Promise<void> {
    const number = ++this.#replyRequest;
    try {
      const answer = await api.ThreadReply(thread.chatId, thread.parentId, replyId);
      if (this.openThread !== thread) return;
      if (answer === null || answer === undefined) {
        const newer =
          (thread.applied.get(replyId) ?? 0) > number || (thread.streamed.get(replyId)?.number ?? 0) > number;
        if (!newer) this.#removeReply(thread, replyId);
      } else if (answer.id === replyId && answer.chatId === thread.chatId) {
        this.#mergeReplies(thread, [answer], number);
      }
    } catch {
      // The next event or resynchronisation corrects the reply.
    }
  }

  async sendReply(text: string): Promise<void> {
    const start = this.openThread;
    if (!start) return;
    const epoch = this.#epoch;
    const number = ++this.#replyRequest;
    const reply = await api.SendThreadReply(start.chatId, start.parentId, text);
    if (!reply || epoch !== this.#epoch || start.deleted.has(reply.id)) return;
    const current = this.openThread;
    const same = !!current && current.chatId === start.chatId && current.parentId === start.parentId;
    const known =
      start.replies.some((r) => r.id === reply.id) || (same && current.replies.some((r) => r.id === reply.id));
    if (current === start) this.#mergeReplies(start, [reply], number);
    if (known) return;
    if (this.#recentReplyKeys.has(`${start.chatId}:${start.parentId}:${reply.id}`)) return;
    if (same && current.deleted.has(reply.id)) return;
    const parent = this.histories.get(start.chatId)?.messages.find((m) => m.id === start.parentId) ?? start.parent;
    const base =
      (same ? current.total : undefined) ?? (parent ? (parent.thread?.replies ?? 0) : undefined) ?? start.total ?? 0;
    this.#setReplyCount(start.chatId, start.parentId, base + 1);
  }

  /** Brings the open thread up to date after the stream or the view comes back. */
  async resyncThread(): Promise<void> {
    const thread = this.openThread;
    if (!thread) return;
    if (thread.resync.running) {
      thread.resync.again = true;
      return;
    }
    thread.resync.running = true;
    try {
      do {
        thread.resync.again = false;
        const revision = this.#countRevision;
        const number = ++this.#replyRequest;
        const ids = thread.replies.map((reply) => reply.id);
        const latest = api.ThreadLatestReplies(thread.chatId, thread.parentId).then((page) => {
          if (this.openThread !== thread) return;
          this.#mergeReplies(thread, page?.replies ?? [], number);
          const total = page?.total ?? 0;
          this.#applyPageTotal(thread.chatId, thread.parentId, total, revision);
          if (total > thread.replies.length) {
            thread.resync.foundMore = number;
            if (!thread.hasMore) {
              thread.hasMore = true;
              thread.nextCursor = '';
            }
          }
        }, ignore);
        const worker = async () => {
          while (ids.length > 0 && this.openThread === thread) await this.#refreshReply(thread, ids.shift() as string);
        };
        await Promise.all([latest, ...Array.from({ length: Math.min(4, ids.length) }, worker)]);
      } while (this.openThread === thread && thread.resync.again);
    } finally {
      thread.resync.running = false;
    }
  }

  // ---- Read marks, visibility and typing -----------------------------------

  markChatSeen(chatId: string): void {
    if (this.activeId !== chatId || !this.conversationVisible || !this.#hasFocus()) return;
    if (this.chats.some((chat) => chat.id === chatId && chat.unread !== 0)) {
      this.chats = this.chats.map((chat) => (chat.id === chatId ? { ...chat, unread: 0 } : chat));
    }
    const record = this.histories.get(chatId);
    const last = record?.messages.at(-1);
    // Scrolled far back, the newest held message is not the newest one.
    if (last && record?.skipped === 0) api.MarkRead(chatId, last.id).catch(ignore);
  }

  #markThreadSeen(): void {
    const thread = this.openThread;
    if (!this.conversationVisible || !thread || thread.hasMore) return;
    if ((thread.total ?? 0) > thread.replies.length || thread.replies.length === 0 || !this.#hasFocus()) return;
    api.MarkThreadRead(thread.parentId, thread.replies[thread.replies.length - 1].id).catch(ignore);
  }

  markActiveRead(): void {
    if (this.activeId !== null) this.markChatSeen(this.activeId);
    this.#markThreadSeen();
  }

  setConversationVisible(visible: boolean): void {
    if (!visible) {
      this.editing = null;
      this.editHistory = null;
    }
    const was = this.conversationVisible;
    this.conversationVisible = visible;
    api.SetActiveChat(visible ? (this.activeId ?? '') : '').catch(ignore);
    this.#syncThreadView();
    if (visible && !was && this.openThread) void this.resyncThread();
    if (visible) this.markActiveRead();
  }

  noteTyping(chatId: string): void {
    if (!this.conversationVisible) return;
    const now = Date.now();
    const last = this.#lastTyping.get(chatId);
    if (last !== undefined && now - last < typingIntervalMs) return;
    this.#lastTyping.set(chatId, now);
    api.SendTyping(chatId).catch(ignore);
  }

  #typistName(chatId: string, entry: TypistEntry): string {
    if (entry.bot) return entry.name || 'Bot';
    const messages = this.histories.get(chatId)?.messages ?? [];
    for (let i = messages.length - 1; i >= 0; i--) {
      const message = messages[i];
      if (message.senderId === entry.userId && message.senderKind === 'user') return message.senderName;
    }
    return 'Someone';
  }

  /** Who is typing in a conversation, as shown. */
  typing(chatId: string): { name: string; status: string }[] {
    return (this.typists.get(chatId) ?? []).map((entry) => ({
      name: this.#typistName(chatId, entry),
      status: entry.bot ? entry.status : '',
    }));
  }

  #onTyping(notice: Typing): void {
    const list = this.typists.get(notice.chatId) ?? [];
    const kept = list.filter((entry) => !(entry.userId === notice.userId && entry.bot === notice.bot));
    if (notice.active) {
      kept.push({ userId: notice.userId, name: notice.name, bot: notice.bot, status: notice.status, at: Date.now() });
      setTimeout(() => this.#sweepTypists(), (notice.bot ? botTypingMs : personTypingMs) + sweepSlackMs);
    }
    if (notice.active || kept.length !== list.length) this.typists.set(notice.chatId, kept);
  }

  #sweepTypists(): void {
    const now = Date.now();
    for (const [chatId, list] of this.typists) {
      const kept = list.filter((entry) => now - entry.at < (entry.bot ? botTypingMs : personTypingMs));
      if (kept.length !== list.length) this.typists.set(chatId, kept);
    }
  }

  // ---- Message and thread events -------------------------------------------

  async #onMessage(notice: NewMessage): Promise<void> {
    const list = this.typists.get(notice.chatId);
    if (list) {
      const kept = list.filter((entry) => this.#typistName(notice.chatId, entry) !== notice.senderName);
      if (kept.length !== list.length) this.typists.set(notice.chatId, kept);
    }
    const focused = this.conversationVisible && this.#hasFocus() ? this.activeId : null;
    const next = bumpChatList(this.chats, notice, focused);
    if (next) this.chats = next;
    else void this.loadChats();
    if (notice.chatId === this.activeId) {
      const epoch = this.#epoch;
      await this.refreshLatest(notice.chatId);
      if (epoch === this.#epoch) this.markChatSeen(notice.chatId);
    }
  }

  async #onChanged(notice: ChangedNotice): Promise<void> {
    const { chatId, messageId, parentId } = notice;
    if (notice.accessLost) {
      if (this.editing?.message.chatId === chatId) this.editing = null;
      if (this.editHistory?.message.chatId === chatId) this.editHistory = null;
      return;
    }
    const history = this.editHistory;
    if (history && history.message.chatId === chatId && history.message.id === messageId && history.parentId === parentId) {
      this.editHistory = null;
    }
    const epoch = this.#epoch;
    const thread = this.openThread;
    const record = this.histories.get(chatId);
    try {
      if (parentId) {
        if (thread && thread.chatId === chatId && thread.parentId === parentId && thread.replies.some((r) => r.id === messageId)) {
          await this.#refreshReply(thread, messageId);
        }
        return;
      }
      const shown = record?.messages.some((message) => message.id === messageId) ?? false;
      const isParent = !!thread && thread.chatId === chatId && thread.parentId === messageId;
      if (!shown && !isParent) return;
      const number = ++this.#messageRequest;
      const revision = this.#countRevision;
      const answer = await api.Message(chatId, messageId);
      if (epoch !== this.#epoch || this.histories.get(chatId) !== record || !answer) return;
      if (record) {
        record.messages = this.#mergeMessages(chatId, record, [answer], revision, number);
      } else if (
        thread &&
        this.openThread === thread &&
        thread.parentId === answer.id &&
        compareIds(revisionOf(answer), revisionOf(thread.parent)) >= 0
      ) {
        thread.parent = answer;
      }
    } catch {
      // The next event or opening corrects the view.
    }
  }

  #onDeleted(notice: DeletedMessage): void {
    this.#deleteLocally(notice.chatId, notice.messageId);
  }

  #onThreadReply(notice: ThreadReplyNotice): void {
    const key = `${notice.chatId}:${notice.parentId}:${notice.replyId}`;
    this.#recentReplyKeys.delete(key);
    this.#recentReplyKeys.add(key);
    if (this.#recentReplyKeys.size > maxRecentReplyKeys) {
      this.#recentReplyKeys.delete(this.#recentReplyKeys.values().next().value as string);
    }
    if (!notice.deleted && notice.count <= 0) void this.#recoverReplyCount(notice.chatId, notice.parentId);
    else this.#setReplyCount(notice.chatId, notice.parentId, notice.count);
    const thread = this.openThread;
    if (thread && thread.chatId === notice.chatId && thread.parentId === notice.parentId) {
      if (notice.deleted) this.#removeReply(thread, notice.replyId);
      else void this.#refreshReply(thread, notice.replyId);
    }
  }

  #onThreadContent(notice: ThreadContentNotice): void {
    const thread = this.openThread;
    if (!thread || thread.chatId !== notice.chatId || thread.parentId !== notice.parentId) return;
    const replyId = notice.replyId;
    if (thread.deleted.has(replyId)) return;
    const held = thread.streamed.get(replyId);
    const sequenced = notice.sequence !== '' && notice.sequence !== '0';
    if (sequenced && held?.sequence && compareIds(notice.sequence, held.sequence) <= 0) return;
    const number = ++this.#replyRequest;
    thread.streamed.set(replyId, {
      content: notice.content,
      sequence: sequenced ? notice.sequence : (held?.sequence ?? ''),
      number,
    });
    const shown = thread.replies.find((reply) => reply.id === replyId);
    if (shown) {
      this.#mergeReplies(thread, [{ ...shown, content: notice.content }], number);
    } else if (!thread.fetching.has(replyId)) {
      thread.fetching.add(replyId);
      void this.#refreshReply(thread, replyId).finally(() => thread.fetching.delete(replyId));
    }
  }
}

/** The store of the page, created when the page loads. */
export const appStore = new AppStore();
