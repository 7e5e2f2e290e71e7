// The backend calls of the bot views: managed agents, the Hermes connection
// of a bot and runs of a personal bot on a message. The views keep their own
// state and drop answers that arrive after they moved on.
import * as api from '../bridge';
import type {
  AgentConnection,
  ManagedAgentState,
  PersonalBot,
  PersonalBotRun,
} from '../bridge/types';
import { readyBots } from './personalBots';

/** The managed agents of `userId` after `operation` ("list" reads them; the others change one). */
export function managedAgents(
  userId: string,
  operation: string,
  body: Record<string, unknown> = {},
): Promise<ManagedAgentState> {
  return api.ManagedAgents(userId, operation, JSON.stringify(body));
}

/** The Hermes connection of a bot after `operation` ("connection" reads it). */
export function hermesConnection(
  userId: string,
  botId: string,
  operation: string,
): Promise<AgentConnection> {
  return api.ConnectAgent(userId, botId, 'hermes', operation);
}

/** The personal bots of `userId` that can run on a message now. */
export async function runnableBots(userId: string): Promise<PersonalBot[]> {
  return readyBots(await api.PersonalBots(userId));
}

/** Starts `bot` on a message, as `userId`; the run's reply comes in the message's thread. */
export function runBot(
  userId: string,
  bot: PersonalBot,
  messageId: string,
): Promise<PersonalBotRun> {
  return api.PersonalBotTrigger(userId, bot.botId, messageId, bot.revision);
}
