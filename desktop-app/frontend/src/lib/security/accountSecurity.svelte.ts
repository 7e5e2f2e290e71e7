// The account's security settings as the service keeps them: its sessions on
// every device, the linked sign-in methods and the deletion status, with the
// confirmed changes to them.
//
// A result counts only while the section is shown, no newer load has begun,
// and the session and signed-in user are the ones it began with; anything
// else belongs to a view the user has already left.
import * as api from '../bridge';
import type { DesktopDeletion, DesktopLinkedAccount, DesktopSession } from '../bridge/types';
import type { SessionStore } from '../store/session.svelte';
import { errorText } from '../util/errors';
import { deletionCode, updatedText, type PendingChange } from './securityView';

type SessionFacts = Pick<SessionStore, 'profile' | 'sessionKey' | 'signOut'>;

interface Token {
  load: number;
  sessionKey: number;
  userId: string;
}

/** Changes the account's password; a confirmation that differs from the new one is refused first. */
export async function changePassword(
  current: string,
  next: string,
  confirmation: string,
): Promise<void> {
  if (next !== confirmation) throw new Error('Passwords do not match');
  await api.ChangePassword(current, next);
}

export class SecuritySettings {
  busy = $state(false);
  loaded = $state(false);
  error = $state('');
  success = $state('');
  typed = $state('');
  sessions = $state.raw<DesktopSession[]>([]);
  methods = $state.raw<DesktopLinkedAccount[]>([]);
  deletion = $state.raw<DesktopDeletion | null>(null);
  pending = $state.raw<PendingChange | null>(null);

  #store: SessionFacts;
  #loads = 0;
  #alive = true;

  constructor(store: SessionFacts) {
    this.#store = store;
  }

  get userId(): string {
    return this.#store.profile?.userId ?? '';
  }

  #token(): Token {
    return { load: this.#loads, sessionKey: this.#store.sessionKey, userId: this.userId };
  }

  #current(token: Token): boolean {
    return (
      this.#alive &&
      token.load === this.#loads &&
      token.sessionKey === this.#store.sessionKey &&
      token.userId === this.userId
    );
  }

  /** The section went away: nothing still running may change it. */
  dispose(): void {
    this.#alive = false;
    this.#loads++;
    this.#clear();
  }

  #clear(): void {
    this.busy = false;
    this.loaded = false;
    this.error = '';
    this.success = '';
    this.typed = '';
    this.sessions = [];
    this.methods = [];
    this.deletion = null;
    this.pending = null;
  }

  /** Drops everything shown and loads afresh (on showing, and after a change of session or profile). */
  reset(): Promise<void> {
    this.#loads++;
    this.#clear();
    return this.load();
  }

  async load(): Promise<void> {
    if (!this.#store.profile) return;
    this.#loads++;
    const token = this.#token();
    this.busy = true;
    this.error = '';
    const [sessions, methods, deletion] = await Promise.allSettled([
      api.AccountSessions(),
      api.LinkedAccounts(),
      api.AccountDeletionStatus(),
    ]);
    if (!this.#current(token)) return;
    this.sessions = sessions.status === 'fulfilled' ? (sessions.value ?? []) : [];
    this.methods = methods.status === 'fulfilled' ? (methods.value ?? []) : [];
    this.deletion = deletion.status === 'fulfilled' ? (deletion.value ?? null) : null;
    const failure = [sessions, methods, deletion].find((result) => result.status === 'rejected');
    this.error = failure ? errorText(failure.reason) : '';
    this.busy = false;
    this.loaded = true;
  }

  /** Opens the confirmation of one change. */
  ask(change: Omit<PendingChange, 'userId'>): void {
    if (!this.#store.profile || this.busy) return;
    this.typed = '';
    this.pending = { ...change, userId: this.userId };
  }

  dismiss(): void {
    if (this.busy) return;
    this.pending = null;
    this.typed = '';
  }

  /** Whether the confirmation may be sent: for a deletion, the code must be typed exactly. */
  get confirmable(): boolean {
    const change = this.pending;
    if (!change || change.userId !== this.userId) return false;
    return change.action !== 'request-delete' || this.typed === deletionCode(change.userId);
  }

  /**
   * Sends the confirmed change. A failure is thrown on for the dialog to
   * show, and also kept as the section's error text.
   */
  async confirm(): Promise<void> {
    const change = this.pending;
    if (!change || this.busy || !this.confirmable) return;
    const token = this.#token();
    this.busy = true;
    this.error = '';
    this.success = '';
    try {
      await api.AccountSecurityAction(change.userId, change.action, change.target);
    } catch (err) {
      if (this.#current(token)) {
        this.error = errorText(err);
        this.busy = false;
      }
      throw err;
    }
    if (!this.#current(token)) return;
    this.pending = null;
    this.typed = '';
    if (change.signsOut) {
      void this.#store.signOut();
      return;
    }
    this.busy = false;
    await this.load();
    if (this.#alive && token.sessionKey === this.#store.sessionKey) this.success = updatedText;
  }
}
