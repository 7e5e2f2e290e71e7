import { afterEach, describe, expect, it, vi } from 'vitest';
import { readTheme, removeStored, writeStored } from './storage';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('readTheme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'system'],
    [null, 'system'],
  ])('%j → %s', (stored, theme) => {
    if (stored !== null) localStorage.setItem('corva.theme', stored);
    expect(readTheme()).toBe(theme);
  });

  it('gives "system" when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readTheme()).toBe('system');
  });

  it('reports refused writes and removals', () => {
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    vi.spyOn(localStorage, 'removeItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(writeStored('k', 'v')).toBe(false);
    expect(removeStored('k')).toBe(false);
  });
});
