import { cleanup, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it } from 'vitest';
import App from '../../App.svelte';
import ToastLayer from '../../views/ToastLayer.svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import { testStore } from '../messages/testing';
import { noStoreError, storeKey } from './storeContext';

afterEach(() => cleanup());

describe('the store a component reads', () => {
  it('is an error to draw a component without one', () => {
    expect(() => render(ToastLayer)).toThrow(noStoreError);
    expect(() => render(ToastLayer, { context: new Map([[storeKey, undefined]]) })).toThrow(
      noStoreError,
    );
  });

  it('is the one in the context when a test gives it', () => {
    const { store, context } = testStore();
    store.shell.toast('Saved');
    render(ToastLayer, { context });
    expect(screen.getByText('Saved')).toBeTruthy();
    store.stop();
  });

  it('is created by the page itself, which then restores the session through it', async () => {
    const fake = new FakeBridge();
    useTransport(fake);
    fake.respond('SavedAccounts', () => ({ rows: [], next: '', hasMore: false }));
    render(App);
    await settle();
    fake.next('Restore').resolve(null);
    await settle();
    expect(screen.getByRole('heading', { name: 'Sign in to Corvamesh' })).toBeTruthy();
  });
});
