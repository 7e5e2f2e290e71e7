// The choice of languages for the Discover feed: loaded from and saved to the
// account's discovery preferences. Every answer counts only while the form
// is shown and the session is the one it began in.
import * as api from '../bridge';
import type { AppStore } from '../store/appStore.svelte';
import { errorText } from '../util/errors';

export const maxFeedLanguages = 10;

/** The languages offered first, in this order, with the names they are shown under. */
export const offeredLanguages: readonly { code: string; name: string }[] = [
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

/** A language's English name from the page's display names, or the bare code when it has none. */
export function englishName(code: string): string {
  try {
    const name = new Intl.DisplayNames(['en'], { type: 'language', fallback: 'none' }).of(code);
    return name || code;
  } catch {
    return code;
  }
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

  #store: Pick<AppStore, 'sessionKey'>;
  #alive = true;

  constructor(store: Pick<AppStore, 'sessionKey'>) {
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
    const known = new Set(offeredLanguages.map((language) => language.code));
    const extra = [...new Set((this.saved ?? []).filter((code) => !known.has(code)))];
    return [...offeredLanguages, ...extra.map((code) => ({ code, name: englishName(code) }))];
  }

  setMode(mode: FeedMode): void {
    if (this.saving) return;
    if (mode === 'app') this.chosen = [];
    this.mode = mode;
    this.savedOk = false;
  }

  toggle(code: string): void {
    if (this.saving) return;
    if (this.chosen.includes(code)) this.chosen = this.chosen.filter((chosen) => chosen !== code);
    else if (this.chosen.length < maxFeedLanguages) this.chosen = [...this.chosen, code];
    this.mode = this.chosen.length > 0 ? 'specific' : 'app';
    this.savedOk = false;
  }

  get canSave(): boolean {
    const saved = this.saved;
    if (saved === null || this.saving) return false;
    if (this.mode === 'app') return saved.length > 0;
    if (this.chosen.length === 0) return false;
    const a = new Set(this.chosen);
    const b = new Set(saved);
    return a.size !== b.size || [...a].some((code) => !b.has(code));
  }

  async save(): Promise<void> {
    if (!this.canSave) return;
    const key = this.#store.sessionKey;
    this.saving = true;
    this.error = '';
    this.savedOk = false;
    try {
      const answer = await api.DiscoverySaveFeedLanguages(this.mode === 'app' ? [] : [...this.chosen]);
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
