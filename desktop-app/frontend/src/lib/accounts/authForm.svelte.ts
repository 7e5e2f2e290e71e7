// The state and steps of the sign-in screen: five modes, one backend step at
// a time, and the few backend texts that move the screen to another mode.
import * as api from '../bridge';
import type { SessionStore } from '../store/session.svelte';
import { errorText } from '../util/errors';
import { codeFromLink } from './codeFromLink';

export type AuthMode = 'signin' | 'signup' | 'verify' | 'recover' | 'reset';

export const modeTexts: Record<AuthMode, { heading: string; subtitle: string; submit: string }> = {
  signin: {
    heading: 'Sign in to Corvamesh',
    subtitle: 'Welcome back. Pick up where you left off.',
    submit: 'Sign in',
  },
  signup: {
    heading: 'Create your account',
    subtitle: 'Join your friends and teams on Corvamesh.',
    submit: 'Create account',
  },
  verify: {
    heading: 'Verify your email',
    subtitle: 'Enter the 8-letter code from the verification email we sent you.',
    submit: 'Verify email',
  },
  recover: {
    heading: 'Recover your password',
    subtitle: 'Enter your email and we’ll send you a reset link.',
    submit: 'Send reset email',
  },
  reset: {
    heading: 'Set a new password',
    subtitle: 'Paste the link or code from the reset email.',
    submit: 'Update password',
  },
};

/** The backend's answer to a sign-in whose e-mail address still needs verifying. */
export const verificationRequired = 'Verify your email to continue';

/** Answers in mode "verify" that end the verification and lead back to sign-in. */
export const verificationOver: readonly string[] = [
  'Your verification session ended. Sign in again',
  'Your email is already verified. Sign in again',
  'Sign in with your password to verify your email',
  'Your email may be verified, but the sign-in response was incomplete. Sign in again',
];

export const authInfo = {
  unverified: 'Your email isn’t verified yet. Enter the code from the verification email.',
  createdSignIn: 'Account created. Sign in to continue.',
  createdVerify: 'Account created. Enter the code from the verification email.',
  resetSent: 'If an account exists, a reset email has been sent. Paste its link or code below.',
  passwordUpdated: 'Password updated. Sign in with your new password.',
  codeResent: 'A new code is on its way. Check your inbox.',
  verified: 'Email verified. Sign in to continue.',
  notVerified:
    'Your email is not verified yet. Enter the code from your inbox or request a new one.',
} as const;

export const authErrors = {
  mismatch: 'Passwords do not match',
  noVerificationCode: 'Enter the verification code from your email',
  noResetCode: 'Enter the reset code or link from your email',
} as const;

type SessionFlows = Pick<
  SessionStore,
  'signIn' | 'verifyEmail' | 'signInWithGoogle' | 'cancelGoogle'
>;

function ignore(): void {}

export class AuthForm {
  mode = $state<AuthMode>('signin');
  identifier = $state('');
  password = $state('');
  username = $state('');
  displayName = $state('');
  inviteCode = $state('');
  code = $state('');
  confirmation = $state('');
  busy = $state(false);
  waitingForGoogle = $state(false);
  error = $state('');
  info = $state('');
  revealed = $state(false);

  #request = 0;
  #shown = true;
  #flows: SessionFlows;

  constructor(flows: SessionFlows) {
    this.#flows = flows;
  }

  /**
   * A lapsed saved account chosen on this screen: the password form, with its address in place of
   * whatever was typed. Nothing while busy.
   */
  signInAs(identifier: string): void {
    if (this.busy) return;
    this.setMode('signin');
    this.identifier = identifier;
  }

  /** The screen went away: nothing still running changes it any more. */
  dispose(): void {
    this.#shown = false;
    this.#request++;
  }

  #current(request: number): boolean {
    return this.#shown && this.#request === request;
  }

  async #step(run: (request: number) => Promise<void>): Promise<void> {
    if (this.busy) return;
    const request = ++this.#request;
    this.busy = true;
    this.error = '';
    this.info = '';
    try {
      await run(request);
    } catch (err) {
      if (this.#current(request)) this.#failed(errorText(err));
    } finally {
      if (this.#current(request)) {
        this.busy = false;
        this.waitingForGoogle = false;
      }
    }
  }

  #failed(text: string): void {
    if (this.mode === 'signin' && text === verificationRequired) {
      this.mode = 'verify';
      this.password = '';
      this.code = '';
      this.info = authInfo.unverified;
    } else if (this.mode === 'verify' && verificationOver.includes(text)) {
      this.mode = 'signin';
      this.code = '';
      this.error = text;
    } else {
      this.error = text;
    }
  }

  /** Follows a link or button to another mode; nothing while a step runs. */
  setMode(next: AuthMode): void {
    if (this.busy) return;
    if (this.mode === 'verify' && next !== 'verify') api.CancelEmailVerification().catch(ignore);
    this.#request++;
    this.mode = next;
    this.password = '';
    this.confirmation = '';
    this.code = '';
    this.error = '';
    this.info = '';
    this.revealed = false;
  }

  submit(): Promise<void> {
    switch (this.mode) {
      case 'signin':
        return this.#step(async () => {
          try {
            await this.#flows.signIn(this.identifier, this.password);
          } finally {
            if (this.#shown) this.password = '';
          }
        });
      case 'signup':
        return this.#step(async (request) => {
          if (this.password !== this.confirmation) throw new Error(authErrors.mismatch);
          const signInNext = await api.SignUp(
            this.identifier,
            this.password,
            this.username,
            this.displayName,
            this.inviteCode,
          );
          if (!this.#current(request)) return;
          this.password = '';
          this.confirmation = '';
          this.mode = signInNext ? 'signin' : 'verify';
          this.info = signInNext ? authInfo.createdSignIn : authInfo.createdVerify;
        });
      case 'verify':
        return this.#step(async () => {
          const code = codeFromLink(this.code);
          if (code === '') throw new Error(authErrors.noVerificationCode);
          try {
            await this.#flows.verifyEmail(code);
          } finally {
            if (this.#shown) this.code = '';
          }
        });
      case 'recover':
        return this.#step(async (request) => {
          await api.RequestPasswordReset(this.identifier);
          if (!this.#current(request)) return;
          this.mode = 'reset';
          this.info = authInfo.resetSent;
        });
      case 'reset':
        return this.#step(async (request) => {
          if (this.password !== this.confirmation) throw new Error(authErrors.mismatch);
          const code = codeFromLink(this.code);
          if (code === '') throw new Error(authErrors.noResetCode);
          await api.ResetPassword(code, this.password);
          if (!this.#current(request)) return;
          this.mode = 'signin';
          this.password = '';
          this.confirmation = '';
          this.code = '';
          this.info = authInfo.passwordUpdated;
        });
    }
  }

  resendCode(): Promise<void> {
    return this.#step(async (request) => {
      await api.ResendVerificationEmail();
      if (this.#current(request)) this.info = authInfo.codeResent;
    });
  }

  checkVerified(): Promise<void> {
    return this.#step(async (request) => {
      const verified = await api.CheckEmailVerificationStatus();
      if (!this.#current(request)) return;
      if (verified) {
        this.mode = 'signin';
        this.code = '';
        this.info = authInfo.verified;
      } else {
        this.info = authInfo.notVerified;
      }
    });
  }

  signInWithGoogle(): Promise<void> {
    if (this.busy) return Promise.resolve();
    this.waitingForGoogle = true;
    return this.#step(() => this.#flows.signInWithGoogle());
  }

  /** Gives up the browser sign-in; its failure is not shown. */
  cancelGoogle(): void {
    this.#request++;
    this.waitingForGoogle = false;
    this.busy = false;
    this.error = '';
    this.#flows.cancelGoogle();
  }
}
