// The rules that every personal AI view shares: known providers and
// statuses with their texts and tones, the quota, what may be done with a
// configuration, and the checks of the configuration form and the access
// reason.
import type { PersonalBot, PersonalBotProvider, PersonalBotState } from '../bridge/types';

export const reasonLimit = 1000;
export const modelLimit = 128;
export const instructionsLimit = 16000;

export const knownProviderIds = ['hermes', 'muse', 'dots'];

export type Tone = '' | 'ok' | 'warn' | 'danger';

export const accessStatuses: Record<
  string,
  { title: string; detail: string; tone: Tone; mayAsk: boolean }
> = {
  not_requested: {
    title: 'Request access',
    detail:
      'Personal AI bots are an admin-approved pilot. Tell the Corvamesh team how you’d use one.',
    tone: '',
    mayAsk: true,
  },
  pending: {
    title: 'Request pending review',
    detail: 'An administrator will review your request. You’ll see the decision here.',
    tone: 'warn',
    mayAsk: false,
  },
  approved: {
    title: 'Access approved',
    detail: 'You can set up personal AI on bots you own.',
    tone: 'ok',
    mayAsk: false,
  },
  rejected: {
    title: 'Request declined',
    detail: 'You can ask again with more detail. Asking again doesn’t grant access by itself.',
    tone: 'danger',
    mayAsk: true,
  },
  revoked: {
    title: 'Access revoked',
    detail:
      'Your personal AI bots are paused. You can delete their configurations or ask for reconsideration; asking doesn’t restore access by itself.',
    tone: 'danger',
    mayAsk: true,
  },
  unknown: {
    title: 'Status unavailable',
    detail:
      'This version of Corvamesh doesn’t recognise your access status. Update the app to continue.',
    tone: 'warn',
    mayAsk: false,
  },
};

export const botStatuses: Record<string, { label: string; tone: Tone }> = {
  draft: { label: 'Draft', tone: '' },
  provisioning: { label: 'Provisioning', tone: 'warn' },
  ready: { label: 'Ready', tone: 'ok' },
  paused: { label: 'Paused', tone: '' },
  blocked: { label: 'Held', tone: 'danger' },
  deleting: { label: 'Removing', tone: 'warn' },
  deleted: { label: 'Removed', tone: '' },
  failed: { label: 'Failed', tone: 'danger' },
  unknown: { label: 'Unknown status', tone: 'warn' },
};

const reasonTexts: Record<string, string> = {
  not_certified: 'Not certified for hosted use yet.',
  access_revoked: 'Access was revoked, so this bot is paused.',
  admin_hold: 'Held by an administrator. Only an administrator can release it.',
  admin_hold_released:
    'An administrator released the hold. It stays paused until it can be resumed.',
  owner_paused: 'You paused this bot.',
  bot_deleted: 'The bot itself was deleted.',
  bot_inactive: 'The bot itself is paused or inactive.',
  bot_incompatible:
    'This bot has a webhook or native connection, so it can’t run as a personal AI bot.',
  owner_inactive: 'Your account isn’t active.',
  deleted: 'Removed.',
  cleanup_pending: 'Cleanup is still in progress. It stays listed until it finishes.',
};

export function accessStatus(state: PersonalBotState | null | undefined): string {
  const status = state?.access?.status ?? '';
  return Object.hasOwn(accessStatuses, status) ? status : 'unknown';
}

export function botStatus(bot: Pick<PersonalBot, 'status'> | null | undefined): string {
  const status = bot?.status ?? '';
  return Object.hasOwn(botStatuses, status) ? status : 'unknown';
}

export function reasonText(code: string): string {
  if (!code) return '';
  return Object.hasOwn(reasonTexts, code)
    ? reasonTexts[code]
    : 'More details aren’t available in this version.';
}

export function knownProviders(state: PersonalBotState | null | undefined): PersonalBotProvider[] {
  return (state?.providers ?? []).filter((provider) => knownProviderIds.includes(provider.id));
}

export function knownProvider(
  state: PersonalBotState | null | undefined,
  id: string,
): PersonalBotProvider | null {
  return knownProviders(state).find((provider) => provider.id === id) ?? null;
}

export function listedBots(state: PersonalBotState | null | undefined): PersonalBot[] {
  return (state?.bots ?? []).filter((bot) => bot.status !== 'deleted');
}

export function configurationOf(
  state: PersonalBotState | null | undefined,
  botId: string,
): PersonalBot | null {
  return (state?.bots ?? []).find((bot) => bot.botId === botId) ?? null;
}

export function personalQuota(state: PersonalBotState | null | undefined): {
  used: number;
  max: number;
  full: boolean;
} {
  const used = listedBots(state).length;
  const raw = state?.access?.maxBots;
  const max = typeof raw === 'number' && raw > 0 ? raw : 0;
  return { used, max, full: used >= max };
}

export interface PersonalActions {
  configure: boolean;
  pause: boolean;
  resume: boolean;
  remove: boolean;
  note: string;
}

const none = (note: string): PersonalActions => ({
  configure: false,
  pause: false,
  resume: false,
  remove: false,
  note,
});
const editNeedsAccess = 'Editing needs approved access. You can still delete this configuration.';

export function personalActions(
  bot: PersonalBot | null | undefined,
  state: PersonalBotState | null | undefined,
): PersonalActions {
  if (!state) return none('Personal AI status hasn’t loaded.');
  const access = accessStatus(state);
  if (access === 'unknown') return none(accessStatuses.unknown.detail);
  const approved = access === 'approved';
  if (!bot) {
    if (!approved) return none('Personal AI needs approved access.');
    const quota = personalQuota(state);
    if (quota.full) return none(`You’ve used all ${quota.max} personal AI bot slots.`);
    return { configure: true, pause: false, resume: false, remove: false, note: '' };
  }
  const status = botStatus(bot);
  if (status === 'deleted') {
    return none(
      'Personal AI was deleted from this bot and can’t be set up on it again. To use personal AI, create a new bot and set it up there.',
    );
  }
  if (status === 'unknown')
    return none(
      'This version of Corvamesh doesn’t recognise this bot’s status. Update the app to manage it.',
    );
  const available = knownProvider(state, bot.provider)?.available === true;
  switch (status) {
    case 'draft':
    case 'failed':
      return {
        configure: approved,
        pause: false,
        resume: approved && available,
        remove: true,
        note: approved ? '' : editNeedsAccess,
      };
    case 'provisioning':
    case 'ready':
      return { configure: false, pause: true, resume: false, remove: true, note: '' };
    case 'paused': {
      const resume = approved && available;
      const note = resume
        ? ''
        : approved
          ? 'Resuming needs a certified provider. Hosted personal AI bots aren’t available yet.'
          : 'Resuming needs approved access.';
      return { configure: approved, pause: false, resume, remove: true, note };
    }
    case 'blocked':
      return {
        configure: approved,
        pause: false,
        resume: false,
        remove: true,
        note: approved ? '' : editNeedsAccess,
      };
    default:
      return none('Removal is in progress.');
  }
}

export function codePoints(text: string): number {
  return [...text].length;
}

// Control characters other than tab, line feed and carriage return.
// eslint-disable-next-line no-control-regex -- matching them is the point
const controlPattern = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/;
const modelPattern = /^[A-Za-z0-9][A-Za-z0-9._:/@+-]*$/;

export interface PersonalForm {
  provider: string;
  model: string;
  instructions: string;
}

export function checkPersonalForm(
  form: PersonalForm,
  state: PersonalBotState | null | undefined,
): string {
  if (!knownProvider(state, form.provider)) return 'Choose a provider.';
  const model = form.model.trim();
  if (codePoints(model) > modelLimit) return 'Model must be 128 characters or fewer.';
  if (
    model !== '' &&
    (!modelPattern.test(model) || model.includes('://') || model.includes('..'))
  ) {
    return 'Use a model name such as “provider/model-name”, not a URL.';
  }
  if (codePoints(form.instructions) > instructionsLimit)
    return 'Instructions must be 16000 characters or fewer.';
  if (controlPattern.test(form.instructions)) return 'Instructions contain unsupported characters.';
  return '';
}

export function checkAccessReason(reason: string): string {
  const trimmed = reason.trim();
  if (trimmed === '') return 'Enter a reason.';
  if (codePoints(trimmed) > reasonLimit) return 'Keep the reason to 1000 characters or fewer.';
  if (controlPattern.test(trimmed)) return 'The reason contains unsupported characters.';
  return '';
}

/** The bots that can run now: approved access, status ready, on a known available provider. */
export function readyBots(state: PersonalBotState | null | undefined): PersonalBot[] {
  if (accessStatus(state) !== 'approved') return [];
  return (state?.bots ?? []).filter(
    (bot) => bot.status === 'ready' && knownProvider(state, bot.provider)?.available === true,
  );
}
