// Browser check of the application screens against a scripted stand-in for
// the backend: serves the built page (test-results/app-page/, or the folder
// given as the first argument) on 127.0.0.1 with the loopback
// bridge's two routes, opens it in headless Chromium, walks through the
// sign-in screen, the signed-in app and its dialogs in both themes, checks
// what each shows and that nothing failed on the page, and writes
// screenshots to test-results/app-*.png.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { blankChat, blankMessage, blankRow } from '../src/lib/bridge/blank.js';
import { operationId } from './gen-bridge.mjs';
import { launchBrowser, listen, serveFile } from './shoot-kit.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const site = resolve(process.argv[2] ?? join(root, 'test-results', 'app-page'));
const out = join(root, 'test-results');

const bindings = JSON.parse(await readFile(join(root, '..', 'bindings.json'), 'utf8'));
const names = new Map();
for (const service of bindings.services) {
  for (const method of service.methods)
    names.set(operationId(service.package, service.type, method.name), method.name);
}

const minutesAgo = (m) => new Date(Date.now() - m * 60_000).toISOString();
const chat = (id, title, extra = {}) => ({ ...blankChat(id, title), ...extra });
const chats = [
  chat('c1', 'Design review', {
    preview: 'Blue it is, unless someone objects before lunch.',
    previewSender: 'Grace Hopper',
    lastAt: minutesAgo(3),
    unread: 4,
    pinned: true,
  }),
  chat('c2', 'Grace Hopper', {
    preview: 'See you at the sync tomorrow.',
    previewSender: 'Grace Hopper',
    lastAt: minutesAgo(20),
    unread: 1,
  }),
  chat('c3', 'Release crew', {
    preview: 'The nightly build is green again.',
    previewSender: 'Alan Turing',
    lastAt: minutesAgo(60 * 26),
    unread: 12,
    muted: true,
  }),
  chat('c4', 'Alan Turing', {
    preview: 'Interesting, tell me more?',
    previewSender: '',
    lastAt: minutesAgo(60 * 24 * 3),
  }),
  chat('c5', 'Katherine Johnson', { preview: '', lastAt: minutesAgo(60 * 24 * 12) }),
  chat('c6', 'Weekend plans', {
    preview: 'Hike on Saturday?',
    previewSender: 'You',
    lastAt: minutesAgo(60 * 24 * 40),
  }),
];
const profile = {
  userId: '1',
  name: 'Ada Lovelace',
  username: 'ada',
  email: 'ada@corvamesh.test',
  avatar: '',
};
const row = (id, title, username, extra = {}) => ({
  ...blankRow(id, title),
  userId: id,
  username,
  ...extra,
});
const people = [
  row('2', 'Grace Hopper', 'grace'),
  row('3', 'Alan Turing', 'alan'),
  row('1', 'Ada Lovelace', 'ada'),
];
const said = (id, minutes, senderId, senderName, content, extra = {}) => ({
  ...blankMessage(id, 'c1'),
  senderId,
  senderKind: 'user',
  senderName,
  content,
  editRevision: '0',
  contentType: 'MD',
  createdAt: minutesAgo(minutes),
  mine: senderId === '1',
  ...extra,
});
const review = [
  said(
    '101',
    95,
    '2',
    'Grace Hopper',
    'Morning all! The new conversation list build is up on the test server.',
  ),
  said(
    '102',
    93,
    '3',
    'Alan Turing',
    'Loaded it. The list feels a lot **snappier** than last week.',
    { reactions: [{ emoji: '👍', count: 2, mine: true }] },
  ),
  said('103', 90, '1', 'Ada Lovelace', 'Nice. Did anyone try it with the large text setting?'),
  said('104', 88, '2', 'Grace Hopper', 'Can we settle the colour of the unread badge today?', {
    thread: { replies: 3, lastReplyAt: minutesAgo(60), botStatus: '' },
  }),
  said('105', 80, '1', 'Ada Lovelace', 'Blue reads better than red on the dark theme.'),
  said('106', 79, '1', 'Ada Lovelace', 'Unless someone objects, `#2F6FEB` it is.'),
  said('107', 40, '3', 'Alan Turing', 'No objection. I will update the tokens file.'),
  said('108', 5, '2', 'Grace Hopper', 'The composer decisions are pinned, please have a look.'),
  said('109', 3, '3', 'Alan Turing', 'Blue it is, unless someone objects before lunch.'),
];

/** One scripted backend per browser page; `signedIn` starts the page signed in. */
function backend(signedIn) {
  let session = signedIn;
  return (op, args) => {
    switch (op) {
      case 'Restore':
        return session ? profile : null;
      case 'SignIn':
        if (args[1] !== 'corvamesh-demo') throw new Error('Incorrect email, username or password');
        session = true;
        return profile;
      case 'SavedAccounts':
        return {
          rows: [
            row('1', 'Ada Lovelace', 'ada', { read: session }),
            row('4', 'Katherine Johnson', 'katherine'),
          ],
          next: '',
          hasMore: false,
        };
      case 'Chats':
        return { chats: session ? chats : [], nextOffset: 0 };
      case 'WorkspacePeople':
        return {
          rows: people.filter((p) => p.title.toLowerCase().includes(String(args[1]).toLowerCase())),
          next: '',
          hasMore: false,
        };
      case 'Messages':
        return { messages: args[0] === 'c1' ? review : [], hasMore: false };
      case 'PinnedMessages':
        return args[0] === 'c1' ? [review[3]] : [];
      case 'SignOut':
        session = false;
        return null;
      case 'AccountSessions':
        return [
          {
            id: '11',
            name: 'Corvamesh Desktop',
            platform: 'linux',
            lastUsed: minutesAgo(1),
            current: true,
          },
          {
            id: '12',
            name: 'Pixel 8',
            platform: 'Android 14',
            lastUsed: minutesAgo(60 * 30),
            current: false,
          },
        ];
      case 'LinkedAccounts':
        return [
          { provider: 'google', email: 'ada@gmail.test', linkedAt: minutesAgo(60 * 24 * 90) },
          { provider: 'email', email: 'ada@corvamesh.test', linkedAt: minutesAgo(60 * 24 * 400) },
        ];
      case 'AccountDeletionStatus':
        return { pending: false, status: '', scheduledAt: '' };
      case 'DiscoveryPreferences':
        return {
          categories: [],
          languages: ['en', 'ko', 'sv'],
          hiddenSources: [],
          interests: [],
          completed: true,
        };
      case 'Status':
        return {
          state: 'downloading',
          version: '1.0.2',
          currentVersion: '1.0.1',
          message: 'Downloading a verified update…',
          downloaded: 3_200_000,
          total: 8_000_000,
        };
      case 'SetUnreadBadge':
      case 'SetActiveChat':
      case 'SetThreadView':
      case 'MarkRead':
        return null;
      default:
        throw new Error('unknown operation');
    }
  };
}

const backends = new Map();
const server = createServer(async (req, res) => {
  const url = new URL(req.url ?? '/', 'http://localhost');
  // As with the development host, the token travels only in its header.
  const token = req.headers['x-corva-token'] ?? '';
  if (url.pathname === '/bridge' && req.method === 'POST') {
    let body = '';
    for await (const part of req) body += part;
    const message = JSON.parse(body);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    if (message.c === undefined) return res.end('{}');
    const run = backends.get(token);
    try {
      res.end(
        JSON.stringify({
          c: message.c,
          ok: true,
          result: run(names.get(message.id) ?? '', message.args ?? []),
        }),
      );
    } catch (err) {
      res.end(JSON.stringify({ c: message.c, ok: false, error: err.message }));
    }
    return;
  }
  if (url.pathname === '/events') {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
    res.write(': open\n\n');
    setTimeout(() => res.write('event: stream:status\ndata: true\n\n'), 50);
    return;
  }
  return serveFile(res, site, url.pathname, '/index.html');
});
const origin = await listen(server);
const browser = await launchBrowser();

const failures = [];
let pages = 0;
async function open(name, { signedIn, theme = 'light', width = 1280, height = 800 }) {
  const token = `${name}-${++pages}`;
  backends.set(token, backend(signedIn));
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: 'light' });
  await context.addInitScript((value) => localStorage.setItem('corva.theme', value), theme);
  const page = await context.newPage();
  page.on(
    'console',
    (m) =>
      (m.type() === 'error' || m.type() === 'warning') && failures.push(`${name}: ${m.text()}`),
  );
  page.on('pageerror', (e) => failures.push(`${name}: ${e.stack ?? e.message}`));
  await page.goto(`${origin}/#token=${token}`);
  return { page, context };
}

async function shot(page, name) {
  await page.waitForTimeout(250); // let entrance animations finish before the picture
  await page.screenshot({ path: join(out, `app-${name}.png`) });
}

function expectThat(condition, text) {
  if (!condition) failures.push(text);
}

try {
  // The sign-in screen keeps its dark palette in both themes, and folds to one column.
  for (const [theme, width] of [
    ['light', 1280],
    ['dark', 860],
  ]) {
    const { page, context } = await open(`auth-${theme}`, { signedIn: false, theme, width });
    await page.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    await page.getByText('Continue as').waitFor();
    const background = await page.evaluate(
      () => getComputedStyle(document.querySelector('.auth')).backgroundColor,
    );
    expectThat(background === 'rgb(12, 9, 21)', `auth-${theme}: background ${background}`);
    const brand = await page.locator('.brand').isVisible();
    expectThat(
      brand === width > 900,
      `auth-${theme}: brand column visible ${brand} at ${width} px`,
    );
    await shot(page, `signin-${theme}-${width}`);
    if (theme === 'light') {
      await page.getByLabel('Email or username').fill('ada');
      await page.getByLabel('Password', { exact: true }).fill('wrong-password');
      await page.getByRole('button', { name: 'Sign in', exact: true }).click();
      await page.getByRole('alert').getByText('Incorrect email, username or password').waitFor();
      await shot(page, 'signin-error');
      await page.getByRole('button', { name: 'Create account' }).click();
      await page.getByRole('heading', { name: 'Create your account' }).waitFor();
      await shot(page, 'signup');
      await page.getByLabel('Email', { exact: true }).fill('new@corvamesh.test');
      await page.getByLabel('Username').fill('newbie');
      await page.getByLabel('Display name').fill('New Person');
      await page.getByLabel('Password', { exact: true }).fill('long-enough-1');
      await page.getByLabel('Confirm password').fill('long-enough-2');
      await page.getByRole('button', { name: 'Create account' }).click();
      await page.getByRole('alert').getByText('Passwords do not match').waitFor();
      await page.getByRole('button', { name: 'Back to sign in' }).click();
      await page.getByLabel('Email or username').fill('ada');
      await page.getByLabel('Password', { exact: true }).fill('corvamesh-demo');
      await page.getByRole('button', { name: 'Sign in', exact: true }).click();
      await page.getByRole('list', { name: 'Conversations' }).waitFor();
    }
    await context.close();
  }

  for (const theme of ['light', 'dark']) {
    const { page, context } = await open(`app-${theme}`, { signedIn: true, theme });
    const list = page.getByRole('list', { name: 'Conversations' });
    await list.waitFor();
    await page.waitForFunction(() => document.title === '(5) Corvamesh');
    const order = await list.locator('.title').allTextContents();
    expectThat(
      order[0] === 'Design review',
      `app-${theme}: the pinned conversation first, got ${order.join(', ')}`,
    );
    await page
      .getByRole('button', { name: /^Grace Hopper/ })
      .first()
      .click();
    await page.locator('[data-pane="conversation"] h2', { hasText: 'Grace Hopper' }).waitFor();
    await shot(page, `chats-${theme}`);

    await page.getByRole('button', { name: /^Design review/ }).click();
    await page
      .getByRole('log')
      .locator('article.row')
      .nth(review.length - 1)
      .waitFor();
    const divider = await page.getByRole('separator', { name: 'New messages' }).count();
    expectThat(divider === 1, `conversation-${theme}: ${divider} "New" dividers`);
    const fromEnd = await page
      .getByRole('log')
      .evaluate((log) => log.scrollHeight - log.scrollTop - log.clientHeight);
    expectThat(
      fromEnd < 2,
      `conversation-${theme}: the history opened ${fromEnd} px above its bottom`,
    );
    await shot(page, `conversation-${theme}`);
    await page.getByRole('button', { name: 'Pinned messages' }).click();
    await page.locator('[data-pane="pinned"] article.row').waitFor();
    await shot(page, `pinned-${theme}`);
    await page.getByRole('button', { name: 'Close panel' }).click();

    await page
      .getByRole('group', { name: 'Filter conversations' })
      .getByRole('button', { name: /^Unread/ })
      .click();
    await shot(page, `unread-${theme}`);
    await page
      .getByRole('group', { name: 'Filter conversations' })
      .getByRole('button', { name: 'All' })
      .click();

    await page
      .getByRole('button', { name: 'More options for Release crew' })
      .click({ force: true });
    await page.getByRole('menu', { name: 'Conversation actions' }).waitFor();
    await shot(page, `chat-menu-${theme}`);
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: /^Account menu for/ }).click();
    await page.getByRole('menu', { name: 'Account' }).waitFor();
    await shot(page, `account-menu-${theme}`);
    await page.keyboard.press('Escape');

    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Jump to a conversation' }).waitFor();
    await page.keyboard.type('re');
    await shot(page, `switcher-${theme}`);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'New conversation' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'New conversation' });
    await dialog.waitFor();
    await page.getByRole('tab', { name: 'Group' }).click();
    await page.getByLabel('Group name').fill('Weekend plans');
    await page.getByLabel('Search people').fill('a');
    await dialog.getByRole('button', { name: /Grace Hopper/ }).click();
    await shot(page, `new-group-${theme}`);
    await page.getByRole('button', { name: 'Cancel' }).click();

    // The update banner shows above the views while a download runs, and
    // gives way to the detailed card in settings.
    await page.getByRole('progressbar', { name: 'Update download progress' }).waitFor();
    await page.keyboard.press('Control+,');
    const settingsNav = page.getByRole('navigation', { name: 'Settings' });
    const section = async (label) => {
      await settingsNav.getByRole('button', { name: label }).click();
      await page.getByRole('heading', { name: label, level: 2 }).waitFor();
    };
    await section('Accounts on this device');
    await page.getByRole('heading', { name: 'Saved accounts' }).waitFor();
    await shot(page, `settings-${theme}`);
    await section('Account & security');
    await page.getByText('Pixel 8').waitFor();
    await shot(page, `settings-security-${theme}`);
    await page.getByRole('button', { name: 'Sign out other sessions' }).click();
    await page.getByRole('dialog', { name: 'Sign out all other sessions?' }).waitFor();
    await shot(page, `settings-security-confirm-${theme}`);
    await page.getByRole('button', { name: 'Cancel security change' }).click();
    await section('Appearance');
    await shot(page, `settings-appearance-${theme}`);
    await section('Feed languages');
    await page.getByText('Swedish').waitFor();
    await shot(page, `settings-feed-languages-${theme}`);
    await section('About Corvamesh');
    const banners = await page.getByRole('region', { name: 'Desktop updates' }).count();
    expectThat(banners === 1, `settings-${theme}: ${banners} update cards in settings`);
    await shot(page, `settings-about-${theme}`);
    await context.close();
  }

  // Narrow window with a side pane: the list folds away.
  const { page, context } = await open('narrow', {
    signedIn: true,
    theme: 'dark',
    width: 1000,
    height: 700,
  });
  await page.getByRole('list', { name: 'Conversations' }).waitFor();
  await page.getByRole('button', { name: /^Design review/ }).click();
  await page.keyboard.press('Control+f');
  await page.locator('[data-pane="search"]').waitFor();
  expectThat(
    !(await page.locator('.chat-list').isVisible()),
    'narrow: the list still shows beside a side pane at 1000 px',
  );
  await shot(page, 'narrow-search-dark');
  await context.close();
} catch (err) {
  failures.push(String(err?.stack ?? err));
} finally {
  await browser.close();
  server.close();
}

if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('app: screenshots in test-results/app-*.png');
