import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import type { WorkspaceRow } from '../bridge/types';
import { AppStore } from '../store/appStore.svelte';
import { profile } from '../store/fixtures';
import { storeKey } from '../shell/storeContext';
import { button, confirmation } from '../messages/testing';
import { row } from '../workspace/testing';
import AccountSwitcher from './AccountSwitcher.svelte';

let fake: FakeBridge;
let store: AppStore;

function account(id: string, title: string, extra: Partial<WorkspaceRow> = {}): WorkspaceRow {
  return row(id, { title, read: false, ...extra });
}

beforeEach(() => {
  fake = new FakeBridge();
  useTransport(fake);
  localStorage.clear();
  store = new AppStore({ hasFocus: () => true });
});

afterEach(() => {
  cleanup();
  store.stop();
});

async function show(rows: WorkspaceRow[], props: { compact?: boolean; disabled?: boolean } = {}) {
  const view = render(AccountSwitcher, { props, context: new Map([[storeKey, store]]) });
  await settle();
  fake.next('SavedAccounts').resolve({ rows, next: '', hasMore: false });
  await settle();
  return view;
}

const ada = account('1', 'Ada Lovelace', { username: 'ada', read: true });
const grace = account('2', 'Grace Hopper', { username: 'grace' });
const nameless = account('3', '');

describe('compact list', () => {
  it('offers every account but the signed-in one, and switches to it', async () => {
    fake
      .respond('SwitchAccount', () => profile)
      .respond('Chats', () => ({ chats: [], nextOffset: 0 }));
    await show([ada, grace, nameless], { compact: true });
    expect(screen.getByRole('heading', { name: 'Continue as' })).toBeTruthy();
    const buttons = screen
      .getAllByRole('button')
      .map((element) => element.getAttribute('aria-label'));
    expect(buttons).toEqual(['Switch to Grace Hopper', 'Switch to Account 3']);
    expect(screen.getByText('@grace')).toBeTruthy();
    expect(screen.queryByText('Signed in')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Switch to Grace Hopper' }));
    await settle();
    expect(fake.of('SwitchAccount').map((call) => call.args)).toEqual([['2']]);
  });

  it.each([
    ['only the signed-in account', [ada]],
    ['no accounts', []],
  ])('leaves the section out with %s', async (_, rows) => {
    const { container } = await show(rows, { compact: true });
    expect(container.querySelector('section')).toBeNull();
  });

  it('shows nothing when the list fails', async () => {
    const { container } = render(AccountSwitcher, {
      props: { compact: true },
      context: new Map([[storeKey, store]]),
    });
    await settle();
    fake.next('SavedAccounts').reject('Can\u2019t reach the keychain');
    await settle();
    expect(container.querySelector('section')).toBeNull();
  });

  it('disables every button while the screen is busy', async () => {
    await show([grace], { compact: true, disabled: true });
    expect(button('Switch to Grace Hopper').disabled).toBe(true);
  });
});

describe('full list', () => {
  it('says when nothing is saved and shows a failure as an alert', async () => {
    render(AccountSwitcher, { context: new Map([[storeKey, store]]) });
    await settle();
    fake.next('SavedAccounts').reject('Can\u2019t reach the keychain');
    await settle();
    expect(screen.getByText('No saved accounts yet.')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('Can\u2019t reach the keychain');
    expect(screen.queryByRole('button', { name: 'Add another account' })).toBeNull();
  });

  it('removes a saved account with its display preferences after confirmation, then lists again', async () => {
    store.session.profile = profile;
    localStorage.setItem('corva.message-display.v1.2', '{"version":1}');
    await show([ada, grace]);
    expect(screen.getByText('Signed in')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Add another account' })).toBeTruthy();
    await fireEvent.click(
      screen.getByRole('button', { name: 'Remove Grace Hopper from this computer' }),
    );
    const dialog = confirmation(fake, 'Remove Grace Hopper?', 'Remove', 'ForgetAccount');
    await dialog.press((call) => call.reject('Something went wrong. Try again'));
    expect(dialog.alert()).toBe('Something went wrong. Try again');
    expect(localStorage.getItem('corva.message-display.v1.2')).not.toBeNull();

    await dialog.press((call) => {
      expect(call.args).toEqual(['2']);
      call.resolve(null);
    });
    expect(localStorage.getItem('corva.message-display.v1.2')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    fake.next('SavedAccounts').resolve({ rows: [ada], next: '', hasMore: false });
    await settle();
    expect(screen.queryByText('Grace Hopper')).toBeNull();
  });
});
