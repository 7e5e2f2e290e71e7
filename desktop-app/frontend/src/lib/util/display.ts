// The message-display preferences: how messages are shown (formatted or as
// plain text), by default and per message, kept per user in local storage.

export type DisplayMode = 'formatted' | 'plain';
export type DefaultMode = 'as_sent' | DisplayMode;

export interface MessageDisplay {
  version: 1;
  defaultMode: DefaultMode;
  overrides: [string, DisplayMode][];
}

export const maxOverrides = 1000;
export const maxKeyLength = 512;

export function defaultDisplay(): MessageDisplay {
  return { version: 1, defaultMode: 'as_sent', overrides: [] };
}

/** The override key of a message or thread reply. */
export function displayKey(chatId: string, messageId: string, isThreadReply: boolean): string {
  return JSON.stringify([chatId, isThreadReply ? 'thread_reply' : 'message', messageId]);
}

function isMode(value: unknown): value is DisplayMode {
  return value === 'formatted' || value === 'plain';
}

/** Reads a stored record as far as it is valid; the default record otherwise. */
export function parseDisplay(text: string | null | undefined): MessageDisplay {
  let value: unknown;
  try {
    value = JSON.parse(text ?? 'null');
  } catch {
    return defaultDisplay();
  }
  if (value === null || typeof value !== 'object') return defaultDisplay();
  const record = value as { version?: unknown; defaultMode?: unknown; overrides?: unknown };
  if (record.version !== 1 || !Array.isArray(record.overrides)) return defaultDisplay();
  const modes = new Map<string, DisplayMode>();
  for (const entry of record.overrides.slice(-maxOverrides)) {
    if (!Array.isArray(entry) || entry.length !== 2) continue;
    const [key, mode] = entry as unknown[];
    if (typeof key !== 'string' || key.length > maxKeyLength || !isMode(mode)) continue;
    modes.set(key, mode);
  }
  return {
    version: 1,
    defaultMode: isMode(record.defaultMode) ? record.defaultMode : 'as_sent',
    overrides: [...modes],
  };
}

/** How one message is shown. */
export function displayMode(record: MessageDisplay, key: string, contentType: string): DisplayMode {
  const override = record.overrides.find(([k]) => k === key);
  if (override) return override[1];
  if (record.defaultMode === 'as_sent') return contentType === 'MD' ? 'formatted' : 'plain';
  return record.defaultMode;
}

/** A copy with the override of one key set last, or removed for an empty mode. */
export function withDisplayOverride(
  record: MessageDisplay,
  key: string,
  mode?: DisplayMode | '' | null,
): MessageDisplay {
  const overrides = record.overrides.filter(([k]) => k !== key);
  if (mode) overrides.push([key, mode]);
  return { version: 1, defaultMode: record.defaultMode, overrides: overrides.slice(-maxOverrides) };
}
