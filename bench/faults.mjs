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
//   update   the self-update helper killed at every step of the install
//            swap in turn, for a restarted release that confirms its start,
//            one that never does and a release installed at quit, and a
//            start killed at every step of undoing a release whose first
//            start never confirmed; figures:
//            kill points that left no runnable program at the installed
//            path (0) and next starts that did not settle on the old or the
//            new program (0). Runs the update tests' own fault run.
//   rotate   the Secret Service refuses the refresh token that a refresh
//            rotated; figure: accounts lost without the user being told
//            (0). Same needs as secrets.
//   live     the live stream against faults of the service, through the
//            development host: headers only with the first event (figure:
//            seconds from the open to "Connected", at most 1) and an item
//            that cannot be read or is over the size limit (figures:
//            seconds until the stream is live again, within the first
//            reconnect wait; messages missing apart from it, 0). The smoke
//            pass checks that "Connected" comes and that the stream comes
//            back after two breaks, and only prints the times.
//   network  first 20 network-change signals while the connection works
//            (routes or addresses that changed under a working link);
//            figures: stream restarts (0) and page reloads (0). Then a
//            connection that stops carrying data without closing (a
//            loopback relay of this script's own stops forwarding), then
//            a network-change signal; figures: seconds until the stream is
//            live again (at most 5), messages missing (0). Runs the
//            program's test build in its real window.
//   shell    in the real window: 2,000 page calls at once against a slow
//            service (figures: threads beyond the call pool's size, and
//            calls never answered: 0), then a quit with 50 calls in flight
//            and an update check hanging on a server that never answers
//            (figures: quits not ended by the program itself, calls still
//            running after it, update connections left open: 0; and, in
//            the full run only, time to exit beyond 2 s: 0).
//   burst    in the real window, with a conversation open: the service
//            answers the list of messages after 800 ms while a burst
//            comes into the open conversation (figure: ms from another
//            conversation's message to its arrival at the page, at most
//            100); then 1,500 messages offered in 5 s into the open one
//            (figures: service calls from the program during it and 10 s
//            after, at most 60; messages missing at the page, 0; seconds
//            from a message sent during it to the service's answer, at
//            most 2), and 500 in 1 s into a conversation that is not open
//            (figure: notifications standing for it, at most 3). The smoke
//            pass holds the counts to their goals and prints the times.
//   keyring  a sign-in and 100 page calls through the development host,
//            once on a working keyring and once on a stand-in Secret
//            Service whose prompts are all dismissed (a keyring the desktop
//            has not created yet); figures: prompts raised (at most 1) and
//            the slowest call against the working keyring's (at most
//            twice; the smoke pass only prints it).
//   memory   in the real window, a page script sends 64 MiB messages (many
//            small values, or one long text) for 10 s; figures: growth of
//            the program, the peak resident memory of its own process over
//            that before (at most 300 MB; the smoke pass only prints it; the
//            page's web process is shown beside it), and calls not answered
//            after it (0).
//
// usage: node bench/faults.mjs [--smoke] [--part stream|args|secrets|rotate|live|network|shell|update|burst|keyring|memory]...
// Exits 1 when a figure is wrong, 2 when a run could not be carried out.
import { execFile } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { appendFileSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { appPath, privateAppPath, startDevhost, startNotificationServer, startService, profileDirs, signInJs } from '../testing/e2e/harness.mjs';
import { bridgeClient, fnv1a, onlyLeakTracerCrashed, processTree, sleep, startWindow } from './lib.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const smoke = process.argv.includes('--smoke');
const parts = process.argv.flatMap((a, i) => (process.argv[i - 1] === '--part' ? [a] : []));
const wanted = (part) => parts.length === 0 || parts.includes(part);
const run = promisify(execFile);

const results = [];
/** One figure: its name, its value and whether it is what it must be (`must` says what when it is not 0). */
function figure(name, value, good, detail = '', must = '0') {
  results.push({ name, value, good, detail });
  console.log(`fault figure: ${name}: ${value}${good ? '' : `  <-- must be ${must}`}${detail ? `  (${detail})` : ''}`);
}

/** Every fixed text the backend and the shell answer with, read from their sources. */
function fixedTexts() {
  const files = [
    'desktop-app/internal/chat/base/texts.h',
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
  const token = () => devhost.token;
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

/**
 * Signs the demo user in through the window's sign-in screen, then counts
 * every "chat:message" of `chatId` (window.__faultIds) and every
 * "stream:status" (window.__faultOnline) at the page's own event entry,
 * before the page's store sees them.
 */
async function windowSignIn(w, service, chatId) {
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
  await windowSignIn(w, service, chatId);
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

// ---- The session and the live stream under faults ----------------------------

/**
 * The development host's events as the page would receive them: a list that
 * fills as they come, and a wait for one that matches.
 */
async function devhostEvents(devhost) {
  const token = devhost.token;
  const seen = [];
  const waiting = new Set();
  const abort = new AbortController();
  const response = await fetch(`${devhost.origin}/events`, { headers: { 'X-Corva-Token': token }, signal: abort.signal });
  await fetch(`${devhost.origin}/bridge`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Corva-Token': token },
    body: JSON.stringify({ ready: true }),
  });
  (async () => {
    const decoder = new TextDecoder();
    let text = '';
    try {
      for await (const chunk of response.body) {
        text += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = text.indexOf('\n\n')) >= 0) {
          const block = text.slice(0, end);
          text = text.slice(end + 2);
          const name = /^event: (.*)$/m.exec(block)?.[1];
          const data = /^data: (.*)$/m.exec(block)?.[1];
          if (!name) continue;
          const event = { name, payload: data === undefined || data === '' ? null : JSON.parse(data), at: Date.now() };
          seen.push(event);
          for (const w of [...waiting]) if (w.match(event)) (waiting.delete(w), w.done(event));
        }
      }
    } catch {
      // closed
    }
  })();
  /** The first event from index `from` on that matches, or null after `ms`. */
  const until = (match, from = 0, ms = 10_000) => {
    const found = seen.slice(from).find(match);
    if (found) return Promise.resolve(found);
    return new Promise((done) => {
      const w = { match, done };
      waiting.add(w);
      setTimeout(() => (waiting.delete(w), done(null)), ms);
    });
  };
  return { seen, until, close: () => abort.abort() };
}

/** A loopback relay to `target` whose open connections can be frozen: bytes stop, sockets stay. */
async function stallRelay(target) {
  const [host, port] = [target.slice(0, target.lastIndexOf(':')), Number(target.slice(target.lastIndexOf(':') + 1))];
  const links = new Set();
  const server = createServer((client) => {
    const upstream = connect(port, host);
    const link = { client, upstream, stalled: false };
    links.add(link);
    client.on('data', (d) => link.stalled || upstream.write(d));
    upstream.on('data', (d) => link.stalled || client.write(d));
    const end = () => (client.destroy(), upstream.destroy(), links.delete(link));
    for (const s of [client, upstream]) s.on('error', end).on('close', end);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    address: `127.0.0.1:${server.address().port}`,
    stall() {
      for (const link of links) {
        link.stalled = true;
        link.client.pause();
        link.upstream.pause();
      }
      return links.size;
    },
    close: () => new Promise((done) => (links.forEach((l) => (l.client.destroy(), l.upstream.destroy())), server.close(done))),
  };
}

/** A participant and a conversation with the demo user, for messages that must arrive live. */
async function liveChat(service, tag) {
  const users = await service.control('GET', '/users');
  const me = users.find((u) => u.email === service['demo-login'] || u.username === service['demo-login']);
  const { user_id: peer } = await service.control('POST', '/users', {
    email: `${tag}.peer@example.com`, username: `${tag}peer`, name: `${tag} peer`, password: `${tag}-peer-password`,
  });
  const { chat_id: chatId } = await service.control('POST', '/chats', { title: `Fault ${tag}`, type: 1, owner_id: peer, member_ids: [me.user_id] });
  const send = async (content) => String((await service.control('POST', '/messages', { chat_id: chatId, sender_id: peer, content })).message_id);
  return { me, peer, chatId, send };
}

async function rotateRun() {
  const service = await startService(['--demo']);
  const accounts = [];
  for (const n of [1, 2]) {
    const login = `rotating${n}`;
    const { user_id: id } = await service.control('POST', '/users', { email: `${login}@example.com`, username: login, name: `Rotating ${n}`, password: `${login}-password` });
    accounts.push({ id: String(id), login, password: `${login}-password`, email: `${login}@example.com` });
  }
  const told = new Map(accounts.map((a) => [a.id, []]));
  const kept = new Map();
  // Each account signs in, then the keyring refuses the token that the
  // next refresh rotates. The first sees the keyring come back while it is
  // still signed in; the second never does before the program ends.
  for (const [index, account] of accounts.entries()) {
    const devhost = await startDevhost(service);
    const events = await devhostEvents(devhost);
    const call = bridgeClient(devhost);
    const signed = await call('chat.Client.SignIn', [account.login, account.password]);
    if (!signed.ok) throw new Error(`sign-in of ${account.login}: ${signed.error}`);
    await lockKeyring();
    await service.control('POST', '/tokens/expire', {});
    const answered = await call('chat.Client.Chats', [0]);
    if (await events.until((e) => e.name === 'session:unsaved', 0, 3000)) told.get(account.id).push('keyring notice');
    if (index === 0) {
      await unlockKeyring();
      await call('chat.Client.Chats', [0]);
      await sleep(500); // the save runs on a task of its own
    }
    kept.set(account.id, answered.ok ? 'signed in' : answered.error);
    events.close();
    await devhost.stop();
    await unlockKeyring();
    // The next start: restored, or the sign-in screen names the account.
    const next = await startDevhost(service);
    const again = bridgeClient(next);
    const restored = await again('chat.Client.Restore', []);
    const lapsed = await again('chat.Client.LapsedAccount', []);
    await next.stop();
    account.restored = restored.ok && restored.result?.userId === account.id;
    if (lapsed.ok && lapsed.result?.userId === account.id && lapsed.result.identifier === account.email) {
      told.get(account.id).push(`sign-in screen names ${lapsed.result.name}`);
    }
  }
  await service.stop();
  const lost = accounts.filter((a) => !a.restored && told.get(a.id).length === 0);
  for (const a of accounts) {
    console.log(`  ${a.login}: ${kept.get(a.id)} while refused; next start ${a.restored ? 'restored it' : 'did not restore it'}; told: ${told.get(a.id).join(', ') || 'nothing'}`);
  }
  figure('accounts lost without the user being told (keyring refusing a rotated token)', lost.length, lost.length === 0);
}

async function liveRun() {
  const service = await startService(['--demo']);
  // Headers only with the first event: "Connected" must not wait for one.
  await service.control('POST', '/stream/mode', { headers_with_first_event: true });
  let devhost = await startDevhost(service);
  let events = await devhostEvents(devhost);
  let call = bridgeClient(devhost);
  const began = Date.now();
  await demoSignIn(call, service);
  const online = await events.until((e) => e.name === 'stream:status' && e.payload === true, 0, 10_000);
  const toConnected = online ? (online.at - began) / 1000 : Infinity;
  // The service sends no event here, so a "Connected" that waited for one
  // never comes: that is the fault, and the smoke pass (a loaded machine,
  // a sanitized build) checks only it; the full run holds the time to its goal.
  figure('seconds from the open to "Connected" with headers only in the first event', online ? toConnected.toFixed(2) : 'never (10 s)',
    smoke ? !!online : toConnected <= 1, smoke && online ? 'the time is a goal of the full run' : '', smoke ? 'reached without an event' : 'at most 1');
  events.close();
  await devhost.stop();
  await service.control('POST', '/stream/mode', { headers_with_first_event: false });

  // An item that cannot be read, and one over the size limit.
  const chat = await liveChat(service, 'unreadable');
  devhost = await startDevhost(service);
  events = await devhostEvents(devhost);
  call = bridgeClient(devhost);
  await demoSignIn(call, service);
  const sent = [];
  const arrived = (id, from = 0, ms = 10_000) => events.until((e) => e.name === 'chat:message' && e.payload?.messageId === id, from, ms);
  sent.push(await chat.send('before the bad items'));
  if (!(await arrived(sent[0]))) throw new Error('the stream never carried a message');
  for (const kind of ['malformed', 'oversize']) {
    const from = events.seen.length;
    const pushed = Date.now();
    await service.control('POST', '/stream/push-unreadable', { user_id: chat.me.user_id, kind });
    const next = await chat.send(`after the ${kind} item`);
    sent.push(next);
    const back = await arrived(next, from, 15_000);
    const seconds = back ? (back.at - pushed) / 1000 : Infinity;
    const breaks = events.seen.slice(from).filter((e) => e.name === 'stream:status' && e.payload === false).length;
    // The first reconnect wait is 1-2 s and the skip that follows it is at
    // once; telling an unreadable item from the end of a stream takes a
    // quarter of a second each time.
    // Two breaks, and back without the waits of further ones: the fault.
    // The time within the first wait is a goal of the full run; a loaded
    // machine (the smoke pass) only prints it.
    figure(`seconds until the stream is live again after ${kind === 'oversize' ? 'an item over the size limit' : 'an unreadable item'}`,
      back ? seconds.toFixed(2) : 'never (15 s)', (smoke ? !!back : seconds <= 3) && breaks === 2, `${breaks} breaks`,
      smoke ? 'back with two breaks' : 'within the first reconnect wait (2 s) and two breaks');
    for (let i = 0; i < 5; i++) sent.push(await chat.send(`more after the ${kind} item ${i}`));
  }
  await Promise.all(sent.map((id) => arrived(id, 0, 5000)));
  const got = new Set(events.seen.filter((e) => e.name === 'chat:message').map((e) => e.payload.messageId));
  const missing = sent.filter((id) => !got.has(id));
  figure('messages missing apart from the unreadable items', missing.length, missing.length === 0);
  events.close();
  await devhost.stop();
  await service.stop();
}

async function networkRun() {
  const service = await startService(['--demo']);
  const chat = await liveChat(service, 'network');
  const relay = await stallRelay(service.grpc);
  const env = { CORVAMESH_API_ADDRESS: relay.address, SSL_CERT_FILE: service.ca, GRPC_VERBOSITY: 'NONE', ...profileDirs() };
  const w = await startWindow(appPath, env);
  await windowSignIn(w, service, chat.chatId);
  const seen = async () => new Set(await w.evaluate('return [...window.__faultIds];'));
  const waitFor = async (id, ms) => {
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
      if ((await seen()).has(id)) return Date.now();
      await sleep(50);
    }
    return null;
  };
  const sent = [await chat.send('while the connection works')];
  if (!(await waitFor(sent[0], 10_000))) throw new Error('the stream never carried a message');

  // Route and address changes that leave the link alone (a VPN, a container
  // bridge, an address rotation, a lease renewal): each is checked on the
  // connection, none restarts the stream or makes the page reload.
  const logged = async (method) => (await service.control('GET', `/requests?method=/api.v1.${method}`)).length;
  const statuses = async () => w.evaluate('return window.__faultOnline.length;');
  const before = { opens: await logged('StreamService/ChatEvent'), lists: await logged('ChatService/ListChats'),
    checks: await logged('AuthService/GetMe'), statuses: await statuses() };
  const routeChanges = 20;
  for (let i = 0; i < routeChanges; i++) {
    w.child.stdin.write(JSON.stringify({ cmd: 'network-changed' }) + '\n');
    await sleep(500); // past the watch's settling time: each a change of its own
  }
  await sleep(1000); // the last check's answer, and a reconnect were it to come
  const restarts = (await logged('StreamService/ChatEvent')) - before.opens;
  const lists = (await logged('ChatService/ListChats')) - before.lists;
  const flashes = (await statuses()) - before.statuses;
  const checks = (await logged('AuthService/GetMe')) - before.checks;
  sent.push(await chat.send('after the route changes'));
  const carried = await waitFor(sent[sent.length - 1], 10_000);

  const frozen = relay.stall();
  const intoFrozen = await chat.send('into the frozen connection');
  sent.push(intoFrozen);
  await sleep(1000);
  const stuck = !(await seen()).has(intoFrozen);
  const signalled = Date.now();
  w.child.stdin.write(JSON.stringify({ cmd: 'network-changed' }) + '\n');
  const back = await waitFor(intoFrozen, 15_000);
  const seconds = back ? (back - signalled) / 1000 : Infinity;
  for (let i = 0; i < 10; i++) sent.push(await chat.send(`after the network change ${i}`));
  let shown = await seen();
  for (const settled = Date.now() + 10_000; Date.now() < settled && !sent.every((id) => shown.has(id)); shown = await seen()) {
    await sleep(100);
  }
  const missing = sent.filter((id) => !shown.has(id));
  await w.quit();
  await relay.close();
  await service.stop();
  figure(`stream restarts after ${routeChanges} network changes that leave the link alone`, restarts, restarts === 0 && checks > 0 && !!carried,
    `${checks} checks answered${carried ? '' : '; the message after them never arrived'}`);
  figure(`page reloads after ${routeChanges} network changes that leave the link alone`, lists + flashes, lists + flashes === 0,
    `${lists} list reloads, ${flashes} connection reports`);
  figure('seconds until the stream is live after a network change (stalled connection)', back ? seconds.toFixed(2) : 'never (15 s)', seconds <= 5,
    `${frozen} connections frozen${stuck ? '' : '; the message got through the frozen relay'}`, 'at most 5');
  figure('messages missing after the stalled connection', missing.length, missing.length === 0 && stuck, stuck ? '' : 'the relay did not stall');
}

// ---- Bursts of messages ------------------------------------------------------

/** The stand-in notification server on this run's bus: every notification it was asked to show. */
async function notificationServer() {
  const shown = [];
  const child = await startNotificationServer([], {}, (note) => shown.push(note));
  return { shown, stop: () => child.kill() };
}

/** Offers `count` messages as `peer` to `chatId` over `ms`, in batches; the ids in order. */
async function offerBurst(service, chatId, peer, count, ms, prefix, batch = 50) {
  const started = Date.now();
  const ids = [];
  const pending = [];
  for (let sent = 0; sent < count; ) {
    const wait = started + (sent * ms) / count - Date.now();
    if (wait > 0) await sleep(wait);
    const from = sent;
    const n = Math.min(batch, count - sent);
    pending.push(service.control('POST', '/messages/bulk', { chat_id: chatId, sender_id: peer, contents: Array.from({ length: n }, (_, i) => `${prefix} ${from + i}`) })
      .then((r) => (r.message_ids ?? r.ids ?? []).map(String)));
    sent += n;
  }
  for (const p of pending) ids.push(...(await p));
  return { ids, ms: Date.now() - started };
}

async function burstRun() {
  const notes = await notificationServer();
  const service = await startService(['--demo']);
  const users = await service.control('GET', '/users');
  const me = users.find((u) => u.email === service['demo-login'] || u.username === service['demo-login']);
  const { user_id: peer } = await service.control('POST', '/users', {
    email: 'burst.peer@example.com', username: 'burstpeer', name: 'Burst Peer', password: 'burst-peer-password',
  });
  const chat = async (title) => (await service.control('POST', '/chats', { title, type: 1, owner_id: peer, member_ids: [me.user_id] })).chat_id;
  const open = await chat('Burst open');
  const other = await chat('Burst other');
  const quiet = await chat('Burst quiet');
  const env = { CORVAMESH_API_ADDRESS: service.grpc, SSL_CERT_FILE: service.ca, GRPC_VERBOSITY: 'NONE', ...profileDirs() };
  const w = await startWindow(appPath, env);
  try {
    await windowSignIn(w, service, open);
    await w.evaluate(`
      const emit = window.__corva.emit;
      window.__burst = [];
      window.__corva.emit = (name, payload) => {
        if (name === 'chat:message') window.__burst.push({ chatId: payload.chatId, messageId: payload.messageId, at: performance.timeOrigin + performance.now() });
        return emit(name, payload);
      };
      return true;`);
    await w.until(`
      const row = [...document.querySelectorAll('[aria-label="Conversations"] .title')].find((e) => e.textContent === 'Burst open');
      if (!row) return null;
      row.closest('button').click();
      return true;`, 'the Burst open row');
    await w.until(`return !!document.querySelector('[data-pane="conversation"] [role="log"]');`, 'the open conversation');
    await sleep(500);
    const arrived = async (chatId) => (await w.evaluate('return window.__burst;')).filter((e) => e.chatId === chatId);

    // A slow list of messages while a burst comes into the open conversation.
    await service.control('POST', '/faults/delay', { method: '/api.v1.MessageService/ListMessages', ms: 800, count: -1 });
    const slow = offerBurst(service, open, peer, 20, 300, 'slow');
    await sleep(150);
    const before = Date.now();
    const { message_id: elsewhere } = await service.control('POST', '/messages', { chat_id: other, sender_id: peer, content: 'elsewhere' });
    let reached = null;
    for (const until = Date.now() + 15_000; Date.now() < until && !reached; await sleep(20)) {
      reached = (await arrived(other)).find((e) => e.messageId === String(elsewhere));
    }
    await slow;
    await service.control('POST', '/faults/delay', { method: '/api.v1.MessageService/ListMessages', ms: 0, count: -1 });
    const lateMs = reached ? Math.max(0, reached.at - before) : Infinity;
    figure('ms from another conversation\'s message to the page while the open one\'s list answers after 800 ms',
      reached ? lateMs.toFixed(0) : 'never (15 s)', smoke ? !!reached : lateMs <= 100, smoke ? 'the time is a goal of the full run' : '', smoke ? 'arrives' : 'at most 100');
    await sleep(3000);

    // 1,500 messages in 5 s into the open conversation, and one sent during it.
    await service.control('DELETE', '/requests');
    const burstStart = Date.now();
    const burst = offerBurst(service, open, peer, 1500, 5000, 'burst');
    await sleep(2500);
    const postedAt = Date.now();
    const typed = await w.evaluate(`
      const started = performance.now();
      const reply = await window.webkit.messageHandlers.corva.postMessage(JSON.stringify({ c: 7e9, id: ${fnv1a('chat.Client.Send')}, args: [${JSON.stringify(open)}, 'typed during the burst'] })).then(JSON.parse);
      return { ok: reply.ok, ms: performance.now() - started };`);
    const { ids } = await burst;
    const burstEnd = Date.now();
    await sleep(10_000);
    const all = await service.control('GET', '/requests');
    const sentAt = all.find((r) => r.method.endsWith('MessageService/SendMessage') && r.message?.content === 'typed during the burst');
    const reachMs = sentAt ? Date.parse(sentAt.time) - postedAt : Infinity;
    const requests = all.filter((r) => !r.method.endsWith('StreamService/ChatEvent') && !(r.method.endsWith('MessageService/SendMessage') && r.message?.content === 'typed during the burst'));
    const counts = {};
    for (const r of requests) counts[r.method.split('/').pop()] = (counts[r.method.split('/').pop()] ?? 0) + 1;
    const got = new Set((await arrived(open)).map((e) => e.messageId));
    const missing = ids.filter((id) => !got.has(id));
    console.log(`burst: ${ids.length} messages in ${((burstEnd - burstStart) / 1000).toFixed(1)} s; calls ${Object.entries(counts).map(([k, v]) => `${k} ${v}`).join(', ')}`);
    figure('service calls from the program during 1,500 messages in 5 s and 10 s after', requests.length, requests.length <= 60 && ids.length === 1500, ids.length === 1500 ? '' : `only ${ids.length} offered`, 'at most 60');
    figure('messages of the burst missing at the page', missing.length, missing.length === 0);
    const typedSeconds = typed.ok && sentAt ? Math.max(0, reachMs) / 1000 : Infinity;
    figure('seconds for a message sent during the burst to reach the service', typed.ok && sentAt ? typedSeconds.toFixed(2) : 'failed',
      smoke ? typed.ok && !!sentAt : typedSeconds <= 2, `answered ${(typed.ms / 1000).toFixed(2)} s after the page sent it${smoke ? '; the time is a goal of the full run' : ''}`, smoke ? 'sent' : 'at most 2');

    // 500 messages in 1 s into a conversation that is not open.
    const from = notes.shown.length;
    const quietBurst = await offerBurst(service, quiet, peer, 500, 1000, 'quiet');
    await sleep(5000);
    const forQuiet = notes.shown.slice(from).filter((n) => n.body?.startsWith('quiet '));
    const standing = new Set(forQuiet.map((n) => n.id)).size;
    console.log(`notifications: ${quietBurst.ids.length} messages in ${(quietBurst.ms / 1000).toFixed(1)} s gave ${forQuiet.length} sends, ${standing} standing`);
    figure('notifications standing after 500 messages in 1 s to a conversation not open', standing, standing <= 3 && forQuiet.length > 0, forQuiet.length > 0 ? '' : 'none shown', 'at most 3 (and some)');
  } finally {
    await w.quit();
    await service.stop();
    notes.stop();
  }
}

/** Signs in on `devhost` and makes 100 page calls; the slowest call's time in ms. */
async function hundredCalls(service, devhost) {
  const call = bridgeClient(devhost);
  await demoSignIn(call, service);
  let slowest = 0;
  const failed = [];
  for (let i = 0; i < 100; i++) {
    const started = Date.now();
    const answer = await call(i % 2 ? 'chat.Client.Chats' : 'chat.Client.SavedAccounts', i % 2 ? [0] : []);
    slowest = Math.max(slowest, Date.now() - started);
    if (!answer.ok) failed.push(answer.error);
  }
  return { slowest, failed };
}

async function keyringRun() {
  const service = await startService(['--demo']);
  const working = await startDevhost(service, { ownSecretStore: true });
  const good = await hundredCalls(service, working);
  await working.stop();
  const log = join(await mkdtemp(join(tmpdir(), 'corva-prompts-')), 'prompts.log');
  writeFileSync(log, '');
  const dismissing = await startDevhost(service, { dismissingKeyring: log });
  const events = await devhostEvents(dismissing);
  const bad = await hundredCalls(service, dismissing);
  const told = !!(await events.until((e) => e.name === 'session:unsaved', 0, 3000));
  events.close();
  await sleep(1000);
  await dismissing.stop();
  await service.stop();
  const prompts = readFileSync(log, 'utf8').split('\n').filter((l) => l === 'prompt').length;
  rmSync(dirname(log), { recursive: true, force: true });
  console.log(`keyring: slowest of 100 calls ${good.slowest} ms with a working keyring, ${bad.slowest} ms when its prompts are dismissed; ${prompts} prompts; ${told ? '' : 'not '}told; failed calls ${good.failed.length + bad.failed.length}${bad.failed.length ? ` (${[...new Set(bad.failed)].join('; ')})` : ''}`);
  figure('keyring prompts raised by a sign-in and 100 page calls when every prompt is dismissed', prompts, prompts <= 1 && told && bad.failed.length === 0,
    told ? '' : 'the page was not told', 'at most 1');
  const ratio = bad.slowest / Math.max(1, good.slowest);
  figure('slowest page call with dismissed prompts against a working keyring (times)', ratio.toFixed(1), smoke ? true : ratio <= 2 || bad.slowest <= 50,
    `${bad.slowest} ms against ${good.slowest} ms${smoke ? '; a goal of the full run' : ''}`, 'at most 2');
}

/** The command name of a process, or '' when it is gone. */
function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/** The resident memory of a process, in bytes. */
function residentBytes(pid) {
  try {
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
  } catch {
    return NaN;
  }
}

/**
 * Two lanes of a page script posting 64 MiB messages for 10 s, each lane
 * waiting for its answer; `pick` chooses each message (`values`: many small
 * values, `text`: one long text, `over`: a text one byte longer than the
 * bridge takes). Answers the counts and the peak resident growth of the
 * program's own process (the window, the bridge and the backend); the
 * page's web process, which builds and sends the messages, is WebKit's and
 * shown beside it, not counted.
 */
async function pushMessages(w, pick) {
  const pages = processTree(w.pid).filter((pid) => pid !== w.pid && /^WebKitWebProces/.test(processName(pid)));
  const pageBytes = () => pages.reduce((sum, pid) => sum + residentBytes(pid), 0);
  const base = residentBytes(w.pid);
  const pageBase = pageBytes();
  let peak = base;
  let pagePeak = pageBase;
  const sampler = setInterval(() => {
    peak = Math.max(peak, residentBytes(w.pid));
    pagePeak = Math.max(pagePeak, pageBytes());
  }, 20);
  const result = await w.evaluate(`
    const mib = 64 * 1024 * 1024;
    const head = (c) => '{"c":' + c + ',"id":${fnv1a('chat.Client.Chats')},"args":[';
    const values = ${pick.includes('values') ? "head(0) + '[' + '0,'.repeat(mib / 2 - 64) + '0]]}'" : "''"};
    const text = ${pick.includes('text') ? "head(0) + '\"' + 'x'.repeat(mib - 64) + '\"]}'" : "''"};
    const over = ${pick.includes('over') ? "head(0) + '\"' + 'x'.repeat(65 * 1024 * 1024 + 1 - head(0).length - 4) + '\"]}'" : "''"};
    const post = (m) => window.webkit.messageHandlers.corva.postMessage(m).then(JSON.parse, (e) => ({ ok: false, error: String(e) }));
    let sent = 0;
    let answered = 0;
    const until = performance.now() + 10_000;
    const lane = async () => {
      while (performance.now() < until) {
        sent++;
        await post(${pick});
        answered++;
      }
    };
    await Promise.all([lane(), lane()]);
    return { sent, answered };`);
  clearInterval(sampler);
  peak = Math.max(peak, residentBytes(w.pid));
  const growth = (peak - base) / 1e6;
  const text = `the program's process (resident) grew from ${(base / 1e6).toFixed(0)} MB by at most ${growth.toFixed(0)} MB; the page's web process, not counted, from ${(pageBase / 1e6).toFixed(0)} MB by at most ${((pagePeak - pageBase) / 1e6).toFixed(0)} MB`;
  return { result, base, growth, text };
}

async function memoryRun() {
  const service = await startService(['--demo']);
  const env = { CORVAMESH_API_ADDRESS: service.grpc, SSL_CERT_FILE: service.ca, GRPC_VERBOSITY: 'NONE', ...profileDirs() };
  const w = await startWindow(appPath, env);
  try {
    await w.until("return location.href === 'corva://app/' && document.readyState === 'complete' && !!document.querySelector('.auth form');", 'the sign-in screen');
    await w.evaluate(signInJs(service['demo-login'], service['demo-password']));
    await w.until("return !!document.querySelector('[aria-label=\"Conversations\"] .title');", 'the conversation list');
    await sleep(2000);
    const pushed = await pushMessages(w, 'sent % 2 ? values : text');
    const after = await w.evaluate(`return await window.webkit.messageHandlers.corva.postMessage(JSON.stringify({ c: 9e9, id: ${fnv1a('chat.Client.Chats')}, args: [0] })).then(JSON.parse);`);
    const { result, growth } = pushed;
    console.log(`bridge memory: ${result.sent} messages of 64 MiB sent in 10 s, ${result.answered} answered; ${pushed.text}`);
    if (!smoke) {
      // What the engine costs by itself: messages just over the longest the
      // bridge takes, each refused on its length before the bridge copies
      // or reads any of it. All that the program grows by then is the
      // engine's own receipt of the messages in the program's process.
      // From where the program was before the first run: the engine gives
      // what it held back over a few seconds.
      const settled = Date.now() + 15_000;
      while (residentBytes(w.pid) > pushed.base + 30e6 && Date.now() < settled) await sleep(250);
      const unread = await pushMessages(w, 'over');
      console.log(`bridge memory, messages refused unread: ${unread.result.sent} of 65 MiB and 1 byte sent in 10 s; ${unread.text}`);
    }
    figure('MB the program grew by while a page sent 64 MiB messages for 10 s', growth.toFixed(0), smoke ? true : growth <= 300, smoke ? 'a goal of the full run' : '', 'at most 300');
    figure('calls not answered after the 64 MiB messages', after?.ok ? 0 : 1, !!after?.ok && result.answered === result.sent, after?.ok ? '' : JSON.stringify(after).slice(0, 120));
  } finally {
    await w.quit();
    await service.stop();
  }
}

// ---- The update helper killed during the install swap -----------------------

async function updateRun() {
  const test = join(process.env.CORVA_BUILD_DIR ?? join(root, 'build'), 'desktop-app', 'internal', 'update', 'update_helper_test');
  // The test run fails when a figure is wrong; the figures are read either way.
  const { stdout } = await run(test, ['--gtest_filter=UpdateFaults.KillAtEveryStepOfTheSwap'], { maxBuffer: 1 << 24 }).catch((err) => err);
  const line = (stdout ?? '').split('\n').find((l) => l.startsWith('update fault figure: '));
  if (!line) throw new Error(`the update fault run printed no figure:\n${stdout ?? ''}`);
  const f = JSON.parse(line.slice('update fault figure: '.length));
  console.log(`update helper or start killed at ${f.killPoints} steps of the install swap and its undoing, each followed by the next start`);
  figure('kill points that left no runnable program at the installed path', f.noRunnableProgram, f.noRunnableProgram === 0 && f.killPoints > 0);
  figure('next starts that ended with neither the old nor the new program', f.neitherOldNorNew, f.neitherOldNorNew === 0);
  figure('next starts that left the swap unsettled', f.unsettled, f.unsettled === 0);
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
  const stalled = createServer((socket) => {
    socket.on('error', () => {});
    // Read and drop what the client sends, so that its end of the
    // connection is seen whenever it comes: a socket left paused with the
    // client's greeting unread never reports the end.
    socket.resume();
    held.push(socket);
  });
  await new Promise((done) => stalled.listen(0, '127.0.0.1', done));
  const service = await startService(['--demo']);
  const env = {
    CORVAMESH_API_ADDRESS: service.grpc, SSL_CERT_FILE: service.ca, GRPC_VERBOSITY: 'NONE', ...profileDirs(),
    CORVA_TEST_UPDATE_ORIGIN: `https://127.0.0.1:${stalled.address().port}`,
  };
  // Nothing checks for updates below a folder others can change.
  const w = await startWindow(privateAppPath(), env);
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
    const tracer = onlyLeakTracerCrashed(w.child, w.errors);
    if (tracer) console.log('  (the exit status 1 is LeakSanitizer\'s own tracer crashing at exit, not the program)');
    // What the quit must leave, whatever the machine's load: the program
    // ended by itself (not by the harness's kill after 15 s) and cleanly,
    // every call it had in flight ended at the service (answered or
    // cancelled, none still waiting), and the update check's connection
    // closed.
    const ownExit = w.child.signalCode === null && (w.child.exitCode === 0 || tracer);
    const settle = Date.now() + 5_000;
    let calls = await service.control('GET', '/requests?method=/api.v1.ChatService/ListChats');
    while (calls.some((c) => !c.finished) && Date.now() < settle) {
      await sleep(50);
      calls = await service.control('GET', '/requests?method=/api.v1.ChatService/ListChats');
    }
    const unended = calls.filter((c) => !c.finished || !['OK', 'CANCELLED'].includes(c.status)).length;
    // A deadline of its own: on a loaded machine the calls above may have
    // taken all of theirs.
    const closing = Date.now() + 5_000;
    while (held.some((s) => !s.closed) && Date.now() < closing) await sleep(50);
    const open = held.filter((s) => !s.closed).length;
    figure('quits that did not end the program by itself and cleanly', ownExit ? 0 : 1, ownExit, ownExit ? '' : `ended with ${w.child.exitCode ?? w.child.signalCode}`);
    figure('calls in flight at the quit still running after it', unended, unended === 0 && seen === inFlight, seen === inFlight ? '' : `only ${seen} calls were in flight`);
    figure('update check connections still open after the quit', open, open === 0 && held.length > 0, held.length > 0 ? '' : 'the update check never connected');
    // The time itself is a goal of the full run, measured against it there;
    // a loaded machine (CI's sanitizer build) only prints it.
    if (smoke) console.log(`time to exit with ${inFlight} calls in flight and an update check: ${exitMs} ms (a goal of 2 s, measured by the full run)`);
    else figure('time to exit beyond 2 s with 50 calls in flight and an update check (ms)', Math.max(0, exitMs - 2000), exitMs <= 2000);
  } finally {
    await w.quit();
    await service.stop();
    for (const socket of held) socket.destroy();
    stalled.close();
  }
}

let failed = false;
const failures = [];
for (const [part, fn] of [['args', argsRun], ['secrets', secretsRun], ['rotate', rotateRun], ['live', liveRun], ['stream', streamRun], ['network', networkRun], ['shell', shellRun], ['update', updateRun], ['burst', burstRun], ['keyring', keyringRun], ['memory', memoryRun]]) {
  if (!wanted(part)) continue;
  try {
    await fn();
  } catch (err) {
    console.log(`fault run ${part} could not be carried out: ${err.stack ?? err}`);
    failures.push(`fault run ${part} could not be carried out: ${String(err.message ?? err).split('\n')[0]}`);
    failed = true;
  }
}
console.log(`\nFault figures${smoke ? ' (smoke)' : ''}:`);
for (const r of results) console.log(`  ${r.good ? 'ok  ' : 'FAIL'} ${r.name}: ${r.value}`);
// The end of a long test run lists what failed (scripts/failures.sh).
for (const r of results.filter((x) => !x.good)) failures.push(`FAIL ${r.name}: ${r.value}`);
if (process.env.CORVA_FAILURES && failures.length) {
  appendFileSync(process.env.CORVA_FAILURES, failures.map((f) => `    ${f}\n`).join(''));
}
process.exit(failed ? 2 : results.every((r) => r.good) ? 0 : 1);
