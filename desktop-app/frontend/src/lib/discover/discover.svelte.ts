// The Discover page's state: the For You and Saved article feeds, the feed
// directory, the interests editor, article feedback and its confirmations.
// One request counter (with the session captured at creation) keeps answers
// of abandoned loads and actions out of the page.
import * as api from '../bridge';
import type {
  Chat,
  DesktopArticle,
  DesktopArticleComment,
  DesktopCommentPage,
  DesktopDiscoveryPreferences,
  WorkspaceRow,
} from '../bridge/types';
import { errorText } from '../util/errors';
import { openLink } from '../util/links';
import { linkHost } from '../util/text';
import {
  dismissFeedNotice,
  feedNoticeDismissed,
  sameLanguages,
} from '../settings/feedLanguages.svelte';

export type DiscoverSection = 'forYou' | 'saved' | 'topics' | 'preferences';
export type FeedbackAction = 'like' | 'save' | 'similar' | 'hide' | 'source' | 'report';

export interface PendingFeedback {
  articleId: string;
  action: FeedbackAction;
  title: string;
  message: string;
  confirm: string;
}

export const incompletePage = 'Incomplete page';
export const incompletePreferences = 'Incomplete preferences';
export const restartText = 'This feed changed. Refresh to see the latest articles.';
export const stuckText = 'The cursor did not advance. Refresh to continue.';

/** The shown list continued by a page (or replaced by a first page), unique by id: first place, last value. */
export function mergeList<T extends { id: string }>(base: readonly T[], page: readonly T[]): T[] {
  const out: T[] = [];
  const at = new Map<string, number>();
  for (const item of [...base, ...page]) {
    const index = at.get(item.id);
    if (index === undefined) {
      at.set(item.id, out.length);
      out.push(item);
    } else {
      out[index] = item;
    }
  }
  return out;
}

/** Hidden sources as typed: one per line, trimmed, blank lines dropped. */
export function hiddenSourceLines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

/** A page of an article's comments, newest first, from `cursor` ('' for the first). */
export function articleComments(articleId: string, cursor: string): Promise<DesktopCommentPage> {
  return api.DiscoveryComments(articleId, cursor);
}

/** Posts a comment; the same `receipt` again posts it at most once. */
export function addArticleComment(
  articleId: string,
  body: string,
  receipt: string,
): Promise<DesktopArticleComment> {
  return api.DiscoveryAddComment(articleId, body, receipt);
}

/** Deletes a comment the user may delete, or else reports it. */
export function moderateArticleComment(comment: DesktopArticleComment): Promise<void> {
  return api.DiscoveryModerateComment(comment.id, !comment.canDelete);
}

export interface DiscoverOptions {
  sessionKey: () => unknown;
  userId: string;
  onchat: (chat: Chat) => void;
}

export class Discover {
  section = $state<DiscoverSection>('forYou');
  articles = $state.raw<DesktopArticle[]>([]);
  feeds = $state.raw<WorkspaceRow[]>([]);
  categories = $state.raw<WorkspaceRow[]>([]);
  category = $state('');
  preferences = $state.raw<DesktopDiscoveryPreferences | null>(null);
  selected = $state.raw<string[]>([]);
  hiddenText = $state('');
  feedLanguages = $state.raw<string[] | null>(null);
  explicitLanguages = $state(false);
  noticeDismissed = $state(false);
  cursor = $state('');
  loading = $state(false);
  busy = $state(false);
  error = $state('');
  searchText = $state('');
  query = $state('');
  feedUrl = $state('');
  addOpen = $state(false);
  savedBanner = $state(false);
  commentsFor = $state.raw<DesktopArticle | null>(null);
  pending = $state.raw<PendingFeedback | null>(null);

  #counter = 0;
  #alive = true;
  #key: unknown;
  #options: DiscoverOptions;

  constructor(options: DiscoverOptions) {
    this.#options = options;
    this.#key = options.sessionKey();
    this.noticeDismissed = feedNoticeDismissed(options.userId);
  }

  dispose(): void {
    this.#alive = false;
    this.#counter++;
  }

  guard(): () => boolean {
    const counter = this.#counter;
    return () =>
      this.#alive && this.#counter === counter && this.#options.sessionKey() === this.#key;
  }

  async loadCurrent(older = false): Promise<void> {
    if (this.loading || this.busy || !this.guard()()) return;
    const check = this.guard();
    const section = this.section;
    const sent = older ? this.cursor : '';
    this.loading = true;
    this.error = '';
    try {
      if (section === 'preferences') {
        const record = await api.DiscoveryPreferences();
        if (!check()) return;
        if (!record) throw new Error(incompletePreferences);
        this.preferences = record;
        this.selected = [...(record.categories ?? [])];
        this.hiddenText = (record.hiddenSources ?? []).join('\n');
      } else if (section === 'topics') {
        if (this.query === '') {
          if (this.categories.length === 0) {
            const list = await api.DiscoveryCategories();
            if (!check()) return;
            this.categories = list?.rows ?? [];
            if (this.category === '') this.category = this.categories[0]?.id ?? '';
          }
          if (this.category === '') return;
        }
        const page =
          this.query !== ''
            ? await api.WorkspaceFeeds(this.query, sent)
            : await api.DiscoveryCategoryFeeds(this.category, sent);
        if (!check()) return;
        if (!page) throw new Error(incompletePage);
        this.feeds = mergeList(older ? this.feeds : [], page.rows ?? []);
        this.cursor = page.hasMore ? (page.next ?? '') : '';
        this.#checkCursor(sent);
      } else {
        const firstForYou = section === 'forYou' && !older;
        const [page, prefs] = await Promise.all([
          api.DiscoveryArticles(section === 'saved', sent),
          firstForYou ? api.DiscoveryPreferences().catch(() => null) : Promise.resolve(null),
        ]);
        if (!check()) return;
        if (!page) throw new Error(incompletePage);
        if (page.restart) {
          this.cursor = '';
          this.error = restartText;
          return;
        }
        this.articles = mergeList(older ? this.articles : [], page.articles ?? []);
        this.cursor = page.next ?? '';
        if (firstForYou) {
          this.feedLanguages = [...(page.languages ?? [])];
          this.explicitLanguages = (prefs?.languages?.length ?? 0) > 0;
        }
        this.#checkCursor(sent);
      }
    } catch (err) {
      if (check()) this.error = errorText(err);
    } finally {
      if (check()) this.loading = false;
    }
  }

  #checkCursor(sent: string): void {
    if (this.cursor !== '' && this.cursor === sent) {
      this.cursor = '';
      this.error = stuckText;
    }
  }

  switchSection(id: DiscoverSection): void {
    this.#counter++;
    this.section = id;
    this.articles = [];
    this.feeds = [];
    this.cursor = '';
    this.commentsFor = null;
    this.pending = null;
    this.error = '';
    this.savedBanner = false;
    this.loading = false;
    this.busy = false;
    this.query = '';
    this.searchText = '';
    this.feedLanguages = null;
    void this.loadCurrent();
  }

  refresh(): void {
    this.#counter++;
    this.loading = false;
    this.busy = false;
    this.cursor = '';
    void this.loadCurrent();
  }

  retry(): void {
    void this.loadCurrent(this.cursor !== '');
  }

  async runBusy(action: (check: () => boolean) => Promise<void> | void): Promise<void> {
    if (this.busy || this.loading || !this.guard()()) return;
    const check = this.guard();
    this.busy = true;
    this.error = '';
    try {
      await action(check);
    } catch (err) {
      if (check()) this.error = errorText(err);
    } finally {
      if (check()) this.busy = false;
    }
  }

  sendFeedback(articleId: string, action: FeedbackAction, value: boolean): Promise<void> {
    return this.runBusy(async (check) => {
      const answer = await api.DiscoveryFeedback(articleId, action, value);
      if (!answer || !check()) return;
      this.articles = this.articles.map((item) =>
        item.id === articleId
          ? {
              ...item,
              likes: answer.likes,
              comments: answer.comments,
              liked: answer.liked,
              saved: answer.saved,
              hidden: answer.hidden,
              moreLikeThis: answer.moreLikeThis,
            }
          : item,
      );
      if (this.section === 'saved' && action === 'save' && !value)
        this.articles = this.articles.filter((item) => item.id !== articleId);
    });
  }

  askFeedback(article: DesktopArticle, action: 'hide' | 'source' | 'report'): void {
    const host = linkHost(article.url) || 'this source';
    const texts = {
      hide: {
        title: 'Hide this article?',
        message: 'You’ll see fewer articles like it.',
        confirm: 'Hide article',
      },
      source: {
        title: `Hide ${host}?`,
        message: 'Articles from this source won’t be recommended. You can unhide it in Interests.',
        confirm: 'Hide source',
      },
      report: {
        title: 'Report this article?',
        message: 'It’s hidden for you and sent for review.',
        confirm: 'Report',
      },
    }[action];
    this.pending = { articleId: article.id, action, ...texts };
  }

  async confirmFeedback(pending: PendingFeedback): Promise<void> {
    const check = this.guard();
    const answer = await api.DiscoveryFeedback(pending.articleId, pending.action, true);
    if (answer && check())
      this.articles = this.articles.filter((item) => item.id !== pending.articleId);
  }

  closePending(which: PendingFeedback): void {
    if (this.pending === which) this.pending = null;
  }

  openArticle(article: DesktopArticle): Promise<void> {
    return this.runBusy(() => openLink(article.url));
  }

  chooseCategory(id: string): void {
    if (id === this.category && this.query === '') return;
    this.category = id;
    this.query = '';
    this.searchText = '';
    this.#reloadFeeds();
  }

  submitFeedSearch(): void {
    this.query = this.searchText.trim();
    this.#reloadFeeds();
  }

  /** The feed list starts over for a new category or search: drop the old rows and their error. */
  #reloadFeeds(): void {
    this.feeds = [];
    this.error = '';
    this.refresh();
  }

  clearSearch(): void {
    this.searchText = '';
    this.submitFeedSearch();
  }

  joinFeed(feedId: string): Promise<void> {
    return this.runBusy(async (check) => {
      const chat = await api.WorkspaceJoinFeed(feedId);
      if (chat && check()) this.#options.onchat(chat);
    });
  }

  openAddFeed(): void {
    this.feedUrl = '';
    this.addOpen = true;
  }

  closeAddFeed(): void {
    if (!this.busy) this.addOpen = false;
  }

  registerFeed(): Promise<void> {
    const url = this.feedUrl;
    return this.runBusy(async (check) => {
      const chat = await api.DiscoveryRegisterFeed(url);
      if (chat && check()) {
        this.addOpen = false;
        this.feedUrl = '';
        this.#options.onchat(chat);
      }
    });
  }

  /** The ids of every checked pill, in the order of the interests. */
  setInterest(id: string, checked: boolean): void {
    const interests = this.preferences?.interests ?? [];
    const now = new Set(this.selected.filter((item) => interests.some((row) => row.id === item)));
    if (checked) now.add(id);
    else now.delete(id);
    this.selected = interests.map((row) => row.id).filter((item) => now.has(item));
  }

  savePreferences(): Promise<void> {
    const check = this.guard();
    const ids = [...this.selected];
    const sources = hiddenSourceLines(this.hiddenText);
    return this.runBusy(async () => {
      await api.DiscoverySavePreferences(ids, sources);
      if (check()) this.savedBanner = true;
    });
  }

  dismissNotice(): void {
    if (!this.guard()()) return;
    dismissFeedNotice(this.#options.userId);
    this.noticeDismissed = true;
  }

  async recheckFeedLanguages(hidden: boolean): Promise<void> {
    if (
      hidden ||
      this.section !== 'forYou' ||
      this.loading ||
      this.busy ||
      this.feedLanguages === null ||
      !this.guard()()
    )
      return;
    const check = this.guard();
    let answer: DesktopDiscoveryPreferences | null;
    try {
      answer = await api.DiscoveryPreferences();
    } catch {
      return;
    }
    if (!check() || !answer || this.loading || this.busy) return;
    const wanted = answer.languages?.length ? answer.languages : ['en'];
    if (sameLanguages(wanted, this.feedLanguages ?? [])) return;
    this.#counter++;
    this.cursor = '';
    void this.loadCurrent();
  }
}
