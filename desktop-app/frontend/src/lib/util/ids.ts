/**
 * Compares two decimal texts (identifiers, revisions, stream sequences) as
 * numbers without parsing them: the shorter text is the smaller number.
 */
export function compareIds(a: string, b: string): number {
  if (a.length !== b.length) return a.length - b.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Every id of either list once, the incoming record winning, ascending by id. */
export function mergeById<T extends { id: string }>(current: readonly T[], incoming: readonly T[]): T[] {
  const byId = new Map<string, T>();
  for (const record of current) byId.set(record.id, record);
  for (const record of incoming) byId.set(record.id, record);
  return [...byId.values()].sort((a, b) => compareIds(a.id, b.id));
}
