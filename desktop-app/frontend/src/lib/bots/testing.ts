// Personal AI records for tests.
import type { PersonalBot, PersonalBotState } from '../bridge/types';

export function personalBot(botId: string, extra: Partial<PersonalBot> = {}): PersonalBot {
  return {
    botId,
    name: `Bot ${botId}`,
    provider: 'hermes',
    model: '',
    instructions: '',
    revision: 3,
    status: 'ready',
    statusReason: '',
    updatedAt: '',
    ...extra,
  };
}

export function personalState(
  extra: { status?: string; maxBots?: number; bots?: PersonalBot[]; available?: boolean } = {},
): PersonalBotState {
  return {
    access: {
      status: extra.status ?? 'approved',
      revision: 1,
      reason: '',
      decisionReason: '',
      maxBots: extra.maxBots ?? 3,
      updatedAt: '',
    },
    providers: [
      { id: 'hermes', name: 'Hermes', available: extra.available ?? true, unavailableReason: '' },
      { id: 'other', name: 'Other', available: true, unavailableReason: '' },
    ],
    bots: extra.bots ?? [],
  };
}
