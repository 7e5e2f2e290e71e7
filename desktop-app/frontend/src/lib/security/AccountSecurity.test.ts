import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../bridge/fake';
import type { DesktopDeletion, DesktopLinkedAccount, DesktopSession } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import { button, confirmation, useTestStore } from '../messages/testing';
import { profile } from '../store/fixtures';
import AccountSecurity from './AccountSecurity.svelte';
import PasswordForm from './PasswordForm.svelte';
import { platformIcon, securityTime } from './securityView';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

const laptop: DesktopSession = {
  id: '11',
  name: 'Corvamesh Desktop',
  platform: 'desktop',
  lastUsed: '2026-03-04T10:05:00Z',
  current: true,
};
const pixel: DesktopSession = {
  id: '12',
  name: 'Pixel 8',
  platform: 'Android 14',
  lastUsed: '',
  current: false,
};
const google: DesktopLinkedAccount = { provider: 'google', email: 'me@gmail.test', linkedAt: '' };
const email: DesktopLinkedAccount = { provider: 'email', email: 'me@example.com', linkedAt: '' };
const none: DesktopDeletion = { pending: false, status: '', scheduledAt: '' };

useTestStore((made) => ({ fake, store, context } = made));

interface Answers {
  sessions?: DesktopSession[] | string;
  methods?: DesktopLinkedAccount[] | string;
  deletion?: DesktopDeletion | string;
}

function answer(op: string, value: unknown) {
  if (typeof value === 'string') fake.next(op).reject(value);
  else fake.next(op).resolve(value);
}

async function loaded({
  sessions = [laptop, pixel],
  methods = [google, email],
  deletion = none,
}: Answers = {}) {
  await settle();
  answer('AccountSessions', sessions);
  answer('LinkedAccounts', methods);
  answer('AccountDeletionStatus', deletion);
  await settle();
}

async function show(answers: Answers = {}) {
  const view = render(AccountSecurity, { context });
  await loaded(answers);
  return view;
}

/** The open dialog of a security change, checked to say `text`. */
const changeDialog = (text: string) =>
  confirmation(fake, text, 'Confirm security change', 'AccountSecurityAction');

describe('showing the security settings', () => {
  it('lists sessions and methods with their marks, and offers signing out the others', async () => {
    await show();
    const rows = screen.getAllByRole('listitem');
    expect(rows[0].textContent).toContain('This session');
    expect(rows[1].textContent).toContain('Android 14 · Last active Unknown');
    expect(button('Sign out other sessions').disabled).toBe(false);
    expect(
      screen
        .getAllByRole('button', { name: 'Unlink provider' })
        .every((b) => !(b as HTMLButtonElement).disabled),
    ).toBe(true);
    expect(screen.getByText('G')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Request account deletion' })).toBeTruthy();
  });

  it('with one session and one method, offers neither signing out others nor unlinking', async () => {
    await show({ sessions: [laptop], methods: [email] });
    expect(screen.queryByRole('button', { name: 'Sign out other sessions' })).toBeNull();
    expect(button('Unlink provider').disabled).toBe(true);
  });

  it('shows what loaded and the first failure, and loads again on retry', async () => {
    await show({
      sessions: 'Request timed out. Try again',
      methods: [google, email],
      deletion: 'Something went wrong. Try again',
    });
    expect(screen.getByRole('alert').textContent).toContain('Request timed out. Try again');
    expect(screen.getByText('No other sessions.')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Unlink provider' })).toHaveLength(2);
    expect(screen.queryByText('Delete account')).toBeNull();
    await fireEvent.click(button('Retry security settings'));
    await loaded();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Pixel 8')).toBeTruthy();
  });

  it('shows a pending deletion with its status and time, and offers cancelling it', async () => {
    await show({
      deletion: { pending: true, status: 'scheduled', scheduledAt: '2026-04-01T09:30:00Z' },
    });
    const card = screen.getByText('Deletion status:', { exact: false });
    expect(card.textContent).toBe(
      `Deletion status: scheduled · ${securityTime('2026-04-01T09:30:00Z')}`,
    );
    expect(screen.getByRole('button', { name: 'Cancel deletion request' })).toBeTruthy();
  });

  it('drops the answers of a session that has ended', async () => {
    render(AccountSecurity, { context });
    await settle();
    store.session.sessionKey++;
    await loaded();
    // The reload of the new session is the one that counts.
    expect(screen.queryByText('Pixel 8')).toBeNull();
    await loaded({ sessions: [laptop] });
    expect(screen.getByText('Corvamesh Desktop')).toBeTruthy();
    expect(screen.queryByText('Pixel 8')).toBeNull();
  });
});

describe('confirming a change', () => {
  it('keeps the dialog open with the failure, then signs the other session out and reloads', async () => {
    await show();
    const pixelRow = screen.getAllByRole('listitem')[1];
    await fireEvent.click(within(pixelRow).getByRole('button', { name: 'Sign out session' }));
    const dialog = changeDialog('Sign out Pixel 8?');
    expect(
      within(dialog.element).getByText('That device will need to sign in again.'),
    ).toBeTruthy();

    await dialog.press((call) => {
      expect(call.args).toEqual(['1', 'revoke', '12']);
      // While the change runs, every button of the cards waits.
      expect(button('Sign out other sessions').disabled).toBe(true);
      call.reject("Can't reach Corvamesh. Check your connection");
    });
    expect(screen.getByRole('dialog')).toBe(dialog.element);
    expect(dialog.alert()).toBe("Can't reach Corvamesh. Check your connection");
    expect(screen.getAllByRole('alert').some((a) => !dialog.element.contains(a))).toBe(true);

    await dialog.press((call) => call.resolve(null));
    expect(screen.queryByRole('dialog')).toBeNull();
    await loaded({ sessions: [laptop] });
    expect(screen.getByRole('status').textContent).toBe('Account security setting updated.');
    expect(screen.queryByText('Pixel 8')).toBeNull();
    expect(store.session.profile).not.toBeNull();
  });

  it('signs this computer out after signing out the current session', async () => {
    await show();
    const row = screen.getAllByRole('listitem')[0];
    await fireEvent.click(within(row).getByRole('button', { name: 'Sign out session' }));
    const dialog = changeDialog('You’ll be signed out of Corvamesh on this computer.');
    await dialog.press((call) => call.resolve(null));
    expect(store.session.profile).toBeNull();
    expect(fake.of('SignOut')).toHaveLength(1);
    expect(fake.pending('AccountSessions')).toHaveLength(0);
  });

  it('sends a deletion request only with the exact code typed', async () => {
    await show();
    await fireEvent.click(button('Request account deletion'));
    const dialog = changeDialog('Delete your account?');
    expect(
      within(dialog.element).getByRole('group', { name: 'Confirm account security change' })
        .textContent,
    ).toContain('Type DELETE 1 to confirm');
    const input = within(dialog.element).getByLabelText('Confirm deletion account');
    const confirm = dialog.confirm();
    for (const typed of ['', 'delete 1', 'DELETE  1', ' DELETE 1', 'DELETE 12']) {
      await fireEvent.input(input, { target: { value: typed } });
      expect(confirm.disabled, typed).toBe(true);
    }
    await fireEvent.input(input, { target: { value: 'DELETE 1' } });
    expect(confirm.disabled).toBe(false);
    await fireEvent.click(confirm);
    await settle();
    expect(fake.next('AccountSecurityAction').args).toEqual(['1', 'request-delete', '']);
  });

  it('cancelling clears the change and sends nothing', async () => {
    await show({ deletion: { pending: true, status: 'scheduled', scheduledAt: '' } });
    await fireEvent.click(button('Cancel deletion request'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Cancel account deletion?')).toBeTruthy();
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel security change' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.of('AccountSecurityAction')).toHaveLength(0);
  });
});

describe('the password form', () => {
  async function fill(current: string, next: string, confirmation: string) {
    await fireEvent.input(screen.getByLabelText('Current password'), {
      target: { value: current },
    });
    await fireEvent.input(screen.getByLabelText('New password'), { target: { value: next } });
    await fireEvent.input(screen.getByLabelText('Confirm new password'), {
      target: { value: confirmation },
    });
    await fireEvent.submit(screen.getByRole('form', { name: 'Change password' }));
    await settle();
  }

  it('refuses a mismatching confirmation, shows a failure, and clears everything on success', async () => {
    render(PasswordForm, { context });
    expect(screen.getByText('Me')).toBeTruthy();
    expect(screen.getByText('me@example.com')).toBeTruthy();
    await fill('old-password', 'new-password-1', 'new-password-2');
    expect(screen.getByRole('alert').textContent).toBe('Passwords do not match');
    expect(fake.of('ChangePassword')).toHaveLength(0);

    await fill('old-password', 'new-password-1', 'new-password-1');
    expect(fake.next('ChangePassword').args).toEqual(['old-password', 'new-password-1']);
    expect(screen.getByRole('button', { name: 'Please wait…' })).toBeTruthy();
    expect((screen.getByLabelText('Current password') as HTMLInputElement).disabled).toBe(true);
    fake.next('ChangePassword').reject('Your current password is incorrect');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Your current password is incorrect');
    expect((screen.getByLabelText('New password') as HTMLInputElement).value).toBe(
      'new-password-1',
    );

    await fireEvent.submit(screen.getByRole('form', { name: 'Change password' }));
    await settle();
    fake.next('ChangePassword').resolve(null);
    await settle();
    expect(screen.getAllByRole('status').some((s) => s.textContent === 'Password updated.')).toBe(
      true,
    );
    for (const label of ['Current password', 'New password', 'Confirm new password']) {
      expect((screen.getByLabelText(label) as HTMLInputElement).value).toBe('');
    }
  });

  it('drops the answer after a sign-out', async () => {
    render(PasswordForm, { context });
    await fill('old-password', 'new-password-1', 'new-password-1');
    store.session.profile = { ...profile };
    fake.next('ChangePassword').resolve(null);
    await settle();
    expect(screen.queryByText('Password updated.')).toBeNull();
  });
});

describe('platform icons', () => {
  it.each([
    ['Android 14', 'phone'],
    ['iOS 18.1', 'phone'],
    ['iPhone', 'phone'],
    ['Mobile web', 'phone'],
    ['linux', 'monitor'],
    ['desktop', 'monitor'],
    ['', 'monitor'],
  ])('%s shows the %s icon', (platform, icon) => {
    expect(platformIcon(platform)).toBe(icon);
  });

  it('shows a time that does not parse as it came', () => {
    expect(securityTime('soon')).toBe('soon');
    expect(securityTime('')).toBe('Unknown');
  });
});
