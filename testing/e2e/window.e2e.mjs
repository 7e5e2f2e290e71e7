// The real window: the program's test build under its own X server and
// session bus (run.sh starts it so), against the local service with its demo
// data. Signs in through the page in WebKitGTK, checks what the page shows by
// script, and takes a screenshot of the screen for review.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { promisify } from 'node:util';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { channels, near, startAppFor, startService } from './harness.mjs';

const shots = join(dirname(fileURLToPath(import.meta.url)), 'test-results');
let service;
let app;
const evaluate = (js) => app.evaluate(js);
const until = (js, what) => app.until(js, what);

const dark = (rgb) => rgb.every((value) => value < 64);

before(async () => {
  await mkdir(shots, { recursive: true });
  service = await startService(['--demo']);
  app = await startAppFor(service, { CORVAMESH_STORAGE_CONNECT_TO: service['storage-route'] ?? '' });
});

after(async () => {
  await app?.stop();
  await service?.stop();
});

test('the signed-in app renders in WebKitGTK', async (t) => {
  await until("return !!document.querySelector('.auth h1');", 'the sign-in screen');
  const notice = await evaluate("return document.querySelector('.auth .notice')?.textContent ?? '';");
  if (notice === 'unknown operation') {
    await app.capture(join(shots, 'window-signin.png'), dark);
    t.skip('the backend does not serve the sign-in operations yet (screenshot of the sign-in screen taken)');
    return;
  }
  await app.signIn(service['demo-login'], service['demo-password']);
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
  await app.capture(join(shots, 'window-chats.png'), near(channels(rail)));
});


// Under the suites' own X server GTK's interface font is its default
// "Sans", an alias rather than an installed family: the page names the
// generic sans-serif at once instead of `system-ui`, which WebKit would
// look up in vain for every font of the first screen.
test('a desktop interface font that is not installed is not asked for', async () => {
  const fonts = await until(
    `return document.querySelector('[aria-label="Conversations"]') ? {
       property: getComputedStyle(document.documentElement).getPropertyValue('--corva-interface-font').trim(),
       body: getComputedStyle(document.body).fontFamily } : null;`,
    'the conversation list',
  );
  assert.equal(fonts.property, 'sans-serif');
  assert.doesNotMatch(fonts.body, /system-ui/);
  assert.match(fonts.body, /^sans-serif\b/);
});

/** The titles of the program's X windows, as the task switcher and the window list read them. */
async function windowTitles() {
  const run = promisify(execFile);
  const { stdout } = await run('xdotool', ['search', '--pid', String(app.child.pid)]).catch(() => ({ stdout: '' }));
  const names = await Promise.all(
    stdout.split('\n').filter(Boolean).map((id) => run('xdotool', ['getwindowname', id]).then((r) => r.stdout.trim(), () => '')),
  );
  return names.filter(Boolean);
}

/** Waits until an X window of the program bears `title`. */
async function windowTitled(title) {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const titles = await windowTitles();
    if (titles.includes(title)) return;
    assert.ok(Date.now() < deadline, `no window titled ${JSON.stringify(title)}: ${JSON.stringify(titles)}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

test('the window title follows the page title, with the unread count', async () => {
  const first = await evaluate('return document.title;');
  await windowTitled(first);
  // A message from someone else in a new conversation: one more unread.
  const users = await service.control('GET', '/users');
  const me = users.find((u) => u.email === service['demo-login'] || u.username === service['demo-login']);
  const { user_id: peer } = await service.control('POST', '/users', {
    email: 'title.peer@example.com', username: 'titlepeer', name: 'Title Peer', password: 'title-peer-password',
  });
  const { chat_id: chatId } = await service.control('POST', '/chats', { title: 'Title check', type: 1, owner_id: peer, member_ids: [me.user_id] });
  await service.control('POST', '/messages', { chat_id: chatId, sender_id: peer, content: 'count me' });
  const next = await until(`return document.title !== ${JSON.stringify(first)} && document.title;`, 'a new unread count in its title');
  assert.match(next, /^\(\d+\+?\) Corvamesh$/);
  await windowTitled(next);
});

test('every screen runs under the page policy, and an added script never runs', async () => {
  // The document and each of its files carry the policy.
  const policies = await evaluate(`
    const files = [location.href, ...[...document.scripts].map((s) => s.src), ...[...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.href)];
    return Promise.all(files.filter(Boolean).map(async (file) => (await fetch(file)).headers.get('content-security-policy')));`);
  assert.ok(policies.length >= 3, `files checked: ${policies.length}`);
  for (const policy of policies) {
    for (const directive of ["script-src 'self'", "style-src 'self'", "object-src 'none'", "frame-src 'none'", "base-uri 'none'", "form-action 'none'", "connect-src 'self'"]) {
      assert.ok(policy?.includes(directive), `${directive} in ${policy}`);
    }
  }
  // A conversation opened under the policy shows its messages (markdown
  // is formatted in a module worker) without the page tripping it.
  const shown = await evaluate(`
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
    [...document.querySelectorAll('[aria-label="Conversations"] .title')][0].closest('button').click();
    return true;`);
  assert.equal(shown, true);
  await until("return document.querySelectorAll('[data-message-id]').length > 0;", 'the messages');
  await app.frames();
  assert.deepEqual(await evaluate('return window.__violations;'), []);
  const blocked = await evaluate(`
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective.split(' ')[0]));
    const script = document.createElement('script');
    script.textContent = 'window.injected = true;';
    document.body.append(script);
    const frame = document.createElement('iframe');
    frame.src = 'https://example.com/';
    document.body.append(frame);
    await new Promise((resolve) => setTimeout(resolve, 300));
    frame.remove();
    return { injected: window.injected ?? false, opened: window.open('http://example.com/', '_blank') !== null,
      violations: [...new Set(violations)].sort() };`);
  assert.deepEqual(blocked, { injected: false, opened: false, violations: ['frame-src', 'script-src-elem'] });
});
