// The accounts saved in the desktop secret store, as the account switcher
// lists them: loaded once per appearance, and again after a removal.
import * as api from '../bridge';
import type { LapsedAccount, SavedAccountRow } from '../bridge/types';
import type { PreferencesStore } from '../store/preferences.svelte';
import type { SessionStore } from '../store/session.svelte';
import { errorText } from '../util/errors';

/** The name shown for a saved account. */
export function accountName(row: SavedAccountRow): string {
  return row.title || `Account ${row.id}`;
}

/** What the sign-in screen needs of a lapsed account: who it is and the address to fill in. */
export function lapsedAccount(row: SavedAccountRow): LapsedAccount {
  return { userId: row.id, name: accountName(row), identifier: row.identifier };
}

type AccountFlows = Pick<SessionStore, 'switchAccount' | 'signInAgain'>;
type AccountPreferences = Pick<PreferencesStore, 'forgetMessageDisplay'>;

export class SavedAccountList {
  rows = $state.raw<SavedAccountRow[]>([]);
  busy = $state(false);
  error = $state('');
  /** The row whose removal waits for confirmation. */
  removing = $state.raw<SavedAccountRow | null>(null);

  #alive = true;
  #flows: AccountFlows;
  #preferences: AccountPreferences;

  constructor(flows: AccountFlows, preferences: AccountPreferences) {
    this.#flows = flows;
    this.#preferences = preferences;
  }

  dispose(): void {
    this.#alive = false;
  }

  /** Every saved account other than the one signed in now. */
  get others(): SavedAccountRow[] {
    return this.rows.filter((row) => !row.read);
  }

  async load(): Promise<void> {
    try {
      const page = await api.SavedAccounts();
      if (this.#alive) this.rows = page?.rows ?? [];
    } catch (err) {
      if (this.#alive) this.error = errorText(err);
    }
  }

  switchTo(row: SavedAccountRow): void {
    void this.#flows.switchAccount(row.id);
  }

  /** A lapsed account: the sign-in screen of another account, with its address filled in. */
  signInAgain(row: SavedAccountRow): void {
    void this.#flows.signInAgain(lapsedAccount(row));
  }

  /**
   * Removes the saved sign-in of the row awaiting removal; a failure is passed
   * on to the confirmation, which shows it.
   */
  async forget(disabled = false): Promise<void> {
    const row = this.removing;
    if (!row || this.busy || disabled) return;
    this.busy = true;
    this.error = '';
    try {
      await api.ForgetAccount(row.id);
      if (!this.#alive) return;
      this.#preferences.forgetMessageDisplay(row.id);
      this.removing = null;
      void this.load();
    } finally {
      if (this.#alive) this.busy = false;
    }
  }
}
