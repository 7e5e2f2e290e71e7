import { describe, expect, it } from 'vitest';
import {
  checkAccessReason,
  checkPersonalForm,
  personalActions,
  personalQuota,
  readyBots,
} from './personalBots';
import { personalBot, personalState } from './testing';

describe('personal-bot rules', () => {
  it('counts the quota from listed configurations and clamps the maximum', () => {
    expect(personalQuota(personalState({ maxBots: 0 }))).toEqual({ used: 0, max: 0, full: true });
    expect(
      personalQuota(
        personalState({ maxBots: -4, bots: [personalBot('1', { status: 'deleted' })] }),
      ),
    ).toEqual({ used: 0, max: 0, full: true });
    expect(personalQuota(personalState({ maxBots: 2, bots: [personalBot('1')] }))).toEqual({
      used: 1,
      max: 2,
      full: false,
    });
  });

  it.each([
    ['no state', null, undefined, { configure: false, note: 'Personal AI status hasn’t loaded.' }],
    ['new, approved, free slot', personalState(), null, { configure: true, note: '' }],
    [
      'new, full',
      personalState({ maxBots: 0 }),
      null,
      { configure: false, note: 'You’ve used all 0 personal AI bot slots.' },
    ],
    [
      'new, pending',
      personalState({ status: 'pending' }),
      null,
      { configure: false, note: 'Personal AI needs approved access.' },
    ],
    ['unknown access', personalState({ status: 'weird' }), null, { configure: false }],
    ['ready', personalState(), personalBot('1'), { configure: false, pause: true, remove: true }],
    [
      'paused, unavailable',
      personalState({ available: false }),
      personalBot('1', { status: 'paused' }),
      {
        configure: true,
        resume: false,
        note: 'Resuming needs a certified provider. Hosted personal AI bots aren’t available yet.',
      },
    ],
    [
      'paused, unknown provider',
      personalState(),
      personalBot('1', { status: 'paused', provider: 'other' }),
      { resume: false },
    ],
    [
      'paused, revoked',
      personalState({ status: 'revoked' }),
      personalBot('1', { status: 'paused' }),
      {
        configure: false,
        resume: false,
        remove: true,
        note: 'Resuming needs approved access.',
      },
    ],
    [
      'draft, rejected',
      personalState({ status: 'rejected' }),
      personalBot('1', { status: 'draft' }),
      {
        configure: false,
        note: 'Editing needs approved access. You can still delete this configuration.',
      },
    ],
    [
      'deleting',
      personalState(),
      personalBot('1', { status: 'deleting' }),
      { remove: false, note: 'Removal is in progress.' },
    ],
    ['odd status', personalState(), personalBot('1', { status: 'exploded' }), { remove: false }],
  ])('%s', (_name, state, bot, expected) => {
    expect(personalActions(bot, state)).toMatchObject(expected);
  });

  it('checks the configuration form and the access reason', () => {
    const state = personalState();
    const form = (model = '', instructions = '', provider = 'hermes') =>
      checkPersonalForm({ provider, model, instructions }, state);
    expect(form('provider/model-name', 'Be kind.\tThanks\r\n')).toBe('');
    expect(form('', '', 'other')).toBe('Choose a provider.');
    for (const bad of ['https://x.test/m', 'a..b', '-m', 'a b'])
      expect(form(bad)).toBe('Use a model name such as “provider/model-name”, not a URL.');
    expect(form('m'.repeat(129))).toBe('Model must be 128 characters or fewer.');
    expect(form('', 'x\u0007')).toBe('Instructions contain unsupported characters.');
    expect(form('', '😀'.repeat(16000))).toBe('');
    expect(form('', 'x'.repeat(16001))).toBe('Instructions must be 16000 characters or fewer.');
    expect(checkAccessReason('   ')).toBe('Enter a reason.');
    expect(checkAccessReason('😀'.repeat(1000))).toBe('');
    expect(checkAccessReason('x'.repeat(1001))).toBe(
      'Keep the reason to 1000 characters or fewer.',
    );
    expect(checkAccessReason('a\u0001b')).toBe('The reason contains unsupported characters.');
  });

  it('offers only ready bots on available known providers with approved access', () => {
    const bots = [
      personalBot('1'),
      personalBot('2', { status: 'paused' }),
      personalBot('3', { provider: 'other' }),
    ];
    expect(readyBots(personalState({ bots })).map((b) => b.botId)).toEqual(['1']);
    expect(readyBots(personalState({ bots, available: false }))).toEqual([]);
    expect(readyBots(personalState({ bots, status: 'revoked' }))).toEqual([]);
  });
});
