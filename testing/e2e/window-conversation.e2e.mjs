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
import { mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startAppFor, startService } from './harness.mjs';

const shots = join(dirname(fileURLToPath(import.meta.url)), 'test-results');
let service;
let app;
const evaluate = (js) => app.evaluate(js);
const until = (js, what) => app.until(js, what);
const frames = () => app.frames();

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
  app = await startAppFor(service);
});

after(async () => {
  await app?.stop();
  await service?.stop();
});

test('the conversation pane scrolls correctly in WebKitGTK', async (t) => {
  await until("return !!document.querySelector('.auth h1');", 'the sign-in screen');
  const notice = await evaluate("return document.querySelector('.auth .notice')?.textContent ?? '';");
  if (notice === 'unknown operation') {
    t.skip('the backend does not serve the sign-in operations yet');
    return;
  }
  await app.signIn(service['demo-login'], service['demo-password']);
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
  const tall = await evaluate('return __log().scrollHeight;');
  await say('Scroll check: this one arrives while the reader is scrolled up.');
  // Rows far below the viewport are not mounted: the history growing below
  // tells that the message has arrived.
  await until(`return __log().scrollHeight > ${tall};`, 'the second live message');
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
  await until(
    `return __log().textContent.includes('This is the very beginning of your conversation.') && !document.querySelector('[data-pane="conversation"] [role="status"]');`,
    'the older page',
  );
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

  // Someone typing: the line that says so comes and goes under the
  // composer, which keeps its place on the screen all the while.
  const composerTop = "return document.querySelector('[data-pane=\"conversation\"] .composer').getBoundingClientRect().top;";
  const typingShown = "return document.querySelector('[data-pane=\"conversation\"] .typing .who')?.textContent ?? '';";
  await frames();
  const resting = await evaluate(composerTop);
  await service.control('POST', '/typing', { chat_id: review, user_id: grace });
  await until(`return (${typingShown.slice(7, -1)}).includes('is typing');`, 'the typing line');
  await frames();
  assert.equal(await evaluate(composerTop), resting, 'the composer stays put when the typing line appears');
  await until(`return (${typingShown.slice(7, -1)}) === '';`, 'the typing line to go');
  await frames();
  assert.equal(await evaluate(composerTop), resting, 'the composer stays put when the typing line goes');
  await app.screenshot(join(shots, 'window-conversation.png'));
});
