// Guarded access to the web view's local and session storage: a storage
// failure never stops the page.

export const themeKey = 'corva.theme';
export const displayKeyPrefix = 'corva.message-display.v1.';
/** Session storage: the composer drafts of one account, by user id. */
export const draftsKeyPrefix = 'corva.drafts.v1.';

export type Theme = 'light' | 'dark' | 'system';

type Area = () => Storage;
const local: Area = () => localStorage;
/**
 * Session storage lives outside the web process and with the window, not the
 * program: what is kept there comes back after the page's process crashed
 * and was reloaded, and is gone once the program quits.
 */
const session: Area = () => sessionStorage;

function read(area: Area, key: string): string | null {
  try {
    return area().getItem(key);
  } catch {
    return null;
  }
}

function write(area: Area, key: string, value: string): boolean {
  try {
    area().setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

function remove(area: Area, key: string): boolean {
  try {
    area().removeItem(key);
    return true;
  } catch {
    return false;
  }
}

/** The stored text, or null when there is none or storage cannot be read. */
export const readStored = (key: string): string | null => read(local, key);
/** Stores a text; false when storage refused it. */
export const writeStored = (key: string, value: string): boolean => write(local, key, value);
/** Removes an entry; false when storage refused it. */
export const removeStored = (key: string): boolean => remove(local, key);

/** The text kept for the window's session, or null. */
export const readSession = (key: string): string | null => read(session, key);
/** Keeps a text for the window's session; false when storage refused it. */
export const writeSession = (key: string, value: string): boolean => write(session, key, value);
/** Removes a session entry; false when storage refused it. */
export const removeSession = (key: string): boolean => remove(session, key);

/** The stored theme; "system" for anything else. */
export function readTheme(): Theme {
  const value = readStored(themeKey);
  return value === 'light' || value === 'dark' ? value : 'system';
}
