// The benchmarks: the program's test build in its real window against the
// local service, measured side by side with the baseline window in the same
// run, and printed as one table. Timings are read, never asserted.
//
// The whole measure (cold starts, then one long session) is repeated in
// rounds; each figure is the median of the rounds with its spread (smallest
// to largest), and each ratio is taken against the baseline of its own
// round, so that a change of a tenth shows above the noise.
//
// Runs under its own X server, session bus and unlocked keyring (run.sh
// starts it so). Options: --smoke (one round, small histories: keeps the
// benchmarks working in CI), --rounds N (default 3, or 1 with --only),
// --json FILE (the figures as JSON too),
// --only start (only the cold starts, step by step: a quick loop when working
// on the start), --only events (only event to screen, --samples N of
// them: a quick loop when working on live messages), --only history (only the memory of the 50-message conversation and of the
// long histories, with each process's share: a quick loop when working on the
// history's memory), --history N (one long history of that length instead of
// the 10,000 and 50,000 messages, or 500 and 1,500 in a smoke run), --before FILE
// (a script run in the page just before the long history opens, to try a
// change of the page without rebuilding it), --after FILE (a script run once
// the history is measured; its answer is printed), --stderr FILE (the last
// of the window's error output, to read engine logs switched on through the
// environment).
import { execFileSync } from 'node:child_process';
import { rmSync, statSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { gzipSync } from 'node:zlib';
import { join } from 'node:path';
import { appPath, profileDirs, signInJs, startService } from '../testing/e2e/harness.mjs';
import { firstPaintJs, fnv1a, mb, median, processTree, quantile, sleep, spread, startWindow, treeUss, ussByMapping } from './lib.mjs';

/**
 * Waits out the idle time, reading the tree's memory every 5 s on the way:
 * answers the last reading and the trace of the whole tree and of the web
 * process (its USS, and what the engine counts of it), so that the figure
 * shows whether the memory had settled when it was read.
 */
async function idleFor(pid, ms) {
  const trace = [];
  const started = Date.now();
  let last;
  for (;;) {
    const left = started + ms - Date.now();
    await sleep(Math.max(0, Math.min(5000, left)));
    last = treeUss(pid);
    trace.push({ at: Date.now() - started, total: last.total, web: last.parts.WebKitWebProces ?? 0, webCounted: last.counted.WebKitWebProces ?? 0 });
    if (left <= 5000) break;
  }
  return { ...last, trace };
}

const smoke = process.argv.includes('--smoke');
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : '');
const jsonOut = option('--json');
const only = option('--only');
if (only !== '' && only !== 'history' && only !== 'start' && only !== 'events') throw new Error(`--only: unknown part ${only}`);
const beforeHistory = option('--before') ? readFileSync(option('--before'), 'utf8') : '';
const afterHistory = option('--after') ? readFileSync(option('--after'), 'utf8') : '';
const build = process.env.CORVA_BUILD_DIR;
const baselinePath = join(build, 'bench', 'corva-bench-baseline');
const programPath = join(build, 'desktop-app', 'corvamesh');

const rounds = smoke ? 1 : Number(option('--rounds')) || (only ? 1 : 3);
// Cold starts in each round, alternating baseline and program.
const startsPerRound = smoke ? 1 : 3;
const historySizes = only === 'events' ? [] : Number(option('--history')) ? [Number(option('--history'))] : smoke ? [500, 1500] : [10_000, 50_000];
const eventSamples = Number(option('--samples')) || (smoke ? 5 : 40);
// The stream is offered at a fixed rate well above what a conversation
// ever sees, in batches, so that the figure is the page's and not the
// sender's.
const streamEvents = smoke ? 500 : 6000;
const streamRate = 3000;
const settle = smoke ? 1000 : 3000;
// Scrolling through a history mounts and drops thousands of rows; the web
// engine collects that garbage and returns its pages some seconds after the
// page goes idle. Memory is read once right after (as "early") and once
// after this much idle time, which is the figure compared.
const idle = smoke ? 3000 : 20_000;

const service = await startService(['--demo']);
const appEnv = { CORVAMESH_API_ADDRESS: service.grpc, SSL_CERT_FILE: service.ca, GRPC_VERBOSITY: 'NONE', ...profileDirs() };
const notes = [];

// ---- Fixtures in the local service --------------------------------------
const users = await service.control('GET', '/users');
const me = users.find((u) => u.email === service['demo-login'] || u.username === service['demo-login']);
const { user_id: peer } = await service.control('POST', '/users', {
  email: 'bench.peer@example.com', username: 'benchpeer', name: 'Bench Peer', password: 'bench-peer-password',
});

async function newChat(title) {
  const { chat_id: chatId } = await service.control('POST', '/chats', { title, type: 1, owner_id: peer, member_ids: [me.user_id] });
  return chatId;
}

/** Posts `count` messages as the peer, `parallel` at a time; `content(i)` gives each text. */
async function post(chatId, count, content, parallel = 16) {
  let next = 0;
  const worker = async () => {
    while (next < count) {
      const i = next++;
      await service.control('POST', '/messages', { chat_id: chatId, sender_id: peer, content: content(i) });
    }
  };
  await Promise.all(Array.from({ length: parallel }, worker));
}

const streamChat = await newChat('Bench stream');
const historyTitle = (size) => `Bench history ${size}`;
const historyChats = [];
for (const size of historySizes) {
  const chatId = await newChat(historyTitle(size));
  // In one call, in order, so the history's order is its numbering.
  const contents = Array.from({ length: size }, (_, i) => `history ${String(i + 1).padStart(5, '0')} ${'lorem ipsum dolor sit amet '.repeat(1 + (i % 4))}`);
  await service.control('POST', '/messages/bulk', { chat_id: chatId, sender_id: peer, contents });
  historyChats.push(chatId);
}
const smallChat = await newChat('Bench fifty');
await post(smallChat, 50, (i) => `fifty ${String(i + 1).padStart(2, '0')} the quick brown fox jumps over the lazy dog`, 1);
// Live messages go to a conversation of their own, so that the 50-message
// one stays the same size in every round.
const eventsChat = await newChat('Bench events');
await post(eventsChat, 20, (i) => `events ${String(i + 1).padStart(2, '0')} the quick brown fox jumps over the lazy dog`, 1);

/**
 * Offers `count` new messages to a conversation at `rate` a second, in
 * batches of one control call each; answers the rate achieved.
 */
async function offer(chatId, count, rate, batch = 50) {
  const started = Date.now();
  const pending = [];
  for (let sent = 0; sent < count; ) {
    const wait = started + (sent * 1000) / rate - Date.now();
    if (wait > 0) await sleep(wait);
    const from = sent;
    const n = Math.min(batch, count - sent);
    pending.push(service.control('POST', '/messages/bulk', { chat_id: chatId, sender_id: peer, contents: Array.from({ length: n }, (_, i) => `stream ${from + i}`) }));
    sent += n;
    if (pending.length > 8) await pending.shift();
  }
  await Promise.all(pending);
  return (count * 1000) / Math.max(1, Date.now() - started);
}

// ---- Page scripts ---------------------------------------------------------
const appPageJs = "return location.href === 'corva://app/' && document.readyState === 'complete';";
const rowsSelector = '[aria-label="Conversations"] .title';

/**
 * Installs a watcher that records the animation frame in which the
 * conversation list first has rows, as milliseconds since the epoch.
 */
const installListWatch = `
  if (!window.__benchList) {
    window.__benchList = { at: 0, late: !!document.querySelector('${rowsSelector}') };
    const frame = () => {
      if (document.querySelector('${rowsSelector}')) window.__benchList.at = performance.timeOrigin + performance.now();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }`;
const listWatchJs = `
  if (location.href !== 'corva://app/') return null;
  ${installListWatch}
  return window.__benchList.at ? window.__benchList : null;`;

/** The first frame, with the list watcher installed on the first look at the page. */
const startJs = `
  if (location.href !== 'corva://app/') return null;
  ${installListWatch}
  ${firstPaintJs}`;

const openChatJs = (title) => `
  const row = [...document.querySelectorAll('${rowsSelector}')].find((e) => e.textContent === ${JSON.stringify(title)});
  if (!row) return null;
  row.closest('button').click();
  return true;`;

/** The history of the open conversation: the pane's message log and its rows. */
const logSelector = '[data-pane="conversation"] [role="log"][aria-label="Messages"]';
const rowSelector = 'article.row[data-message-id]';
/** Whether a row of the open conversation's history shows a text. */
const rowShowsJs = (text) => `
  const log = document.querySelector('${logSelector}');
  return !!log && [...log.querySelectorAll('${rowSelector}')].some((row) => row.textContent.includes(${JSON.stringify(text)}));`;

/**
 * Arms a watcher for a text: resolves with the time the conversation pane
 * (or, without one, the conversation list) had it in its rows and with the
 * time of the first animation frame after that.
 */
const armJs = (token) => `
  window.__benchSeen ??= {};
  const token = ${JSON.stringify(token)};
  window.__benchSeen[token] = new Promise((resolve) => {
    const shows = () => {
      const log = document.querySelector('${logSelector}');
      if (log) return [...log.querySelectorAll('${rowSelector}')].some((row) => row.textContent.includes(token));
      return !!document.querySelector('[aria-label="Conversations"]')?.textContent.includes(token);
    };
    const check = () => {
      if (shows()) {
        observer.disconnect();
        const dom = performance.timeOrigin + performance.now();
        requestAnimationFrame(() => resolve({ dom, frame: performance.timeOrigin + performance.now() }));
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    check();
  });
  return true;`;
const seenJs = (token) => `return await window.__benchSeen[${JSON.stringify(token)}];`;

// ---- Cold start -----------------------------------------------------------
// The first start signs in through the page; the account is then saved in
// the keyring and every later start restores it.
{
  const w = await startWindow(appPath, appEnv);
  await w.until(appPageJs, 'the app page');
  await w.until("return !!document.querySelector('.auth form') || !!document.querySelector('" + rowsSelector + "');", 'the first screen');
  await w.evaluate(signInJs(service['demo-login'], service['demo-password']));
  await w.until(`return !!document.querySelector('${rowsSelector}');`, 'the conversation list after signing in');
  await w.quit();
}

/**
 * JavaScript: where the page's start went, as milliseconds since the epoch:
 * the navigation's start, the document's script having run, and the
 * start-up calls' marks (the first of each name).
 */
const startMarksJs = `
  const nav = performance.getEntriesByType('navigation')[0];
  const marks = {};
  for (const m of performance.getEntriesByType('mark')) if (!(m.name in marks)) marks[m.name] = performance.timeOrigin + m.startTime;
  return { origin: performance.timeOrigin, scripts: nav && nav.domContentLoadedEventEnd > 0 ? performance.timeOrigin + nav.domContentLoadedEventEnd : 0, marks };`;
/** The page's operation for a page of a conversation's history. */
const messagesOperation = fnv1a('chat.Client.Messages');
const callMark = (qualified, what) => `corva:call:${fnv1a(qualified)}:${what}`;
/** The steps to the painted list, in order: name and how to read it from a start. */
const startSteps = [
  ['window presented', (s) => s.shown],
  ['page load started', (s) => s.origin],
  ["page's script ran", (s) => s.scripts],
  ['first frame', (s) => s.first],
  ['saved session asked for', (s) => s.marks[callMark('chat.Client.Restore', 'sent')]],
  ['saved session restored', (s) => s.marks[callMark('chat.Client.Restore', 'answered')]],
  ['first list page asked for', (s) => s.marks[callMark('chat.Client.Chats', 'sent')]],
  ['first list page answered', (s) => s.marks[callMark('chat.Client.Chats', 'answered')]],
  // The application's own script loaded and ran (the page's entry asks for
  // the session and the list while it loads, so this may come after them).
  ['application started', (s) => s.marks['corva:app:started']],
  ['conversation list painted', (s) => s.list],
];

/** One round's cold starts: medians of its starts, and every start's steps. */
async function coldStarts() {
  const baseline = { first: [], shown: [], uss: [] };
  const program = { first: [], list: [], uss: [], late: 0, steps: [] };
  for (let run = 0; run < startsPerRound; ++run) {
    {
      const w = await startWindow(baselinePath);
      const paint = await w.until(firstPaintJs, 'the baseline page', 10);
      baseline.first.push(paint.at - w.started);
      baseline.shown.push(w.shown - w.started);
      await sleep(settle);
      baseline.uss.push(treeUss(w.pid).total);
      await w.quit();
    }
    {
      const w = await startWindow(appPath, appEnv);
      const paint = await w.until(startJs, 'the first frame', 10);
      program.first.push(paint.at - w.started);
      const list = await w.until(listWatchJs, 'the conversation list', 10);
      program.list.push(list.at - w.started);
      if (list.late) program.late++;
      const marks = await w.evaluate(startMarksJs);
      const at = { shown: w.shown, first: paint.at, list: list.at, ...marks };
      program.steps.push(startSteps.map(([, read]) => (read(at) ? read(at) - w.started : NaN)));
      await sleep(settle);
      program.uss.push(treeUss(w.pid).total);
      await w.quit();
    }
  }
  const first = median(program.first);
  const baselineFirst = median(baseline.first);
  const listMs = median(program.list);
  return {
    baselineFirstFrameMs: baselineFirst,
    baselineShownMs: median(baseline.shown),
    firstFrameMs: first,
    listMs,
    firstRatio: first / baselineFirst,
    listRatio: listMs / baselineFirst,
    baselineIdle: median(baseline.uss),
    idle: median(program.uss),
    idleRatio: median(program.uss) / median(baseline.uss),
    late: program.late,
    steps: program.steps,
  };
}

// ---- One long session: conversations, bridge, events, stream ---------------
const mountedJs = `document.querySelector('${logSelector}').querySelectorAll('${rowSelector}').length`;
// In slices of at most 20 s, so that no single evaluation outlasts the
// driver's patience; animation frames may stall under Xvfb, so each step
// waits for a frame or 100 ms, whichever comes first.
const stepJs = `const frame = () => new Promise((done) => { requestAnimationFrame(() => done()); setTimeout(done, 100); });`;
/**
 * The row at the top of the log's viewport and where its message ends (its
 * own name line may go when it joins the group of an older message that
 * arrives above it), and whether it is in the viewport at all: the first
 * mounted row lies below it when a spacer stands at the top.
 */
const topRowJs = `const topRow = (list) => {
  const view = list.getBoundingClientRect();
  for (const row of list.querySelectorAll('${rowSelector}')) {
    const rect = row.getBoundingClientRect();
    if (rect.bottom > view.top) return { id: row.dataset.messageId, top: rect.bottom - view.top, shown: rect.top < view.bottom };
  }
  return null;
};`;

/**
 * Bridge round trips from the page, through the web view's message
 * handler: a batch of calls one after the other, timed as a whole (the
 * page's clock is too coarse for one call), in microseconds a call.
 */
const bridgeJs = (qualified, args, count) => `
  const handler = window.webkit.messageHandlers.corva;
  let rows = -1;
  const started = performance.now();
  for (let i = 0; i < ${count}; ++i) {
    const answer = JSON.parse(await handler.postMessage(JSON.stringify({ c: 1e9 + i, id: ${fnv1a(qualified)}, args: ${JSON.stringify(args)} })));
    if (!answer.ok) return { error: answer.error };
    rows = Array.isArray(answer.result?.messages) ? answer.result.messages.length : rows;
  }
  return { us: ((performance.now() - started) * 1000) / ${count}, rows };`;

/** Opens a conversation by its title and waits for a text of its history. */
async function open(w, title, text) {
  await w.until(openChatJs(title), `the ${title} row`);
  await w.until(rowShowsJs(text), `the ${title} messages`);
}

/** One round's long session: memory of the 50-message case, bridge, events, stream, histories. */
async function longSession() {
  const out = { memory: {}, histories: [] };
  const w = await startWindow(appPath, appEnv);
  await w.until(`return !!document.querySelector('${rowsSelector}');`, 'the conversation list');
  await open(w, 'Bench fifty', 'fifty 50');
  if (only !== 'events') {
    await sleep(settle);
    out.memory.fiftyEarly = treeUss(w.pid).total;
    const fifty = await idleFor(w.pid, idle);
    out.memory.fifty = fifty.total;
    out.memory.fiftyDirty = fifty.dirty;
    out.memory.fiftyParts = fifty.parts;
    out.memory.fiftyCounted = fifty.counted;
    out.memory.fiftyTrace = fifty.trace;
  }

  if (only === 'events') await sleep(settle);
  if (only !== 'history') {
    const trivial = await w.evaluate(bridgeJs('main.Updates.Status', [], smoke ? 20 : 500));
    const messages = await w.evaluate(bridgeJs('chat.Client.Messages', [smallChat, 0], smoke ? 10 : 100));
    out.bridge = { trivialUs: trivial.us, messagesUs: messages.us, messagesRows: messages.rows, errors: [trivial.error, messages.error].filter(Boolean) };

    // Event to screen: the peer sends to the open conversation, read at its
    // bottom. Each sample is split where the page hears of the message: the
    // service and the program before, the page's own work after.
    // Any of its rows: the samples of earlier rounds come after its first twenty.
    await open(w, 'Bench events', 'event');
    await w.evaluate(`
      const list = document.querySelector('${logSelector}');
      if (list) {
        list.scrollTop = list.scrollHeight;
        list.dispatchEvent(new Event('scroll'));
      }
      const emit = window.__corva.emit;
      window.__benchHeard = new Map();
      window.__benchEmit = emit;
      window.__corva.emit = (name, payload) => {
        if (name === 'chat:message') {
          const token = /e2s-[0-9]+-[a-z0-9]+/.exec(JSON.stringify(payload))?.[0];
          if (token && !window.__benchHeard.has(token)) window.__benchHeard.set(token, performance.timeOrigin + performance.now());
        }
        return emit(name, payload);
      };
      // The page's calls while a sample runs: when each was sent and answered.
      const handler = window.webkit.messageHandlers.corva;
      const post = handler.postMessage.bind(handler);
      window.__benchCalls = [];
      window.__benchPost = post;
      handler.postMessage = (message) => {
        const call = { id: JSON.parse(message).id, sent: performance.timeOrigin + performance.now(), answered: 0 };
        window.__benchCalls.push(call);
        return post(message).finally(() => (call.answered = performance.timeOrigin + performance.now()));
      };
      return true;`);
    await sleep(500);
    const total = [];
    const steps = { toCall: [], call: [], toRows: [] };
    // Samples in which the page asked for the newest page of the conversation:
    // a message that comes with its record joins the history without it.
    let fetched = 0;
    let heardAll = 0;
    const program = [];
    const page = [];
    const frameWait = [];
    for (let i = 0; i < eventSamples; ++i) {
      const token = `e2s-${i}-${Math.random().toString(36).slice(2, 8)}`;
      await w.evaluate('window.__benchCalls = []; return true;');
      await w.evaluate(armJs(token));
      const sent = Date.now();
      await service.control('POST', '/messages', { chat_id: eventsChat, sender_id: peer, content: `event ${token}` });
      const seen = await w.evaluate(seenJs(token));
      const heard = await w.evaluate(`return window.__benchHeard.get(${JSON.stringify(token)}) ?? 0;`);
      total.push(seen.frame - sent);
      frameWait.push(seen.frame - seen.dom);
      if (heard) {
        program.push(heard - sent);
        page.push(seen.dom - heard);
        ++heardAll;
        // The page's call for the newest page of the conversation, picked by
        // its operation (not merely the first call: the read mark may come
        // first), and what came after its answer. Only a fetch answered
        // before the rows showed the message splits the page's part.
        const calls = await w.evaluate('return window.__benchCalls;');
        const newest = calls.find((c) => c.id === messagesOperation && c.sent >= heard && c.answered > 0 && c.answered <= seen.dom);
        if (newest) {
          ++fetched;
          steps.toCall.push(newest.sent - heard);
          steps.call.push(newest.answered - newest.sent);
          steps.toRows.push(seen.dom - newest.answered);
        }
      }
      await sleep(100);
    }
    await w.evaluate('window.__corva.emit = window.__benchEmit; window.webkit.messageHandlers.corva.postMessage = window.__benchPost; return true;');
    out.event = {
      steps: Object.fromEntries(Object.entries(steps).map(([k, v]) => [k, { median: median(v), p95: quantile(v, 0.95) }])),
      fetched,
      heard: heardAll,
      medianMs: median(total),
      p95Ms: quantile(total, 0.95),
      programMedianMs: median(program),
      programP95Ms: quantile(program, 0.95),
      pageMedianMs: median(page),
      pageP95Ms: quantile(page, 0.95),
      frameMedianMs: median(frameWait),
      frameP95Ms: quantile(frameWait, 0.95),
      samples: total.length,
    };

    if (only === 'events') {
      await w.quit();
      return out;
    }
    // Stream: messages offered at a fixed rate to a conversation that is
    // not open; the page counts what its event channel delivers.
    await w.evaluate(`
      const chatId = ${JSON.stringify(streamChat)};
      const emit = window.__corva.emit;
      window.__benchStream = { ids: new Set(), first: 0, last: 0 };
      window.__corva.emit = (name, payload) => {
        if (name === 'chat:message' && payload?.chatId === chatId) {
          const s = window.__benchStream;
          s.ids.add(payload.messageId);
          s.last = performance.timeOrigin + performance.now();
          s.first ||= s.last;
        }
        return emit(name, payload);
      };
      window.__benchEmit = emit;
      return true;`);
    const streamStart = Date.now();
    const offered = await offer(streamChat, streamEvents, streamRate);
    const stream = await w.until(`const s = window.__benchStream; return s.ids.size >= ${streamEvents} ? { got: s.ids.size, first: s.first, last: s.last } : null;`, 'every stream event', 100).catch(async () => {
      await sleep(5000);
      return w.evaluate('const s = window.__benchStream; return { got: s.ids.size, first: s.first, last: s.last };');
    });
    await w.evaluate('window.__corva.emit = window.__benchEmit; return true;');
    out.stream = {
      sent: streamEvents,
      received: stream.got,
      lost: streamEvents - stream.got,
      perSecond: (stream.got * 1000) / Math.max(1, stream.last - streamStart),
      offered,
      lagMs: stream.last - streamStart - (streamEvents * 1000) / offered,
    };
  }

  // The long histories, each loaded and scrolled through to its oldest
  // message and back: the most rows mounted at once on the way, the farthest
  // the row at the top of the viewport moved when older rows arrived above
  // it, and the memory once done.
  if (beforeHistory) await w.evaluate(beforeHistory);
  for (const [n, size] of historySizes.entries()) {
    await w.until(openChatJs(historyTitle(size)), `the ${historyTitle(size)} row`);
    await w.until(rowShowsJs('history'), 'the history');
    const oldest = `history ${'1'.padStart(5, '0')}`;
    const loadStarted = Date.now();
    const historyDeadline = loadStarted + (smoke ? 120_000 : 1_800_000);
    let up = { top: false, mounted: 0, shift: 0, arrivals: 0, inView: 0 };
    while (!up.top && Date.now() < historyDeadline) {
      const slice = await w.evaluate(`
        const list = document.querySelector('${logSelector}');
        ${stepJs}
        ${topRowJs}
        const until = performance.now() + 20000;
        let mounted = 0;
        let shift = 0;
        let arrivals = 0;
        let inView = 0;
        while (!list.textContent.includes(${JSON.stringify(oldest)}) && performance.now() < until) {
          list.scrollTop = 0;
          const before = topRow(list);
          const first = list.querySelector('article.row')?.dataset.messageId;
          list.dispatchEvent(new Event('scroll'));
          await frame();
          await new Promise((done) => setTimeout(done, 30));
          await frame();
          mounted = Math.max(mounted, ${mountedJs});
          const after = before && [...list.querySelectorAll('${rowSelector}')].find((row) => row.dataset.messageId === before.id);
          if (before && after && list.querySelector('article.row')?.dataset.messageId !== first) {
            arrivals++;
            if (before.shown) inView++;
            shift = Math.max(shift, Math.abs(after.getBoundingClientRect().bottom - list.getBoundingClientRect().top - before.top));
          }
        }
        return { top: list.textContent.includes(${JSON.stringify(oldest)}), mounted, shift, arrivals, inView };`);
      up = { top: slice.top, mounted: Math.max(up.mounted, slice.mounted), shift: Math.max(up.shift, slice.shift), arrivals: up.arrivals + slice.arrivals, inView: up.inView + slice.inView };
    }
    const loadMs = Date.now() - loadStarted;
    // Back down until the newest message shows at the very end (pages let
    // go of on the way up come again on the way down).
    const newest = `history ${String(size).padStart(5, '0')}`;
    let down = { bottom: false, mounted: 0 };
    while (up.top && !down.bottom && Date.now() < historyDeadline) {
      const slice = await w.evaluate(`
        const list = document.querySelector('${logSelector}');
        ${stepJs}
        const until = performance.now() + 20000;
        let mounted = 0;
        const end = () => list.scrollHeight - list.scrollTop - list.clientHeight <= 2 && list.textContent.includes(${JSON.stringify(newest)});
        while (!end() && performance.now() < until) {
          list.scrollTop += list.clientHeight;
          list.dispatchEvent(new Event('scroll'));
          await frame();
          mounted = Math.max(mounted, ${mountedJs});
        }
        return { bottom: end(), mounted };`);
      down = { bottom: slice.bottom, mounted: Math.max(down.mounted, slice.mounted) };
    }
    if (!up.top) notes.push(`${size}-message history: the oldest message never came into view within the time allowed`);
    await sleep(settle);
    const early = treeUss(w.pid).total;
    const memory = await idleFor(w.pid, idle);
    out.histories.push({
      size,
      top: up.top,
      loadMs,
      mountedUp: up.mounted,
      mountedDown: down.mounted,
      mountedEnd: await w.evaluate(`return ${mountedJs};`),
      shift: up.shift,
      arrivals: up.arrivals,
      arrivalsInView: up.inView,
      memory: memory.total,
      ofFifty: memory.total / out.memory.fifty,
      dirty: memory.dirty,
      dirtyOfFifty: memory.dirty / out.memory.fiftyDirty,
      early,
      parts: memory.parts,
      counted: memory.counted,
      trace: memory.trace,
    });
    if (n === historySizes.length - 1 && only === 'history') {
      // What the largest process holds, by mapping.
      const largest = processTree(w.pid).map((pid) => [pid, ussByMapping(pid).reduce((sum, [, bytes]) => sum + bytes, 0)]).sort((x, y) => y[1] - x[1])[0][0];
      out.memory.largest = ussByMapping(largest).slice(0, 8);
    }
  }
  if (afterHistory) out.after = await w.evaluate(afterHistory);
  if (option('--stderr')) writeFileSync(option('--stderr'), w.errors.join(''));
  await w.quit();
  return out;
}

// ---- The rounds -------------------------------------------------------------
const perRound = [];
for (let round = 0; round < rounds; ++round) {
  const start = only === 'history' || only === 'events' ? null : await coldStarts();
  const session = only === 'start' ? { memory: {}, histories: [] } : await longSession();
  perRound.push({ start, ...session });
  // Kept as they come, so that a run cut short still leaves its rounds.
  if (jsonOut) writeFileSync(jsonOut, JSON.stringify({ rounds, perRound }, null, 2));
  if (start?.late) notes.push(`round ${round + 1}: in ${start.late} start(s) the list's rows were there before the watcher; those figures are upper bounds of the watcher's start`);
  if (!smoke) console.error(`round ${round + 1} of ${rounds} done`);
}
await service.stop();

/** The median and spread over the rounds of one figure. */
const over = (read) => spread(perRound.map(read));
const figures = { rounds, perRound };
const byProcess = (parts) => Object.entries(parts).map(([k, v]) => `${k} ${mb(v)} MB`).join(', ');
/** The web process while idle: its USS and, in brackets, what the engine counts of it. */
const idleTrace = (trace) => (trace ?? []).map((t) => `${Math.round(t.at / 1000)} s ${mb(t.web)} (${mb(t.webCounted)})`).join(', ');
const historyLines = (r) =>
  r.histories.map((h) => {
    const how = h.top ? `to the oldest message in ${(h.loadMs / 1000).toFixed(1)} s and back` : `toward the oldest message for ${(h.loadMs / 1000).toFixed(1)} s without reaching it`;
    return `history of ${h.size.toLocaleString('en')}: scrolled ${how}; at most ${Math.max(h.mountedUp, h.mountedDown)} rows mounted (${h.mountedUp} up, ${h.mountedDown} down, ${h.mountedEnd} at the end); the top row moved at most ${h.shift.toFixed(1)} px in ${h.arrivals} arrivals of older rows (${h.arrivalsInView} with that row in view); ${mb(h.early)} MB at once, ${mb(h.memory)} MB after ${idle / 1000} s idle (${byProcess(h.parts)}; private dirty ${mb(h.dirty)} MB, ${h.dirtyOfFifty.toFixed(2)}× of 50's ${mb(r.memory.fiftyDirty)} MB); the web process while idle, MB (the engine's count): ${idleTrace(h.trace)}`;
  });
/** Where the time to the painted list goes: each step's median over every cold start. */
function printSteps() {
  const allSteps = perRound.flatMap((r) => r.start.steps);
  console.log(`\ncold start, step by step (median of ${allSteps.length} starts; ms since the process was started, and since the step before)`);
  let previous = 0;
  for (const [i, [name]] of startSteps.entries()) {
    const s = spread(allSteps.map((steps) => steps[i]));
    const own = Number.isFinite(s.median) ? s.median - previous : NaN;
    const sign = own < 0 ? '−' : '+';
    console.log(`  ${name.padEnd(28)} ${num(s.median, 0).padStart(6)} ms  (${sign}${num(Math.abs(own), 0)} ms; ${num(s.min, 0)}–${num(s.max, 0)})`);
    if (Number.isFinite(s.median)) previous = s.median;
  }
  const shown = over((r) => r.start.baselineShownMs);
  console.log(`  the baseline: window presented ${num(shown.median, 0)} ms, first frame ${num(over((r) => r.start.baselineFirstFrameMs).median, 0)} ms`);
}
/** Where the page's part of event to screen went, when the page fetched the newest page. */
function printEventSplit(i, e) {
  const two = (x) => `${num(x.median, 1)} ms (95th ${num(x.p95, 1)})`;
  const st = e.steps;
  if (e.fetched > 0)
    console.log(`round ${i + 1}: in the page, the ${e.fetched} of ${e.heard} samples that fetched the newest page: to that call ${two(st.toCall)}, the call ${two(st.call)}, from its answer to the rows ${two(st.toRows)}`);
  else console.log(`round ${i + 1}: in the page: none of the ${e.heard} samples fetched the newest page (each came with its record), so its part has no fetch to split`);
}
const num = (v, digits) => (Number.isFinite(v) ? v.toLocaleString('en', { minimumFractionDigits: digits, maximumFractionDigits: digits }) : 'n/a');
if (only === 'start') {
  const first = over((r) => r.start.firstRatio);
  const list = over((r) => r.start.listRatio);
  console.log(`\nfirst frame ${num(over((r) => r.start.firstFrameMs).median, 0)} ms, ${num(first.median, 2)}× of the baseline's ${num(over((r) => r.start.baselineFirstFrameMs).median, 0)} ms; list painted ${num(over((r) => r.start.listMs).median, 0)} ms, ${num(list.median, 2)}×`);
  printSteps();
for (const [i, r] of perRound.entries()) if (r.event) printEventSplit(i, r.event);
  for (const n of notes) console.log(`note: ${n}`);
  if (jsonOut) writeFileSync(jsonOut, JSON.stringify(figures, null, 2));
  process.exit(0);
}
if (only === 'events') {
  for (const [i, r] of perRound.entries()) {
    const e = r.event;
    console.log(`round ${i + 1}: event to screen ${num(e.medianMs, 1)} ms median, ${num(e.p95Ms, 1)} ms 95th (${e.samples} samples); program ${num(e.programMedianMs, 1)} / ${num(e.programP95Ms, 1)}, page to its rows ${num(e.pageMedianMs, 1)} / ${num(e.pageP95Ms, 1)}, frame ${num(e.frameMedianMs, 1)} / ${num(e.frameP95Ms, 1)}`);
    printEventSplit(i, e);
  }
  const m = over((r) => r.event.medianMs);
  const p = over((r) => r.event.p95Ms);
  console.log(`event to screen over ${rounds} round(s): median ${num(m.median, 1)} ms (${num(m.min, 1)}–${num(m.max, 1)}), 95th ${num(p.median, 1)} ms (${num(p.min, 1)}–${num(p.max, 1)})`);
  for (const n of notes) console.log(`note: ${n}`);
  if (jsonOut) writeFileSync(jsonOut, JSON.stringify(figures, null, 2));
  process.exit(0);
}
if (only) {
  for (const [i, r] of perRound.entries()) {
    const m = r.memory;
    console.log(`\nround ${i + 1}: memory: 50-message conversation open ${mb(m.fifty)} MB after ${idle / 1000} s idle, ${mb(m.fiftyEarly)} MB before (${byProcess(m.fiftyParts)}); the web process while idle, MB (the engine's count): ${idleTrace(m.fiftyTrace)}`);
    for (const h of r.histories) console.log(`memory: ${h.size}-message history, scrolled ${mb(h.memory)} MB after ${idle / 1000} s idle, ${h.ofFifty.toFixed(2)}× of 50 (${mb(h.early)} MB at once); private dirty ${h.dirtyOfFifty.toFixed(2)}× of 50`);
    console.log(`largest process by mapping: ${m.largest.map(([k, v]) => `${k} ${mb(v)} MB`).join(', ')}`);
    for (const l of historyLines(r)) console.log(l);
    if (afterHistory) console.log(`after: ${JSON.stringify(r.after)}`);
  }
  for (const n of notes) console.log(`note: ${n}`);
  if (jsonOut) writeFileSync(jsonOut, JSON.stringify(figures, null, 2));
  process.exit(0);
}

// ---- Size -------------------------------------------------------------------
const dist = join(build, 'desktop-app', 'frontend-dist');
let js = 0;
let jsRaw = 0;
const walk = (dir) => {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) walk(path);
    else if (/\.m?js$/.test(entry.name)) {
      const bytes = readFileSync(path);
      jsRaw += bytes.length;
      js += gzipSync(bytes, { level: 9 }).length;
    }
  }
};
walk(dist);
// The build keeps debug information; what ships is the stripped program.
const stripped = join(tmpdir(), `corvamesh-stripped-${process.pid}`);
let strippedSize = 0;
try {
  execFileSync('objcopy', ['--strip-all', programPath, stripped]);
  strippedSize = statSync(stripped).size;
  rmSync(stripped, { force: true });
} catch {
  // objcopy missing: the row shows the unstripped size only
}
figures.size = { binary: statSync(programPath).size, stripped: strippedSize, pageJsGzip: js, pageJs: jsRaw };

// ---- Table ------------------------------------------------------------------
/** A figure's median with its spread over the rounds, when there is more than one. */
const show = (s, unit, digits = 0) =>
  `${num(s.median, digits)}${unit}` + (s.n > 1 ? ` (${num(s.min, digits)}–${num(s.max, digits)})` : '');
const ms = (s) => show(s, ' ms');
const mbs = (s) => show({ ...s, median: s.median / 2 ** 20, min: s.min / 2 ** 20, max: s.max / 2 ** 20 }, ' MB', 1);
const times = (s) => show(s, '×', 2);
const rows = [
  ['cold start: first frame', ms(over((r) => r.start.firstFrameMs)), ms(over((r) => r.start.baselineFirstFrameMs)), times(over((r) => r.start.firstRatio)), '≤ 1.10×'],
  ['cold start: conversation list painted', ms(over((r) => r.start.listMs)), ms(over((r) => r.start.baselineFirstFrameMs)), times(over((r) => r.start.listRatio)) + ' of the first frame', '≤ 1.30×'],
  ['memory: idle, signed in (USS)', mbs(over((r) => r.start.idle)), mbs(over((r) => r.start.baselineIdle)), times(over((r) => r.start.idleRatio)), '≤ 1.25×, < 300 MB'],
  [`memory: 50-message conversation open, ${idle / 1000} s idle`, mbs(over((r) => r.memory.fifty)), '', '', ''],
  ...historySizes.flatMap((size, i) => {
    const h = (read) => over((r) => read(r.histories[i]));
    const name = size.toLocaleString('en');
    return [
      [`memory: ${name}-message history, scrolled, ${idle / 1000} s idle`, mbs(h((x) => x.memory)), '', times(h((x) => x.ofFifty)) + ' of 50' + `; private dirty ${times(h((x) => x.dirtyOfFifty))}`, size >= 50_000 ? '≤ 1.40× of 50' : size >= 10_000 ? '≤ 1.30× of 50' : ''],
      [`history of ${name}: newest to oldest`, show(h((x) => (x.top ? x.loadMs / 1000 : NaN)), ' s', 1), '', '', size === 10_000 ? '≤ 30 s' : ''],
      [`history of ${name}: top row moved as older rows arrived`, show(h((x) => x.shift), ' px', 1), '', `${num(h((x) => x.arrivals).median, 0)} arrivals, ${num(h((x) => x.arrivalsInView).median, 0)} in view`, '≤ 2 px'],
      [`history of ${name}: most rows mounted while scrolled`, show(h((x) => Math.max(x.mountedUp, x.mountedDown)), ''), '', '', 'a few hundred'],
    ];
  }),
  ['event to screen (message row), median', ms(over((r) => r.event.medianMs)), '', `program ${ms(over((r) => r.event.programMedianMs))}, page to its rows ${ms(over((r) => r.event.pageMedianMs))}, then the frame ${ms(over((r) => r.event.frameMedianMs))}`, '< 20 ms'],
  ['event to screen, 95th percentile', ms(over((r) => r.event.p95Ms)), '', `program ${ms(over((r) => r.event.programP95Ms))}, page to its rows ${ms(over((r) => r.event.pageP95Ms))}, then the frame ${ms(over((r) => r.event.frameP95Ms))}`, '≤ 30 ms'],
  ['bridge: trivial call round trip', show(over((r) => r.bridge.trivialUs), ' µs'), '', 'a batch of calls in a row, per call', ''],
  [`bridge: Messages (${perRound[0].bridge.messagesRows} rows) round trip`, show(over((r) => r.bridge.messagesUs), ' µs'), '', '', ''],
  ['stream: events per second the page took', show(over((r) => r.stream.perSecond), '/s'), '', `offered ${show(over((r) => r.stream.offered), '/s')}, ${streamEvents.toLocaleString('en')} events; lost ${show(over((r) => r.stream.lost), '')}; last one ${ms(over((r) => r.stream.lagMs))} after the offer ended`, 'keeps up, no loss'],
  ['size: program binary, stripped', figures.size.stripped ? mb(figures.size.stripped) + ' MB' : 'n/a', '', `${mb(figures.size.binary)} MB with debug information`, ''],
  ['size: page JavaScript, gzip', (figures.size.pageJsGzip / 1024).toFixed(1) + ' KB', '', `${(figures.size.pageJs / 1024).toFixed(1)} KB raw`, ''],
];
const head = ['figure', 'program', 'baseline', 'ratio / note', 'target'];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => '| ' + cells.map((c, i) => c.padEnd(widths[i])).join(' | ') + ' |';
console.log(
  `\nBenchmarks${smoke ? ' (smoke: one round, small histories)' : ''}: median of ${rounds} round(s)` +
    (rounds > 1 ? ' (smallest–largest in brackets)' : '') +
    `; each round ${startsPerRound} cold start(s) alternating program and baseline, then one long session`,
);
console.log(line(head));
console.log('|' + widths.map((n) => '-'.repeat(n + 2)).join('|') + '|');
for (const r of rows) console.log(line(r));

printSteps();
for (const [i, r] of perRound.entries()) {
  console.log(`round ${i + 1}: memory of the 50-message conversation by process: ${byProcess(r.memory.fiftyParts)}; the web process while idle, MB (the engine's count): ${idleTrace(r.memory.fiftyTrace)}`);
  for (const l of historyLines(r)) console.log(`round ${i + 1}: ${l}`);
  if (r.bridge.errors.length) console.log(`round ${i + 1}: bridge errors: ${r.bridge.errors.join('; ')}`);
}
for (const n of notes) console.log(`note: ${n}`);
if (jsonOut) writeFileSync(jsonOut, JSON.stringify(figures, null, 2));
