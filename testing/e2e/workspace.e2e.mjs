// The workspace views in a browser, against the real backend (the
// development host) and the local service: finding and following someone in
// People (the row moves under "Following"), starting a direct conversation
// from the profile card, saving the profile in Settings, asking for personal
// AI access and setting up a bot once an administrator approved it, saving
// a managed agent and enrolling a Hermes agent, and the Saved view's
// bookmark library. A step fails when the backend does not serve one of its
// operations.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openSignedIn, requireServed, startBrowser, startDevhost, startService } from './harness.mjs';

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
  page = await openSignedIn(browser, devhost, ann, problems);
});

after(async () => {
  await browser?.close();
  await devhost?.stop();
  await service?.stop();
  assert.deepEqual(problems, []);
});


describe('workspace views', () => {
  test('finding someone, following them and messaging them from the profile card', async (t) => {
    await requireServed(devhost, 'WorkspacePeople', 'WorkspaceFollow', 'WorkspaceDirect');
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
    await requireServed(devhost, 'WorkspaceMyProfile', 'WorkspaceSaveProfile');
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

  test('asking for personal AI access, then setting up a bot once approved', async (t) => {
    await requireServed(devhost, 'WorkspaceBots', 'PersonalBots', 'PersonalBotsFor', 'PersonalBotRequestAccess', 'PersonalBotConfigure');
    const users = await service.control('GET', '/users');
    const annId = users.find((u) => u.email === ann.email).user_id;
    const { bot_id: botId } = await service.control('POST', '/bots', { owner_id: annId, name: 'Scribe', username: 'scribe_bot' });
    await page.keyboard.press('Control+,');
    const sections = page.getByRole('navigation', { name: 'Settings' });
    await sections.getByRole('button', { name: 'My bots' }).click();
    const card = page.getByRole('region', { name: /^Personal AI bots/ });
    await card.getByLabel('Why do you want a personal AI bot?').fill('  Summaries of long threads  ');
    await card.getByRole('button', { name: 'Request access' }).click();
    await card.getByText('Summaries of long threads').waitFor();
    const asked = await service.control('GET', `/bots/personal/access?user_id=${annId}`);
    assert.equal(asked.status, 'pending');
    assert.equal(asked.reason, 'Summaries of long threads');

    // An administrator approves; the section shows it when it loads again.
    await service.control('POST', '/bots/personal/access', { user_id: annId, status: 'approved', decision_reason: 'Enjoy', max_bots: 1 });
    await sections.getByRole('button', { name: 'Profile' }).click();
    await sections.getByRole('button', { name: 'My bots' }).click();
    await card.getByText('0 of 1 personal AI bot used').waitFor();
    await card.getByText('Enjoy').waitFor();
    await page.getByRole('button', { name: 'Set up personal AI…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Set up personal AI · Scribe' });
    await dialog.getByLabel('Instructions').fill('Keep answers short & kind');
    await dialog.getByRole('button', { name: 'Create draft' }).click();
    await page.getByText('Draft created').waitFor();
    const config = await service.control('GET', `/bots/personal/config?bot_id=${botId}`);
    assert.equal(config.revision, 1);
    assert.equal(config.instructions, 'Keep answers short & kind');
    await page.screenshot({ path: join(shots, 'workspace-personal-ai.png') });
    // The bot's row now offers its configuration.
    await page.getByRole('button', { name: 'Personal AI…' }).waitFor();

    // Resumed, the bot runs on one of Ann's messages, with her consent.
    if (!(await devhost.serves('PersonalBotAction')) || !(await devhost.serves('PersonalBotTrigger'))) return;
    await page.getByRole('button', { name: 'Personal AI…' }).click();
    const manage = page.getByRole('dialog', { name: 'Personal AI · Scribe' });
    await manage.getByRole('button', { name: 'Resume' }).click();
    await page.getByText('Personal AI resumed').waitFor();
    assert.equal((await service.control('GET', `/bots/personal/config?bot_id=${botId}`)).status, 'ready');
    await page.keyboard.press('Escape');
    const { chat_id: chatId } = await service.control('POST', '/chats', { title: 'Bot runs', type: 1, owner_id: annId, member_ids: [] });
    const { message_id: messageId } = await service.control('POST', '/messages', { chat_id: chatId, sender_id: annId, content: 'Summarise this, please.' });
    await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: 'Chats' }).click();
    await page.getByRole('list', { name: 'Conversations' }).getByRole('button', { name: /^Bot runs/ }).first().click();
    const mine = page.locator(`article[data-message-id="${messageId}"]`);
    await mine.hover();
    await mine.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: /^Run personal bot/ }).click();
    const runDialog = page.getByRole('dialog', { name: 'Run personal bot' });
    await runDialog.getByLabel('Personal bot').selectOption({ label: 'Scribe' });
    await runDialog.getByRole('checkbox').check();
    await runDialog.getByRole('button', { name: 'Share message and run' }).click();
    await runDialog.getByRole('status').filter({ hasText: /^Run \d+: running\./ }).waitFor();
    await page.screenshot({ path: join(shots, 'workspace-personal-run.png') });
    await runDialog.getByRole('button', { name: 'Close' }).first().click();
  });

  test('saving and pausing an agent in Settings, and enrolling a Hermes agent for a bot', async (t) => {
    await requireServed(devhost, 'ManagedAgents', 'ConnectAgent', 'WorkspaceBots');
    const users = await service.control('GET', '/users');
    const annId = String(users.find((user) => user.username === ann.username).user_id);
    await service.control('POST', '/bots', { owner_id: Number(annId), name: 'Relay', username: 'relay_bot' });

    await page.keyboard.press('Control+,');
    const sections = page.getByRole('navigation', { name: 'Settings' });
    await sections.getByRole('button', { name: 'Agents' }).click();
    const agents = page.getByRole('region', { name: 'Agents' });
    await agents.getByText('No agents configured. Start here—there is no separate bot creation step.').waitFor();
    await agents.getByLabel('Name').fill('Research helper');
    await agents.getByLabel('Instructions').fill('Answer briefly');
    await agents.getByRole('button', { name: 'Save preferences' }).click();
    await agents.getByRole('status').filter({ hasText: 'Preferences saved. This does not connect or run the provider.' }).waitFor();
    await agents.getByRole('button', { name: /Research helper/ }).click();
    await agents.getByRole('heading', { name: 'Edit agent preferences' }).waitFor();
    await agents.getByRole('button', { name: 'Pause', exact: true }).click();
    await agents.getByRole('status').filter({ hasText: 'Agent configuration updated.' }).waitFor();
    await agents.getByText('dots · paused · paused by owner').waitFor();

    await sections.getByRole('button', { name: 'My bots' }).click();
    const row = page.locator('article.item').filter({ hasText: 'Relay' });
    await row.waitFor();
    await page.screenshot({ path: join(shots, 'workspace-bots.png') });
    await row.getByRole('button', { name: 'Connect my agent…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect my agent · Relay' });
    await dialog.getByRole('status').filter({ hasText: 'Disconnected — enrollment required' }).waitFor();
    const setup = JSON.parse(await dialog.locator('pre.setup').textContent());
    assert.deepEqual(setup.platforms.telegram.extra.allow_from, [annId]);
    assert.match(setup.platforms.telegram.extra.base_url, /^https:\/\/127\.0\.0\.1:\d+\/bots\/telegram\/bot$/);
    await dialog.getByLabel(/I understand rotation\/disconnection/).check();
    await dialog.getByRole('button', { name: 'Authorize Hermes connection' }).click();
    await dialog.getByRole('status').filter({ hasText: 'Setup required / transport enabled — test a reply' }).waitFor();
    const transport = dialog.getByLabel('Transport credential');
    assert.match(await transport.inputValue(), /^\d+:[0-9a-f]{32}$/);
    assert.match(await dialog.getByLabel('Secure-input MCP credential').inputValue(), /^mcp_[0-9a-f]{32}$/);
    await dialog.getByRole('button', { name: 'Dismiss credentials' }).click();
    await transport.waitFor({ state: 'detached' });
    // A status refresh never brings the credentials back.
    await dialog.getByRole('button', { name: 'Refresh status' }).click();
    await dialog.getByText('Pending deliveries: 0').waitFor();
    assert.equal(await transport.count(), 0);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  test('the Saved view lists saved messages and switches to files and links', async (t) => {
    await requireServed(devhost, 'DesktopBookmarks', 'WorkspaceShared');
    await page.keyboard.press('Control+4');
    const library = page.getByRole('region', { name: 'Bookmark library' });
    await library.getByRole('heading', { name: 'Messages · Saved' }).waitFor();
    await library.getByText('No saved messages').waitFor();
    await library.getByRole('tab', { name: 'Files & links' }).click();
    await library.getByText('No shared files or links').waitFor();
    await page.screenshot({ path: join(shots, 'workspace-saved-files.png') });
  });
});
