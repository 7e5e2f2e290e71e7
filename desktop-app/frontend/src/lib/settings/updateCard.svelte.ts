// The state of the desktop self-update as the update card shows it: read
// from the updater every two seconds while the page is visible, with the
// check and restart actions.
//
// Reads and checks overlap. A check raises the poll generation, so a read
// begun before it cannot put an older state on screen after the check's own
// read; reads of one generation never overlap.
import * as api from '../bridge';
import type { UpdateStatus } from '../bridge/types';

export const pollMs = 2000;
export const readFailure = 'Unable to read update status. Try again.';
export const checkFailure = 'Update check failed. Your installed app has not changed. Try again.';

/** The host that the update messages send people to for a manual download. */
export function downloadHost(
  origin: string = import.meta.env.VITE_CORVA_WEBSITE_ORIGIN || 'https://corvamesh.com',
): string {
  try {
    return new URL(origin).host || 'corvamesh.com';
  } catch {
    return 'corvamesh.com';
  }
}

export function restartFailure(host: string = downloadHost()): string {
  return `Unable to restart for this update. Try again, or download from ${host}.`;
}

const busyStates = new Set(['checking', 'downloading', 'verifying']);
const bannerStates = new Set(['ready', 'downloading', 'verifying', 'error']);

export class UpdateState {
  status = $state.raw<UpdateStatus | null>(null);
  confirmingRestart = $state(false);
  checking = $state(false);
  error = $state('');

  readonly detailed: boolean;
  #alive = true;
  #generation = 0;
  #inFlight: number | null = null;
  #timer: ReturnType<typeof setInterval> | null = null;
  #doc: Document | undefined;

  constructor(
    detailed: boolean,
    doc: Document | undefined = typeof document === 'undefined' ? undefined : document,
  ) {
    this.detailed = detailed;
    this.#doc = doc;
  }

  /** Reads once now, then on every tick while the page is not hidden. */
  start(): void {
    void this.read();
    this.#timer = setInterval(() => {
      if (!this.#doc?.hidden) void this.read();
    }, pollMs);
  }

  dispose(): void {
    this.#alive = false;
    this.#generation++;
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
  }

  async read(): Promise<void> {
    const generation = this.#generation;
    if (this.#inFlight === generation) return;
    this.#inFlight = generation;
    try {
      const status = await api.Status();
      if (!this.#alive || generation !== this.#generation) return;
      this.status = status ?? null;
      if (this.error === readFailure) this.error = '';
    } catch {
      if (!this.#alive || generation !== this.#generation) return;
      if (this.detailed) this.error = readFailure;
    } finally {
      if (this.#inFlight === generation) this.#inFlight = null;
    }
  }

  async check(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    this.error = '';
    this.#generation++;
    try {
      await api.Check();
    } catch {
      if (this.#alive) this.error = checkFailure;
    }
    if (!this.#alive) return;
    this.checking = false;
    await this.read();
  }

  /** Asks the updater to quit and install; any failure becomes the one restart text. */
  async restart(): Promise<void> {
    try {
      await api.Restart();
    } catch {
      throw new Error(restartFailure());
    }
  }

  get shown(): boolean {
    return this.detailed || bannerStates.has(this.status?.state ?? '') || !!this.status?.lastUpdate;
  }

  get line(): string {
    const status = this.status;
    if (!status) return 'Loading update status…';
    return status.state === 'ready'
      ? `${status.message} Version ${status.version}.`
      : status.message;
  }

  get action(): 'restart' | 'check' | null {
    const state = this.status?.state;
    if (state === 'ready') return 'restart';
    if (state && state !== 'disabled' && (this.detailed || state === 'error')) return 'check';
    return null;
  }

  get checkDisabled(): boolean {
    return this.checking || busyStates.has(this.status?.state ?? '');
  }
}
