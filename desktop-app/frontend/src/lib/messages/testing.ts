// Shared set-up of the page's component tests.
import { cleanup } from '@testing-library/svelte';
import { afterEach, beforeEach } from 'vitest';
import { FakeBridge } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import { storeKey } from '../shell/storeContext';
import { AppStore } from '../store/appStore.svelte';
import { profile } from '../store/fixtures';

export function testStore(): { fake: FakeBridge; store: AppStore; context: Map<unknown, unknown> } {
  const fake = new FakeBridge();
  useTransport(fake);
  localStorage.clear();
  const store = new AppStore({ hasFocus: () => true });
  store.session.profile = profile;
  return { fake, store, context: new Map([[storeKey, store]]) };
}

export type TestStore = ReturnType<typeof testStore>;

/**
 * The set-up of a test file whose cases render over a store: a fresh store
 * before each case, handed to `ready`, and after it the rendered components
 * and the store's timers and subscriptions are taken down.
 */
export function useTestStore<T extends TestStore>(
  ready: (made: T) => void,
  make: () => T = testStore as () => T,
): void {
  let made: T;
  beforeEach(() => {
    made = make();
    ready(made);
  });
  afterEach(() => {
    cleanup();
    made.store.stop();
  });
}
