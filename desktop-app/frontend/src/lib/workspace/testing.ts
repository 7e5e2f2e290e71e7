// Rows and pages for tests of the workspace views.
import { afterEach, beforeEach } from 'vitest';
import { blankRow } from '../bridge/blank.js';
import type { WorkspacePage, WorkspaceRow } from '../bridge/types';

/**
 * Zones on both sides of UTC, without daylight saving time, with what
 * 2030-06-01 12:30 there is in UTC: a local time read as UTC fails in both.
 */
export const zonesAroundUtc = [
  ['Asia/Tokyo', '2030-06-01T03:30:00.000Z'],
  ['Pacific/Honolulu', '2030-06-01T22:30:00.000Z'],
] as const;

/** Runs each case of the enclosing suite with the process in the given time zone. */
export function useTimeZone(zone: string): void {
  let saved: string | undefined;
  beforeEach(() => {
    saved = process.env.TZ;
    process.env.TZ = zone;
  });
  afterEach(() => {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  });
}

export function row(id: string, extra: Partial<WorkspaceRow> = {}): WorkspaceRow {
  return { ...blankRow(id, `Row ${id}`), read: true, ...extra };
}

export function rows(rowsIn: WorkspaceRow[], next = '', hasMore = next !== ''): WorkspacePage {
  return { rows: rowsIn, next, hasMore };
}
