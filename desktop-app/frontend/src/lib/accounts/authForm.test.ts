import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import { failShown } from '../messages/testing';
import { profile } from '../store/fixtures';
import { AppStore } from '../store/appStore.svelte';
import { storeKey } from '../shell/storeContext';
import { row } from '../workspace/testing';
import AuthScreen from '../../views/AuthScreen.svelte';
import {
  AuthForm,
  authErrors,
  authInfo,
  modeTexts,
  verificationOver,
  verificationRequired,
  type AuthMode,
} from './authForm.svelte';

let fake: FakeBridge;
let store: AppStore;
let form: AuthForm;

beforeEach(() => {
  fake = new FakeBridge();
  useTransport(fake);
  fake
    .respond('Chats', () => ({ chats: [], nextOffset: 0 }))
    .respond('SavedAccounts', () => ({ rows: [], next: '', hasMore: false }));
  store = new AppStore({ hasFocus: () => true });
  form = new AuthForm(store.session);
});

afterEach(() => {
  cleanup();
  store.stop();
});

/** Moves the form to a mode the way a person would get there. */
async function reach(mode: AuthMode) {
  if (mode === 'verify') {
    form.identifier = 'ada';
    form.password = 'secret';
    await fake.step(form.submit(), 'SignIn', (call) => call.reject(verificationRequired));
  } else {
    form.setMode(mode);
  }
  expect(form.mode).toBe(mode);
}

describe('texts that change the mode', () => {
  it.each([
    ['password', () => form.submit(), 'SignIn'],
    ['Google', () => form.signInWithGoogle(), 'SignInWithGoogle'],
  ])(
    'a %s sign-in of an unverified address moves to verification without an error',
    async (_, start, op) => {
      form.identifier = 'ada';
      form.password = 'secret';
      await fake.step(start(), op, (call) => call.reject(verificationRequired));
      expect(form.mode).toBe('verify');
      expect(form.error).toBe('');
      expect(form.info).toBe(authInfo.unverified);
      expect(form.password).toBe('');
      expect(form.busy).toBe(false);
      expect(form.waitingForGoogle).toBe(false);
    },
  );

  it.each(verificationOver)(
    'in verification, "%s" returns to sign-in and shows it',
    async (text) => {
      await reach('verify');
      form.code = 'ABCDEFGH';
      await fake.step(form.submit(), 'VerifyEmail', (call) => call.reject(text));
      expect(form.mode).toBe('signin');
      expect(form.error).toBe(text);
      expect(form.code).toBe('');
    },
  );

  it('any other verification failure stays in verification', async () => {
    await reach('verify');
    form.code = 'ABCDEFGH';
    const text = 'That verification code is invalid or expired. Check it or request a new code';
    await fake.step(form.submit(), 'VerifyEmail', (call) => call.reject(text));
    expect(form.mode).toBe('verify');
    expect(form.error).toBe(text);
  });

  it('the sign-in text outside mode "signin" is an ordinary error', async () => {
    form.setMode('recover');
    form.identifier = 'ada@corvamesh.test';
    await fake.step(form.submit(), 'RequestPasswordReset', (call) =>
      call.reject(verificationRequired),
    );
    expect(form.mode).toBe('recover');
    expect(form.error).toBe(verificationRequired);
  });
});

describe('codes from pasted links', () => {
  it.each([
    ['https://corvamesh.com/reset?token=tok-9', 'tok-9'],
    ['  tok-9  ', 'tok-9'],
  ])('the reset step sends the code of %j', async (pasted, code) => {
    await reach('reset');
    form.password = 'new-password';
    form.confirmation = 'new-password';
    form.code = pasted;
    await fake.step(form.submit(), 'ResetPassword', (call) => {
      expect(call.args).toEqual([code, 'new-password']);
      call.resolve(null);
    });
    expect(form.mode).toBe('signin');
    expect(form.info).toBe(authInfo.passwordUpdated);
  });

  it.each([
    ['reset', 'https://corvamesh.com/reset', authErrors.noResetCode],
    ['verify', 'https://corvamesh.com/verify?x=1', authErrors.noVerificationCode],
  ] as const)(
    'in mode %s a link without a token fails before any call',
    async (mode, pasted, text) => {
      await reach(mode);
      form.password = 'new-password';
      form.confirmation = 'new-password';
      form.code = pasted;
      const before = fake.calls.length;
      await form.submit();
      expect(form.error).toBe(text);
      expect(fake.calls.length).toBe(before);
    },
  );
});

describe('sign-up', () => {
  it('mismatching passwords fail before any backend call', async () => {
    form.setMode('signup');
    form.password = 'first-password';
    form.confirmation = 'other-password';
    await form.submit();
    expect(form.error).toBe(authErrors.mismatch);
    expect(fake.of('SignUp')).toEqual([]);
  });

  it.each([
    [true, 'signin', authInfo.createdSignIn],
    [false, 'verify', authInfo.createdVerify],
  ])('an answer of %s leads to %s', async (answer, mode, info) => {
    form.setMode('signup');
    Object.assign(form, {
      identifier: 'n@corvamesh.test',
      username: 'n',
      displayName: 'N',
      inviteCode: 'X',
      password: 'pass-word',
      confirmation: 'pass-word',
    });
    await fake.step(form.submit(), 'SignUp', (call) => {
      expect(call.args).toEqual(['n@corvamesh.test', 'pass-word', 'n', 'N', 'X']);
      call.resolve(answer);
    });
    expect(form.mode).toBe(mode);
    expect(form.info).toBe(info);
    expect(form.password).toBe('');
    expect(form.confirmation).toBe('');
    expect(form.identifier).toBe('n@corvamesh.test');
  });
});

describe('verification helpers and mode changes', () => {
  it('leaving verification by a link gives up the held verification', async () => {
    await reach('verify');
    form.setMode('signin');
    expect(fake.of('CancelEmailVerification').length).toBe(1);
  });

  it('"I verified another way" reaches sign-in without giving it up', async () => {
    await reach('verify');
    await fake.step(form.checkVerified(), 'CheckEmailVerificationStatus', (call) =>
      call.resolve(true),
    );
    expect(form.mode).toBe('signin');
    expect(form.info).toBe(authInfo.verified);
    expect(fake.of('CancelEmailVerification')).toEqual([]);
  });

  it('an unverified answer keeps the mode and says so', async () => {
    await reach('verify');
    await fake.step(form.checkVerified(), 'CheckEmailVerificationStatus', (call) =>
      call.resolve(false),
    );
    expect(form.mode).toBe('verify');
    expect(form.info).toBe(authInfo.notVerified);
  });

  it('mode changes do nothing while a step runs', async () => {
    form.identifier = 'ada';
    void form.submit();
    await settle();
    form.setMode('signup');
    expect(form.mode).toBe('signin');
    expect(form.busy).toBe(true);
  });

  it('a mode change clears the secrets and texts but keeps the identity fields', async () => {
    form.setMode('signup');
    Object.assign(form, {
      identifier: 'a@b.c',
      username: 'u',
      password: 'p',
      confirmation: 'q',
      code: 'c',
      revealed: true,
    });
    await form.submit();
    expect(form.error).toBe(authErrors.mismatch);
    form.setMode('recover');
    expect([
      form.identifier,
      form.username,
      form.password,
      form.confirmation,
      form.code,
      form.error,
      form.revealed,
    ]).toEqual(['a@b.c', 'u', '', '', '', '', false]);
  });
});

describe('Google sign-in', () => {
  it('cancelling clears the wait and shows no error although the call fails', async () => {
    const step = form.signInWithGoogle();
    await settle();
    expect(form.waitingForGoogle).toBe(true);
    const call = fake.next('SignInWithGoogle');
    form.cancelGoogle();
    await settle();
    expect(call.cancelled).toBe(true);
    call.reject('Google sign-in was cancelled');
    await step;
    expect(form.error).toBe('');
    expect(form.busy).toBe(false);
    expect(form.waitingForGoogle).toBe(false);
  });

  it('a sign-in that ends after the screen went away changes nothing', async () => {
    await fake.step(form.signInWithGoogle(), 'SignInWithGoogle', (call) => {
      form.dispose();
      call.reject('Something failed');
    });
    expect(form.error).toBe('');
    expect(form.busy).toBe(true);
  });
});

describe('AuthScreen', () => {
  function show() {
    return render(AuthScreen, { context: new Map([[storeKey, store]]) });
  }

  const fieldsOf: Record<AuthMode, string[]> = {
    signin: ['Email or username', 'Password'],
    signup: [
      'Email',
      'Username',
      'Display name',
      'Invite code (if required)',
      'Password',
      'Confirm password',
    ],
    verify: ['Verification code'],
    recover: ['Email'],
    reset: ['New password', 'Confirm password', 'Reset link or code'],
  };
  // The links that lead from sign-in to each mode.
  const linksTo = {
    signup: ['Create account'],
    recover: ['Forgot password?'],
    reset: ['Forgot password?', 'I already have a reset link'],
  };

  it.each(['signup', 'recover', 'reset'] as const)(
    'shows the texts and fields of mode %s',
    async (mode) => {
      show();
      for (const label of linksTo[mode])
        await fireEvent.click(screen.getByRole('button', { name: label }));
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(modeTexts[mode].heading);
      expect(screen.getByText(modeTexts[mode].subtitle)).toBeTruthy();
      const labels = [...document.querySelectorAll('fieldset label > span:first-child')].map(
        (span) => span.textContent,
      );
      expect(labels).toEqual(fieldsOf[mode]);
      expect(screen.queryByRole('button', { name: 'Continue with Google' })).toBeNull();
    },
  );

  it('shows "Please wait…" while signing in, and the wait line while Google runs', async () => {
    show();
    expect(document.querySelectorAll('fieldset label > span:first-child').length).toBe(
      fieldsOf.signin.length,
    );
    await fireEvent.submit(document.querySelector('form') as HTMLFormElement);
    await settle();
    expect(screen.getByRole('button', { name: /Please wait…/ })).toBeTruthy();
    await failShown(fake, 'SignIn', 'Incorrect email, username or password');
    await fireEvent.click(screen.getByRole('button', { name: 'Continue with Google' }));
    await settle();
    expect(screen.getByText('Finish signing in with Google in your browser…')).toBeTruthy();
    expect(screen.getByRole('button', { name: modeTexts.signin.submit })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByRole('button', { name: 'Continue with Google' })).toBeTruthy();
  });

  it('"Sign in again" on a lapsed saved account fills in its address and asks for the password', async () => {
    fake.respond('SavedAccounts', () => ({
      rows: [
        {
          ...row('4', { title: 'Frank Friend', username: 'frank', read: false }),
          lapsed: true,
          identifier: 'frank@example.com',
        },
      ],
      next: '',
      hasMore: false,
    }));
    show();
    await settle();
    const identifier = screen.getByLabelText('Email or username') as HTMLInputElement;
    await fireEvent.input(identifier, { target: { value: 'someone-else' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Sign in again as Frank Friend' }));
    await settle();
    expect(identifier.value).toBe('frank@example.com');
    const password = screen.getByLabelText('Password', { selector: 'input' });
    expect(document.activeElement).toBe(password);
    expect(fake.of('SwitchAccount')).toEqual([]);
    await fireEvent.input(password, { target: { value: 'frank-password-1' } });
    await fireEvent.submit(document.querySelector('form') as HTMLFormElement);
    await settle();
    const signIn = fake.next('SignIn');
    expect(signIn.args).toEqual(['frank@example.com', 'frank-password-1']);
    signIn.resolve(profile);
    await settle();
    expect(store.session.profile).toEqual(profile);
  });

  it.each([
    [
      'chosen on this screen',
      async () => {
        fake.respond('SavedAccounts', () => ({
          rows: [
            {
              ...row('4', { title: 'Frank Friend', username: 'frank', read: false }),
              lapsed: true,
              identifier: 'frank@example.com',
            },
          ],
          next: '',
          hasMore: false,
        }));
        show();
        await settle();
        await fireEvent.click(
          screen.getByRole('button', { name: 'Sign in again as Frank Friend' }),
        );
      },
    ],
    [
      'chosen before the screen opened',
      async () => {
        await store.session.signInAgain({
          userId: '4',
          name: 'Frank Friend',
          identifier: 'frank@example.com',
        });
        show();
      },
    ],
  ])('a lapsed account %s fills the address once; it can be cleared', async (_, choose) => {
    await choose();
    await settle();
    const identifier = screen.getByLabelText('Email or username') as HTMLInputElement;
    expect(identifier.value).toBe('frank@example.com');
    await fireEvent.input(identifier, { target: { value: '' } });
    await settle();
    expect(identifier.value).toBe('');
    await fireEvent.input(identifier, { target: { value: 'ada' } });
    await fireEvent.input(identifier, { target: { value: '' } });
    await settle();
    expect(identifier.value).toBe('');
  });

  it('shows the store notice and leaves for the app when a sign-in succeeds', async () => {
    store.session.notice = 'Your session ended. Sign in again.';
    show();
    expect(screen.getByText('Your session ended. Sign in again.')).toBeTruthy();
    const password = screen.getByLabelText('Password', { selector: 'input' });
    await fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(password.getAttribute('type')).toBe('text');
    expect(screen.getByRole('button', { name: 'Hide password' }).getAttribute('aria-pressed')).toBe(
      'true',
    );
    await fireEvent.submit(document.querySelector('form') as HTMLFormElement);
    await settle();
    fake.next('SignIn').resolve(profile);
    await settle();
    expect(store.session.profile).toEqual(profile);
    expect(store.session.notice).toBe('');
  });
});
