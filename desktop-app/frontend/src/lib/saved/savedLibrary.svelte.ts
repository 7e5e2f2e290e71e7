// The bookmark library of the Saved page: one list of message or web
// bookmarks, live or archived, with filters that apply only on a reset,
// paging by the backend's cursor, and the edit, archive, restore, delete and
// "Save a web page" changes. Answers of loads begun before a reset, or after
// the page went away, are dropped by a load generation.
import * as api from '../bridge';
import type { DesktopBookmark, DesktopBookmarkPage } from '../bridge/types';
import { errorText } from '../util/errors';
import { openLink } from '../util/links';
import { linkHost } from '../util/text';

export type BookmarkAction = 'archive' | 'restore' | 'delete';

export interface Filters {
  query: string;
  tag: string;
  domain: string;
  oldestFirst: boolean;
}

export const incompletePage = 'Incomplete page';
export const stuckCursor = 'The cursor did not advance. Refresh to continue.';

/** The tags field as a list: split at commas, trimmed, lower-cased, without empties or repeats. */
export function parseTags(text: string): string[] {
  const tags: string[] = [];
  for (const piece of text.split(',')) {
    const tag = piece.trim().toLowerCase();
    if (tag !== '' && !tags.includes(tag)) tags.push(tag);
  }
  return tags;
}

/** The tags to add (new order) and to remove (old order), compared exactly. */
export function tagChanges(old: string[], next: string[]): { add: string[]; remove: string[] } {
  return {
    add: next.filter((tag) => !old.includes(tag)),
    remove: old.filter((tag) => !next.includes(tag)),
  };
}

/** The rows with later copies of an id taking the newer content in the earlier place. */
export function uniqueById(rows: DesktopBookmark[]): DesktopBookmark[] {
  const out: DesktopBookmark[] = [];
  const at = new Map<string, number>();
  for (const row of rows) {
    const index = at.get(row.id);
    if (index === undefined) {
      at.set(row.id, out.length);
      out.push(row);
    } else {
      out[index] = row;
    }
  }
  return out;
}

export function bookmarkTitle(row: DesktopBookmark): string {
  return row.title || linkHost(row.url) || 'Bookmark';
}

const successTexts: Record<BookmarkAction, string> = {
  archive: 'Bookmark archived',
  restore: 'Bookmark restored',
  delete: 'Bookmark deleted',
};

export class SavedLibrary {
  web = $state(false);
  archived = $state(false);
  inputs = $state<Filters>({ query: '', tag: '', domain: '', oldestFirst: false });
  applied: Filters = { query: '', tag: '', domain: '', oldestFirst: false };
  rows = $state.raw<DesktopBookmark[]>([]);
  cursor = $state('');
  loading = $state(false);
  error = $state('');
  editing = $state.raw<DesktopBookmark | null>(null);
  notes = $state('');
  tags = $state('');
  pending = $state.raw<{ row: DesktopBookmark; action: BookmarkAction } | null>(null);
  creating = $state(false);
  url = $state('');
  title = $state('');
  excerpt = $state('');

  #mounted = true;
  #generation = 0;
  #toast: (text: string) => void;

  constructor(toast: (text: string) => void) {
    this.#toast = toast;
  }

  #lease(): () => boolean {
    const generation = this.#generation;
    return () => this.#mounted && this.#generation === generation;
  }

  dispose(): void {
    this.#mounted = false;
    this.#generation++;
  }

  async load(more = false): Promise<void> {
    if (this.loading) return;
    const lease = this.#lease();
    const cursor = more ? this.cursor : '';
    const { query, tag, domain, oldestFirst } = this.applied;
    this.loading = true;
    this.error = '';
    try {
      const page: DesktopBookmarkPage | null = await api.DesktopBookmarks(
        this.web,
        this.archived,
        query,
        tag,
        domain,
        cursor,
        oldestFirst,
      );
      if (!lease()) return;
      if (!page) throw new Error(incompletePage);
      const got = Array.isArray(page.bookmarks) ? page.bookmarks : [];
      this.rows = uniqueById(more ? [...this.rows, ...got] : got);
      const next = typeof page.next === 'string' ? page.next : '';
      if (next !== '' && next === cursor) {
        this.cursor = '';
        this.error = stuckCursor;
      } else {
        this.cursor = next;
      }
    } catch (err) {
      if (lease()) this.error = errorText(err);
    } finally {
      if (lease()) this.loading = false;
    }
  }

  reset(): void {
    this.#generation++;
    this.rows = [];
    this.cursor = '';
    this.loading = false;
    this.editing = null;
    this.pending = null;
    this.error = '';
    this.applied = { ...this.inputs };
    void this.load();
  }

  chooseSource(web: boolean): void {
    this.web = web;
    this.reset();
  }

  chooseCollection(archived: boolean): void {
    this.archived = archived;
    this.reset();
  }

  /** The shared follow-up of a successful change. */
  #changed(lease: () => boolean, text: string): void {
    if (!lease()) return;
    this.editing = null;
    this.pending = null;
    this.creating = false;
    this.#toast(text);
    this.loading = false;
    void this.load();
  }

  ask(row: DesktopBookmark, action: BookmarkAction): void {
    this.pending = { row, action };
  }

  /** Runs the pending action; a failure is thrown to the confirmation, which shows it. */
  async confirm(pending: { row: DesktopBookmark; action: BookmarkAction }): Promise<void> {
    const lease = this.#lease();
    await api.DesktopBookmarkAction(this.web, pending.row.id, pending.action);
    this.#changed(lease, successTexts[pending.action]);
  }

  closeConfirmation(which: unknown): void {
    if (this.pending === which) this.pending = null;
  }

  edit(row: DesktopBookmark): void {
    this.error = '';
    this.editing = row;
    this.notes = row.notes ?? '';
    this.tags = (row.tags ?? []).join(', ');
  }

  closeEdit(): void {
    if (!this.loading) this.editing = null;
  }

  async saveEdit(): Promise<void> {
    const row = this.editing;
    if (!row) return;
    const { add, remove } = tagChanges(row.tags ?? [], parseTags(this.tags));
    await this.#change(
      () => api.DesktopSaveBookmark(this.web, row.id, this.notes, add, remove),
      'Bookmark updated',
    );
  }

  openCreate(): void {
    this.url = '';
    this.title = '';
    this.excerpt = '';
    this.creating = true;
  }

  closeCreate(): void {
    if (!this.loading) this.creating = false;
  }

  async create(): Promise<void> {
    await this.#change(
      () => api.DesktopCreateWebBookmark(this.url, this.title, this.excerpt),
      'Web page saved',
    );
  }

  async #change(work: () => Promise<unknown>, success: string): Promise<void> {
    const lease = this.#lease();
    this.loading = true;
    this.error = '';
    try {
      await work();
    } catch (err) {
      if (this.#mounted) {
        this.error = errorText(err);
        this.loading = false;
      }
      return;
    }
    // The follow-up's reload owns the loading flag from here on.
    this.#changed(lease, success);
  }

  openInBrowser(row: DesktopBookmark): void {
    try {
      openLink(row.url);
    } catch (err) {
      this.error = errorText(err);
    }
  }
}
