// The pieces of one end-to-end run: the local service, the development host
// (the real backend behind the loopback bridge) and headless Chromium. Every
// process is started fresh for the run and stopped when it ends.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, copyFileSync, linkSync, lstatSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir, userInfo } from 'node:os';
import { createInterface } from 'node:readline';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { operationId } from '../../desktop-app/frontend/scripts/gen-bridge.mjs';

const build = process.env.CORVA_BUILD_DIR ?? '';
const here = dirname(fileURLToPath(import.meta.url));
export const servicePath = join(build, 'testing', 'localservice', 'corva-localservice');
export const devhostPath = join(build, 'desktop-app', 'corvamesh-devhost');
export const appPath = join(build, 'desktop-app', 'corvamesh-test');

/**
 * The longest any single wait may take: a safety net against a hang, never a
 * measure. A sanitized program starting its web engine on a machine busy with
 * other builds has been seen to need more than 20 s.
 */
export const patience = 60_000;

const execFileAsync = promisify(execFile);
const children = new Set();

/** Signals a child, or its whole process group when it was started as the leader of one. */
function signal(child, name) {
  if (child.group) {
    try {
      process.kill(-child.pid, name);
      return;
    } catch {
      // The group is gone already; fall back to the child itself.
    }
  }
  child.kill(name);
}

function stopAll() {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) signal(child, 'SIGTERM');
  }
}
process.on('exit', stopAll);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    stopAll();
    process.exit(1);
  });
}

/** The environment of a child: the test's own with `env` over it; a null value removes a variable. */
function childEnv(env) {
  const merged = { ...process.env, ...env };
  for (const [key, value] of Object.entries(merged)) if (value === null || value === undefined) delete merged[key];
  return merged;
}

/**
 * Starts a program and collects its standard output lines until `done`
 * says so; rejects when the program ends first or takes too long. With
 * `group` the program leads a process group of its own, and stopping it
 * stops the whole group (a bus and a keyring started for it, too).
 */
async function launch(path, args, env, done, { group = false } = {}) {
  const child = spawn(path, args, { env: childEnv(env), stdio: ['ignore', 'pipe', 'pipe'], detached: group });
  child.group = group;
  children.add(child);
  child.once('exit', () => children.delete(child));
  const errors = [];
  child.stderr.setEncoding('utf8').on('data', (text) => errors.push(text));
  const lines = [];
  const reader = createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${path} did not start:\n${errors.join('')}`)), patience);
    reader.on('line', (line) => {
      lines.push(line);
      if (done(line)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${path} ended with ${code} before it was ready:\n${errors.join('')}`));
    });
  });
  await ready;
  return { child, lines, errors, reader };
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = once(child, 'exit');
  signal(child, 'SIGTERM');
  const timer = setTimeout(() => signal(child, 'SIGKILL'), 5000);
  await ended;
  clearTimeout(timer);
}

/** The local service with its JSON control endpoint. */
export async function startService(args = []) {
  const run = await launch(servicePath, args, { GRPC_VERBOSITY: 'NONE' }, (line) => line === 'ready');
  const values = Object.fromEntries(run.lines.filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
  const control = async (method, path, body) => {
    const response = await fetch(values.control + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${answer.error ?? response.status}`);
    return answer;
  };
  return { ...values, control, stop: () => stop(run.child) };
}

/** XDG folders inside the run's own temporary home. */
export function profileDirs() {
  const home = process.env.HOME ?? '/nonexistent';
  return { XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
}

/**
 * Whether someone other than root and the user could put another program at
 * `path` (a build below the system's temporary folder, say), in which case
 * the program writes no desktop entry naming it: the same rule as the
 * program's own check.
 */
export function replaceableByOthers(path) {
  const user = process.geteuid();
  for (let at = realpathSync(path); ; at = dirname(at)) {
    const st = lstatSync(at);
    if ((st.uid !== 0 && st.uid !== user) || (st.mode & 0o022) !== 0) return true;
    if (at === '/') return false;
  }
}

/**
 * A path to run the program from where only root and the user can change it
 * or a folder above it, for a run that needs what a program there does (its
 * update check): `appPath` itself when the build lies in such a folder, else
 * a hard link (or a copy) in a fresh folder of the user's own home (read from
 * the user database, as a run's home may be a temporary one), removed when
 * this process ends. The program's rule stays as it is; only the place it
 * runs from changes.
 */
export function privateAppPath() {
  if (!replaceableByOthers(appPath)) return appPath;
  const folder = mkdtempSync(join(userInfo().homedir, '.corva-app-'));
  process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
  let program = join(folder, basename(appPath));
  try {
    linkSync(realpathSync(appPath), program);
  } catch {
    program = null;
  }
  if (program === null || replaceableByOthers(program)) {
    // Across file systems, or the file itself open to others.
    program = join(folder, `copy-${basename(appPath)}`);
    copyFileSync(appPath, program);
    chmodSync(program, 0o700);
  }
  if (replaceableByOthers(program)) throw new Error(`no private folder to run ${appPath} from`);
  return program;
}

/** Starts any program with pipes, for callers that drive it themselves. */
export function spawnTracked(path, args, env) {
  const child = spawn(path, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

export { stop };

/**
 * The stand-in notification server (notification-server.py, with `args`) on
 * this run's bus, once it owns its name; `onShown` gets every notification
 * it is asked to show, and its standard input takes "click ID" lines.
 */
export async function startNotificationServer(args, env, onShown) {
  const child = spawnTracked('/usr/bin/python3', [join(here, 'notification-server.py'), ...args], env);
  child.stderr.resume();
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the notification server did not start')), patience);
    child.once('exit', (code) => reject(new Error(`the notification server ended with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line === 'ready') {
        clearTimeout(timer);
        resolve();
        return;
      }
      onShown(JSON.parse(line));
    });
  });
  return child;
}

/**
 * A home of its own for a second machine: a temporary folder with a home
 * and a private runtime folder, so that a keyring started there shares
 * nothing with the test's own.
 */
async function ownHome() {
  const dir = await mkdtemp(join(tmpdir(), 'corva-host-'));
  await mkdir(join(dir, 'home'));
  await mkdir(join(dir, 'run'), { mode: 0o700 });
  const home = join(dir, 'home');
  return {
    dir,
    env: {
      HOME: home,
      XDG_RUNTIME_DIR: join(dir, 'run'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      DBUS_SESSION_BUS_ADDRESS: null,
      GNOME_KEYRING_CONTROL: null,
    },
  };
}

/**
 * The backend behind the loopback bridge, talking to the local service.
 * With `ownSecretStore` it runs as a second machine would: on a session bus
 * of its own with its own unlocked keyring, so that it neither sees nor
 * overwrites the accounts that another host saved. With `dismissingKeyring`
 * (a log file) the bus of its own has the stand-in Secret Service of
 * secret-service.py instead, whose every prompt is dismissed; each prompt
 * it shows adds a line to the log.
 */
export async function startDevhost(service, { ownSecretStore = false, dismissingKeyring = null } = {}) {
  const own = ownSecretStore || dismissingKeyring ? await ownHome() : null;
  const keyring = dismissingKeyring
    ? `/usr/bin/python3 ${JSON.stringify(join(here, 'secret-service.py'))} ${JSON.stringify(dismissingKeyring)} | { read -r ready; cat >/dev/null; } & sleep 0.2; until gdbus introspect --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets >/dev/null 2>&1; do sleep 0.1; done`
    : 'printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null';
  const [path, args] = own
    ? ['dbus-run-session', ['--', 'bash', '-c', `${keyring}; exec "$0"`, devhostPath]]
    : [devhostPath, []];
  const run = await launch(
    path,
    args,
    {
      CORVAMESH_API_ADDRESS: service.grpc,
      // Uploads to the storage host reach the service's storage receiver.
      CORVAMESH_STORAGE_CONNECT_TO: service['storage-route'] ?? '',
      // The bots API origin (the gRPC address) reaches the service's HTTPS API.
      CORVAMESH_BOTS_CONNECT_TO: service['bots-route'] ?? '',
      SSL_CERT_FILE: service.ca,
      GRPC_VERBOSITY: 'NONE',
      ...(own ? own.env : profileDirs()),
    },
    (line) => line.startsWith('bridge-url '),
    { group: own !== null },
  );
  const url = run.lines.find((l) => l.startsWith('bridge-url ')).slice('bridge-url '.length);
  const origin = new URL(url).origin;
  // The token travels in the address's fragment; requests carry it in a header.
  const token = new URLSearchParams(new URL(url).hash.slice(1)).get('token');
  let call = 1_000_000;
  /**
   * Whether the backend serves an operation: asks it with arguments of the
   * wrong type, which every operation refuses before doing anything.
   */
  const serves = async (name) => {
    const response = await fetch(`${origin}/bridge`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Corva-Token': token },
      body: JSON.stringify({ c: ++call, id: operationId('chat', 'Client', name), args: [{}, {}, {}, {}, {}, {}] }),
    });
    const reply = await response.json();
    return !(reply.ok === false && reply.error === 'unknown operation');
  };
  /**
   * Calls a backend operation as the page would, with the session that the
   * host holds; resolves with its result, rejects with its error text.
   */
  const callOp = async (name, ...args) => {
    const response = await fetch(`${origin}/bridge`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Corva-Token': token },
      body: JSON.stringify({ c: ++call, id: operationId('chat', 'Client', name), args }),
    });
    const reply = await response.json();
    if (!reply.ok) throw new Error(reply.error);
    return reply.result;
  };
  const stopHost = async () => {
    await stop(run.child);
    if (own) await rm(own.dir, { recursive: true, force: true });
  };
  return { url, origin, token, serves, call: callOp, stop: stopHost, errors: run.errors };
}

/**
 * Headless Chromium. Given the local service, the browser reaches its
 * storage host as the backend does (CORVAMESH_STORAGE_CONNECT_TO): pictures
 * that the page shows from uploaded files load from the storage receiver.
 * Its certificate comes from the run's own CA, which Chromium does not know,
 * so the contexts of such a browser must be made with `ignoreHTTPSErrors`.
 */
export async function startBrowser(service) {
  const args = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
  const route = service?.['storage-route']?.split(':');
  if (route?.length === 4) args.push(`--host-resolver-rules=MAP ${route[0]}:${route[1]} ${route[2]}:${route[3]}`);
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args });
}

/**
 * A page of the development host in a fresh context of `browser`, signed in
 * as `user` ({ email, password }). Uncaught errors of the page are added to
 * `problems`, which the suite checks at its end.
 */
export async function openSignedIn(browser, devhost, user, problems) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  context.setDefaultTimeout(patience);
  const page = await context.newPage();
  page.on('pageerror', (error) => problems.push(error.stack ?? error.message));
  await page.goto(devhost.url);
  await page.getByLabel('Email or username').fill(user.email);
  await page.getByLabel('Password', { exact: true }).fill(user.password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  return page;
}

/** Fails the step unless the development host serves every one of `ops`. */
export async function requireServed(devhost, ...ops) {
  const missing = [];
  for (const op of ops) if (!(await devhost.serves(op))) missing.push(op);
  if (missing.length > 0) throw new Error(`the backend does not serve ${missing.join(', ')}`);
}

/**
 * The program's test build (corvamesh-test) under the caller's X server and
 * session bus, driven through its control channel: JSON commands on its
 * standard input, "hook {...}" lines on its standard output. `env` is added
 * to the run's own (the service's address, its CA, profile folders).
 *
 * Returns:
 *   nextHook(kind)    the next hook line of that kind (earlier ones are kept)
 *   evaluate(js)      runs an async function body in the page; its result
 *   until(js, what)   evaluates until the answer is truthy, which it returns
 *   frames()          lets the page render and run its corrections
 *   screenshot(path)  the whole screen, as a PNG file
 *   capture(path, drawn)  a screenshot once the screen shows the page
 *   send(command)     writes one control command
 *   signIn(id, pass)  fills and submits the sign-in form
 *   stop()            quits the program (killed when it does not end)
 *   child             the program's process
 */
export async function startApp(env) {
  const hooks = [];
  const waiting = [];
  const child = spawnTracked(appPath, [], env);
  child.stderr.resume();
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.startsWith('hook ')) return;
    const hook = JSON.parse(line.slice(5));
    const at = waiting.findIndex((w) => w.kind === hook.hook);
    if (at >= 0) waiting.splice(at, 1)[0].resolve(hook);
    else hooks.push(hook);
  });
  const nextHook = (kind) =>
    new Promise((resolve, reject) => {
      const found = hooks.findIndex((h) => h.hook === kind);
      if (found >= 0) return resolve(hooks.splice(found, 1)[0]);
      const timer = setTimeout(() => reject(new Error(`no ${kind} from the program`)), patience);
      waiting.push({ kind, resolve: (h) => (clearTimeout(timer), resolve(h)) });
    });
  const send = (command) => child.stdin.write(JSON.stringify(command) + '\n');
  const evaluate = async (js) => {
    send({ cmd: 'eval', js });
    const answer = await nextHook('eval');
    if ('error' in answer) throw new Error(answer.error);
    return answer.result;
  };
  /** The page runs on, so this waits for a condition, never for a time. */
  const until = async (js, what) => {
    const deadline = Date.now() + patience;
    for (;;) {
      const answer = await evaluate(js);
      if (answer) return answer;
      if (Date.now() > deadline) throw new Error(`the page never showed ${what}`);
      await new Promise((done) => setTimeout(done, 100));
    }
  };
  // Animation frames do not come reliably under Xvfb: a short pause instead.
  const frames = () => evaluate('return new Promise((done) => setTimeout(() => done(true), 300));');
  const screenshot = (path) =>
    new Promise((resolve, reject) => {
      const shot = spawn('import', ['-window', 'root', path], { stdio: 'ignore' });
      shot.once('error', reject);
      shot.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`import ended with ${code}`))));
    });
  /**
   * The page's state is ready before its first frame reaches the screen, so
   * this takes screenshots until the point 20,400 of the screen (inside the
   * rail, or the sign-in screen's brand column) has a colour that `drawn`
   * accepts ([r, g, b] from 0 to 255).
   */
  const capture = async (path, drawn) => {
    const deadline = Date.now() + patience;
    for (;;) {
      await screenshot(path);
      const { stdout } = await execFileAsync('convert', [path, '-format', '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]', '-crop', '1x1+20+400', 'info:']);
      const rgb = stdout.trim().split(',').map(Number);
      if (drawn(rgb)) return;
      if (Date.now() > deadline) throw new Error(`the window never showed the page (${rgb} at 20,400)`);
      await new Promise((done) => setTimeout(done, 200));
    }
  };
  const stopApp = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = once(child, 'exit');
    send({ cmd: 'quit' });
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await ended;
    clearTimeout(timer);
  };
  const signIn = (identifier, password) => evaluate(signInJs(identifier, password));
  try {
    await nextHook('started');
    await until("return location.href === 'corva://app/' && document.readyState === 'complete';", 'the app page');
  } catch (error) {
    // The caller gets no handle to stop a program that never came up, and its
    // open pipes would keep the suite waiting for ever.
    await stop(child);
    throw error;
  }
  return { child, nextHook, evaluate, until, frames, screenshot, capture, send, signIn, stop: stopApp };
}

/**
 * A page script that fills the sign-in form as typing does (the page's
 * inputs listen for input events) and submits it.
 */
export function signInJs(identifier, password) {
  return `
    const set = (name, value) => {
      const input = document.querySelector('input[name="' + name + '"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    set('identifier', ${JSON.stringify(identifier)});
    set('password', ${JSON.stringify(password)});
    document.querySelector('.auth form').requestSubmit();
    return true;`;
}

/** The program's test build against the local service `service`, with profile folders in the run's home; `env` adds to that. */
export function startAppFor(service, env = {}) {
  return startApp({
    CORVAMESH_API_ADDRESS: service.grpc,
    SSL_CERT_FILE: service.ca,
    GRPC_VERBOSITY: 'NONE',
    ...profileDirs(),
    ...env,
  });
}

/** "rgb(r, g, b)" as numbers. */
export function channels(css) {
  return (css.match(/\d+/g) ?? []).slice(0, 3).map(Number);
}

/** For `capture`: a colour within a few steps of `want` in every channel. */
export const near = (want) => (rgb) => rgb.every((value, i) => Math.abs(value - want[i]) <= 6);
