// The session store that page components read: the page's own store, or the
// one a test hands in through the component context.
import { getContext, setContext } from 'svelte';
import { appStore, type AppStore } from '../store/appStore.svelte';

export const storeKey = Symbol('corva.store');

export function useStore(): AppStore {
  return getContext<AppStore | undefined>(storeKey) ?? appStore;
}

export function provideStore(store: AppStore): void {
  setContext(storeKey, store);
}
