// The Discover page's feed directory and the topic-watch dialog in a
// browser, against the real backend (the development host) and the local
// service: browsing a category and its second page, joining a feed's
// conversation, registering a feed by its address, and watching, checking
// and finishing a suggested topic; and a conversation's RSS tab (adding a
// feed, pausing, resuming and removing it). A step fails when the backend
// does not serve one of its operations.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openSignedIn, patience, requireServed, startBrowser, startDevhost, startService } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const shots = join(here, 'test-results');
const cleo = { email: 'cleo@corvamesh.test', username: 'cleo_d', name: 'Cleo Discover', password: 'cleo-password-1' };
const dan = { email: 'dan@corvamesh.test', username: 'dan_d', name: 'Dan Source', password: 'dan-password-1' };

let service;
let devhost;
let browser;
let page;
let cleoId;
const problems = [];

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService();
  devhost = await startDevhost(service);
  cleoId = (await service.control('POST', '/users', cleo)).user_id;
  const danId = (await service.control('POST', '/users', dan)).user_id;
  const { chat_id: chatId } = await service.control('POST', '/chats', { title: 'Release room', owner_id: danId, member_ids: [cleoId] });
  const { message_id: messageId } = await service.control('POST', '/messages', {
    chat_id: chatId,
    sender_id: danId,
    content: 'Shall we move the release to Friday?',
  });
  await service.control('POST', '/topics', {
    user_id: cleoId,
    card: {
      key: 'release-date',
      sourceChatId: chatId,
      sourceMessageId: String(messageId),
      title: 'Release date',
      summary: 'Whether the release moves to Friday.',
      nextQuestion: 'What blocks Thursday?',
      state: 'candidate',
    },
  });
  await service.control('POST', '/chats', { title: 'Reading club', owner_id: cleoId, member_ids: [danId] });
  browser = await startBrowser();
  page = await openSignedIn(browser, devhost, cleo, problems);
});

after(async () => {
  await browser?.close();
  await devhost?.stop();
  await service?.stop();
  assert.deepEqual(problems, []);
});


async function openDiscover() {
  await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Discover', exact: true }).click();
  const discover = page.getByRole('region', { name: 'Personal discovery' });
  await discover.getByRole('heading', { name: 'Discover', level: 1 }).waitFor();
  return discover;
}

async function chatTitles() {
  const chats = await service.control('GET', `/chats?user_id=${cleoId}`);
  return chats.map((chat) => chat.title);
}

async function until(condition, what) {
  const end = Date.now() + patience;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

describe('Discover feeds and topic watches', () => {
  test('browsing a category, joining a feed and registering one by its address', async (t) => {
    await requireServed(devhost, 'DiscoveryCategories', 'DiscoveryCategoryFeeds', 'WorkspaceJoinFeed', 'DiscoveryRegisterFeed');
    const discover = await openDiscover();
    await discover.getByRole('tab', { name: 'Feeds' }).click();
    const categories = discover.getByRole('tablist', { name: 'Feed category' });
    // The first category is chosen; subcategories are listed under their parent's name.
    await categories.getByRole('tab', { name: '📰 News' }).waitFor();
    await categories.getByRole('tab', { name: 'News / World' }).waitFor();
    await discover.getByRole('heading', { name: 'Morning Briefing' }).waitFor();

    await categories.getByRole('tab', { name: '💻 Technology' }).click();
    await discover.getByRole('heading', { name: 'Circuit Weekly' }).waitFor();
    const feeds = discover.locator('article.feed');
    await until(async () => (await feeds.count()) === 30, 'the first page of Technology');
    await discover.getByRole('button', { name: 'Load more' }).click();
    await until(async () => (await feeds.count()) === 34, 'the second page of Technology');
    assert.equal(await discover.getByRole('button', { name: 'Load more' }).count(), 0);
    await page.screenshot({ path: join(shots, 'discover-feeds.png') });

    await feeds.filter({ hasText: 'Circuit Weekly' }).getByRole('button', { name: 'Join feed conversation' }).click();
    await until(async () => (await chatTitles()).includes('Circuit Weekly'), 'the joined feed conversation');
    await page.getByRole('heading', { name: 'Circuit Weekly' }).first().waitFor();

    await openDiscover();
    await discover.getByRole('tab', { name: 'Feeds' }).click();
    await discover.getByRole('button', { name: 'Add RSS feed' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add an RSS feed' });
    await dialog.getByLabel('Register an RSS/Atom feed').fill('https://nothing.invalid/rss');
    await dialog.getByRole('button', { name: 'Register and join' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Something went wrong. Try again' }).waitFor();
    await dialog.getByLabel('Register an RSS/Atom feed').fill('https://blog.example.com/feed.xml');
    await dialog.getByRole('button', { name: 'Register and join' }).click();
    await until(async () => (await chatTitles()).includes('blog.example.com'), 'the registered feed conversation');
    await dialog.waitFor({ state: 'detached' });
  });

  test('watching a suggested topic, checking it, opting in to updates and finishing it', async (t) => {
    await requireServed(devhost, 'TopicDiscovery', 'WatchTopic', 'SetTopicState', 'CheckTopic');
    const discover = await openDiscover();
    await discover.getByRole('button', { name: 'Continue exploring' }).click();
    const dialog = page.getByRole('dialog', { name: 'Continue exploring' });
    const card = dialog.locator('article.topic').filter({ hasText: 'Release date' });
    await card.getByText('What blocks Thursday?').waitFor();
    await card.getByRole('button', { name: 'Watch', exact: true }).click();
    await card.getByText('watching', { exact: true }).waitFor();

    await card.getByRole('button', { name: 'Check for updates' }).click();
    await dialog.getByRole('status').filter({ hasText: 'Check is due for the next worker run.' }).waitFor();
    await card.getByRole('button', { name: 'Opt in to private bot updates' }).click();
    await card.getByRole('button', { name: 'Turn off bot updates' }).waitFor();
    await page.screenshot({ path: join(shots, 'discover-topic-watch.png') });

    await card.getByRole('button', { name: 'Done', exact: true }).click();
    await card.getByText('completed', { exact: true }).waitFor();
    assert.equal(await card.getByRole('button', { name: 'Check for updates' }).count(), 0);
    const sent = await service.control('GET', '/requests?method=/api.v1.FeedRecommendationService/SetTopicWatchState');
    assert.ok(sent.length >= 2);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  test("a conversation's RSS feeds: adding one, pausing and resuming it, removing it", async (t) => {
    await requireServed(devhost, 'DesktopRss', 'DesktopAddRss', 'DesktopRssAction');
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: /^Chats/ }).click();
    await page.getByRole('list', { name: 'Conversations' }).getByRole('button', { name: /^Reading club/ }).click();
    await page.getByRole('button', { name: 'Conversation details' }).click();
    const details = page.getByRole('region', { name: 'Conversation details' }).last();
    await details.getByRole('tab', { name: 'RSS' }).click();
    await details.getByText('No RSS feeds').waitFor();

    await details.getByRole('button', { name: 'Add feed' }).click();
    const form = page.getByRole('dialog', { name: 'Add RSS feed' });
    await form.getByLabel('Feed URL').fill('https://news.example.com/rss');
    await form.getByLabel('Title (optional)').fill('Club news');
    await form.getByRole('button', { name: 'Add subscription' }).click();
    await form.waitFor({ state: 'detached' });
    await details.getByText('Club news').waitFor();
    await details.getByText('https://news.example.com/rss').waitFor();

    await details.getByRole('button', { name: 'Pause', exact: true }).click();
    await details.getByRole('button', { name: 'Activate', exact: true }).waitFor();
    const paused = await service.control('GET', '/requests?method=/api.v1.RssFeedService/UpdateRssFeed');
    assert.equal(paused.at(-1).message.isActive, false);
    await details.getByRole('button', { name: 'Activate', exact: true }).click();
    await details.getByRole('button', { name: 'Pause', exact: true }).waitFor();
    await page.screenshot({ path: join(shots, 'chat-rss.png') });

    await details.getByRole('button', { name: 'Remove feed' }).click();
    const confirm = page.getByRole('dialog', { name: 'Remove this feed subscription?' });
    await confirm.getByRole('button', { name: 'Remove', exact: true }).click();
    await details.getByText('No RSS feeds').waitFor();
    const removed = await service.control('GET', '/requests?method=/api.v1.RssFeedService/RemoveRssFeed');
    assert.equal(removed.length, 1);
  });
});
