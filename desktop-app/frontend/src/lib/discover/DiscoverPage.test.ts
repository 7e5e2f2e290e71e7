import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../bridge/fake';
import type {
  DesktopArticle,
  DesktopArticleComment,
  DesktopDiscoveryPreferences,
} from '../bridge/types';
import { failShown, useTestStore } from '../messages/testing';
import { chat } from '../store/fixtures';
import { row, rows } from '../workspace/testing';
import ArticleComments from './ArticleComments.svelte';
import DiscoverPage from './DiscoverPage.svelte';
import { hiddenSourceLines } from './discover.svelte';
import {
  feedNoticeKey,
  languageChoices,
  languageListText,
  sameLanguages,
  toggleLanguage,
} from '../settings/feedLanguages.svelte';

let fake: FakeBridge;
let context: Map<unknown, unknown>;

useTestStore((made) => ({ fake, context } = made));

function article(id: string, extra: Partial<DesktopArticle> = {}): DesktopArticle {
  return {
    id,
    title: `Article ${id}`,
    summary: '',
    url: `https://www.news.test/${id}`,
    image: '',
    reason: '',
    publishedAt: '',
    likes: 0,
    comments: 0,
    liked: false,
    saved: false,
    hidden: false,
    moreLikeThis: false,
    ...extra,
  };
}

function prefs(extra: Partial<DesktopDiscoveryPreferences> = {}): DesktopDiscoveryPreferences {
  return {
    categories: [],
    languages: [],
    hiddenSources: [],
    interests: [],
    completed: true,
    ...extra,
  };
}

async function show(props: Record<string, unknown> = {}) {
  const onchat = vi.fn();
  const view = render(DiscoverPage, { props: { onchat, ...props }, context });
  await settle();
  return { ...view, onchat };
}

async function forYou(
  articles: DesktopArticle[],
  languages: string[] = [],
  preferences = prefs(),
  next = '',
) {
  fake.next('DiscoveryArticles').resolve({ articles, next, languages, restart: false });
  fake.next('DiscoveryPreferences').resolve(preferences);
  await settle();
}

const cards = () =>
  [...document.querySelectorAll('article.article h3')].map((el) => el.textContent?.trim());

describe('feed languages', () => {
  it('names and chooses languages', () => {
    expect(languageListText(['en'])).toBe('English');
    expect(languageListText(['en', 'ko', 'xx-unknownlang'])).toMatch(/^English, 한국어,? and /);
    expect(languageChoices(['sv', 'en'])).toEqual([
      'en',
      'ko',
      'ja',
      'es',
      'fr',
      'zh',
      'de',
      'pt',
      'ar',
      'hi',
      'sv',
    ]);
    const ten = ['en', 'ko', 'ja', 'es', 'fr', 'zh', 'de', 'pt', 'ar', 'hi'];
    expect(toggleLanguage(ten, 'sv')).toEqual(ten);
    expect(toggleLanguage(['en', 'ko'], 'en')).toEqual(['ko']);
    expect(sameLanguages(['en', 'ko'], ['ko', 'en'])).toBe(true);
    expect(sameLanguages(['en'], ['en', 'ko'])).toBe(false);
    expect(hiddenSourceLines(' a.test \n\n b.test\na.test\n')).toEqual([
      'a.test',
      'b.test',
      'a.test',
    ]);
  });
});

describe('For You', () => {
  it('loads articles beside the preferences and explains the feed languages until dismissed', async () => {
    const onfeedlanguages = vi.fn();
    await show({ onfeedlanguages });
    expect(fake.next('DiscoveryArticles').args).toEqual([false, '']);
    await forYou([article('1')], ['en'], prefs({ languages: [] }));
    const notice = screen.getByRole('complementary', { name: 'Feed languages' });
    expect(notice.textContent).toContain(
      'For You shows articles in English, your app language. You can change this in Settings › Content preferences.',
    );
    await fireEvent.click(within(notice).getByRole('button', { name: 'Change feed languages' }));
    expect(onfeedlanguages).toHaveBeenCalled();
    await fireEvent.click(within(notice).getByRole('button', { name: 'Got it' }));
    expect(screen.queryByRole('complementary', { name: 'Feed languages' })).toBeNull();
    expect(localStorage.getItem(feedNoticeKey('1'))).toBe('dismissed');
  });

  it('shows the languages empty state without "Change feed languages" when no callback is given', async () => {
    await show();
    await forYou([], ['ko'], prefs({ languages: ['ko'] }));
    expect(screen.getByText('For You shows articles in 한국어.', { exact: false })).toBeTruthy();
    expect(screen.getByText('No articles in 한국어 right now.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Change feed languages/ })).toBeNull();
    expect(screen.getByRole('button', { name: 'Got it' })).toBeTruthy();
  });

  it('keeps the cards on a restart page and loads the first page on Retry', async () => {
    await show();
    await forYou([article('1'), article('2')], [], prefs(), 'n1');
    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    expect(fake.next('DiscoveryArticles').args).toEqual([false, 'n1']);
    fake
      .next('DiscoveryArticles')
      .resolve({ articles: [], next: 'n2', languages: [], restart: true });
    await settle();
    expect(cards()).toEqual(['Article 1', 'Article 2']);
    expect(screen.getByRole('alert').textContent).toContain(
      'This feed changed. Refresh to see the latest articles.',
    );
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(fake.next('DiscoveryArticles').args).toEqual([false, '']);
    await forYou([article('3')]);
    expect(cards()).toEqual(['Article 3']);
  });

  it('changes a card only from the answer, and unsaving on Saved removes it', async () => {
    await show();
    await forYou([article('1')]);
    await fireEvent.click(screen.getByRole('button', { name: 'Like' }));
    expect(fake.next('DiscoveryFeedback').args).toEqual(['1', 'like', true]);
    expect(screen.getByRole('button', { name: 'Like' })).toBeTruthy();
    fake.next('DiscoveryFeedback').resolve(article('1', { liked: true, likes: 5, comments: 2 }));
    await settle();
    expect(screen.getByRole('button', { name: 'Unlike' }).textContent).toContain('5');
    expect(screen.getByRole('button', { name: 'Comments (2)' })).toBeTruthy();

    await fireEvent.click(screen.getByRole('tab', { name: 'Saved' }));
    expect(fake.next('DiscoveryArticles').args).toEqual([true, '']);
    fake.next('DiscoveryArticles').resolve({
      articles: [article('1', { saved: true })],
      next: '',
      languages: [],
      restart: false,
    });
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Unsave article' }));
    fake.next('DiscoveryFeedback').resolve(article('1', { saved: false }));
    await settle();
    expect(cards()).toEqual([]);
    expect(screen.getByText('No saved articles')).toBeTruthy();
  });

  it('removes a reported card only after the service answers', async () => {
    await show();
    await forYou([article('1', { url: '' })]);
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Article 1' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: /Hide source/ }));
    await settle();
    expect(screen.getByRole('dialog', { name: 'Hide this source?' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Article 1' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: /Report/ }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Report this article?' });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Report' }));
    expect(fake.next('DiscoveryFeedback').args).toEqual(['1', 'report', true]);
    fake.next('DiscoveryFeedback').reject('Something went wrong. Try again');
    await settle();
    expect(within(dialog).getByRole('alert')).toBeTruthy();
    expect(cards()).toEqual(['Article 1']);
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Report' }));
    fake.next('DiscoveryFeedback').resolve(article('1', { hidden: true }));
    await settle();
    expect(cards()).toEqual([]);
  });

  it('reloads on return to the window only when the preferred languages differ', async () => {
    await show();
    await forYou([article('1')], ['en'], prefs());
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    fake.next('DiscoveryPreferences').resolve(prefs({ languages: [] }));
    await settle();
    expect(fake.pending('DiscoveryArticles')).toHaveLength(0);
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    fake.next('DiscoveryPreferences').resolve(prefs({ languages: ['ko'] }));
    await settle();
    expect(fake.next('DiscoveryArticles').args).toEqual([false, '']);
  });
});

describe('Feeds', () => {
  async function feeds() {
    const view = await show();
    await forYou([]);
    await fireEvent.click(screen.getByRole('tab', { name: 'Feeds' }));
    await settle();
    fake
      .next('DiscoveryCategories')
      .resolve(rows([row('7', { title: '📰 News' }), row('8', { title: '🎮 Games' })]));
    await settle();
    expect(fake.next('DiscoveryCategoryFeeds').args).toEqual(['7', '']);
    fake
      .next('DiscoveryCategoryFeeds')
      .resolve(rows([row('f1', { title: 'Daily', url: 'https://www.daily.test/' })]));
    await settle();
    return view;
  }

  it('lists the first category, ignores choosing it again and searches by the trimmed query', async () => {
    await feeds();
    expect(screen.getByRole('tab', { name: '📰 News' }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByText('daily.test')).toBeTruthy();
    await fireEvent.click(screen.getByRole('tab', { name: '📰 News' }));
    expect(fake.pending('DiscoveryCategoryFeeds')).toHaveLength(0);
    const field = screen.getByRole('searchbox', { name: 'Search feeds' });
    await fireEvent.input(field, { target: { value: '  tech  ' } });
    await fireEvent.submit(field.closest('form') as HTMLFormElement);
    expect(fake.next('WorkspaceFeeds').args).toEqual(['tech', '']);
    fake.next('WorkspaceFeeds').resolve(rows([]));
    await settle();
    expect(screen.getByText('No feeds found')).toBeTruthy();
    expect(screen.getByText(/Results for “tech”/)).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(fake.next('DiscoveryCategoryFeeds').args).toEqual(['7', '']);
  });

  it('joins a feed conversation and registers a feed by URL', async () => {
    const { onchat } = await feeds();
    await fireEvent.click(screen.getByRole('button', { name: 'Join feed conversation' }));
    const joined = chat('r1', { title: 'Daily' });
    fake.next('WorkspaceJoinFeed').resolve(joined);
    await settle();
    expect(onchat).toHaveBeenCalledWith(joined);

    await fireEvent.click(screen.getByRole('button', { name: 'Add RSS feed' }));
    const dialog = screen.getByRole('dialog', { name: 'Add an RSS feed' });
    const url = within(dialog).getByRole('textbox', { name: 'Register an RSS/Atom feed' });
    await fireEvent.input(url, { target: { value: 'http://feeds.test/rss' } });
    await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
    await failShown(fake, 'DiscoveryRegisterFeed', 'Enter an HTTPS feed URL', dialog);
    await fireEvent.input(url, { target: { value: 'https://feeds.test/rss' } });
    await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
    const registered = chat('r2');
    fake.next('DiscoveryRegisterFeed').resolve(registered);
    await settle();
    expect(onchat).toHaveBeenLastCalledWith(registered);
    expect(screen.queryByRole('dialog', { name: 'Add an RSS feed' })).toBeNull();
  });
});

describe('Interests', () => {
  it('keeps an unlisted chosen id until a pill changes, and saves trimmed hidden sources', async () => {
    await show();
    await forYou([]);
    await fireEvent.click(screen.getByRole('tab', { name: 'Interests' }));
    fake.next('DiscoveryPreferences').resolve(
      prefs({
        categories: ['9', '2'],
        hiddenSources: ['a.test'],
        interests: [row('1', { title: 'Tech' }), row('2', { title: 'Art' })],
      }),
    );
    await settle();
    const text = screen.getByRole('textbox', { name: /Hidden sources/ }) as HTMLTextAreaElement;
    expect(text.value).toBe('a.test');
    await fireEvent.input(text, { target: { value: ' a.test \n\n b.test ' } });
    await fireEvent.submit(text.closest('form') as HTMLFormElement);
    expect(fake.next('DiscoverySavePreferences').args).toEqual([
      ['9', '2'],
      ['a.test', 'b.test'],
    ]);
    fake.next('DiscoverySavePreferences').resolve(null);
    await settle();
    expect(screen.getByText('Preferences saved. Your For You feed will update.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('checkbox', { name: /Tech/ }));
    await fireEvent.submit(text.closest('form') as HTMLFormElement);
    expect(fake.next('DiscoverySavePreferences').args[0]).toEqual(['1', '2']);
  });
});

describe('ArticleComments', () => {
  function comment(id: string, extra: Partial<DesktopArticleComment> = {}): DesktopArticleComment {
    return {
      id,
      articleId: 'a1',
      author: 'Ann',
      body: `body ${id}`,
      createdAt: '',
      canDelete: false,
      ...extra,
    };
  }

  it('resends the same receipt for the same text and a new one after an edit', async () => {
    render(ArticleComments, { props: { articleId: 'a1' } });
    await settle();
    fake.next('DiscoveryComments').resolve({ comments: [comment('c1')], next: '' });
    await settle();
    const box = screen.getByRole('textbox', { name: 'Comment' });
    await fireEvent.input(box, { target: { value: 'Nice' } });
    await fireEvent.submit(box.closest('form') as HTMLFormElement);
    const first = fake.next('DiscoveryAddComment');
    first.reject('Write a comment of 1–2000 characters');
    await settle();
    await fireEvent.submit(box.closest('form') as HTMLFormElement);
    const second = fake.next('DiscoveryAddComment');
    expect(second.args[2]).toBe(first.args[2]);
    second.reject('Something went wrong. Try again');
    await settle();
    await fireEvent.input(box, { target: { value: 'Nice!' } });
    await fireEvent.submit(box.closest('form') as HTMLFormElement);
    const third = fake.next('DiscoveryAddComment');
    expect(third.args[2]).not.toBe(first.args[2]);
    third.resolve(comment('c1', { body: 'Nice!', canDelete: true }));
    await settle();
    expect([...document.querySelectorAll('.comment .body')].map((el) => el.textContent)).toEqual([
      'Nice!',
    ]);
    expect((box as HTMLTextAreaElement).value).toBe('');
  });

  it('reports another’s comment and removes it', async () => {
    render(ArticleComments, { props: { articleId: 'a1' } });
    await settle();
    fake
      .next('DiscoveryComments')
      .resolve({ comments: [comment('c1'), comment('c2', { canDelete: true })], next: '' });
    await settle();
    await fireEvent.click(screen.getAllByRole('button', { name: 'Report…' })[0]);
    expect(screen.getByText('Report and hide this comment?')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    expect(fake.next('DiscoveryModerateComment').args).toEqual(['c1', true]);
    fake.next('DiscoveryModerateComment').resolve(null);
    await settle();
    expect(screen.queryByText('body c1')).toBeNull();
  });
});
