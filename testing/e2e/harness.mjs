// The pieces of one end-to-end run: the local service, the development host
// (the real backend behind the loopback bridge) and headless Chromium. Every
// process is started fresh for the run and stopped when it ends.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const build = process.env.CORVA_BUILD_DIR ?? '';
export const servicePath = join(build, 'testing', 'localservice', 'corva-localservice');
export const devhostPath = join(build, 'desktop-app', 'corvamesh-devhost');
export const appPath = join(build, 'desktop-app', 'corvamesh-test');

/** The longest any single wait may take: a safety net against a hang, never a measure. */
export const patience = 20_000;

const children = new Set();

function stopAll() {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
}
process.on('exit', stopAll);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    stopAll();
    process.exit(1);
  });
}

/**
 * Starts a program and collects its standard output lines until `done`
 * says so; rejects when the program ends first or takes too long.
 */
async function launch(path, args, env, done) {
  const child = spawn(path, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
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
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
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

/** Starts any program with pipes, for callers that drive it themselves. */
export function spawnTracked(path, args, env) {
  const child = spawn(path, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

export { stop };

function fnv1a(text) {
  let hash = 2166136261;
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash;
}

/** The backend behind the loopback bridge, talking to the local service. */
export async function startDevhost(service) {
  const run = await launch(
    devhostPath,
    [],
    {
      CORVAMESH_API_ADDRESS: service.grpc,
      // Uploads to the storage host reach the service's storage receiver.
      CORVAMESH_STORAGE_CONNECT_TO: service['storage-route'] ?? '',
      SSL_CERT_FILE: service.ca,
      GRPC_VERBOSITY: 'NONE',
      ...profileDirs(),
    },
    (line) => line.startsWith('bridge-url '),
  );
  const url = run.lines.find((l) => l.startsWith('bridge-url ')).slice('bridge-url '.length);
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get('token');
  let call = 1_000_000;
  /**
   * Whether the backend serves an operation: asks it with arguments of the
   * wrong type, which every operation refuses before doing anything.
   */
  const serves = async (name) => {
    const response = await fetch(`${origin}/bridge`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Corva-Token': token },
      body: JSON.stringify({ c: ++call, id: fnv1a(`chat.Client.${name}`), args: [{}, {}, {}, {}, {}, {}] }),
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
      body: JSON.stringify({ c: ++call, id: fnv1a(`chat.Client.${name}`), args }),
    });
    const reply = await response.json();
    if (!reply.ok) throw new Error(reply.error);
    return reply.result;
  };
  return { url, origin, serves, call: callOp, stop: () => stop(run.child), errors: run.errors };
}

export async function startBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}
      // The bots API origin (the gRPC address) reaches the service's HTTPS API.
      CORVAMESH_BOTS_CONNECT_TO: service['bots-route'] ?? '',
