// Shared set-up of the message component tests.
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
  store.profile = profile;
  return { fake, store, context: new Map([[storeKey, store]]) };
}
