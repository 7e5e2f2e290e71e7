// The real window: the program's test build under its own X server and
// session bus (run.sh starts it so), against the local service with its demo
// data. Signs in through the page in WebKitGTK, checks what the page shows by
// script, and takes a screenshot of the screen for review.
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
let app;
const hooks = [];
const waiting = [];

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

/** Evaluates until the answer is truthy; the page runs on, so this waits for a condition. */
async function until(js, what) {
  const deadline = Date.now() + patience;
  for (;;) {
    const answer = await evaluate(js);
    if (answer) return answer;
    if (Date.now() > deadline) throw new Error(`the page never showed ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

/**
 * Takes a screenshot of the whole screen once the window shows the page: the
 * page's state is ready before its first frame reaches the screen, so this
 * waits until the point 20,400 of the screen (inside the rail, or the
 * sign-in screen's brand column) has the colour that `drawn` accepts.
 */
async function capture(path, drawn) {
  const deadline = Date.now() + patience;
  for (;;) {
    await execFile_('import', ['-window', 'root', path]);
    const { stdout } = await execFile_('convert', [path, '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', '-crop', '1x1+20+400', 'info:']);
    const rgb = stdout.trim().split(',').map(Number);
    if (drawn(rgb)) return;
    if (Date.now() > deadline) throw new Error(`the window never showed the page (${rgb} at 20,400)`);
    await new Promise((done) => setTimeout(done, 200));
  }
}

/** "rgb(r, g, b)" as numbers. */
function channels(css) {
  return (css.match(/\d+/g) ?? []).slice(0, 3).map(Number);
}

const near = (want) => (rgb) => rgb.every((value, i) => Math.abs(value - want[i]) <= 6);
const dark = (rgb) => rgb.every((value) => value < 64);

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService(['--demo']);
  app = spawnTracked(appPath, [], {
    CORVAMESH_API_ADDRESS: service.grpc,
    CORVAMESH_STORAGE_CONNECT_TO: service['storage-route'] ?? '',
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
});

after(async () => {
  if (app && app.exitCode === null) {
    app.stdin.write(JSON.stringify({ cmd: 'quit' }) + '\n');
    const timer = setTimeout(() => app.kill('SIGKILL'), 10_000);
    await new Promise((done) => app.once('exit', done));
    clearTimeout(timer);
  }
  await service?.stop();
});

test('the signed-in app renders in WebKitGTK', async (t) => {
  await until("return !!document.querySelector('.auth h1');", 'the sign-in screen');
  const notice = await evaluate("return document.querySelector('.auth .notice')?.textContent ?? '';");
  if (notice === 'unknown operation') {
    await capture(join(shots, 'window-signin.png'), dark);
    t.skip('the backend does not serve the sign-in operations yet (screenshot of the sign-in screen taken)');
    return;
  }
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
  const shown = await until(
    `const rows = [...document.querySelectorAll('[aria-label="Conversations"] .title')].map((e) => e.textContent);
     const error = document.querySelector('.auth [role="alert"]')?.textContent ?? '';
     return rows.length > 0 || error ? { rows, error, title: document.title, platform: document.documentElement.dataset.platform,
       rail: !!document.querySelector('nav[aria-label="Main"]') } : null;`,
    'the conversation list',
  );
  assert.equal(shown.error, '');
  assert.equal(shown.rail, true);
  assert.equal(shown.platform, 'other');
  assert.ok(shown.rows.length >= 2, `conversations shown: ${shown.rows.join(', ')}`);
  assert.match(shown.title, /^(\(\d+\+?\) )?Corvamesh$/);
  await until('return document.fonts.status === "loaded";', 'its fonts');
  const rail = await evaluate("return getComputedStyle(document.querySelector('nav.rail')).backgroundColor;");
  await capture(join(shots, 'window-chats.png'), near(channels(rail)));
});

