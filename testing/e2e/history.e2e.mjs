// A long history end to end, in a browser against the real backend (the
// development host) and the local service: a conversation of 1,500
// messages scrolled to its oldest message and back with a bounded number of
// rows mounted, the row at the top of the viewport held in place while older
// pages arrive above it, a message far back opened from search, the focus
// kept in a row while the rows around it come and go, the view following
// a new message at the bottom, a thread of 400 replies as bounded, a
// selection across hundreds of rows copied whole (from inside the rows and
// from the conversation's introduction), what the log tells assistive
// technology, and, scrolled far back, a new message kept unread and files
// sent shown at once. Checks are of structure (counts, positions), never
// of time.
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
let farChat = '';
let farIds = [];
let peer = 0;
let copyChat = '';
let copyIds = [];
const problems = [];
const title = 'Long history';
const farTitle = 'Far history';
const copyTitle = 'Copy history';
const copySize = 1000;
const copyText = (i) => `copy ${String(i).padStart(4, '0')} ${'quick brown fox '.repeat(1 + (i % 3))}`.trim();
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
  ({ chat_id: farChat } = await service.control('POST', '/chats', { title: farTitle, type: 1, owner_id: peer, member_ids: [me.user_id] }));
  ({ message_ids: farIds } = await service.control('POST', '/messages/bulk', {
    chat_id: farChat, sender_id: peer, contents: Array.from({ length: 400 }, (_, i) => `far ${String(i + 1).padStart(3, '0')} ${i === 4 ? 'needle' : 'hay'}`),
  }));
  ({ chat_id: copyChat } = await service.control('POST', '/chats', { title: copyTitle, type: 1, owner_id: peer, member_ids: [me.user_id] }));
  ({ message_ids: copyIds } = await service.control('POST', '/messages/bulk', {
    chat_id: copyChat, sender_id: peer, contents: Array.from({ length: copySize }, (_, i) => copyText(i + 1)),
  }));
  host = await startDevhost(service);
  browser = await startBrowser(service);
  page = await openSignedIn(browser, host, { email: service['demo-login'], password: service['demo-password'] }, problems);
  await openChat(title);
});

async function openChat(name) {
  await page.getByRole('list', { name: 'Conversations' }).getByRole('button', { name: new RegExp(`^${name}`) }).first().click();
  await page.locator('[data-pane="conversation"]').getByRole('heading', { name }).first().waitFor();
  await log().locator('article.row').first().waitFor();
}

const frames = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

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
      // Where its message ends: its own name line may go when it joins the
      // group of an older message that arrives above it.
      top: top ? { id: top.dataset.messageId, at: top.getBoundingClientRect().bottom - view.top } : null,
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
    // An older page takes longer on a busy machine: wait for it to arrive
    // (at most a few seconds) rather than a fixed time, so that each one is
    // seen arriving under the row it must keep in place.
    let after = await probe();
    for (const end = Date.now() + 3000; after.first === before.first && Date.now() < end; after = await probe()) {
      await page.waitForTimeout(50);
    }
    most = Math.max(most, after.mounted);
    if (after.first !== before.first && before.top) {
      arrivals++;
      const same = await log().evaluate((list, id) => {
        const row = list.querySelector(`article.row[data-message-id="${id}"]`);
        return row ? row.getBoundingClientRect().bottom - list.getBoundingClientRect().top : null;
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
    // The newest pages, let go of on the way up, come again on the way down.
    if (now.fromEnd <= 2 && now.text.includes(text(size).slice(0, 10))) break;
    assert.ok(step < 5000, 'the bottom never came');
    await log().evaluate((list) => list.scrollBy({ top: list.clientHeight }));
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  }
  assert.ok(most <= mountedAtMost, `${most} rows were mounted at once`);
  const end = await probe();
  assert.ok(end.text.includes(text(size).slice(0, 10)), 'the newest message shows at the bottom');
});

/** Scrolls the history to a fraction of its height; the id of a row shown a little below the top. */
async function rowAt(fraction) {
  await log().evaluate((list, at) => (list.scrollTop = list.scrollHeight * at), fraction);
  await frames();
  return log().evaluate((list) => {
    const view = list.getBoundingClientRect();
    return [...list.querySelectorAll('article.row')].find((r) => r.getBoundingClientRect().top > view.top + 40).dataset.messageId;
  });
}

test('a row that holds the focus stays mounted, focused, while the rows around it come and go', async () => {
  const target = await rowAt(1 / 2);
  const row = log().locator(`article.row[data-message-id="${target}"]`);
  await row.hover();
  await row.getByRole('button', { name: 'More actions' }).focus();
  const focusedIn = () => page.evaluate((want) => document.activeElement?.closest('article.row')?.getAttribute('data-message-id') === want, target);
  assert.ok(await focusedIn(), 'the row took the focus');
  // Far away: the rows around the focused one are unmounted, not it.
  for (const top of [0.05, 0.9]) {
    await log().evaluate((list, at) => (list.scrollTop = list.scrollHeight * at), top);
    await frames();
    await page.waitForTimeout(100);
    const state = await probe();
    assert.ok(state.mounted <= mountedAtMost, `${state.mounted} rows mounted`);
    assert.equal(await row.count(), 1, 'the focused row stayed mounted');
    assert.ok(await focusedIn(), 'the focus stayed in the row');
  }
  // Keyboard: the row's menu still opens from the focus, and closes with Escape.
  await page.keyboard.press('Enter');
  await page.getByRole('menu').first().waitFor();
  await page.keyboard.press('Escape');
  await log().evaluate((list) => list.focus());
});

test('text selected in a row can still be copied after scrolling it far out of view', async () => {
  const id = await rowAt(1 / 3);
  const picked = await log().evaluate((list, id) => {
    const row = list.querySelector(`article.row[data-message-id="${id}"]`);
    const text = row.querySelector('.text');
    const range = document.createRange();
    range.selectNodeContents(text);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    return { id, text: text.textContent };
  }, id);
  await log().evaluate((list) => (list.scrollTop = list.scrollHeight * 0.95));
  await frames();
  await page.waitForTimeout(100);
  assert.equal(await log().locator(`article.row[data-message-id="${picked.id}"]`).count(), 1, 'the row of the selection stayed mounted');
  assert.equal(await page.evaluate(() => document.getSelection().toString()), picked.text);
  assert.ok((await probe()).mounted <= mountedAtMost);
  await page.evaluate(() => document.getSelection().removeAllRanges());
});

test('at the bottom, a new message is followed and shown', async () => {
  await log().evaluate((list) => list.scrollTo({ top: list.scrollHeight }));
  await frames();
  await page.waitForTimeout(200);
  await service.control('POST', '/messages', { chat_id: chatId, sender_id: peer, content: 'the newest of all' });
  await log().locator('article.row', { hasText: 'the newest of all' }).waitFor();
  await frames();
  const state = await probe();
  assert.ok(state.fromEnd <= 2, `the log stands ${state.fromEnd} px from its end`);
  assert.ok(state.mounted <= mountedAtMost, `${state.mounted} rows mounted`);
});

test('a message far back, opened from search, is loaded, shown in view and highlighted', async () => {
  await openChat(farTitle);
  const needle = farIds[4];
  assert.equal(await log().locator(`article.row[data-message-id="${needle}"]`).count(), 0, 'the message is not loaded at first');
  await page.getByRole('button', { name: 'Search in conversation' }).click();
  await page.getByRole('searchbox', { name: 'Search messages' }).fill('needle');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  const result = page.locator('[aria-label="Message search"] article.row', { hasText: 'needle' }).first();
  await result.waitFor();
  await result.hover();
  await result.getByRole('button', { name: 'Reply in thread' }).click();
  const shown = log().locator(`article.row.highlighted[data-message-id="${needle}"]`);
  await shown.waitFor({ timeout: 3 * patience });
  await frames();
  const inView = await log().evaluate((list, id) => {
    const row = list.querySelector(`article.row[data-message-id="${id}"]`);
    const view = list.getBoundingClientRect();
    const rect = row.getBoundingClientRect();
    return rect.top >= view.top && rect.bottom <= view.bottom;
  }, needle);
  assert.ok(inView, 'the opened message is within the viewport');
  const state = await probe();
  assert.ok(state.mounted <= mountedAtMost, `${state.mounted} rows mounted`);
  await page.getByRole('button', { name: 'Close thread' }).click();
});

test('a long thread mounts a bounded number of replies wherever it is scrolled', async () => {
  const parent = farIds.at(-1);
  for (let i = 0; i < 400; i += 40) {
    await Promise.all(Array.from({ length: 40 }, (_, j) => service.control('POST', '/messages', { chat_id: farChat, sender_id: peer, content: `reply ${i + j}`, parent_id: Number(parent) })));
  }
  await openChat(farTitle);
  // The last step left the history far up, around the message it opened.
  await page.getByRole('button', { name: 'Jump to latest' }).click();
  const parentRow = log().locator(`article.row[data-message-id="${parent}"]`);
  await parentRow.getByRole('button', { name: /replies/ }).click();
  const replies = page.locator('[data-pane="thread"] [role="log"][aria-label="Replies"]');
  await replies.locator('article.row').first().waitFor();
  const more = page.locator('[data-pane="thread"]').getByRole('button', { name: 'Show more replies' });
  const until = Date.now() + 3 * patience;
  while ((await more.count()) > 0) {
    assert.ok(Date.now() < until, 'the thread never finished loading');
    await more.click().catch(() => {});
    await page.waitForTimeout(100);
  }
  let most = 0;
  for (const at of [0, 0.25, 0.5, 0.75, 1]) {
    await replies.evaluate((list, where) => (list.scrollTop = (list.scrollHeight - list.clientHeight) * where), at);
    await frames();
    await page.waitForTimeout(100);
    most = Math.max(most, await replies.evaluate((list) => list.querySelectorAll('article.row').length));
  }
  assert.ok(most <= mountedAtMost, `${most} replies mounted at once`);
  assert.ok(most > 5, 'replies were shown');
  await page.getByRole('button', { name: 'Close thread' }).click();
});

/** Scrolls the open history up until its oldest message shows. */
async function toOldest(first) {
  const until = Date.now() + 10 * patience;
  for (;;) {
    await log().evaluate((list) => list.scrollTo({ top: 0 }));
    await page.waitForTimeout(100);
    if ((await probe()).text.includes(first)) return;
    assert.ok(Date.now() < until, 'the oldest message never came into view');
  }
}

/** Scrolls down a screen at a time until the row of a message is mounted. */
async function downTo(id) {
  for (let step = 0; (await log().locator(`article.row[data-message-id="${id}"]`).count()) === 0; step++) {
    assert.ok(step < 2000, `row ${id} never came`);
    await log().evaluate((list) => list.scrollBy({ top: list.clientHeight }));
    await frames();
  }
  await log().locator(`article.row[data-message-id="${id}"]`).scrollIntoViewIfNeeded();
  await frames();
}

/** How many rows of the history are mounted. */
const mountedRows = () => log().evaluate((list) => list.querySelectorAll('article.row').length);

/** Extends the page's selection to the end of the text of the row of message `id`. */
const extendSelectionTo = (id) =>
  log().evaluate((list, id) => {
    const text = list.querySelector(`article.row[data-message-id="${id}"] .text`);
    document.getSelection().extend(text, text.childNodes.length);
  }, id);

/** The plain text a Ctrl+C of the selection puts on the clipboard (null when no copy event came). */
async function copyByKeys() {
  await page.evaluate(() => {
    window.__copied = null;
    window.addEventListener('copy', (event) => (window.__copied = event.clipboardData.getData('text/plain')), { once: true });
  });
  await page.keyboard.press('Control+c');
  return page.evaluate(() => window.__copied);
}

/** The numbers of the messages of the copy conversation in a copied text, in the order they stand. */
const copiedNumbers = (copied) => (copied.match(/copy \d{4}/g) ?? []).map((m) => Number(m.slice(5)));

test('a selection from the 5th row to the 300th of 1,000 copies all 296 messages, by Ctrl+C and "Copy selection"', async () => {
  await openChat(copyTitle);
  await toOldest(copyText(1));
  const [fifth, last] = [copyIds[4], copyIds[299]];
  // The browser's own text of a few whole rows, all mounted: the form every row must take.
  const native = await log().evaluate((list, [a, b]) => {
    const entry = (id) => list.querySelector(`article.row[data-message-id="${id}"]`).closest('[data-row-key]');
    const range = document.createRange();
    range.setStartBefore(entry(a));
    range.setEndAfter(entry(b));
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    return document.getSelection().toString();
  }, [copyIds[6], copyIds[8]]);
  assert.match(native, /copy 0007[^]*copy 0009/);
  // From the start of the 5th message's text, then three hundred rows further down to the end of the 300th.
  await log().evaluate((list, id) => {
    const text = list.querySelector(`article.row[data-message-id="${id}"] .text`);
    document.getSelection().setBaseAndExtent(text, 0, text, text.childNodes.length);
  }, fifth);
  await downTo(last);
  const mounted = await mountedRows();
  assert.ok(mounted < 296, `${mounted} rows mounted: the selection must run across rows that are not`);
  await extendSelectionTo(last);
  const copied = await copyByKeys();
  assert.equal(typeof copied, 'string', 'the copy took no text');
  const numbers = copiedNumbers(copied);
  assert.deepEqual(numbers, Array.from({ length: 296 }, (_, i) => i + 5), 'every message from the 5th to the 300th, in order, once');
  assert.ok(copied.startsWith(copyText(5)) && copied.endsWith(copyText(300)), 'from the start of the 5th to the end of the 300th');
  assert.ok(copied.includes(native.replace(/\n+$/, '')), 'rows not mounted are written as mounted rows give them');
  for (let i = 5; i <= 300; i++) assert.ok(copied.includes(copyText(i)), `message ${i} copied whole`);
  // "Copy selection" from the menu of the row the selection starts in gives the same.
  await page.evaluate(() => {
    window.__written = null;
    navigator.clipboard.writeText = async (text) => void (window.__written = text);
  });
  await log().evaluate((list, id) => {
    const row = list.querySelector(`article.row[data-message-id="${id}"]`);
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 200, clientY: box.top + 10 }));
  }, fifth);
  await page.getByRole('menuitem', { name: 'Copy selection' }).click();
  await page.waitForFunction(() => window.__written !== null);
  assert.equal(await page.evaluate(() => window.__written), copied);
  await page.evaluate(() => document.getSelection().removeAllRanges());
});

test('a selection from the conversation’s introduction to the 300th row copies every message up to it', async () => {
  await openChat(copyTitle);
  await toOldest(copyText(1));
  const intro = 'This is the very beginning of your conversation.';
  await log().evaluate((list, words) => {
    const line = [...list.querySelectorAll('p')].find((p) => p.textContent.includes(words));
    document.getSelection().setBaseAndExtent(line, 0, line, 0);
  }, intro);
  await downTo(copyIds[299]);
  const mounted = await mountedRows();
  assert.ok(mounted < 300, `${mounted} rows mounted: the selection must run across rows that are not`);
  await extendSelectionTo(copyIds[299]);
  const copied = await copyByKeys();
  assert.equal(typeof copied, 'string', 'the copy took no text');
  const numbers = copiedNumbers(copied);
  assert.deepEqual(numbers, Array.from({ length: 300 }, (_, i) => i + 1), 'every message from the 1st to the 300th, in order, once');
  assert.ok(copied.endsWith(copyText(300)), 'up to the end of the 300th');
  await page.evaluate(() => document.getSelection().removeAllRanges());
});

/** The live status an accessibility node has from the region it is in: "polite", "assertive", or "" for none. */
const liveOf = (node) => String(node.properties?.find((p) => p.name === 'live')?.value.value ?? '').replace(/^off$/, '');

/**
 * Chromium's computed accessibility tree as assistive technology gets it: the
 * node of the history log and of its arrivals region, and each message row in
 * the log (a node of role article) with the DOM attributes of its element.
 * Chromium's accessibility domain reports live regions but not an item's place
 * in its set, so that place is read from the attributes of the element behind
 * each article node: what assistive technology is told, on what it treats as
 * an article.
 */
async function accessibilityTree() {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const byId = new Map(nodes.map((node) => [node.nodeId, node]));
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const element = async (selector) => {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      assert.ok(nodeId, `no element ${selector}`);
      const { node } = await cdp.send('DOM.describeNode', { nodeId });
      const found = nodes.find((n) => n.backendDOMNodeId === node.backendNodeId);
      assert.ok(found, `${selector} is not in the accessibility tree`);
      return found;
    };
    const history = await element('[data-pane="conversation"] [role="log"][aria-label="Messages"]');
    const arrivals = await element('[data-pane="conversation"] [data-arrivals]');
    const inside = [];
    const walk = (node) => {
      for (const id of node.childIds ?? []) {
        const child = byId.get(id);
        if (!child) continue;
        inside.push(child);
        walk(child);
      }
    };
    walk(history);
    const rows = [];
    for (const node of inside.filter((n) => !n.ignored && n.role?.value === 'article')) {
      const { node: dom } = await cdp.send('DOM.describeNode', { backendNodeId: node.backendDOMNodeId });
      const attributes = new Map();
      for (let i = 0; i + 1 < (dom.attributes ?? []).length; i += 2) attributes.set(dom.attributes[i], dom.attributes[i + 1]);
      rows.push({ id: attributes.get('data-message-id'), pos: attributes.get('aria-posinset'), size: attributes.get('aria-setsize') });
    }
    return { history, arrivals, inside, rows };
  } finally {
    await cdp.detach();
  }
}

/**
 * Checks, in the computed tree, that the log is no live region and holds none,
 * that its arrivals region is one, and that every message row mounted is an
 * article there, in the order of the page, telling its place among all
 * `total` messages of `ids` (in order).
 */
async function checkAccessibility(ids, total) {
  const mounted = await log().evaluate((list) => [...list.querySelectorAll('[data-message-id]')].map((row) => row.dataset.messageId));
  const tree = await accessibilityTree();
  assert.deepEqual(tree.rows.map((row) => row.id), mounted, 'the articles of the log are not the rows mounted');
  const places = new Map(ids.map((id, i) => [String(id), i + 1]));
  assert.equal(liveOf(tree.history), '', 'the log itself is a live region');
  const live = tree.inside.filter((node) => liveOf(node) !== '');
  assert.deepEqual(live.map((node) => node.role?.value), [], 'nodes in the log are in a live region: rows mounted by scrolling would be announced');
  assert.equal(liveOf(tree.arrivals), 'polite', 'the arrivals region is not live');
  assert.ok(tree.rows.length > 0, 'no message row is an article in the log');
  for (const row of tree.rows) {
    const place = places.get(row.id);
    assert.ok(place, `row ${row.id} is not a message of the conversation`);
    assert.deepEqual({ pos: row.pos, size: row.size }, { pos: String(place), size: String(total) }, `the place of message ${place}`);
  }
  return tree;
}

test('the log announces only arrivals at its newest end, and each row tells its place in the whole history', async () => {
  await openChat(copyTitle);
  const history = log();
  assert.equal(await history.getAttribute('aria-live'), 'off', 'the log itself announces nothing');
  const arrivals = page.locator('[data-pane="conversation"] [data-arrivals]');
  assert.equal(await arrivals.getAttribute('aria-live'), 'polite');
  const places = () =>
    history.evaluate((list) =>
      [...list.querySelectorAll('article.row')].map((row) => ({
        text: row.querySelector('.text')?.textContent ?? '',
        pos: row.getAttribute('aria-posinset'),
        size: row.getAttribute('aria-setsize'),
      })),
    );
  // Far up, the oldest loaded: every mounted row knows its place among all 1,000.
  await toOldest(copyText(1));
  for (const row of await places()) {
    assert.equal(row.size, String(copySize));
    assert.equal(row.pos, String(Number(row.text.slice(5, 9))), `the place of "${row.text.slice(0, 9)}"`);
  }
  assert.equal((await checkAccessibility(copyIds, copySize)).rows[0].id, String(copyIds[0]), 'the oldest message is the first row');
  // All the way down, mounting and letting go of rows the whole way: nothing announced, places still known.
  for (let step = 0; ; step++) {
    const now = await probe();
    if (now.fromEnd <= 2 && now.text.includes(copyText(copySize))) break;
    assert.ok(step < 5000, 'the bottom never came');
    await history.evaluate((list) => list.scrollBy({ top: list.clientHeight }));
    await frames();
  }
  assert.equal((await arrivals.textContent()).trim(), '', 'rows mounted by scrolling were announced');
  const bottom = await places();
  assert.deepEqual(bottom.at(-1), { text: copyText(copySize), pos: String(copySize), size: String(copySize) });
  // The accessibility tree: articles in the log, each in its place, and still nothing live in it.
  assert.equal((await checkAccessibility(copyIds, copySize)).rows.at(-1).id, String(copyIds.at(-1)), 'the newest message is the last row');
  // A message that arrives at the newest end is announced, and counted in.
  await service.control('POST', '/messages', { chat_id: copyChat, sender_id: peer, content: 'an arrival to announce' });
  await arrivals.getByText('Long Peer: an arrival to announce').waitFor({ state: 'attached' });
  const arrived = history.locator('article.row', { hasText: 'an arrival to announce' });
  await arrived.waitFor();
  assert.equal(await arrived.getAttribute('aria-posinset'), String(copySize + 1));
  assert.equal(await arrived.getAttribute('aria-setsize'), String(copySize + 1));
  const newest = await arrived.getAttribute('data-message-id');
  assert.equal((await checkAccessibility([...copyIds, newest], copySize + 1)).rows.at(-1).id, newest);
});

/** The read marks the service got for the long history, as message ids. */
const readMarks = async () =>
  (await service.control('GET', '/requests?method=MessageService/MarkMessageAsRead'))
    .filter((r) => String(r.message?.chatId) === String(chatId))
    .map((r) => String(r.message?.messageId));

test('scrolled far back, a new message stays unread in the list and at the service until the newest page shows', async () => {
  await openChat(title);
  await toOldest(text(1).slice(0, 10));
  const { message_id: arrived } = await service.control('POST', '/messages', { chat_id: chatId, sender_id: peer, content: 'read me later' });
  const badge = page.getByRole('list', { name: 'Conversations' }).getByRole('button', { name: new RegExp(`^${title}`) }).first().locator('.badge');
  await badge.waitFor();
  assert.equal(await badge.textContent(), '1');
  // The page has had every chance to mark it read meanwhile.
  await page.bringToFront();
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await frames();
  await page.waitForTimeout(500);
  assert.equal(await badge.textContent(), '1', 'the list still counts it unread');
  assert.ok(!(await readMarks()).includes(String(arrived)), 'no read mark for it went to the service');
  await page.getByRole('button', { name: 'Jump to latest' }).click();
  await log().locator('article.row', { hasText: 'read me later' }).waitFor();
  // The glide down ends at the bottom.
  for (const until = Date.now() + patience; (await probe()).fromEnd > 2; ) {
    assert.ok(Date.now() < until, 'the log never reached its end');
    await frames();
  }
  await badge.waitFor({ state: 'detached' });
  const until = Date.now() + patience;
  while (!(await readMarks()).includes(String(arrived))) {
    assert.ok(Date.now() < until, 'the read mark never reached the service');
    await page.waitForTimeout(100);
  }
});

test('files sent while scrolled far back show at once, at the bottom', async () => {
  await openChat(title);
  await toOldest(text(1).slice(0, 10));
  assert.ok(!(await probe()).text.includes(text(size).slice(0, 10)), 'the newest messages are let go of far back');
  const pane = page.locator('[data-pane="conversation"]');
  await pane.getByRole('button', { name: 'Attach files' }).click();
  const chooser = page.waitForEvent('filechooser');
  await pane.getByRole('toolbar', { name: 'Attachment actions' }).getByRole('button', { name: 'Document' }).click();
  await (await chooser).setFiles({ name: 'far-back.txt', mimeType: 'text/plain', buffer: Buffer.from('sent from far back') });
  await pane.getByRole('button', { name: 'Send' }).click();
  await log().locator('article.row', { hasText: 'far-back.txt' }).waitFor({ timeout: patience });
  await frames();
  const state = await probe();
  assert.ok(state.fromEnd <= 2, `the log stands ${state.fromEnd} px from its end`);
  assert.ok(state.text.includes(text(size).slice(0, 10)), 'the newest messages are back');
});
