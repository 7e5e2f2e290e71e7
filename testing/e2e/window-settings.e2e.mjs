// The settings page in the real window: the program's test build under its
// own X server and session bus (run.sh starts it so), against the local
// service with its demo data. Chooses the dark theme in WebKitGTK, quits,
// starts the program again and finds it still dark, and takes screenshots.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { channels, near, startAppFor, startService } from './harness.mjs';

const shots = join(dirname(fileURLToPath(import.meta.url)), 'test-results');
let service;
let app = null;
const evaluate = (js) => app.evaluate(js);
const until = (js, what) => app.until(js, what);

/** Starts the program (the same profile every time) and waits for its page. */
async function launch() {
  app = await startAppFor(service);
}

async function quit() {
  await app?.stop();
}

const signedIn = `return !!document.querySelector('nav[aria-label="Main"]') && !!document.querySelector('[aria-label="Conversations"]');`;

/** Clicks the settings entry with this label and waits for its section. */
async function openSection(label) {
  await evaluate(`
    if (!document.querySelector('nav[aria-label="Settings"]')) document.querySelector('nav[aria-label="Main"] button[data-tip^="Settings"]').click();
    return true;`);
  await until(`return !!document.querySelector('nav[aria-label="Settings"]');`, 'the settings page');
  await evaluate(`
    const entry = [...document.querySelectorAll('nav[aria-label="Settings"] button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)});
    entry.click();
    return true;`);
  await until(`return document.querySelector('#settings-title')?.textContent === ${JSON.stringify(label)};`, `the section ${label}`);
}

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService(['--demo']);
  await launch();
});

after(async () => {
  await quit();
  await service?.stop();
});

test('a theme chosen in settings is still applied after the program restarts', async () => {
  await until("return !!document.querySelector('.auth h1');", 'the sign-in screen');
  await app.signIn(service['demo-login'], service['demo-password']);
  await until(signedIn, 'the signed-in app');

  await openSection('Appearance');
  await evaluate(`
    const dark = document.querySelector('[role="radiogroup"][aria-label="Theme"] input[value="dark"]');
    dark.closest('label').click();
    return true;`);
  await until("return document.documentElement.dataset.theme === 'dark';", 'the dark theme');
  await until('return document.fonts.status === "loaded";', 'its fonts');
  const rail = await evaluate("return getComputedStyle(document.querySelector('nav.rail')).backgroundColor;");
  await app.capture(join(shots, 'window-settings-dark.png'), near(channels(rail)));

  await quit();
  await launch();
  await until(signedIn, 'the restored session');
  const theme = await evaluate('return document.documentElement.dataset.theme ?? null;');
  assert.equal(theme, 'dark');
  // The dark colours really apply: the page background is the dark token.
  const background = await evaluate('return getComputedStyle(document.body).backgroundColor;');
  assert.ok(channels(background).every((value) => value < 40), `page background ${background}`);

  await openSection('About Corvamesh');
  const line = await until(
    `const text = document.querySelector('[aria-label="Desktop updates"] .line')?.textContent ?? '';
     return text && text !== 'Loading update status…' ? text : null;`,
    'the update state',
  );
  assert.equal(line, 'Automatic updates are not configured for this build.');
  const buttons = await evaluate(`return document.querySelectorAll('[aria-label="Desktop updates"] button').length;`);
  assert.equal(buttons, 0);
  const restoredRail = await evaluate("return getComputedStyle(document.querySelector('nav.rail')).backgroundColor;");
  await app.capture(join(shots, 'window-settings-about.png'), near(channels(restoredRail)));
});
