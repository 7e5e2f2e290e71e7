/**
 * Compares two decimal texts (identifiers, revisions, stream sequences) as
 * numbers without parsing them: the shorter text is the smaller number.
 */
export function compareIds(a: string, b: string): number {
  if (a.length !== b.length) return a.length - b.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Whether two JSON-like values (records of the bridge) hold the same data. */
export function sameRecord(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const list = b as unknown[];
    return a.length === list.length && a.every((value, i) => sameRecord(value, list[i]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.hasOwn(right, key) && sameRecord(left[key], right[key]));
}

/**
 * Every id of either list once, the incoming record winning, ascending by id.
 * An incoming record that holds the same data as the current one leaves the
 * current object in place: a refetched page then changes only the rows that
 * really changed, and the view redraws just those.
 */
export function mergeById<T extends { id: string }>(
  current: readonly T[],
  incoming: readonly T[],
): T[] {
  // The common case of live messages: everything incoming is newer than
  // what is held, in order. It joins the end without a sort, so that a burst
  // of arrivals costs a copy each rather than a sort of the whole history.
  const last = current.at(-1);
  if (
    incoming.length > 0 &&
    (last === undefined || compareIds(last.id, incoming[0].id) < 0) &&
    incoming.every((record, i) => i === 0 || compareIds(incoming[i - 1].id, record.id) < 0)
  )
    return [...current, ...incoming];
  const byId = new Map<string, T>();
  for (const record of current) byId.set(record.id, record);
  for (const record of incoming) {
    const held = byId.get(record.id);
    if (held === undefined || !sameRecord(held, record)) byId.set(record.id, record);
  }
  return [...byId.values()].sort((a, b) => compareIds(a.id, b.id));
}
