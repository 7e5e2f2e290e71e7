// The workspace views in a browser, against the real backend (the
// development host) and the local service: finding and following someone in
// People (the row moves under "Following"), starting a direct conversation
// from the profile card, saving the profile in Settings, and the Saved view's
// bookmark library. Steps whose backend operations are not served yet are
// skipped.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { patience, startBrowser, startDevhost, startService } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const shots = join(here, 'test-results');
const ann = { email: 'ann@corvamesh.test', username: 'ann_w', name: 'Ann Workspace', password: 'ann-password-1' };
const bob = { email: 'bob@corvamesh.test', username: 'bob_w', name: 'Bob Builder', password: 'bob-password-1' };

let service;
let devhost;
let browser;
let page;
const problems = [];

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService();
  devhost = await startDevhost(service);
  await service.control('POST', '/users', ann);
  await service.control('POST', '/users', bob);
  browser = await startBrowser();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(patience);
  page = await context.newPage();
  page.on('pageerror', (error) => problems.push(error.stack ?? error.message));
  await page.goto(devhost.url);
  await page.getByLabel('Email or username').fill(ann.email);
  await page.getByLabel('Password', { exact: true }).fill(ann.password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
});

after(async () => {
  await browser?.close();
  await devhost?.stop();
  await service?.stop();
  assert.deepEqual(problems, []);
});

async function skipUnless(t, ...ops) {
  for (const op of ops) {
    if (!(await devhost.serves(op))) {
      t.skip(`${op} is not served yet`);
      return true;
    }
  }
  return false;
}

describe('workspace views', () => {
  test('finding someone, following them and messaging them from the profile card', async (t) => {
    if (await skipUnless(t, 'WorkspacePeople', 'WorkspaceFollow', 'WorkspaceDirect')) return;
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'People' }).click();
    const workspace = page.getByRole('region', { name: 'Workspace' });
    await workspace.getByRole('heading', { name: 'People', level: 1 }).waitFor();
    await workspace.getByRole('searchbox', { name: 'Search' }).fill('bob');
    await workspace.getByRole('button', { name: 'Search', exact: true }).click();
    const others = workspace.getByRole('region', { name: 'Others' });
    const following = workspace.getByRole('region', { name: 'Following' });
    await others.getByText('Bob Builder').waitFor();
    await others.getByRole('button', { name: 'Follow', exact: true }).click();
    await workspace.getByRole('status').filter({ hasText: 'Following Bob Builder' }).waitFor();
    await following.getByText('Bob Builder').waitFor();
    await page.waitForFunction(() => !document.querySelector('[aria-label="Workspace"] [aria-busy="true"]'));
    assert.equal(await others.getByText('Bob Builder').count(), 0);
    await page.screenshot({ path: join(shots, 'workspace-people.png') });

    await following.getByRole('button', { name: 'Bob Builder @bob_w' }).click();
    const card = page.getByRole('dialog', { name: 'Profile' });
    await card.getByText('@bob_w').waitFor();
    await card.getByRole('button', { name: 'Message' }).click();
    // The direct conversation opens in the conversations view.
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Chats' }).waitFor();
    await page.waitForFunction(() => document.querySelector('[aria-current="page"]')?.textContent?.includes('Chats'));
  });

  test('saving the profile from Settings', async (t) => {
    if (await skipUnless(t, 'WorkspaceMyProfile', 'WorkspaceSaveProfile')) return;
    await page.keyboard.press('Control+,');
    await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Profile' }).click();
    const name = page.getByLabel('Display name');
    await page.waitForFunction(() => (document.querySelector('.profile-form input') ?? {}).value === 'Ann Workspace');
    await name.fill('Ann Renamed');
    await page.getByRole('button', { name: 'Save profile' }).click();
    await page.waitForFunction(() => (document.querySelector('.profile-form input') ?? {}).value === 'Ann Renamed');
    // The account button carries the saved name.
    await page.getByRole('button', { name: 'Account menu for Ann Renamed' }).waitFor();
  });

  test('the Saved view lists saved messages and switches to files and links', async (t) => {
    if (await skipUnless(t, 'DesktopBookmarks', 'WorkspaceShared')) return;
    await page.keyboard.press('Control+4');
    const library = page.getByRole('region', { name: 'Bookmark library' });
    await library.getByRole('heading', { name: 'Messages · Saved' }).waitFor();
    await library.getByText('No saved messages').waitFor();
    await library.getByRole('tab', { name: 'Files & links' }).click();
    await library.getByText('No shared files or links').waitFor();
    await page.screenshot({ path: join(shots, 'workspace-saved-files.png') });
  });
});
