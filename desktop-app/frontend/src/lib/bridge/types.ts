// Records that cross the bridge, with the JSON keys the backend writes.
// Identifiers, cursors and revisions are decimal or opaque text; times are
// RFC 3339 text (empty when absent). The records, key by key with the type
// of each value, are described in desktop-app/page_records.json, and their
// types generated from it (scripts/gen-bridge.mjs, into generated/records.ts):
// a record is added or changed there, never here. types.test.ts holds the
// generated types to the description, desktop_page_records_test the
// backend's writers.
export type * from './generated/records';
