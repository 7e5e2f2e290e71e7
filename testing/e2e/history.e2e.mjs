// A long history end to end, in a browser against the real backend (the
// development host) and the local service: a conversation of 1,500
// messages scrolled to its oldest message and back with a bounded number of
// rows mounted, the row at the top of the viewport held in place while older
// pages arrive above it, a message far back opened from search, the focus
// kept in a row while the rows around it come and go, and the view following
// a new message at the bottom. Checks are of structure (counts, positions),
// never of time.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openSignedIn, patience, startBrowser, startDevhost, startService } from './harness.mjs';

const size = 1500;
/** The most rows the history mounts around its viewport, however long it is. */
const mountedAtMost = 160;
let service;
let host;
let browser;
let page;
let chatId = '';
let peer = 0;
const problems = [];
const title = 'Long history';
const text = (i) => `long ${String(i).padStart(5, '0')} ${'lorem ipsum dolor sit amet '.repeat(1 + (i % 4))}`;

const log = () => page.locator('[data-pane="conversation"] [role="log"][aria-label="Messages"]');

before(async () => {
  service = await startService(['--demo']);
  const users = await service.control('GET', '/users');
  const me = users.find((u) => u.email === service['demo-login'] || u.username === service['demo-login']);
  ({ user_id: peer } = await service.control('POST', '/users', {
    email: 'long.peer@example.com', username: 'longpeer', name: 'Long Peer', password: 'long-peer-password',
  }));
  ({ chat_id: chatId } = await service.control('POST', '/chats', { title, type: 1, owner_id: peer, member_ids: [me.user_id] }));
  await service.control('POST', '/messages/bulk', { chat_id: chatId, sender_id: peer, contents: Array.from({ length: size }, (_, i) => text(i + 1)) });
  host = await startDevhost(service);
  browser = await startBrowser(service);
  page = await openSignedIn(browser, host, { email: service['demo-login'], password: service['demo-password'] }, problems);
  await page.getByRole('list', { name: 'Conversations' }).getByRole('button', { name: new RegExp(`^${title}`) }).first().click();
  await log().locator('article.row').first().waitFor();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  await service?.stop();
  assert.deepEqual(problems, []);
});

/** In the page: the rows mounted, the row at the top of the viewport and its offset there. */
const probe = () =>
  log().evaluate((list) => {
    const view = list.getBoundingClientRect();
    const rows = [...list.querySelectorAll('article.row')];
    const top = rows.find((row) => row.getBoundingClientRect().bottom > view.top);
    return {
      mounted: rows.length,
      first: rows[0]?.dataset.messageId ?? '',
      top: top ? { id: top.dataset.messageId, at: top.getBoundingClientRect().top - view.top } : null,
      fromEnd: list.scrollHeight - list.scrollTop - list.clientHeight,
      text: list.textContent,
    };
  });

test('scrolled to the oldest message and back, the history mounts a bounded number of rows and keeps the top row in place', async () => {
  let most = 0;
  let moved = 0;
  let arrivals = 0;
  const until = Date.now() + 10 * patience;
  for (;;) {
    await log().evaluate((list) => list.scrollTo({ top: 0 }));
    const before = await probe();
    most = Math.max(most, before.mounted);
    if (before.text.includes(text(1).slice(0, 10))) break;
    assert.ok(Date.now() < until, 'the oldest message never came into view');
    await page.waitForTimeout(150);
    const after = await probe();
    most = Math.max(most, after.mounted);
    if (after.first !== before.first && before.top) {
      arrivals++;
      const same = await log().evaluate((list, id) => {
        const row = list.querySelector(`article.row[data-message-id="${id}"]`);
        return row ? row.getBoundingClientRect().top - list.getBoundingClientRect().top : null;
      }, before.top.id);
      assert.notEqual(same, null, `row ${before.top.id} under the viewport was unmounted`);
      moved = Math.max(moved, Math.abs(same - before.top.at));
    }
  }
  assert.ok(arrivals > 10, `older pages arrived ${arrivals} times`);
  assert.ok(moved <= 2, `the row at the top moved by ${moved} px as older rows arrived`);
  // And back to the newest, a screen at a time.
  for (let step = 0; ; step++) {
    const now = await probe();
    most = Math.max(most, now.mounted);
    if (now.fromEnd <= 2) break;
    assert.ok(step < 5000, 'the bottom never came');
    await log().evaluate((list) => list.scrollBy({ top: list.clientHeight }));
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  }
  assert.ok(most <= mountedAtMost, `${most} rows were mounted at once`);
  const end = await probe();
  assert.ok(end.text.includes(text(size).slice(0, 10)), 'the newest message shows at the bottom');
});
