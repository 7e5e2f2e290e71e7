// Feed languages: the plain functions that name, list and choose them (the
// Discover page uses them too), the per-user dismissal of the For You
// feed-language notice, and the settings form's choice, loaded from and saved
// to the account's discovery preferences. Every answer of the form counts
// only while it is shown and the session is the one it began in.
import * as api from '../bridge';
import type { SessionStore } from '../store/session.svelte';
import { errorText } from '../util/errors';
import { readStored, writeStored } from '../util/storage';

export const maxFeedLanguages = 10;

/** The languages offered first, in this order, with their own names. */
export const languageOptions: readonly { code: string; name: string }[] = [
  { code: 'en', name: 'English' },
  { code: 'ko', name: '한국어' },
  { code: 'ja', name: '日本語' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'zh', name: '中文' },
  { code: 'de', name: 'Deutsch' },
  { code: 'pt', name: 'Português' },
  { code: 'ar', name: 'العربية' },
  { code: 'hi', name: 'हिन्दी' },
];

/** The table's name; else the English display name; else the bare code. */
export function languageName(code: string): string {
  const own = languageOptions.find((option) => option.code === code);
  if (own) return own.name;
  try {
    return new Intl.DisplayNames(['en'], { type: 'language', fallback: 'none' }).of(code) || code;
  } catch {
    return code;
  }
}

/** The names of the codes in order, as an English "A, B and C" list. */
export function languageListText(codes: readonly string[]): string {
  const names = codes.map(languageName);
  try {
    return new Intl.ListFormat('en', { style: 'long', type: 'conjunction' }).format(names);
  } catch {
    return names.join(', ');
  }
}

/** The table's codes, then each selected code outside it once. */
export function languageChoices(selected: readonly string[]): string[] {
  const codes = languageOptions.map((option) => option.code);
  for (const code of selected) if (!codes.includes(code)) codes.push(code);
  return codes;
}

/** Without the code when selected, else with it appended while fewer than the most are selected. */
export function toggleLanguage(selected: readonly string[], code: string): string[] {
  if (selected.includes(code)) return selected.filter((item) => item !== code);
  if (selected.length < maxFeedLanguages) return [...selected, code];
  return [...selected];
}

export function sameLanguages(first: readonly string[], second: readonly string[]): boolean {
  return first.length === second.length && first.every((code) => second.includes(code));
}

export function feedNoticeKey(userId: string): string {
  return `corva.discover.feedLanguagesNotice.${userId}`;
}

export function feedNoticeDismissed(userId: string): boolean {
  if (!userId) return true;
  return readStored(feedNoticeKey(userId)) === 'dismissed';
}

export function dismissFeedNotice(userId: string): void {
  if (userId) writeStored(feedNoticeKey(userId), 'dismissed');
}

export type FeedMode = 'app' | 'specific';

export class FeedLanguageChoice {
  saved = $state.raw<string[] | null>(null);
  chosen = $state.raw<string[]>([]);
  mode = $state<FeedMode>('app');
  loading = $state(false);
  saving = $state(false);
  error = $state('');
  savedOk = $state(false);

  #store: Pick<SessionStore, 'sessionKey'>;
  #alive = true;

  constructor(store: Pick<SessionStore, 'sessionKey'>) {
    this.#store = store;
  }

  dispose(): void {
    this.#alive = false;
  }

  #keep(key: number): boolean {
    return this.#alive && key === this.#store.sessionKey;
  }

  #take(languages: string[] | null | undefined): void {
    const list = languages ?? [];
    this.saved = list;
    this.chosen = [...list];
    this.mode = list.length > 0 ? 'specific' : 'app';
  }

  async load(): Promise<void> {
    const key = this.#store.sessionKey;
    this.error = '';
    this.loading = true;
    try {
      const answer = await api.DiscoveryPreferences();
      if (!this.#keep(key)) return;
      if (!answer) throw new Error('Could not load feed languages');
      this.#take(answer.languages);
    } catch (err) {
      if (this.#keep(key)) this.error = errorText(err);
    } finally {
      if (this.#keep(key)) this.loading = false;
    }
  }

  /** The languages listed: the offered ten, then any saved code outside them. */
  get listed(): { code: string; name: string }[] {
    return languageChoices(this.saved ?? []).map((code) => ({ code, name: languageName(code) }));
  }

  setMode(mode: FeedMode): void {
    if (this.saving) return;
    if (mode === 'app') this.chosen = [];
    this.mode = mode;
    this.savedOk = false;
  }

  toggle(code: string): void {
    if (this.saving) return;
    this.chosen = toggleLanguage(this.chosen, code);
    this.mode = this.chosen.length > 0 ? 'specific' : 'app';
    this.savedOk = false;
  }

  get canSave(): boolean {
    const saved = this.saved;
    if (saved === null || this.saving) return false;
    if (this.mode === 'app') return saved.length > 0;
    return this.chosen.length > 0 && !sameLanguages(this.chosen, saved);
  }

  async save(): Promise<void> {
    if (!this.canSave) return;
    const key = this.#store.sessionKey;
    this.saving = true;
    this.error = '';
    this.savedOk = false;
    try {
      const answer = await api.DiscoverySaveFeedLanguages(
        this.mode === 'app' ? [] : [...this.chosen],
      );
      if (!this.#keep(key)) return;
      this.#take(answer);
      this.savedOk = true;
    } catch (err) {
      if (this.#keep(key)) this.error = errorText(err);
    } finally {
      if (this.#keep(key)) this.saving = false;
    }
  }
}
