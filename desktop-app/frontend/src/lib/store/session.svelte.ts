// The session: the signed-in profile and the flows that sign in, switch and
// sign out, the notices of the sign-in screen and the stream's state. It
// shares the session epoch with the other stores.
//
// It sits on the preferences, which follow the profile: they are the signed-in
// user's. What the stores above must do when a session begins, ends or the
// stream comes back, it asks of the hooks the root gives it.
import * as api from '../bridge';
import type { LapsedAccount, Profile } from '../bridge/types';
import { errorText } from '../util/errors';
import type { SessionEpoch } from './epoch';
import type { PreferencesStore } from './preferences.svelte';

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

/** What the session asks of the stores above it; the root fills these in. */
export interface SessionHooks {
  /** Signed in: loads the first conversations (awaited by the sign-in flows). */
  signedIn(): Promise<void>;
  /** Drops everything of the session at once, in every store (the root's resetSession). */
  endSession(): void;
  /** The stream came back while signed in: what is shown is brought up to date. */
  reconnected(): void;
}

export class SessionStore {
  ready = $state(false);
  notice = $state('');
  /** The saved account whose sign-in was refused at start-up or on a switch; the sign-in screen fills it in. */
  lapsed = $state.raw<LapsedAccount | null>(null);
  online = $state(false);
  sessionKey = $state(0);

  #profile = $state.raw<Profile | null>(null);
  readonly #epochs: SessionEpoch;
  readonly #preferences: PreferencesStore;
  readonly #hooks: SessionHooks;
  /** The keyring refused the sign-in while the call that signs in still ran. */
  #unsavedPending = false;
  #google: AbortController | null = null;

  constructor(epoch: SessionEpoch, preferences: PreferencesStore, hooks: SessionHooks) {
    this.#epochs = epoch;
    this.#preferences = preferences;
    this.#hooks = hooks;
  }

  /** The signed-in user's profile; null when signed out. */
  get profile(): Profile | null {
    return this.#profile;
  }

  /** The preferences follow whose profile it is: another account's drafts are not shown. */
  set profile(profile: Profile | null) {
    this.#profile = profile;
    this.#preferences.holdFor(profile?.userId ?? null);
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
    ];
  }

  #newAttempt(): number {
    const epoch = this.#epochs.next();
    this.sessionKey++;
    this.#preferences.forgetRecentEmoji();
    return epoch;
  }

  async #finishSignIn(epoch: number, profile: Profile): Promise<void> {
    if (epoch !== this.#epoch) return;
    this.profile = profile;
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

  /** Drops the session's own state; the root moves the epoch on and resets the other stores. */
  reset(): void {
    this.sessionKey++;
    this.ready = true;
    this.profile = null;
    this.lapsed = null;
    this.#unsavedPending = false;
    this.online = false;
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
}
