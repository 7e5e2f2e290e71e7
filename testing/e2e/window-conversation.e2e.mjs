// The conversation pane in the real window: the program's test build in
// WebKitGTK under its own X server and session bus (run.sh starts it so),
// against the local service with its demo data. A scripted participant
// writes into the open conversation while the history is at its bottom and
// while it is scrolled up; the pane has to follow in the first case and hold
// still in the second, and loading older history must keep the rows in view
// where they were. The browser's own scroll anchoring is off in the pane,
// so this is where its own corrections are seen to work in WebKit.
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

/** Lets the page render and run its corrections (animation frames do not come reliably under Xvfb). */
const frames = () => evaluate("return new Promise((done) => setTimeout(() => done(true), 300));");

// Page-side helpers, defined once on the page's window.
const helpers = `
  window.__log = () => document.querySelector('[data-pane="conversation"] [role="log"]');
  window.__fromEnd = () => { const l = __log(); return l.scrollHeight - l.scrollTop - l.clientHeight; };
  window.__rows = () => __log().querySelectorAll('article.row').length;
  window.__has = (text) => [...__log().querySelectorAll('article.row')].some((row) => row.textContent.includes(text));
  window.__jump = () => [...document.querySelectorAll('[data-pane="conversation"] button')].some((b) => b.textContent.trim() === 'Jump to latest');
  return true;`;

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService(['--demo']);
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

test('the conversation pane scrolls correctly in WebKitGTK', async (t) => {
  await until("return !!document.querySelector('.auth h1');", 'the sign-in screen');
  const notice = await evaluate("return document.querySelector('.auth .notice')?.textContent ?? '';");
  if (notice === 'unknown operation') {
    t.skip('the backend does not serve the sign-in operations yet');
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
  await until(
    `return [...document.querySelectorAll('[aria-label="Conversations"] .title')].some((e) => e.textContent === 'Design review');`,
    'the demo conversations',
  );
  const users = await service.control('GET', '/users');
  const grace = users.find((u) => u.username === 'grace').user_id;
  const ada = users.find((u) => u.username === 'ada').user_id;
  const review = (await service.control('GET', `/chats?user_id=${ada}`)).find((c) => c.title === 'Design review').chat_id;
  const say = (content) => service.control('POST', '/messages', { chat_id: review, sender_id: grace, content });

  await evaluate(helpers);
  await evaluate(`[...document.querySelectorAll('[aria-label="Conversations"] .title')].find((e) => e.textContent === 'Design review').closest('button').click(); return true;`);
  await until(`const l = __log(); return !!l && __rows() >= 20 && l.scrollHeight > l.clientHeight + 400;`, 'a history taller than the pane');
  await until('return document.fonts.status === "loaded";', 'its fonts');
  await frames();

  // At the bottom: opened there (the two unread messages lie within the last screen), and a new message is followed.
  const opened = await evaluate(`const l = __log(); return { fromEnd: __fromEnd(), scrollTop: l.scrollTop, scrollHeight: l.scrollHeight, clientHeight: l.clientHeight, rows: __rows() };`);
  assert.ok(opened.fromEnd < 2, `the history opens at its bottom: ${JSON.stringify(opened)}`);
  await say('Scroll check: this one arrives while the history is at the bottom.');
  await until("return __has('arrives while the history is at the bottom');", 'the live message');
  await frames();
  assert.ok((await evaluate('return __fromEnd();')) < 2, 'the history stays at its bottom when a message arrives');
  assert.equal(await evaluate('return __jump();'), false);

  // Scrolled up: a new message does not move the view, and "Jump to latest" shows.
  await evaluate('__log().scrollTop = 300; return true;');
  await until('return __jump();', '"Jump to latest" after scrolling up');
  const held = await evaluate('return __log().scrollTop;');
  await say('Scroll check: this one arrives while the reader is scrolled up.');
  await until("return __has('arrives while the reader is scrolled up');", 'the second live message');
  await frames();
  assert.ok(Math.abs((await evaluate('return __log().scrollTop;')) - held) <= 1, 'the view holds still for a message while scrolled up');
  assert.equal(await evaluate('return __jump();'), true);

  // Near the top: the older page comes in above and the row in view stays where it was.
  const before_ = await evaluate(`
    const l = __log();
    l.scrollTop = 100;
    const top = l.getBoundingClientRect().top;
    const row = [...l.querySelectorAll('article.row')].find((r) => r.getBoundingClientRect().bottom > top + 20);
    window.__anchor = row;
    return { rows: __rows(), offset: row.getBoundingClientRect().top - top };`);
  await until(`return __rows() > ${before_.rows} && !document.querySelector('[data-pane="conversation"] [role="status"]');`, 'the older page');
  await frames();
  const after_ = await evaluate(`
    const l = __log();
    return { offset: __anchor.getBoundingClientRect().top - l.getBoundingClientRect().top, connected: __anchor.isConnected,
      intro: l.textContent.includes('This is the very beginning of your conversation.') };`);
  assert.equal(after_.connected, true);
  assert.ok(Math.abs(after_.offset - before_.offset) <= 2, `the row in view moved from ${before_.offset} to ${after_.offset} px`);
  assert.equal(after_.intro, true, 'the whole demo history is loaded');

  // "Jump to latest" glides back down and follows again.
  await evaluate("[...document.querySelectorAll('[data-pane=\"conversation\"] button')].find((b) => b.textContent.trim() === 'Jump to latest').click(); return true;");
  await until('return __fromEnd() < 2 && !__jump();', 'the bottom after "Jump to latest"');
  await say('Scroll check: back at the bottom, following again.');
  await until("return __has('back at the bottom, following again');", 'the third live message');
  await frames();
  assert.ok((await evaluate('return __fromEnd();')) < 2, 'the history follows again after the jump');
  await execFile_('import', ['-window', 'root', join(shots, 'window-conversation.png')]);
});
