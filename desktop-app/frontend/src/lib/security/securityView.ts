// What the account-security section shows of its records: the confirmation
// of each change, the icons of sessions and sign-in methods, and times.
import type { DesktopSession } from '../bridge/types';

export type SecurityActionName =
  'revoke' | 'revoke-others' | 'unlink' | 'request-delete' | 'cancel-delete';

/** A change waiting for the user's confirmation. */
export interface PendingChange {
  userId: string;
  action: SecurityActionName;
  target: string;
  title: string;
  text: string;
  /** Signing out this computer: the store's sign-out follows success. */
  signsOut: boolean;
}

export const updatedText = 'Account security setting updated.';

type ChangeText = Pick<PendingChange, 'action' | 'target' | 'title' | 'text' | 'signsOut'>;

export function revokeOthers(): ChangeText {
  return {
    action: 'revoke-others',
    target: '',
    title: 'Sign out all other sessions?',
    text: 'Every other device signed in to your account will need to sign in again.',
    signsOut: false,
  };
}

export function revokeSession(session: DesktopSession): ChangeText {
  return {
    action: 'revoke',
    target: session.id,
    title: `Sign out ${session.name}?`,
    text: session.current
      ? 'You’ll be signed out of Corvamesh on this computer.'
      : 'That device will need to sign in again.',
    signsOut: session.current,
  };
}

export function unlinkProvider(provider: string): ChangeText {
  return {
    action: 'unlink',
    target: provider,
    title: `Unlink ${provider}?`,
    text: 'You won’t be able to sign in with it until you link it again in the mobile app.',
    signsOut: false,
  };
}

export function requestDeletion(): ChangeText {
  return {
    action: 'request-delete',
    target: '',
    title: 'Delete your account?',
    text: 'This schedules permanent deletion of your account, messages and profile.',
    signsOut: false,
  };
}

export function cancelDeletion(): ChangeText {
  return {
    action: 'cancel-delete',
    target: '',
    title: 'Cancel account deletion?',
    text: 'Your account and data stay as they are.',
    signsOut: false,
  };
}

/** The text a user types to confirm the deletion of their account. */
export function deletionCode(userId: string): string {
  return `DELETE ${userId}`;
}

/** Phones and tablets get the phone icon, everything else the monitor. */
export function platformIcon(platform: string): 'phone' | 'monitor' {
  return /ios|android|phone|mobile/i.test(platform) ? 'phone' : 'monitor';
}

/** The mark of a sign-in method: a "G" for Google, else an icon name. */
export function providerMark(provider: string): { letter: string } | { icon: string } {
  const name = provider.toLowerCase();
  if (name === 'google') return { letter: 'G' };
  return { icon: name === 'apple' ? 'phone' : 'mail' };
}

/** A time of a session or deletion in the web view's locale; "Unknown" when empty. */
export function securityTime(time: string, locale?: string): string {
  if (!time) return 'Unknown';
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return time;
  return date.toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}
