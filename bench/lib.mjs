// Shared pieces of the benchmark and fault runs: a window program driven
// over its standard-input control channel, the private memory of a process
// tree, the bridge of the development host, and small statistics.
import { readFileSync, readdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { once } from 'node:events';
import { spawnTracked } from '../testing/e2e/harness.mjs';

/** The longest any single wait may take: a safety net against a hang, never a measure. */
export const patience = 60_000;

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export function median(values) {
  return quantile(values, 0.5);
}

/** The median of a list and its spread (smallest and largest). */
export function spread(values) {
  const known = values.filter((v) => Number.isFinite(v));
  return { median: median(known), min: Math.min(...known), max: Math.max(...known), n: known.length };
}

/** Nearest-rank quantile of a list of numbers (NaN for an empty list). */
export function quantile(values, q) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
  return sorted[rank];
}

export function fnv1a(text) {
  let hash = 2166136261;
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash;
}

/** The ids of every process below `root`, `root` included. */
export function processTree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command name may hold spaces and parentheses: the fields after
    // the last ")" are fixed.
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const out = [];
  const pending = [root];
  while (pending.length > 0) {
    const pid = pending.pop();
    out.push(pid);
    pending.push(...(children.get(pid) ?? []));
  }
  return out;
}

/**
 * What WebKit takes for a process's footprint on Linux, in bytes: the dirty
 * private pages of its anonymous mappings (the heap and stacks included).
 * Its memory-pressure thresholds are held against this, not the USS: pixel
 * buffers in shared memory and the private pages of mapped files are left
 * out of it.
 */
export function engineFootprint(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return 0;
  }
  let anonymous = false;
  let kb = 0;
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const path = head[1].trim();
      anonymous = path === '' || path === '[heap]' || path.startsWith('[stack');
      continue;
    }
    const m = anonymous && /^Private_Dirty:\s+(\d+) kB/.exec(line);
    if (m) kb += Number(m[1]);
  }
  return kb * 1024;
}

/**
 * Private memory (USS: private clean + private dirty, with private huge
 * pages) of the whole process tree, in bytes, the share of each program, and
 * of that share what the engine counts as its footprint (`counted`).
 *
 * `dirty` leaves out the private clean pages. Most of those are pages of the
 * engine's libraries that no other process maps at the moment: about 40 MB
 * of them turn private in the window's processes when another WebKit program
 * on the machine ends, and shared again when one starts, so the USS of one
 * and the same state moves with what else runs. They are read from disk and
 * dropped under pressure, never written.
 */
export function treeUss(root) {
  let total = 0;
  let dirty = 0;
  const parts = {};
  const counted = {};
  for (const pid of processTree(root)) {
    let text;
    let name;
    try {
      text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      continue; // gone, or not ours to read
    }
    let kb = 0;
    for (const line of text.split('\n')) {
      const m = /^(Private_Clean|Private_Dirty|Private_Hugetlb):\s+(\d+) kB/.exec(line);
      if (m) kb += Number(m[2]);
      if (m && m[1] !== 'Private_Clean') dirty += Number(m[2]) * 1024;
    }
    total += kb * 1024;
    parts[name] = (parts[name] ?? 0) + kb * 1024;
    counted[name] = (counted[name] ?? 0) + engineFootprint(pid);
  }
  return { total, dirty, parts, counted };
}

/**
 * Private memory of one process by what it maps, in bytes, largest first:
 * tells pixel buffers (shared memory, memfd, DMA buffers) from the heap.
 */
export function ussByMapping(pid) {
  const out = new Map();
  let name = '';
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return [];
  }
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      name = head[1].replace(/\(deleted\)$/, '').trim() || '[anonymous]';
      continue;
    }
    const m = /^(Private_Clean|Private_Dirty|Private_Hugetlb):\s+(\d+) kB/.exec(line);
    if (m) out.set(name, (out.get(name) ?? 0) + Number(m[2]) * 1024);
  }
  return [...out].sort((x, y) => y[1] - x[1]);
}

/**
 * Whether a sanitized program's exit status 1 came only from LeakSanitizer's
 * own stop-the-world tracer crashing at exit ("Tracer caught signal 11", an
 * intermittent fault of the sanitizer runtime), not from a leak or any other
 * report: then the program itself had ended cleanly.
 */
export function onlyLeakTracerCrashed(child, errors) {
  const text = errors.join('');
  return (
    child.exitCode === 1 &&
    text.includes('LeakSanitizer has encountered a fatal error') &&
    !/ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:/.test(text)
  );
}

/**
 * A window program (the program's test build, or the baseline) with the
 * control channel of the test build: `eval` runs an async function body in
 * the page and answers its JSON result. `started` is Date.now() just before
 * the process was spawned, `shown` when it said its window was presented.
 */
export async function startWindow(path, env = {}) {
  const started = Date.now();
  const child = spawnTracked(path, [], env);
  const errors = [];
  child.stderr.setEncoding('utf8').on('data', (text) => {
    errors.push(text);
    if (errors.length > 200) errors.shift();
  });
  const hooks = [];
  const waiting = [];
  const listeners = new Set();
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (!line.startsWith('hook ')) return;
    let hook;
    try {
      hook = JSON.parse(line.slice(5));
    } catch {
      return;
    }
    for (const listen of listeners) listen(hook);
    if (hook.hook === 'event') return; // only listeners see events
    const at = waiting.findIndex((w) => w.kind === hook.hook);
    if (at >= 0) waiting.splice(at, 1)[0].resolve(hook);
    else hooks.push(hook);
  });
  const exited = once(child, 'exit');
  const next = (kind) =>
    new Promise((resolve, reject) => {
      const found = hooks.findIndex((h) => h.hook === kind);
      if (found >= 0) return resolve(hooks.splice(found, 1)[0]);
      const timer = setTimeout(() => reject(new Error(`no ${kind} from ${path}:\n${errors.join('')}`)), patience);
      const entry = { kind, resolve: (h) => (clearTimeout(timer), resolve(h)) };
      waiting.push(entry);
      exited.then(() => {
        const at = waiting.indexOf(entry);
        if (at >= 0) {
          waiting.splice(at, 1);
          clearTimeout(timer);
          reject(new Error(`${path} ended (${child.exitCode ?? child.signalCode}):\n${errors.join('')}`));
        }
      });
    });
  // One evaluation at a time: answers carry no call number.
  let chain = Promise.resolve();
  const evaluate = (js) => {
    const run = chain.then(async () => {
      child.stdin.write(JSON.stringify({ cmd: 'eval', js }) + '\n');
      const answer = await next('eval');
      if ('error' in answer) throw new Error(answer.error);
      return answer.result;
    });
    chain = run.catch(() => undefined);
    return run;
  };
  const until = async (js, what, every = 50) => {
    const deadline = Date.now() + patience;
    for (;;) {
      const answer = await evaluate(js).catch(() => null);
      if (answer) return answer;
      if (Date.now() > deadline) throw new Error(`the page never showed ${what}`);
      await sleep(every);
    }
  };
  const quit = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.stdin.write(JSON.stringify({ cmd: 'quit' }) + '\n');
    const timer = setTimeout(() => child.kill('SIGKILL'), 15_000);
    await exited;
    clearTimeout(timer);
  };
  /** Sends a control command and answers the hook line of `kind` that it brings. */
  const ask = (cmd, kind) => {
    child.stdin.write(JSON.stringify(cmd) + '\n');
    return next(kind);
  };
  // The program says it started once its window is presented.
  await next('started');
  const shown = Date.now();
  return { child, started, shown, errors, evaluate, until, quit, exited, ask, onHook: (fn) => listeners.add(fn), pid: child.pid };
}

/**
 * JavaScript: waits in the page for its first contentful paint and answers
 * its time as milliseconds since the epoch. Uses the paint timing entry when
 * the engine records one, else the first animation frame after the document
 * has content.
 */
export const firstPaintJs = `
  if (location.protocol !== 'corva:' || document.readyState === 'loading') return null;
  const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  if (paint) return { at: performance.timeOrigin + paint.startTime, how: 'paint-timing' };
  return null;`;

/** The development host's bridge: calls by method name, as the page sends them. */
export function bridgeClient(devhost) {
  let number = 2_000_000_000;
  return async function call(qualified, args, raw) {
    const body = raw ?? JSON.stringify({ c: ++number, id: fnv1a(qualified), args });
    const response = await fetch(`${devhost.origin}/bridge`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Corva-Token': devhost.token },
      body,
    });
    const text = await response.text();
    try {
      return JSON.parse(text);
    } catch {
      return { ok: false, error: text, http: response.status };
    }
  };
}

export function mb(bytes) {
  return (bytes / (1024 * 1024)).toFixed(1);
}
