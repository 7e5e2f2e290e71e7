// The settings pages in a browser, against the real backend (the development
// host) and the local service: the theme kept across a restart of the page,
// signing out another session (whose own window goes back to the sign-in
// screen), and changing the password and signing in with the new one.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { devhostPath, patience, startBrowser, startDevhost, startService } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const shots = join(here, 'test-results');
const withKeyring = join(here, '..', '..', 'scripts', 'with-keyring.sh');
const user = { email: 'sam@corvamesh.test', username: 'sam', name: 'Sam Settings', password: 'first-password-1' };
const newPassword = 'second-password-2';

let service;
let devhost;
let browser;
let page;
const others = [];
const problems = [];

/**
 * A second development host with a secret store of its own, as a second
 * computer would have: it keeps its own device id, so the service tells its
 * session apart. It runs in a process group of its own (the bus, the keyring
 * and the host), which is stopped as a whole.
 */
async function startOtherComputer() {
  const child = spawn(withKeyring, [devhostPath], {
    env: { ...process.env, CORVAMESH_API_ADDRESS: service.grpc, SSL_CERT_FILE: service.ca, GRPC_VERBOSITY: 'NONE' },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const stopGroup = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = once(child, 'exit');
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      return;
    }
    await ended;
  };
  others.push({ child, stop: stopGroup });
  const errors = [];
  child.stderr.setEncoding('utf8').on('data', (text) => errors.push(text));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`second host did not start:\n${errors.join('')}`)), patience);
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (!line.startsWith('bridge-url ')) return;
      clearTimeout(timer);
      resolve(line.slice('bridge-url '.length));
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`second host ended with ${code}:\n${errors.join('')}`));
    });
  });
  return { url, stop: stopGroup };
}

process.on('exit', () => {
  for (const { child } of others) {
    if (child.exitCode === null && child.signalCode === null) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
    }
  }
});

async function shot(target, name) {
  await target.screenshot({ path: join(shots, `${name}.png`) });
}

async function newPage() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(patience);
  const opened = await context.newPage();
  opened.on('pageerror', (error) => problems.push(error.stack ?? error.message));
  opened.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
  return opened;
}

async function signIn(target, identifier, secret) {
  await target.getByLabel('Email or username').fill(identifier);
  await target.getByLabel('Password', { exact: true }).fill(secret);
  await target.getByRole('button', { name: 'Sign in', exact: true }).click();
  await target.getByRole('navigation', { name: 'Main' }).waitFor();
}

async function openSection(target, label) {
  await target.keyboard.press('Control+,');
  await target.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: label }).click();
  await target.getByRole('heading', { name: label, level: 2 }).waitFor();
}

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService();
  devhost = await startDevhost(service);
  await service.control('POST', '/users', user);
  browser = await startBrowser();
  page = await newPage();
  await page.goto(devhost.url);
  await signIn(page, user.email, user.password);
});

after(async () => {
  await browser?.close();
  for (const other of others) await other.stop();
  await devhost?.stop();
  await service?.stop();
});

describe('settings', () => {
  test('a chosen theme stays after the page restarts', async () => {
    await openSection(page, 'Appearance');
    const themes = page.getByRole('radiogroup', { name: 'Theme' });
    assert.equal(await themes.getByRole('radio', { name: 'Match system' }).isChecked(), true);
    await themes.getByText('Dark', { exact: true }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await shot(page, 'settings-appearance-dark');

    await page.reload();
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await openSection(page, 'Appearance');
    assert.equal(await page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: 'Dark' }).isChecked(), true);

    await page.getByRole('radiogroup', { name: 'Theme' }).getByText('Light', { exact: true }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  });

  test('signing out another session sends that computer back to the sign-in screen', async () => {
    const other = await startOtherComputer();
    const second = await newPage();
    await second.goto(other.url);
    await signIn(second, user.username, user.password);
    // Its live stream is open, so it hears of its own revocation.
    await second.locator('[data-tip$="· Connected"]').waitFor();

    await openSection(page, 'Account & security');
    const sessions = page.getByRole('region', { name: 'Account security' }).getByRole('listitem').filter({ has: page.getByRole('button', { name: 'Sign out session' }) });
    await page.waitForFunction(
      () => document.querySelectorAll('[aria-label="Account security"] li').length >= 2 && !document.querySelector('[aria-label="Account security"]').getAttribute('aria-busy')?.includes('true'),
    );
    assert.equal(await sessions.count(), 2);
    assert.equal(await page.getByText('This session').count(), 1);
    await page.getByRole('button', { name: 'Sign out other sessions' }).waitFor();
    await shot(page, 'settings-security');

    await sessions.filter({ hasNotText: 'This session' }).getByRole('button', { name: 'Sign out session' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign out Corvamesh Desktop?' });
    await dialog.getByText('That device will need to sign in again.').waitFor();
    await dialog.getByRole('button', { name: 'Confirm security change' }).click();
    await page.getByText('Account security setting updated.').waitFor();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await sessions.count(), 1);

    await second.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    await second.getByText('Your session ended. Sign in again.').waitFor();
    // This computer stays signed in.
    await page.getByRole('navigation', { name: 'Main' }).waitFor();
    await second.context().close();
    await other.stop();
  });

  test('a changed password is the one that signs in', async () => {
    await openSection(page, 'Account & security');
    const form = page.getByRole('form', { name: 'Change password' });
    await form.getByLabel('Current password').fill(user.password);
    await form.getByLabel('New password', { exact: true }).fill(newPassword);
    await form.getByLabel('Confirm new password').fill(newPassword);
    await form.getByRole('button', { name: 'Update password' }).click();
    await form.getByText('Password updated.').waitFor();
    assert.equal(await form.getByLabel('Current password').inputValue(), '');

    await page.getByRole('navigation', { name: 'Settings' }).getByRole('button', { name: 'Sign out' }).click();
    await page.getByRole('heading', { name: 'Sign in to Corvamesh' }).waitFor();
    await page.getByLabel('Email or username').fill(user.email);
    await page.getByLabel('Password', { exact: true }).fill(user.password);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByRole('alert').waitFor();
    await signIn(page, user.email, newPassword);
  });

  test('the about section shows the update state truthfully', async () => {
    await openSection(page, 'About Corvamesh');
    const card = page.getByRole('region', { name: 'Desktop updates' });
    await card.getByRole('heading', { name: /^Desktop updates · \d+\.\d+\.\d+$/ }).waitFor();
    await page.waitForFunction(() => {
      const line = document.querySelector('[aria-label="Desktop updates"] .line')?.textContent ?? '';
      return line !== '' && line !== 'Loading update status…';
    });
    await shot(page, 'settings-about');
  });

  test('nothing failed on the pages', () => {
    assert.deepEqual(problems, []);
  });
});
