// The benchmarks: the program's test build in its real window against the
// local service, measured side by side with the baseline window in the same
// run, and printed as one table. Timings are read, never asserted.
//
// Runs under its own X server, session bus and unlocked keyring (run.sh
// starts it so). Options: --smoke (one run of each, small histories: keeps
// the benchmarks working in CI), --json FILE (the figures as JSON too),
// --only history (only the memory of the 50-message conversation and of the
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
import { firstPaintJs, fnv1a, mb, median, processTree, quantile, sleep, startWindow, treeUss, ussByMapping } from './lib.mjs';

const smoke = process.argv.includes('--smoke');
const option = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : '');
const jsonOut = option('--json');
const only = option('--only');
if (only !== '' && only !== 'history') throw new Error(`--only: unknown part ${only}`);
const beforeHistory = option('--before') ? readFileSync(option('--before'), 'utf8') : '';
const afterHistory = option('--after') ? readFileSync(option('--after'), 'utf8') : '';
const build = process.env.CORVA_BUILD_DIR;
const baselinePath = join(build, 'bench', 'corva-bench-baseline');
const programPath = join(build, 'desktop-app', 'corvamesh');

const runs = smoke ? 1 : 5;
const historySizes = Number(option('--history')) ? [Number(option('--history'))] : smoke ? [500, 1500] : [10_000, 50_000];
const eventSamples = smoke ? 5 : 40;
const streamEvents = smoke ? 200 : 3000;
const settle = smoke ? 1000 : 3000;
// Scrolling through a history mounts and drops thousands of rows; the web
// engine collects that garbage and returns its pages some seconds after the
// page goes idle. Memory is read once right after (as "early") and once
// after this much idle time, which is the figure compared.
const idle = smoke ? 3000 : 20_000;

const service = await startService(['--demo']);
const appEnv = { CORVAMESH_API_ADDRESS: service.grpc, SSL_CERT_FILE: service.ca, GRPC_VERBOSITY: 'NONE', ...profileDirs() };
const figures = {};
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
const paneJs = `return !!document.querySelector('${logSelector}');`;
/** Whether a row of the open conversation's history shows a text. */
const rowShowsJs = (text) => `
  const log = document.querySelector('${logSelector}');
  return !!log && [...log.querySelectorAll('${rowSelector}')].some((row) => row.textContent.includes(${JSON.stringify(text)}));`;

/**
 * Arms a watcher for a text: resolves with the time of the first animation
 * frame in which the conversation pane (or, without one, the conversation
 * list) shows it.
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
        requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    check();
  });
  return true;`;
const seenJs = (token) => `return await window.__benchSeen[${JSON.stringify(token)}];`;

// ---- Cold start -----------------------------------------------------------
const baseline = { first: [], uss: [] };
const program = { first: [], list: [], uss: [], late: 0 };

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

for (let run = 0; run < (only ? 0 : runs); ++run) {
  {
    const w = await startWindow(baselinePath);
    const paint = await w.until(firstPaintJs, 'the baseline page', 10);
    baseline.first.push(paint.at - w.started);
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
    await sleep(settle);
    program.uss.push(treeUss(w.pid).total);
    await w.quit();
  }
}
figures.start = {
  baselineFirstFrameMs: median(baseline.first),
  firstFrameMs: median(program.first),
  listMs: median(program.list),
  runs,
};
figures.memory = { baselineIdle: median(baseline.uss), idle: median(program.uss) };
if (program.late) notes.push(`conversation list: in ${program.late} start(s) the rows were there before the watcher; those figures are upper bounds of the watcher's start`);

// ---- One long session: conversations, bridge, events, stream ---------------
const w = await startWindow(appPath, appEnv);
await w.until(`return !!document.querySelector('${rowsSelector}');`, 'the conversation list');
// 50-message conversation open; the pane (when the page has one) shows
// only once a conversation is open.
await w.until(openChatJs('Bench fifty'), 'the Bench fifty row');
await sleep(settle);
const pane = await w.evaluate(paneJs);
if (pane) await w.until(rowShowsJs('fifty 50'), 'the fifty messages');
await sleep(settle);
figures.memory.fiftyEarly = treeUss(w.pid).total;
await sleep(idle);
figures.memory.fifty = treeUss(w.pid).total;
figures.memory.fiftyParts = treeUss(w.pid).parts;

if (!only) {
  // Bridge round trips from the page, through the web view's message handler.
  const bridgeJs = (qualified, args, count) => `
    const handler = window.webkit.messageHandlers.corva;
    const times = [];
    let rows = -1;
    for (let i = 0; i < ${count}; ++i) {
      const started = performance.now();
      const answer = JSON.parse(await handler.postMessage(JSON.stringify({ c: 1e9 + i, id: ${fnv1a(qualified)}, args: ${JSON.stringify(args)} })));
      times.push(performance.now() - started);
      if (!answer.ok) return { error: answer.error };
      rows = Array.isArray(answer.result?.messages) ? answer.result.messages.length : rows;
    }
    times.sort((a, b) => a - b);
    return { median: times[times.length >> 1], rows };`;
  const trivial = await w.evaluate(bridgeJs('main.Updates.Status', [], smoke ? 20 : 300));
  const messages = await w.evaluate(bridgeJs('chat.Client.Messages', [smallChat, 0], smoke ? 10 : 100));
  figures.bridge = { trivialMs: trivial.median, messagesMs: messages.median, messagesRows: messages.rows, errors: [trivial.error, messages.error].filter(Boolean) };

  // Event to screen: the peer sends to the open conversation, read at its
  // bottom (it opened at its "New" divider; rows far below the viewport are
  // not mounted, so a message arriving there shows only once scrolled to).
  await w.evaluate(`
    const list = document.querySelector('${logSelector}');
    if (list) {
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event('scroll'));
    }
    return true;`);
  await sleep(500);
  const latencies = [];
  for (let i = 0; i < eventSamples; ++i) {
    const token = `e2s-${i}-${Math.random().toString(36).slice(2, 8)}`;
    await w.evaluate(armJs(token));
    const sent = Date.now();
    await service.control('POST', '/messages', { chat_id: smallChat, sender_id: peer, content: `event ${token}` });
    const painted = await w.evaluate(seenJs(token));
    latencies.push(painted - sent);
    await sleep(100);
  }
  figures.event = { medianMs: median(latencies), p95Ms: quantile(latencies, 0.95), samples: latencies.length, target: pane ? 'message row' : 'conversation list row' };

  // Stream: the peer sends as fast as the service takes it to a conversation
  // that is not open; the page counts what its event channel delivers.
  await w.evaluate(`
    const chatId = ${JSON.stringify(streamChat)};
    const emit = window.__corva.emit;
    window.__benchStream = { ids: new Set(), first: 0, last: 0 };
    window.__corva.emit = (name, payload) => {
      if (name === 'chat:message' && payload?.chatId === chatId) {
        const s = window.__benchStream;
        s.ids.add(payload.messageId);
        s.last = performance.timeOrigin + performance.now();
      }
      return emit(name, payload);
    };
    return true;`);
  const streamStart = Date.now();
  await post(streamChat, streamEvents, (i) => `stream ${i}`, 16);
  const streamSent = Date.now();
  const stream = await w.until(`const s = window.__benchStream; return s.ids.size >= ${streamEvents} ? { got: s.ids.size, last: s.last } : null;`, 'every stream event', 100).catch(async () => {
    await sleep(5000);
    return w.evaluate('const s = window.__benchStream; return { got: s.ids.size, last: s.last };');
  });
  figures.stream = {
    sent: streamEvents,
    received: stream.got,
    lost: streamEvents - stream.got,
    perSecond: (stream.got * 1000) / Math.max(1, stream.last - streamStart),
    serviceRate: (streamEvents * 1000) / Math.max(1, streamSent - streamStart),
  };
}

// The long histories, each loaded and scrolled through to its oldest message
// and back: the most rows mounted at once on the way, the farthest the row
// at the top of the viewport moved when older rows arrived above it, and the
// memory once done.
if (beforeHistory) await w.evaluate(beforeHistory);
const mountedJs = `document.querySelector('${logSelector}').querySelectorAll('${rowSelector}').length`;
// In slices of at most 20 s, so that no single evaluation outlasts the
// driver's patience; animation frames may stall under Xvfb, so each step
// waits for a frame or 100 ms, whichever comes first.
const stepJs = `const frame = () => new Promise((done) => { requestAnimationFrame(() => done()); setTimeout(done, 100); });`;
/**
 * The row at the top of the log's viewport and where its message ends (its
 * own name line may go when it joins the group of an older message that
 * arrives above it).
 */
const topRowJs = `const topRow = (list) => {
  const view = list.getBoundingClientRect();
  for (const row of list.querySelectorAll('${rowSelector}')) {
    const rect = row.getBoundingClientRect();
    if (rect.bottom > view.top) return { id: row.dataset.messageId, top: rect.bottom - view.top };
  }
  return null;
};`;
figures.histories = [];
for (const [n, size] of historySizes.entries()) {
  await w.until(openChatJs(historyTitle(size)), `the ${historyTitle(size)} row`);
  await w.until(rowShowsJs('history'), 'the history');
  const oldest = `history ${'1'.padStart(5, '0')}`;
  const loadStarted = Date.now();
  const historyDeadline = loadStarted + (smoke ? 120_000 : 1_800_000);
  let up = { top: false, mounted: 0, shift: 0, arrivals: 0 };
  while (!up.top && Date.now() < historyDeadline) {
    const slice = await w.evaluate(`
      const list = document.querySelector('${logSelector}');
      ${stepJs}
      ${topRowJs}
      const until = performance.now() + 20000;
      let mounted = 0;
      let shift = 0;
      let arrivals = 0;
      while (!list.textContent.includes(${JSON.stringify(oldest)}) && performance.now() < until) {
        list.scrollTop = 0;
        const before = topRow(list);
        const count = list.querySelectorAll('article.row').length;
        const first = list.querySelector('article.row')?.dataset.messageId;
        list.dispatchEvent(new Event('scroll'));
        await frame();
        await new Promise((done) => setTimeout(done, 30));
        await frame();
        mounted = Math.max(mounted, ${mountedJs});
        const after = before && [...list.querySelectorAll('${rowSelector}')].find((row) => row.dataset.messageId === before.id);
        if (before && after && list.querySelector('article.row')?.dataset.messageId !== first) {
          arrivals++;
          shift = Math.max(shift, Math.abs(after.getBoundingClientRect().bottom - list.getBoundingClientRect().top - before.top));
        }
      }
      return { top: list.textContent.includes(${JSON.stringify(oldest)}), mounted, shift, arrivals };`);
    up = { top: slice.top, mounted: Math.max(up.mounted, slice.mounted), shift: Math.max(up.shift, slice.shift), arrivals: up.arrivals + slice.arrivals };
  }
  const loadMs = Date.now() - loadStarted;
  // Back down until the newest message shows at the very end (pages let go
  // of on the way up come again on the way down).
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
  await sleep(idle);
  const memory = treeUss(w.pid);
  figures.histories.push({
    size,
    top: up.top,
    loadMs,
    mountedUp: up.mounted,
    mountedDown: down.mounted,
    mountedEnd: await w.evaluate(`return ${mountedJs};`),
    shift: up.shift,
    arrivals: up.arrivals,
    memory: memory.total,
    early,
    parts: memory.parts,
  });
  if (n === historySizes.length - 1 && only) {
    // What the largest process holds, by mapping.
    const largest = processTree(w.pid).map((pid) => [pid, ussByMapping(pid).reduce((sum, [, bytes]) => sum + bytes, 0)]).sort((x, y) => y[1] - x[1])[0][0];
    figures.memory.largest = ussByMapping(largest).slice(0, 8);
  }
}
if (afterHistory) figures.after = await w.evaluate(afterHistory);
if (option('--stderr')) writeFileSync(option('--stderr'), w.errors.join(''));
await w.quit();
await service.stop();

const byProcess = (parts) => Object.entries(parts).map(([k, v]) => `${k} ${mb(v)} MB`).join(', ');
const historyLines = (f) =>
  f.histories.map((h) => {
    const how = h.top ? `to the oldest message in ${(h.loadMs / 1000).toFixed(1)} s and back` : `toward the oldest message for ${(h.loadMs / 1000).toFixed(1)} s without reaching it`;
    return `history of ${h.size.toLocaleString('en')}: scrolled ${how}; at most ${Math.max(h.mountedUp, h.mountedDown)} rows mounted (${h.mountedUp} up, ${h.mountedDown} down, ${h.mountedEnd} at the end); the top row moved at most ${h.shift.toFixed(1)} px in ${h.arrivals} arrivals of older rows; ${mb(h.early)} MB at once, ${mb(h.memory)} MB after ${idle / 1000} s idle (${byProcess(h.parts)})`;
  });
if (only) {
  const m = figures.memory;
  console.log(`\nmemory: 50-message conversation open ${mb(m.fifty)} MB after ${idle / 1000} s idle, ${mb(m.fiftyEarly)} MB before (${byProcess(m.fiftyParts)})`);
  for (const h of figures.histories) console.log(`memory: ${h.size}-message history, scrolled ${mb(h.memory)} MB after ${idle / 1000} s idle, ${(h.memory / m.fifty).toFixed(2)}× of 50 (${mb(h.early)} MB at once)`);
  console.log(`largest process by mapping: ${m.largest.map(([k, v]) => `${k} ${mb(v)} MB`).join(', ')}`);
  for (const l of historyLines(figures)) console.log(l);
  if (afterHistory) console.log(`after: ${JSON.stringify(figures.after)}`);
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
const f = figures;
const ratio = (a, b) => (a / b).toFixed(2) + '×';
const ms = (v) => v.toFixed(v < 10 ? 2 : 0) + ' ms';
const rows = [
  ['cold start: first frame', ms(f.start.firstFrameMs), ms(f.start.baselineFirstFrameMs), ratio(f.start.firstFrameMs, f.start.baselineFirstFrameMs), '≤ 1.20×'],
  ['cold start: conversation list painted', ms(f.start.listMs), ms(f.start.baselineFirstFrameMs), ratio(f.start.listMs, f.start.baselineFirstFrameMs), ''],
  ['memory: idle, signed in (USS)', mb(f.memory.idle) + ' MB', mb(f.memory.baselineIdle) + ' MB', ratio(f.memory.idle, f.memory.baselineIdle), '≤ 1.25×, < 300 MB'],
  [`memory: 50-message conversation open, ${idle / 1000} s idle`, mb(f.memory.fifty) + ' MB', mb(f.memory.baselineIdle) + ' MB', ratio(f.memory.fifty, f.memory.baselineIdle), ''],
  ...f.histories.map((h) => [
    `memory: ${h.size.toLocaleString('en')}-message history, scrolled, ${idle / 1000} s idle`,
    mb(h.memory) + ' MB',
    mb(f.memory.baselineIdle) + ' MB',
    ratio(h.memory, f.memory.baselineIdle) + ` (${ratio(h.memory, f.memory.fifty)} of 50; ${mb(h.early)} MB at once)`,
    h.size >= 50_000 ? '≤ 1.40× of 50' : h.size >= 10_000 ? '≤ 1.30× of 50' : '',
  ]),
  ...f.histories.map((h) => [`history of ${h.size.toLocaleString('en')}: most rows mounted while scrolled`, String(Math.max(h.mountedUp, h.mountedDown)), '', `${h.mountedUp} up, ${h.mountedDown} down`, 'a few hundred']),
  ...f.histories.map((h) => [`history of ${h.size.toLocaleString('en')}: top row moved as older rows arrived`, h.shift.toFixed(1) + ' px', '', `${h.arrivals} arrivals`, '≤ 2 px']),
  ...f.histories.map((h) => [`history of ${h.size.toLocaleString('en')}: newest to oldest`, h.top ? (h.loadMs / 1000).toFixed(1) + ' s' : 'not reached', '', '', '']),
  [`event to screen (${f.event.target}), median`, ms(f.event.medianMs), '', '', '< 30 ms'],
  ['event to screen, 95th percentile', ms(f.event.p95Ms), '', '', ''],
  ['bridge: trivial call round trip, median', ms(f.bridge.trivialMs), '', '', ''],
  [`bridge: Messages (${f.bridge.messagesRows} rows), median`, ms(f.bridge.messagesMs), '', '', ''],
  ['stream: events per second to the page', `${Math.round(f.stream.perSecond)}/s (${f.stream.received}/${f.stream.sent}, lost ${f.stream.lost})`, '', `service sent ${Math.round(f.stream.serviceRate)}/s`, 'no loss'],
  ['size: program binary, stripped', f.size.stripped ? mb(f.size.stripped) + ' MB' : 'n/a', '', `${mb(f.size.binary)} MB with debug information`, ''],
  ['size: page JavaScript, gzip', (f.size.pageJsGzip / 1024).toFixed(1) + ' KB', '', `${(f.size.pageJs / 1024).toFixed(1)} KB raw`, ''],
];
const head = ['figure', 'program', 'baseline', 'ratio / note', 'target'];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => '| ' + cells.map((c, i) => c.padEnd(widths[i])).join(' | ') + ' |';
console.log(`\nBenchmarks${smoke ? ' (smoke: one run, small histories)' : ''}: medians of ${runs} cold start(s) each, alternating program and baseline`);
console.log(line(head));
console.log('|' + widths.map((n) => '-'.repeat(n + 2)).join('|') + '|');
for (const r of rows) console.log(line(r));
console.log(`memory of the 50-message conversation by process: ${byProcess(f.memory.fiftyParts)}`);
for (const l of historyLines(f)) console.log(l);
if (f.bridge.errors.length) console.log(`bridge errors: ${f.bridge.errors.join('; ')}`);
for (const n of notes) console.log(`note: ${n}`);
if (jsonOut) writeFileSync(jsonOut, JSON.stringify(figures, null, 2));
