// The signed-in user's preferences and what the page keeps for them: the
// theme, the message display, the composer drafts and the recent emoji. The
// session tells it whose they are (holdFor) as accounts come and go; it
// tells failures to save through the shell's toasts, the store below it.
import { defaultDisplay, parseDisplay, type MessageDisplay } from '../util/display';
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
import type { ShellStore } from './shell.svelte';

const maxRecentEmoji = 24;
/** Typing pauses this long before the drafts are written to session storage. */
export const draftSaveDelayMs = 250;

export class PreferencesStore {
  recentEmoji = $state.raw<string[]>([]);
  theme = $state<Theme>(readTheme());
  displayRevision = $state(0);
  messageDisplay: MessageDisplay = $derived.by(() => {
    void this.displayRevision;
    const owner = this.#owner;
    return owner !== null ? parseDisplay(readStored(displayKeyPrefix + owner)) : defaultDisplay();
  });
  /**
   * Not observed: composer drafts by conversation id, or conversation id ":" parent id. They are
   * kept in session storage too, so that a page reloaded after its web process crashed has them.
   */
  drafts = new Map<string, string>();

  readonly #shell: ShellStore;
  /** The user id whose preferences and drafts these are; null when signed out. */
  #owner = $state<string | null>(null);
  #draftTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(shell: ShellStore) {
    this.#shell = shell;
  }

  /**
   * The signed-in account is now `userId` (null: none). For another one
   * than before, the drafts of the one before go and those the window's
   * session kept for this one are taken.
   */
  holdFor(userId: string | null): void {
    if (userId === this.#owner) return;
    this.#dropDrafts();
    this.#owner = userId;
    if (userId === null) return;
    let kept: unknown;
    try {
      kept = JSON.parse(readSession(draftsKeyPrefix + userId) ?? 'null');
    } catch {
      kept = null;
    }
    if (kept === null || typeof kept !== 'object' || Array.isArray(kept)) return;
    for (const [key, text] of Object.entries(kept)) {
      if (typeof text === 'string' && text !== '') this.drafts.set(key, text);
    }
  }

  /** A sign-in begins: the emoji of the last session are not offered to the next one. */
  forgetRecentEmoji(): void {
    this.recentEmoji = [];
  }

  /** The session ended: its drafts go, in memory and in storage, and so do its recent emoji. */
  reset(): void {
    this.#dropDrafts();
    this.#owner = null;
    this.recentEmoji = [];
  }

  setTheme(theme: Theme): void {
    this.theme = theme;
    writeStored(themeKey, theme);
  }

  setMessageDisplay(record: MessageDisplay): void {
    if (this.#owner === null) return;
    if (writeStored(displayKeyPrefix + this.#owner, JSON.stringify(record))) this.displayRevision++;
    else this.#shell.toast('Could not save message display. Please try again.', 'error');
  }

  forgetMessageDisplay(userId: string): void {
    if (!removeStored(displayKeyPrefix + userId))
      this.#shell.toast('Could not clear message display preferences.', 'error');
    this.displayRevision++;
  }

  saveDraft(key: string, text: string): void {
    if (text === '') this.drafts.delete(key);
    else this.drafts.set(key, text);
    if (this.#owner === null || this.#draftTimer !== null) return;
    this.#draftTimer = setTimeout(() => {
      this.#draftTimer = null;
      this.#writeDrafts();
    }, draftSaveDelayMs);
  }

  #writeDrafts(): void {
    if (this.#owner === null) return;
    const key = draftsKeyPrefix + this.#owner;
    // A full storage loses only the copy: the drafts in memory stay.
    if (this.drafts.size === 0) removeSession(key);
    else writeSession(key, JSON.stringify(Object.fromEntries(this.drafts)));
  }

  /** The drafts of the account held go, in memory and in storage. */
  #dropDrafts(): void {
    if (this.#draftTimer !== null) clearTimeout(this.#draftTimer);
    this.#draftTimer = null;
    if (this.#owner !== null) removeSession(draftsKeyPrefix + this.#owner);
    this.drafts.clear();
  }

  rememberEmoji(emoji: string): void {
    this.recentEmoji = [emoji, ...this.recentEmoji.filter((e) => e !== emoji)].slice(
      0,
      maxRecentEmoji,
    );
  }
}
