// The fault runs: figures of what must never happen, printed and checked.
//
//   stream   the local service breaks the live stream every few events
//            while a scripted participant sends a few thousand messages;
//            figure: messages missing from the page once it settles (0).
//            Runs the program's test build in its real window.
//   args     every bound operation called through the development host's
//            bridge with a table of malformed arguments; figures: crashes
//            (0) and answers that are not one of the fixed texts (0).
//   secrets  the Secret Service refuses writes in the middle of a session
//            (its collection is locked); figure: saved accounts lost (0).
//            Needs a session bus with a keyring and no display (so no
//            unlock prompt can appear).
//   shell    in the real window: 2,000 page calls at once against a slow
//            service (figures: threads beyond the call pool's size, and
//            calls never answered: 0), then a quit with 50 calls in flight
//            and an update check hanging on a server that never answers
//            (figure: time to exit beyond 2 s: 0).
//
// usage: node bench/faults.mjs [--smoke] [--part stream|args|secrets|shell]...
// Exits 1 when a figure is wrong, 2 when a run could not be carried out.
import { execFile } from 'node:child_process';
import { createServer } from 'node:net';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { appPath, startDevhost, startService, profileDirs, signInJs } from '../testing/e2e/harness.mjs';
import { bridgeClient, fnv1a, sleep, startWindow } from './lib.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const smoke = process.argv.includes('--smoke');
const parts = process.argv.flatMap((a, i) => (process.argv[i - 1] === '--part' ? [a] : []));
const wanted = (part) => parts.length === 0 || parts.includes(part);
const run = promisify(execFile);

const results = [];
/** One figure: its name, its value and whether it is what it must be. */
function figure(name, value, good, detail = '') {
  results.push({ name, value, good, detail });
  console.log(`fault figure: ${name}: ${value}${good ? '' : '  <-- must be 0'}${detail ? `  (${detail})` : ''}`);
}

/** Every fixed text the backend and the shell answer with, read from their sources. */
function fixedTexts() {
  const files = [
    'desktop-app/internal/chat/texts.h',
    'desktop-app/shell/bridge.h',
    'desktop-app/internal/update/update.h',
    'desktop-app/updates_service.h',
  ];
  const texts = new Set();
  for (const file of files) {
    let source;
    try {
      source = readFileSync(join(root, file), 'utf8');
    } catch {
      continue;
    }
    // A constant's value: one or more adjacent string literals up to ";".
    for (const m of source.matchAll(/constexpr[^=;]*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/g)) {
      const literals = [...m[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((l) => JSON.parse(`"${l[1]}"`));
      texts.add(literals.join(''));
    }
  }
  return texts;
}

async function demoSignIn(call, service) {
  const answer = await call('chat.Client.SignIn', [service['demo-login'], service['demo-password']]);
  if (!answer.ok) throw new Error(`demo sign-in failed: ${answer.error}`);
  return answer.result;
}

// ---- Malformed arguments ---------------------------------------------------

const huge = 'a'.repeat(smoke ? 300_000 : 2_000_000);
const zero = { string: '', number: 0, boolean: false, 'string[]': [], 'number | null': null };
const wrong = {
  string: [42, true, {}, ['x']],
  number: ['12', true, {}, [1], 1.5],
  boolean: ['yes', 1, {}],
  'string[]': ['x', [1, 2], [{}], {}],
  'number | null': ['12', {}, true],
};
const numbers = [-1, -9007199254740993, 9223372036854775807, 9223372036854775808, 18446744073709551616, 1e308, -1e308, 0.5];

/**
 * The malformed calls of one operation: [case name, request body]. Bodies
 * are text; the invalid UTF-8 ones are bytes.
 */
function malformedCases(method, qualified) {
  const id = fnv1a(qualified);
  const types = method.args.map((a) => a.type);
  const body = (args) => JSON.stringify({ c: 7, id, args });
  const base = () => types.map((t) => zero[t] ?? null);
  const cases = [];
  if (types.length > 0) cases.push(['missing', body([])]);
  if (types.length > 1) cases.push(['missing last', body(base().slice(0, -1))]);
  cases.push(['extra', body([...base(), 'extra', 1e308, { x: [] }])]);
  cases.push(['not an array', JSON.stringify({ c: 7, id, args: { 0: 'x' } })]);
  cases.push(['args text', JSON.stringify({ c: 7, id, args: 'x' })]);
  types.forEach((type, at) => {
    for (const value of wrong[type] ?? [{}]) {
      const args = base();
      args[at] = value;
      cases.push([`wrong type ${type}@${at}`, body(args)]);
    }
    if (type === 'string' || type === 'string[]') {
      const args = base();
      args[at] = type === 'string' ? huge : [huge, huge];
      cases.push([`huge string@${at}`, body(args)]);
      const marker = base();
      marker[at] = type === 'string' ? 'INVALID' : ['INVALID'];
      // Raw bytes that are not UTF-8 inside the text, and a lone surrogate.
      const text = body(marker);
      const cut = text.indexOf('INVALID');
      cases.push([`invalid UTF-8@${at}`, Buffer.concat([Buffer.from(text.slice(0, cut)), Buffer.from([0xff, 0xc3, 0x28, 0xed, 0xa0, 0x80]), Buffer.from(text.slice(cut + 7))])]);
      cases.push([`lone surrogate@${at}`, text.replace('INVALID', '\\ud800x')]);
    }
    if (type === 'number' || type === 'number | null') {
      for (const n of numbers) {
        const args = base();
        args[at] = n;
        cases.push([`number ${n}@${at}`, body(args).replace(JSON.stringify(n), String(n === 18446744073709551616 ? '18446744073709551616' : n === 9223372036854775808 ? '9223372036854775808' : JSON.stringify(n)))]);
      }
    }
  });
  return cases;
}

async function argsRun() {
  const bindings = JSON.parse(readFileSync(join(root, 'desktop-app/bindings.json'), 'utf8'));
  const texts = fixedTexts();
  const service = await startService(['--demo']);
  let devhost = await startDevhost(service);
  let call = bridgeClient(devhost);
  await demoSignIn(call, service);
  let crashes = 0;
  let calls = 0;
  let hangs = 0;
  let accepted = 0;
  const strange = [];
  const acceptedCases = [];
  const token = () => new URL(devhost.url).searchParams.get('token');
  const ops = bindings.services.flatMap((s) => s.methods.map((m) => ({ method: m, qualified: `${s.package}.${s.type}.${m.name}` })));
  for (const { method, qualified } of ops) {
    for (const [name, bodyText] of malformedCases(method, qualified)) {
      calls++;
      let answer;
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), 5000);
      try {
        const response = await fetch(`${devhost.origin}/bridge`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Corva-Token': token() },
          body: bodyText,
          signal: abort.signal,
        });
        const text = await response.text();
        try {
          answer = JSON.parse(text);
        } catch {
          answer = { ok: false, error: `HTTP ${response.status}: ${text.slice(0, 80)}` };
        }
      } catch (err) {
        answer = { failed: String(err) };
      } finally {
        clearTimeout(timer);
      }
      // A backend that ended drops the connection of the call it died on:
      // only a call without an answer needs a look.
      const alive = !answer.failed || (await fetch(`${devhost.origin}/bridge`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Corva-Token': token() },
        body: JSON.stringify({ c: 1, id: fnv1a('main.Updates.Status'), args: [] }),
      }).then((r) => r.ok, () => false));
      if (!alive) {
        crashes++;
        strange.push(`${qualified} ${name}: the backend ended (${devhost.errors.join('').slice(-300)})`);
        await devhost.stop().catch(() => undefined);
        devhost = await startDevhost(service);
        call = bridgeClient(devhost);
        await demoSignIn(call, service);
        continue;
      }
      if (answer.failed) {
        // No answer in time: a call that waits on purpose (a browser
        // sign-in) or a hang. Cancel it and count it.
        hangs++;
        await call(qualified, [], JSON.stringify({ cancel: 7 }));
        continue;
      }
      if (answer.ok === true) {
        accepted++;
        acceptedCases.push(`${qualified.split('.').pop()} ${name}`);
      } else if (typeof answer.error !== 'string' || !texts.has(answer.error)) {
        strange.push(`${qualified} ${name}: ${JSON.stringify(answer).slice(0, 160)}`);
      }
    }
    // Some operations end the session on any call (sign-out, a new
    // sign-in); the next operation starts signed in again.
    const probe = await call('chat.Client.Chats', [0]);
    if (!probe.ok) await demoSignIn(call, service);
  }
  await devhost.stop();
  await service.stop();
  console.log(`malformed arguments: ${calls} calls of ${ops.length} operations, ${accepted} accepted as valid (zero values, extras ignored), ${hangs} left waiting and cancelled`);
  if (acceptedCases.length) console.log(`  accepted: ${[...new Set(acceptedCases)].slice(0, 40).join(', ')}${acceptedCases.length > 40 ? ', …' : ''}`);
  for (const s of strange.slice(0, 20)) console.log(`  not a fixed text: ${s}`);
  figure('crashes under malformed arguments', crashes, crashes === 0);
  figure('answers that are not a fixed text', strange.length - crashes, strange.length - crashes === 0);
}

// ---- Secret Service refusing writes ----------------------------------------

const collection = '/org/freedesktop/secrets/collection/login';

async function lockKeyring() {
  await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets',
    '--method', 'org.freedesktop.Secret.Service.Lock', `[objectpath '${collection}']`]);
}

/** Unlocks the login collection with its password, as the desktop's login does. */
async function unlockKeyring() {
  const script = `
import dbus, sys
bus = dbus.SessionBus()
svc = bus.get_object('org.freedesktop.secrets', '/org/freedesktop/secrets')
_, session = dbus.Interface(svc, 'org.freedesktop.Secret.Service').OpenSession('plain', dbus.String('', variant_level=1))
dbus.Interface(svc, 'org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface').UnlockWithMasterPassword(
    dbus.ObjectPath(sys.argv[1]),
    dbus.Struct((session, dbus.ByteArray(b''), dbus.ByteArray(sys.argv[2].encode()), 'text/plain'), signature='oayays'))
`;
  await run('/usr/bin/python3', ['-c', script, collection, process.env.CORVA_KEYRING_PASSWORD ?? 'test-password']);
}

async function secretsRun() {
  const service = await startService(['--demo']);
  const people = [];
  for (const n of [1, 2]) {
    const { user_id: id } = await service.control('POST', '/users', {
      email: `saved.${n}@example.com`, username: `saved${n}`, name: `Saved ${n}`, password: `saved-password-${n}`,
    });
    people.push({ id: String(id), login: `saved${n}`, password: `saved-password-${n}` });
  }
  const late = { login: 'latecomer', password: 'late-password' };
  await service.control('POST', '/users', { email: 'late@example.com', username: late.login, name: 'Late', password: late.password });

  let devhost = await startDevhost(service);
  let call = bridgeClient(devhost);
  const me = await demoSignIn(call, service);
  for (const p of people) {
    const answer = await call('chat.Client.SignIn', [p.login, p.password]);
    if (!answer.ok) throw new Error(`sign-in of ${p.login}: ${answer.error}`);
  }
  const savedIds = async () => {
    const answer = await call('chat.Client.SavedAccounts', []);
    if (!answer.ok) return { error: answer.error, ids: [] };
    return { ids: answer.result.rows.map((r) => String(r.id ?? r.userId ?? r.user?.id ?? '')) , rows: answer.result.rows };
  };
  const before = await savedIds();
  const expected = [me.userId, ...people.map((p) => p.id)];
  const answers = [];
  // Mid-session the store refuses every write: switching, a new sign-in, a
  // token refresh, plain calls.
  await lockKeyring();
  const step = async (what, qualified, args) => {
    const answer = await call(qualified, args);
    answers.push(`${what}: ${answer.ok ? 'ok' : answer.error}`);
  };
  await step('switch to the demo account', 'chat.Client.SwitchAccount', [me.userId]);
  await step('sign in another account', 'chat.Client.SignIn', [late.login, late.password]);
  await service.control('POST', '/tokens/expire', {});
  await step('call after the access tokens expired', 'chat.Client.Chats', [0]);
  await step('switch back', 'chat.Client.SwitchAccount', [people[0].id]);
  await step('forget an account', 'chat.Client.ForgetAccount', ['999999']);
  // The store comes back; the session carries on and writes again.
  await unlockKeyring();
  await step('switch after the store came back', 'chat.Client.SwitchAccount', [people[1].id]);
  await step('call', 'chat.Client.Chats', [0]);
  await devhost.stop();

  // A fresh start reads what the store kept.
  devhost = await startDevhost(service);
  call = bridgeClient(devhost);
  const restored = await call('chat.Client.Restore', []);
  const after = await savedIds();
  await devhost.stop();
  await service.stop();
  const lost = expected.filter((id) => !after.ids.includes(id));
  console.log(`secret store refusing writes: saved before ${before.ids.length} (${before.error ?? before.ids.join(', ')}), after a restart ${after.ids.length} (${after.error ?? after.ids.join(', ')}); restored ${restored.ok ? (restored.result?.username ?? 'nobody') : restored.error}`);
  for (const a of answers) console.log(`  ${a}`);
  figure('saved accounts lost while the store refused writes', lost.length, lost.length === 0 && before.ids.length === expected.length, before.ids.length === expected.length ? '' : `only ${before.ids.length} of ${expected.length} were saved before`);
}

// ---- Stream breaks while a participant sends ---------------------------------

async function streamRun() {
  const count = smoke ? 1000 : 3000;
  const every = 20;
  const service = await startService(['--demo']);
  const users = await service.control('GET', '/users');
  const me = users.find((u) => u.email === service['demo-login'] || u.username === service['demo-login']);
  const { user_id: peer } = await service.control('POST', '/users', {
    email: 'fault.peer@example.com', username: 'faultpeer', name: 'Fault Peer', password: 'fault-peer-password',
  });
  const { chat_id: chatId } = await service.control('POST', '/chats', { title: 'Fault stream', type: 1, owner_id: peer, member_ids: [me.user_id] });
  const env = { CORVAMESH_API_ADDRESS: service.grpc, SSL_CERT_FILE: service.ca, GRPC_VERBOSITY: 'NONE', ...profileDirs() };
  const w = await startWindow(appPath, env);
  await w.until("return location.href === 'corva://app/' && document.readyState === 'complete' && !!document.querySelector('.auth form');", 'the sign-in screen');
  await w.evaluate(`
    const set = (name, value) => {
      const input = document.querySelector('input[name="' + name + '"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    set('identifier', ${JSON.stringify(service['demo-login'])});
    set('password', ${JSON.stringify(service['demo-password'])});
    document.querySelector('.auth form').requestSubmit();
    return true;`);
  await w.until("return !!document.querySelector('[aria-label=\"Conversations\"] .title');", 'the conversation list');
  // The page's own event entry, counted before the page's store sees it.
  await w.evaluate(`
    const chatId = ${JSON.stringify(chatId)};
    const emit = window.__corva.emit;
    window.__faultIds = new Set();
    window.__faultOnline = [];
    window.__corva.emit = (name, payload) => {
      if (name === 'chat:message' && payload?.chatId === chatId) window.__faultIds.add(payload.messageId);
      if (name === 'stream:status') window.__faultOnline.push(payload);
      return emit(name, payload);
    };
    return true;`);
  const sent = [];
  let breaks = 0;
  let ended = 0;
  const started = Date.now();
  // The participant sends at a steady pace, a few at a time, so the stream
  // is broken many times over the run, also while it is reconnecting.
  const paceMs = smoke ? 10 : 10;
  for (let i = 0; i < count; i += 4) {
    const batch = [];
    for (let j = i; j < Math.min(count, i + 4); ++j) {
      batch.push(service.control('POST', '/messages', { chat_id: chatId, sender_id: peer, content: `fault ${j}` }).then((r) => sent.push(String(r.message_id))));
    }
    await Promise.all(batch);
    if (Math.floor((i + 4) / every) > Math.floor(i / every)) {
      breaks++;
      ended += (await service.control('POST', '/stream/break', { user_id: me.user_id })).ended;
    }
    await sleep(paceMs);
  }
  const sendTime = Date.now() - started;
  // Settled: every message is there, or nothing new came for 15 s.
  let got = 0;
  let quietSince = Date.now();
  for (;;) {
    const now = await w.evaluate('return window.__faultIds.size;');
    if (now !== got) quietSince = Date.now();
    got = now;
    if (got >= sent.length || Date.now() - quietSince > 15_000) break;
    await sleep(250);
  }
  const seen = new Set(await w.evaluate('return [...window.__faultIds];'));
  const statuses = await w.evaluate('return window.__faultOnline;');
  await w.quit();
  await service.stop();
  const missing = sent.filter((id) => !seen.has(id));
  console.log(`stream breaks: ${sent.length} messages in ${(sendTime / 1000).toFixed(1)} s, ${breaks} breaks asked, ${ended} open streams broken, ${statuses.filter((s) => s === false).length} offline and ${statuses.filter((s) => s === true).length} online reports, settled ${(Date.now() - started - sendTime) / 1000 | 0} s later`);
  figure('messages missing from the page after stream breaks', missing.length, missing.length === 0 && ended > 0, ended > 0 ? '' : 'no stream was broken');
}

// ---- A burst of page calls, and a quit while everything is busy -------------

/** The threads of a process, from /proc. */
function threadCount(pid) {
  try {
    return Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return NaN;
  }
}

async function shellRun() {
  const poolSize = 32; // PoolOptions::workers in desktop-app/shell/bridge.h
  const burst = 2000;
  const inFlight = 50;
  // An update server that accepts connections and never says a word: the
  // update check hangs in its TLS handshake until something ends it.
  const held = [];
  const stalled = createServer((socket) => held.push(socket));
  await new Promise((done) => stalled.listen(0, '127.0.0.1', done));
  const service = await startService(['--demo']);
  const env = {
    CORVAMESH_API_ADDRESS: service.grpc, SSL_CERT_FILE: service.ca, GRPC_VERBOSITY: 'NONE', ...profileDirs(),
    CORVA_TEST_UPDATE_ORIGIN: `https://127.0.0.1:${stalled.address().port}`,
  };
  const w = await startWindow(appPath, env);
  try {
    await w.until("return location.href === 'corva://app/' && document.readyState === 'complete' && !!document.querySelector('.auth form');", 'the sign-in screen');
    await w.evaluate(signInJs(service['demo-login'], service['demo-password']));
    await w.until("return !!document.querySelector('[aria-label=\"Conversations\"] .title');", 'the conversation list');
    const post = `(c, id) => window.webkit.messageHandlers.corva.postMessage(JSON.stringify({ c, id, args: id === ${fnv1a('chat.Client.Chats')} ? [0] : [] })).then(JSON.parse)`;

    // Every call waits a little in the service, so that they pile up.
    await service.control('POST', '/faults/delay', { method: '/api.v1.ChatService/ListChats', ms: 20, count: -1 });
    const before = threadCount(w.pid);
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, threadCount(w.pid))), 5);
    const started = Date.now();
    const answers = await w.evaluate(`
      const post = ${post};
      const replies = await Promise.all(Array.from({ length: ${burst} }, (_, i) => post(2e9 + i, ${fnv1a('chat.Client.Chats')})));
      return { answered: replies.length, ok: replies.filter((r) => r.ok).length, errors: [...new Set(replies.filter((r) => !r.ok).map((r) => r.error))] };`);
    clearInterval(sampler);
    peak = Math.max(peak, threadCount(w.pid));
    const pool = await w.ask({ cmd: 'pool' }, 'pool');
    console.log(`page call burst: ${burst} calls answered ${answers.answered} (${answers.ok} ok${answers.errors.length ? `, errors: ${answers.errors.join('; ')}` : ''}) in ${((Date.now() - started) / 1000).toFixed(1)} s; call workers at most ${pool.peak} (pool ${poolSize}); threads of the process ${before} before, at most ${peak} during`);
    // A thread per call would add about 2,000; the pool's workers and a few
    // of gRPC's own are what may appear.
    figure('call workers beyond the pool size during 2,000 page calls', Math.max(0, pool.peak - poolSize), pool.peak <= poolSize && peak - before < 2 * poolSize, peak - before < 2 * poolSize ? '' : `${peak - before} threads appeared`);
    figure('page calls of the burst never answered', burst - answers.answered, answers.answered === burst);

    // Calls that the service holds for its longest delay, and the page's
    // own update check against the silent server.
    await service.control('POST', '/faults/delay', { method: '/api.v1.ChatService/ListChats', ms: 30_000, count: -1 });
    await service.control('DELETE', '/requests');
    await w.evaluate(`
      const post = ${post};
      window.__faultCalls = Array.from({ length: ${inFlight} }, (_, i) => post(3e9 + i, ${fnv1a('chat.Client.Chats')}));
      window.__faultCheck = post(4e9, ${fnv1a('main.Updates.Check')});
      return true;`);
    await w.until(`return (await (${post})(4e9 + 1, ${fnv1a('main.Updates.Status')})).result.state === 'checking';`, 'the update check');
    const waiting = async () => (await service.control('GET', '/requests?method=/api.v1.ChatService/ListChats')).length;
    const deadline = Date.now() + 20_000;
    while ((await waiting()) < inFlight && Date.now() < deadline) await sleep(50);
    const seen = Math.min(inFlight, await waiting());
    const quitAt = Date.now();
    await w.quit();
    const exitMs = Date.now() - quitAt;
    const lines = w.errors.join('').split('\n').filter((l) => /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /.test(l)).slice(-3);
    console.log(`quit while busy: ${seen} of ${inFlight} calls in flight at the service, an update check hanging; exited in ${exitMs} ms with ${w.child.exitCode ?? w.child.signalCode}${lines.length ? ` (last log lines: ${lines.join(' | ')})` : ''}`);
    figure('time to exit beyond 2 s with 50 calls in flight and an update check (ms)', Math.max(0, exitMs - 2000), exitMs <= 2000 && w.child.exitCode === 0 && seen === inFlight, seen === inFlight ? '' : `only ${seen} calls were in flight`);
  } finally {
    await w.quit();
    await service.stop();
    for (const socket of held) socket.destroy();
    stalled.close();
  }
}

let failed = false;
for (const [part, fn] of [['args', argsRun], ['secrets', secretsRun], ['stream', streamRun], ['shell', shellRun]]) {
  if (!wanted(part)) continue;
  try {
    await fn();
  } catch (err) {
    console.log(`fault run ${part} could not be carried out: ${err.stack ?? err}`);
    failed = true;
  }
}
console.log(`\nFault figures${smoke ? ' (smoke)' : ''}:`);
for (const r of results) console.log(`  ${r.good ? 'ok  ' : 'FAIL'} ${r.name}: ${r.value}`);
process.exit(failed ? 2 : results.every((r) => r.good) ? 0 : 1);
