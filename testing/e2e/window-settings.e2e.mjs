// The settings page in the real window: the program's test build under its
// own X server and session bus (run.sh starts it so), against the local
// service with its demo data. Chooses the dark theme in WebKitGTK, quits,
// starts the program again and finds it still dark, and takes screenshots.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { appPath, patience, profileDirs, spawnTracked, startService } from './harness.mjs';

const shots = join(dirname(fileURLToPath(import.meta.url)), 'test-results');
const execFile_ = promisify(execFile);
let service;
let app = null;
let hooks = [];
let waiting = [];

function nextHook(kind) {
  return new Promise((resolve, reject) => {
    const found = hooks.findIndex((h) => h.hook === kind);
    if (found >= 0) return resolve(hooks.splice(found, 1)[0]);
    const timer = setTimeout(() => reject(new Error(`no ${kind} from the program`)), patience);
    waiting.push({ kind, resolve: (h) => (clearTimeout(timer), resolve(h)) });
  });
}

async function evaluate(js) {
  app.stdin.write(JSON.stringify({ cmd: 'eval', js }) + '\n');
  const answer = await nextHook('eval');
  if ('error' in answer) throw new Error(answer.error);
  return answer.result;
}

async function until(js, what) {
  const deadline = Date.now() + patience;
  for (;;) {
    const answer = await evaluate(js);
    if (answer) return answer;
    if (Date.now() > deadline) throw new Error(`the page never showed ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

/** A screenshot of the whole screen once the point 20,400 (inside the rail) has the rail's colour. */
async function capture(path, want) {
  const deadline = Date.now() + patience;
  for (;;) {
    await execFile_('import', ['-window', 'root', path]);
    const { stdout } = await execFile_('convert', [path, '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', '-crop', '1x1+20+400', 'info:']);
    const rgb = stdout.trim().split(',').map(Number);
    if (rgb.every((value, i) => Math.abs(value - want[i]) <= 6)) return;
    if (Date.now() > deadline) throw new Error(`the window never showed the page (${rgb} at 20,400)`);
    await new Promise((done) => setTimeout(done, 200));
  }
}

const channels = (css) => (css.match(/\d+/g) ?? []).slice(0, 3).map(Number);

/** Starts the program (the same profile every time) and waits for its page. */
async function launch() {
  hooks = [];
  waiting = [];
  app = spawnTracked(appPath, [], {
    CORVAMESH_API_ADDRESS: service.grpc,
    SSL_CERT_FILE: service.ca,
    GRPC_VERBOSITY: 'NONE',
    ...profileDirs(),
  });
  app.stderr.resume();
  createInterface({ input: app.stdout }).on('line', (line) => {
    if (!line.startsWith('hook ')) return;
    const hook = JSON.parse(line.slice(5));
    const at = waiting.findIndex((w) => w.kind === hook.hook);
    if (at >= 0) waiting.splice(at, 1)[0].resolve(hook);
    else hooks.push(hook);
  });
  await nextHook('started');
  await until("return location.href === 'corva://app/' && document.readyState === 'complete';", 'the app page');
}

async function quit() {
  if (!app || app.exitCode !== null) return;
  const ended = new Promise((done) => app.once('exit', done));
  app.stdin.write(JSON.stringify({ cmd: 'quit' }) + '\n');
  const timer = setTimeout(() => app.kill('SIGKILL'), 10_000);
  await ended;
  clearTimeout(timer);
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
  await evaluate(`
    const set = (name, value) => {
      const input = document.querySelector('input[name="' + name + '"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    set('identifier', ${JSON.stringify(service['demo-login'])});
    set('password', ${JSON.stringify(service['demo-password'])});
    document.querySelector('.auth form').requestSubmit();
    return true;`);
  await until(signedIn, 'the signed-in app');

  await openSection('Appearance');
  await evaluate(`
    const dark = document.querySelector('[role="radiogroup"][aria-label="Theme"] input[value="dark"]');
    dark.closest('label').click();
    return true;`);
  await until("return document.documentElement.dataset.theme === 'dark';", 'the dark theme');
  await until('return document.fonts.status === "loaded";', 'its fonts');
  const rail = await evaluate("return getComputedStyle(document.querySelector('nav.rail')).backgroundColor;");
  await capture(join(shots, 'window-settings-dark.png'), channels(rail));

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
  await capture(join(shots, 'window-settings-about.png'), channels(restoredRail));
});
