import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import type { SavedAccountRow } from '../bridge/types';
import { AppStore } from '../store/appStore.svelte';
import { profile } from '../store/fixtures';
import { storeKey } from '../shell/storeContext';
import { button, confirmation } from '../messages/testing';
import { row } from '../workspace/testing';
import AccountSwitcher from './AccountSwitcher.svelte';

let fake: FakeBridge;
let store: AppStore;

function account(id: string, title: string, extra: Partial<SavedAccountRow> = {}): SavedAccountRow {
  return { ...row(id, { title, read: false }), lapsed: false, identifier: '', ...extra };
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

async function show(
  rows: SavedAccountRow[],
  props: {
    compact?: boolean;
    disabled?: boolean;
    onsignin?: (account: SavedAccountRow) => void;
  } = {},
) {
  const view = render(AccountSwitcher, { props, context: new Map([[storeKey, store]]) });
  await settle();
  fake.next('SavedAccounts').resolve({ rows, next: '', hasMore: false });
  await settle();
  return view;
}

const ada = account('1', 'Ada Lovelace', { username: 'ada', read: true });
const grace = account('2', 'Grace Hopper', { username: 'grace' });
const nameless = account('3', '');
// Its sign-in was refused: only who it is was kept.
const frank = account('4', 'Frank Friend', {
  username: 'frank',
  lapsed: true,
  identifier: 'frank@example.com',
});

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

describe('lapsed accounts', () => {
  it('are offered for signing in again, never switched to, in both lists', async () => {
    for (const compact of [true, false]) {
      const signIns: SavedAccountRow[] = [];
      const view = await show([grace, frank], {
        compact,
        onsignin: (chosen) => signIns.push(chosen),
      });
      expect(screen.queryByRole('button', { name: 'Switch to Frank Friend' })).toBeNull();
      const again = button('Sign in again as Frank Friend');
      expect(again.textContent?.trim()).toBe('Sign in again');
      // The working saved account is still switched to as before.
      expect(button('Switch to Grace Hopper')).toBeTruthy();
      await fireEvent.click(again);
      await settle();
      expect(signIns).toEqual([frank]);
      expect(fake.of('SwitchAccount')).toEqual([]);
      view.unmount();
    }
  });

  it('may be removed from the sign-in screen’s list, which has no other removal', async () => {
    await show([grace, frank], { compact: true });
    expect(
      screen.queryByRole('button', { name: 'Remove Grace Hopper from this computer' }),
    ).toBeNull();
    await fireEvent.click(
      screen.getByRole('button', { name: 'Remove Frank Friend from this computer' }),
    );
    const dialog = confirmation(fake, 'Remove Frank Friend?', 'Remove', 'ForgetAccount');
    await dialog.press((call) => {
      expect(call.args).toEqual(['4']);
      call.resolve(null);
    });
    fake.next('SavedAccounts').resolve({ rows: [grace], next: '', hasMore: false });
    await settle();
    expect(screen.queryByText('Frank Friend')).toBeNull();
  });

  it('from the settings page, open the sign-in screen with the address filled in', async () => {
    store.session.profile = profile;
    await show([ada, frank]);
    await fireEvent.click(button('Sign in again as Frank Friend'));
    await settle();
    fake.next('BeginAccountSignIn').resolve(null);
    await settle();
    expect(store.session.profile).toBeNull();
    expect(store.session.lapsed).toEqual({
      userId: '4',
      name: 'Frank Friend',
      identifier: 'frank@example.com',
    });
    expect(fake.of('SwitchAccount')).toEqual([]);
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
