// A new user's way through the app in a browser, against the real backend
// (the development host) and the local service: sign up, verify, see the
// conversation list, start a conversation, the unread title, the offline
// banner, sign out, sign in, add a second account and switch between them,
// come back after a restart, and after a restart whose saved sign-in the
// service refuses (the account is then offered for signing in again).
//
// Each step needs some backend operations; a step whose operations the
// backend does not serve yet is skipped with the names of what is missing,
// and so is every later step that needs the state it would have made.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { patience, startBrowser, startDevhost, startService } from './harness.mjs';

const shots = join(dirname(fileURLToPath(import.meta.url)), 'test-results');
const password = 'correct-horse-9';
const newcomer = { email: 'newcomer@corvamesh.test', username: 'newcomer', name: 'Nora Newcomer' };
const friend = { email: 'frank@corvamesh.test', username: 'frank', name: 'Frank Friend', password: 'frank-password-1' };

let service;
let devhost;
let browser;
let page;
let served = new Set();
const problems = [];
/** The origins of the development hosts the suite stopped. */
const stopped = new Set();
const state = { signedIn: false, newcomerId: 0, friendId: 0, chatId: '' };

/** Skips the step unless the backend serves every operation it needs. */
function needs(t, ...operations) {
  const missing = operations.filter((name) => !served.has(name));
  if (missing.length > 0) {
    t.skip(`the backend does not serve ${missing.join(', ')} yet`);
    return false;
  }
  return true;
}

function after_(t, condition, reason) {
  if (!condition) t.skip(reason);
  return condition;
}

async function shot(name) {
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const accountButton = () => page.getByRole('button', { name: /^Account menu for/ });

async function accountMenu(entry) {
  await accountButton().click();
  await page.getByRole('menu', { name: 'Account' }).getByRole('menuitem', { name: entry }).click();
}

async function signInWithPassword(identifier, secret) {
  await page.getByLabel('Email or username').fill(identifier);
  await page.getByLabel('Password', { exact: true }).fill(secret);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
}

const wanted = [
  'Restore', 'SignUp', 'VerifyEmail', 'SignIn', 'SignOut', 'Chats', 'BeginAccountSignIn', 'SavedAccounts',
  'SwitchAccount', 'WorkspacePeople', 'WorkspaceDirect',
];

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService();
  devhost = await startDevhost(service);
  // Probing runs before the page starts: the operations without arguments
  // then find no session to act on.
  for (const name of wanted) if (await devhost.serves(name)) served.add(name);
  console.log(`backend serves: ${[...served].join(', ') || 'none of the flow’s operations'}`);
  browser = await startBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(patience);
  page = await context.newPage();
  page.on('pageerror', (error) => problems.push(error.stack ?? error.message));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    // What the old page still asked of a host stopped on purpose (its open
    // event stream breaking, a reconnect refused) is the restart itself,
    // not a fault of the page.
    const where = message.location()?.url ?? '';
    const toStopped = [...stopped].some((origin) => where.startsWith(origin));
    if (toStopped && /ERR_CONNECTION_REFUSED|ERR_INCOMPLETE_CHUNKED_ENCODING/.test(message.text())) return;
    problems.push(message.text());
  });
});

/** Restarts the development host, as quitting and starting the program again would. */
async function restartHost(before = async () => {}) {
  stopped.add(new URL(devhost.url).origin);
  await devhost.stop();
  await before();
  devhost = await startDevhost(service);
  // A port let go may be taken again by the new host.
  stopped.delete(new URL(devhost.url).origin);
}

after(async () => {
  await browser?.close();
  await devhost?.stop();
  await service?.stop();
});

describe('the development host', () => {
  test('serves the page under its content security policy, with the token out of every address', async () => {
    // A page of its own: the deliberate violations below are not problems.
    const context = await browser.newContext();
    context.setDefaultTimeout(patience);
    const own = await context.newPage();
    const requests = [];
    own.on('request', (request) => requests.push(request.url()));
    const response = await own.goto(devhost.url);
    const policy = response.headers()['content-security-policy'] ?? '';
    for (const directive of ["script-src 'self'", "object-src 'none'", "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'", "connect-src 'self'"]) {
      assert.ok(policy.includes(directive), `${directive} in ${policy}`);
    }
    await own.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    assert.equal(await own.evaluate(() => location.hash), '');
    const blocked = await own.evaluate(async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const script = document.createElement('script');
      script.textContent = 'window.injected = true;';
      document.body.append(script);
      // A string timer is evaluated as script by the page itself (the
      // test's own evaluation is exempt from the policy).
      setTimeout('window.timed = true;', 0);
      await new Promise((resolve) => setTimeout(resolve, 200));
      return { injected: window.injected ?? false, timed: window.timed ?? false, violations };
    });
    assert.deepEqual(blocked, { injected: false, timed: false, violations: ['script-src-elem', 'script-src'] });
    // A reload keeps the tab's token and reaches the backend again.
    await own.reload();
    await own.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    assert.ok(await devhost.serves('Restore'));
    // Requests never carry the fragment, so no address holds the token.
    assert.ok(requests.length > 3);
    assert.deepEqual(requests.filter((url) => url.includes(devhost.token)), []);
    await context.close();
  });
});

describe('a new user', () => {
  test('the page loads and shows the sign-in screen', async () => {
    await page.goto(devhost.url);
    await page.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    assert.equal(await page.title(), 'Corvamesh');
    await shot('signin');
  });

  test('signs up and is asked for the verification code', async (t) => {
    if (!needs(t, 'SignUp')) return;
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.getByLabel('Email', { exact: true }).fill(newcomer.email);
    await page.getByLabel('Username').fill(newcomer.username);
    await page.getByLabel('Display name').fill(newcomer.name);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.getByLabel('Confirm password').fill(password);
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.getByRole('heading', { name: 'Verify your email' }).waitFor();
    await page.getByText('Account created. Enter the code from the verification email.').waitFor();
  });

  test('verifies the address and sees the empty conversation list', async (t) => {
    if (!needs(t, 'SignUp', 'VerifyEmail', 'Chats')) return;
    const { verification } = await service.control('GET', `/codes?email=${encodeURIComponent(newcomer.email)}`);
    await page.getByLabel('Verification code').fill(verification);
    await page.getByRole('button', { name: 'Verify email' }).click();
    await page.getByText('No conversations yet').waitFor();
    state.signedIn = true;
    const users = await service.control('GET', '/users');
    state.newcomerId = users.find((u) => u.email === newcomer.email).user_id;
    await shot('empty-list');
  });

  test('starts a direct conversation from the people search', async (t) => {
    if (!needs(t, 'WorkspacePeople', 'WorkspaceDirect') || !after_(t, state.signedIn, 'nobody is signed in')) return;
    ({ user_id: state.friendId } = await service.control('POST', '/users', friend));
    await page.keyboard.press('Control+n');
    const dialog = page.getByRole('dialog', { name: 'New conversation' });
    await dialog.getByRole('searchbox', { name: 'Search people' }).fill('frank');
    await dialog.getByRole('button', { name: /Frank Friend/ }).click();
    await dialog.waitFor({ state: 'detached' });
    // The new conversation is listed, selected, and shown in the pane.
    const current = page.getByRole('list', { name: 'Conversations' }).locator('button[aria-current="true"]');
    await current.waitFor();
    const title = await current.locator('.title').textContent();
    assert.ok(title, 'the selected conversation has a title');
    assert.equal(await page.locator('[data-pane="conversation"] h2').textContent(), title);
    await shot('conversation-started');
  });

  test('a new message from someone else shows in the list and the title', async (t) => {
    if (!after_(t, state.signedIn, 'nobody is signed in')) return;
    if (!state.friendId) ({ user_id: state.friendId } = await service.control('POST', '/users', friend));
    ({ chat_id: state.chatId } = await service.control('POST', '/chats', {
      title: 'Launch party',
      owner_id: state.friendId,
      member_ids: [state.newcomerId],
    }));
    // The list learns of the conversation from its first message.
    await service.control('POST', '/messages', { chat_id: state.chatId, sender_id: state.friendId, content: 'Cake at five!' });
    const row = page.getByRole('list', { name: 'Conversations' }).getByRole('button', { name: /^Launch party/ });
    await row.getByText('Frank Friend: Cake at five!').waitFor();
    await page.waitForFunction(() => document.title === '(1) Corvamesh');
  });

  test('the reconnecting banner shows while the stream stays down, and goes when it returns', async (t) => {
    if (!after_(t, state.signedIn, 'nobody is signed in')) return;
    await service.control('POST', '/faults/fail', { method: '/api.v1.StreamService/ChatEvent', count: 2, code: 'UNAVAILABLE' });
    await service.control('POST', '/stream/break', { user_id: state.newcomerId });
    const banner = page.getByText('Reconnecting to Corvamesh… Messages will sync when the connection returns.');
    await banner.waitFor();
    await shot('offline');
    await banner.waitFor({ state: 'detached' });
  });

  test('signs out and signs in again with the password', async (t) => {
    if (!needs(t, 'SignOut', 'SignIn') || !after_(t, state.signedIn, 'nobody is signed in')) return;
    await accountMenu('Sign out');
    await page.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    state.signedIn = false;
    await signInWithPassword(newcomer.username, password);
    state.signedIn = true;
    await page.getByRole('list', { name: 'Conversations' }).waitFor();
    assert.match((await accountButton().getAttribute('aria-label')) ?? '', /Nora Newcomer/);
  });

  test('adds a second account and switches back to the first', async (t) => {
    if (!needs(t, 'BeginAccountSignIn', 'SavedAccounts', 'SwitchAccount', 'SignIn') || !after_(t, state.signedIn, 'nobody is signed in')) return;
    if (!state.friendId) ({ user_id: state.friendId } = await service.control('POST', '/users', friend));
    await accountMenu('Add another account');
    await page.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    await signInWithPassword(friend.email, friend.password);
    assert.match((await accountButton().getAttribute('aria-label')) ?? '', /Frank Friend/);

    // The settings page lists both; the one signed in now is marked.
    await page.keyboard.press('Control+,');
    await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Accounts on this device' }).click();
    await page.getByRole('heading', { name: 'Saved accounts' }).waitFor();
    await page.getByText('Signed in').waitFor();
    await shot('saved-accounts');
    await page.getByRole('button', { name: 'Switch to Nora Newcomer' }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await page.waitForFunction(() => document.querySelector('[aria-label^="Account menu for"]')?.getAttribute('aria-label')?.includes('Nora'));
    assert.equal(await page.getByRole('button', { name: 'Chats' }).first().getAttribute('aria-current'), 'page');

    // From the sign-in screen of a new account, the saved ones are offered.
    await accountMenu('Add another account');
    const offered = page.getByRole('heading', { name: 'Continue as' });
    await offered.waitFor();
    await shot('continue-as');
    await page.getByRole('button', { name: 'Switch to Frank Friend' }).click();
    await page.waitForFunction(() => document.querySelector('[aria-label^="Account menu for"]')?.getAttribute('aria-label')?.includes('Frank'));
  });

  test('a restarted program comes back signed in to the same account', async (t) => {
    if (!needs(t, 'Restore') || !after_(t, state.signedIn, 'nobody is signed in')) return;
    const before = (await accountButton().getAttribute('aria-label')) ?? '';
    await restartHost();
    await page.goto(devhost.url);
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await page.getByRole('list', { name: 'Conversations' }).waitFor();
    assert.equal(await accountButton().getAttribute('aria-label'), before);
  });

  test('a saved sign-in that the service refuses at start-up is named, dropped and offered again', async (t) => {
    if (!needs(t, 'Restore', 'SignIn') || !after_(t, state.signedIn, 'nobody is signed in')) return;
    await restartHost(() =>
      service.control('POST', '/faults/fail', { method: 'AuthService/RefreshToken', count: 1, code: 'UNAUTHENTICATED' }),
    );
    await page.goto(devhost.url);
    await page.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    await page.getByText('Your saved sign-in for Frank Friend has expired. Sign in again to continue.').waitFor();
    assert.equal(await page.getByLabel('Email or username').inputValue(), friend.email);
    await shot('lapsed-sign-in');
    // The refused token left the keychain at once: the next start sends no
    // token, and the saved accounts offer Frank for signing in again rather
    // than a "Continue" that can only fail.
    await service.control('DELETE', '/requests');
    await restartHost();
    await page.goto(devhost.url);
    await page.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    const again = page.getByRole('button', { name: 'Sign in again as Frank Friend' });
    await again.waitFor();
    assert.equal(await page.getByRole('button', { name: 'Switch to Frank Friend' }).count(), 0);
    assert.deepEqual(await service.control('GET', '/requests?method=AuthService/RefreshToken'), []);
    await page.getByLabel('Email or username').fill('someone-else');
    await again.click();
    assert.equal(await page.getByLabel('Email or username').inputValue(), friend.email);
    await page.getByLabel('Password', { exact: true }).fill(friend.password);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    assert.match((await accountButton().getAttribute('aria-label')) ?? '', /Frank Friend/);
  });

  test('nothing failed on the page', () => {
    assert.deepEqual(problems, []);
  });
});
