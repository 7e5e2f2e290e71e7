// The session half of the page's state: the signed-in profile and the flows
// that sign in, switch and sign out, the notices of the sign-in screen, the
// stream's state, navigation, toasts, theme, display preferences, drafts and
// recent emoji. It shares the session epoch with the other stores.
//
// It is the bottom store: it reaches no other. What the stores above must do
// when a session begins, ends or the stream comes back, it asks of the
// hooks the root gives it.
import * as api from '../bridge';
import type { LapsedAccount, OpenTarget, Profile } from '../bridge/types';
import { defaultDisplay, parseDisplay, type MessageDisplay } from '../util/display';
import { errorText } from '../util/errors';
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
import type { SessionEpoch } from './epoch';
import type { Toast } from './records.svelte';

/** How long a restored session waits for its first list page before the workspace is drawn. */
const listWaitMs = 50;

export const sessionEndedNotice = 'Your session ended. Sign in again.';
/** While signed in: the backend could not store the sign-in in the keyring. */
export const keyringNotice =
  'Your sign-in could not be stored in the keyring. It will not outlast a restart: you will need to sign in again the next time Corvamesh starts.';
/** The keyring notice's button: the backend asks the keyring once more. */
export const keyringRetryLabel = 'Try the keyring again';
/** On the sign-in screen, for a saved account whose sign-in the service refused. */
export function lapsedNotice(name: string): string {
  return `Your saved sign-in for ${name} has expired. Sign in again to continue.`;
}
const maxToasts = 3;
const maxRecentEmoji = 24;
/** Typing pauses this long before the drafts are written to session storage. */
export const draftSaveDelayMs = 250;

/** What the session asks of the stores above it; the root fills these in. */
export interface SessionHooks {
  /** Signed in: loads the first conversations (awaited by the sign-in flows). */
  signedIn(): Promise<void>;
  /** Drops everything of the session at once, in every store (the root's resetSession). */
  endSession(): void;
  /** A side panel is about to show: the open thread closes. */
  showingPanel(): void;
  /** The stream came back while signed in: what is shown is brought up to date. */
  reconnected(): void;
  /** The backend asked to show a conversation or thread (a notification was clicked). */
  opened(target: OpenTarget): void;
}

export class SessionStore {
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
  messageDisplay: MessageDisplay = $derived.by(() => {
    void this.displayRevision;
    const profile = this.profile;
    return profile ? parseDisplay(readStored(displayKeyPrefix + profile.userId)) : defaultDisplay();
  });
  /**
   * Not observed: composer drafts by conversation id, or conversation id ":" parent id. They are
   * kept in session storage too, so that a page reloaded after its web process crashed has them.
   */
  drafts = new Map<string, string>();

  readonly #epochs: SessionEpoch;
  readonly #hooks: SessionHooks;
  /** The keyring refused the sign-in while the call that signs in still ran. */
  #unsavedPending = false;
  /** The user id whose drafts `drafts` holds; null when signed out. */
  #draftsOwner: string | null = null;
  #draftTimer: ReturnType<typeof setTimeout> | null = null;
  #toastCounter = 0;
  #google: AbortController | null = null;

  constructor(epoch: SessionEpoch, hooks: SessionHooks) {
    this.#epochs = epoch;
    this.#hooks = hooks;
  }

  get #epoch(): number {
    return this.#epochs.value;
  }

  /**
   * Restores the saved session and loads the first conversations. `answer`
   * is the answer of a Restore already asked for (by the page's entry).
   */
  async restore(answer?: Promise<Profile | null>): Promise<void> {
    const epoch = this.#epoch;
    try {
      const profile = await (answer ?? api.Restore());
      if (epoch !== this.#epoch) return;
      this.profile = profile ?? null;
      this.#restoreDrafts();
      if (!this.profile) void this.#noteLapsed(epoch);
      else this.#tellUnsaved();
    } catch (err) {
      if (epoch !== this.#epoch) return;
      this.notice = errorText(err);
    }
    if (!this.profile) {
      this.ready = true;
      return;
    }
    // The first list page is most often there at once (the backend asks for
    // it while the page loads): the workspace is then drawn once, with its
    // rows, instead of empty first and again a moment later.
    const listed = this.#hooks.signedIn();
    await Promise.race([listed, new Promise((done) => setTimeout(done, listWaitMs))]);
    this.ready = true;
    await listed;
  }

  /** The subscriptions of the session's own events. */
  listen(): (() => void)[] {
    return [
      api.on('stream:status', (online) => this.#onStreamStatus(online)),
      api.on('session:expired', () => this.#onSessionExpired()),
      api.on('session:unsaved', () => this.#onSessionUnsaved()),
      api.on('chat:open', (target) => this.#onOpen(target)),
    ];
  }

  #newAttempt(): number {
    const epoch = this.#epochs.next();
    this.sessionKey++;
    this.recentEmoji = [];
    return epoch;
  }

  async #finishSignIn(epoch: number, profile: Profile): Promise<void> {
    if (epoch !== this.#epoch) return;
    this.profile = profile;
    this.#restoreDrafts();
    this.notice = '';
    this.lapsed = null;
    this.#tellUnsaved();
    await this.#hooks.signedIn();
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
    this.#hooks.endSession();
    const epoch = this.#epoch;
    try {
      await api.SignOut();
    } catch (err) {
      if (epoch === this.#epoch) this.notice = errorText(err);
    }
  }

  async beginAccountSignIn(): Promise<void> {
    this.cancelGoogle();
    this.#hooks.endSession();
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
    this.#hooks.endSession();
    this.ready = false;
    const epoch = this.#epoch;
    try {
      const profile = await api.SwitchAccount(userId);
      if (epoch === this.#epoch) {
        this.profile = profile ?? null;
        this.#restoreDrafts();
        if (this.profile) {
          this.#tellUnsaved();
          await this.#hooks.signedIn();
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

  /**
   * A lapsed saved account, chosen from the saved accounts while another one is signed in: the
   * sign-in screen, with its address filled in.
   */
  async signInAgain(account: LapsedAccount): Promise<void> {
    if (this.profile) await this.beginAccountSignIn();
    if (!this.profile) this.lapsed = account;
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

  /** Drops the session's half of what the page holds; the root moves the epoch on. */
  reset(): void {
    this.sessionKey++;
    this.ready = true;
    this.#dropDrafts();
    this.recentEmoji = [];
    this.profile = null;
    this.lapsed = null;
    this.#unsavedPending = false;
    this.online = false;
    this.view = 'chats';
    this.panel = null;
    this.toasts = [];
  }

  showPanel(name: string, toggle = true): void {
    this.#hooks.showingPanel();
    this.panel = toggle && this.panel === name ? null : name;
  }

  toast(text: string, kind: 'ok' | 'error' = 'ok'): number {
    const id = ++this.#toastCounter;
    this.toasts = [...this.toasts.slice(-(maxToasts - 1)), { id, text, kind }];
    setTimeout(() => this.dismissToast(id), kind === 'error' ? 6000 : 3200);
    return id;
  }

  dismissToast(id: number): void {
    if (this.toasts.some((toast) => toast.id === id))
      this.toasts = this.toasts.filter((toast) => toast.id !== id);
  }

  setTheme(theme: Theme): void {
    this.theme = theme;
    writeStored(themeKey, theme);
  }

  setMessageDisplay(record: MessageDisplay): void {
    if (!this.profile) return;
    if (writeStored(displayKeyPrefix + this.profile.userId, JSON.stringify(record)))
      this.displayRevision++;
    else this.toast('Could not save message display. Please try again.', 'error');
  }

  forgetMessageDisplay(userId: string): void {
    if (!removeStored(displayKeyPrefix + userId))
      this.toast('Could not clear message display preferences.', 'error');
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
    let kept: unknown;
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
    this.recentEmoji = [emoji, ...this.recentEmoji.filter((e) => e !== emoji)].slice(
      0,
      maxRecentEmoji,
    );
  }

  #onStreamStatus(online: boolean): void {
    const was = this.online;
    this.online = online;
    if (online !== true || was || !this.profile) return;
    this.#hooks.reconnected();
  }

  #onSessionUnsaved(): void {
    // The backend tells it while saving the new session, which may be
    // before the call that signs in has answered.
    this.#unsavedPending = true;
    if (this.profile) this.#tellUnsaved();
  }

  /**
   * The keyring notice's request: the backend stores the sign-in once more,
   * in the background (the keyring may ask for its password again). The
   * notice goes; the backend tells again only in a later session.
   */
  retryKeyring(): void {
    if (this.notice === keyringNotice) this.notice = '';
    api.SaveSignInAgain().catch(() => undefined);
  }

  #tellUnsaved(): void {
    if (!this.#unsavedPending) return;
    this.#unsavedPending = false;
    this.notice = keyringNotice;
  }

  #onSessionExpired(): void {
    this.#hooks.endSession();
    this.notice = sessionEndedNotice;
  }

  #onOpen(target: OpenTarget): void {
    this.view = 'chats';
    this.#hooks.opened(target);
  }
}
