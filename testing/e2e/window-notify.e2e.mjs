// Desktop notifications in the real window: the program's test build under
// its own X server and session bus (run.sh starts it so), against the local
// service with its demo data, and a stand-in notification server on that
// bus, once as most desktops serve notifications (org.freedesktop) and once
// as GNOME Shell does (org.gtk, which GLib prefers when it is there, and
// which shows only applications that have a desktop entry: the program,
// run from its build folder, writes its own, unless others could replace it
// there, when the case installs one as a package would). While Ada has one
// conversation open, the scripted participant (Grace) answers in another;
// the notification carries Grace's name as its title and her message as its
// body, and a click on it opens that conversation.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { appPath, patience, profileDirs, replaceableByOthers, startAppFor, startNotificationServer, startService, stop } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const shots = join(here, 'test-results');
let service;
let server;
let app;
const shown = [];
const waiting = [];

/** The first notification shown that `match` accepts, now or later. */
function notification(match, what) {
  const seen = shown.find(match);
  if (seen) return Promise.resolve(seen);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no notification ${what}; shown: ${JSON.stringify(shown)}`)), patience);
    waiting.push({ match, resolve: (n) => (clearTimeout(timer), resolve(n)) });
  });
}

/**
 * The system's data folders as the stand-in shell sees them; for a build
 * that writes no entry of its own, first one with the entry a package would
 * install.
 */
async function entryDirs() {
  const system = process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share';
  if (!replaceableByOthers(appPath)) return system;
  const installed = join(process.env.HOME ?? '/nonexistent', 'installed');
  await mkdir(join(installed, 'applications'), { recursive: true });
  await writeFile(
    join(installed, 'applications', 'com.corvamesh.desktop.desktop'),
    `[Desktop Entry]\nType=Application\nName=Corvamesh\nExec=${appPath} %u\n`,
  );
  return `${installed}:${system}`;
}

/** The stand-in server owns its name on this run's bus before the program starts. */
async function startServer(args) {
  const env = { ...profileDirs(), XDG_DATA_DIRS: await entryDirs() };
  return startNotificationServer(args, env, (note) => {
    shown.push(note);
    for (const w of waiting.filter((x) => x.match(note))) {
      waiting.splice(waiting.indexOf(w), 1);
      w.resolve(note);
    }
  });
}

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService(['--demo']);
});

afterEach(async () => {
  await app?.stop();
  if (server) await stop(server);
  app = server = undefined;
  shown.length = 0;
});

after(async () => {
  await service?.stop();
});

/** Signs Ada in, has Grace answer in the conversation that is not open, and clicks the notification. */
async function notifyAndOpen(kind, serverArgs) {
  server = await startServer(serverArgs);
  app = await startAppFor(service);
  const { evaluate, until } = app;
  // The second run finds the session that the first one saved.
  const list = `[...document.querySelectorAll('[aria-label="Conversations"] .title')]`;
  await until(`return !!document.querySelector('.auth h1') || ${list}.length > 0;`, 'the sign-in screen or the conversations');
  if (await evaluate("return !!document.querySelector('.auth h1');")) {
    await app.signIn(service['demo-login'], service['demo-password']);
  }
  await until(
    `return [...document.querySelectorAll('[aria-label="Conversations"] .title')].some((e) => e.textContent === 'Design review');`,
    'the demo conversations',
  );
  const users = await service.control('GET', '/users');
  const ada = users.find((u) => u.username === 'ada').user_id;
  const grace = users.find((u) => u.username === 'grace');
  const chats = await service.control('GET', `/chats?user_id=${ada}`);
  const direct = chats.find((c) => c.type === 2).chat_id;

  // Ada reads "Design review"; the direct conversation with Grace is not open.
  await evaluate(`[...document.querySelectorAll('[aria-label="Conversations"] .title')].find((e) => e.textContent === 'Design review').closest('button').click(); return true;`);
  await until(`return !!document.querySelector('section[aria-label="Conversation with Design review"] [role="log"] article');`, 'the open conversation');

  // A message of Ada's own (from another device) makes Grace answer in the
  // direct conversation; Ada's own message raises nothing.
  const before_ = (await service.control('GET', `/messages?chat_id=${direct}`)).length;
  await service.control('POST', '/messages', { chat_id: direct, sender_id: ada, content: 'Are you free for a call at three?' });
  const deadline = Date.now() + patience;
  let answer;
  while (!answer) {
    const messages = await service.control('GET', `/messages?chat_id=${direct}`);
    answer = messages.slice(before_).find((m) => m.sender_id === grace.user_id);
    if (!answer && Date.now() > deadline) throw new Error('the scripted participant never answered');
    if (!answer) await new Promise((done) => setTimeout(done, 100));
  }

  const note = await notification((n) => n.body === answer.content, `for Grace's answer "${answer.content}"`);
  assert.equal(note.summary, 'Grace Hopper');
  // The desktop's default action, so that a click opens the conversation.
  assert.ok(note.actions.includes('default'), `actions: ${note.actions}`);
  assert.equal(shown.filter((n) => n.body === 'Are you free for a call at three?').length, 0, 'no notification for Ada’s own message');
  assert.ok(!shown.some((n) => n.refused), `refused: ${JSON.stringify(shown)}`);

  // The click comes back as "chat:open" and the page opens the conversation.
  server.stdin.write(`click ${note.id}\n`);
  let opened;
  do opened = await app.nextHook('event');
  while (opened.name !== 'chat:open');
  assert.deepEqual(opened.payload, { chatId: String(direct), threadId: '' });
  await until(`return !!document.querySelector('section[aria-label="Conversation with Grace Hopper"]');`, "Grace's conversation open");
  await app.frames();
  await app.screenshot(join(shots, `window-notify-${kind}.png`));
}

test('through GNOME Shell (org.gtk.Notifications): a message in another conversation notifies, a click opens it', async () => {
  await notifyAndOpen('gtk', ['--gtk']);
});

test('through org.freedesktop.Notifications: a message in another conversation notifies, a click opens it', async () => {
  await notifyAndOpen('freedesktop', []);
});
