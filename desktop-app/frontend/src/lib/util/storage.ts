// Guarded access to the web view's local and session storage: a storage
// failure never stops the page.

export const themeKey = 'corva.theme';
export const displayKeyPrefix = 'corva.message-display.v1.';
/** Session storage: the composer drafts of one account, by user id. */
export const draftsKeyPrefix = 'corva.drafts.v1.';

export type Theme = 'light' | 'dark' | 'system';

/** The stored text, or null when there is none or storage cannot be read. */
export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores a text; false when storage refused it. */
export function writeStored(key: string, value: string): boolean {
  try {
    localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Removes an entry; false when storage refused it. */
export function removeStored(key: string): boolean {
  try {
    localStorage.removeItem(key);
    return true;
  } catch {
    return false;
  }
}

/** The stored theme; "system" for anything else. */
export function readTheme(): Theme {
  const value = readStored(themeKey);
  return value === 'light' || value === 'dark' ? value : 'system';
}

/**
 * Session storage lives outside the web process and with the window, not the
 * program: what is kept there comes back after the page's process crashed
 * and was reloaded, and is gone once the program quits.
 */
export function readSession(key: string): string | null {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores a text for the window's session; false when storage refused it. */
export function writeSession(key: string, value: string): boolean {
  try {
    sessionStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Removes a session entry; false when storage refused it. */
export function removeSession(key: string): boolean {
  try {
    sessionStorage.removeItem(key);
    return true;
  } catch {
    return false;
  }
}
