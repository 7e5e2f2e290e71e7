// The page's stores as components reach them: the root that App.svelte
// provides, or the one a test hands in through the component context. A
// component drawn without either is a wiring fault, told at once instead of
// quietly working on a store that nothing else sees.
import { getContext, setContext } from 'svelte';
import type { AppStore } from '../store/appStore.svelte';

export const storeKey = Symbol('corva.store');

export const noStoreError =
  'useStore() found no store: draw the component under App.svelte, or give it one with provideStore() or a context that maps storeKey to it.';

export function useStore(): AppStore {
  const store = getContext<AppStore | undefined>(storeKey);
  if (!store) throw new Error(noStoreError);
  return store;
}

export function provideStore(store: AppStore): void {
  setContext(storeKey, store);
}
