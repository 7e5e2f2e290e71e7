// The bots page: the user's bots, starting a conversation with one, pausing
// it, adding it to the current conversation, connecting an agent and, on
// the settings page, the user's personal AI on a bot.
import * as api from '../../bridge';
import type {
  PersonalBot,
  PersonalBotRun,
  PersonalBotState,
  WorkspacePage,
  WorkspaceRow,
} from '../../bridge/types';
import type { PersonalForm } from '../../bots/personalBots';
import { errorText } from '../../util/errors';
import { chatFromRow, requireResult } from '../lists';
import { TabModel, type Check } from '../tab';

export interface ConnectTarget {
  botId: string;
  title: string;
  current: () => boolean;
}

export class BotsTab extends TabModel {
  connectTarget = $state.raw<ConnectTarget | null>(null);
  personal = $state.raw<PersonalBotState | null>(null);
  personalLoading = $state(false);
  personalError = $state('');
  personalStale = $state(false);
  personalActionError = $state('');
  personalTarget = $state.raw<{ botId: string; title: string } | null>(null);
  personalFor = $state('');
  #personalCounter = 0;

  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.WorkspaceBots(cursor);
  }

  override async beforePage(lease: Check, append: boolean): Promise<boolean> {
    if (this.ws.mode === 'page' && !append) void this.loadPersonalAi(lease);
    return true;
  }

  /** "Chat with bot": starts or finds the conversation with the bot and opens it. */
  open(row: WorkspaceRow): Promise<void> {
    const ws = this.ws;
    const lease = ws.takeLease();
    return ws.runAction(
      async () => {
        const chatId = requireResult(await api.WorkspaceStartBot(row.id));
        if (!lease()) return;
        ws.openChat(chatFromRow(String(chatId), row.title, row.avatar));
      },
      '',
      false,
    );
  }

  toggle(row: WorkspaceRow): Promise<void> {
    return this.ws.runAction(
      () => api.WorkspaceBotActive(row.id, !row.active),
      row.active ? 'Bot paused' : 'Bot activated',
    );
  }

  askAttach(row: WorkspaceRow): void {
    const chat = this.ws.chat;
    if (!chat) return;
    this.ws.askConfirm(
      `Add ${row.title} to ${chat.title}?`,
      () => api.WorkspaceAttachBot(row.id, chat.id, true),
      {
        confirm: 'Add bot',
        danger: false,
        success: 'Bot added',
      },
    );
  }

  connectAgent(row: WorkspaceRow): void {
    this.connectTarget = { botId: row.id, title: row.title, current: this.ws.takeLease() };
  }

  // ---- Personal AI -------------------------------------------------------

  async loadPersonalAi(lease: Check): Promise<void> {
    const profile = this.ws.profile;
    if (!profile) return;
    const botId = this.personalTarget?.botId ?? '';
    const counter = ++this.#personalCounter;
    const current = () => lease() && this.#personalCounter === counter;
    this.personalLoading = true;
    try {
      const state = botId
        ? await api.PersonalBotsFor(profile.userId, botId)
        : await api.PersonalBots(profile.userId);
      if (!current()) return;
      this.personal = requireResult(state);
      this.personalFor = botId;
      this.personalError = '';
      this.personalStale = false;
    } catch (err) {
      if (!current()) return;
      this.personalError = errorText(err);
      this.personalStale = true;
    } finally {
      if (current()) this.personalLoading = false;
    }
  }

  retryPersonalAi(): void {
    void this.loadPersonalAi(this.ws.takeLease());
  }

  /** Runs one personal AI change; true only when it was done and still counts. */
  async personalAiChange(
    work: (owner: string) => Promise<(state: PersonalBotState) => PersonalBotState>,
    success: string,
  ): Promise<boolean> {
    const ws = this.ws;
    const profile = ws.profile;
    if (ws.busy || this.personalLoading || this.personalStale || !this.personal || !profile)
      return false;
    const lease = ws.takeLease();
    ws.busy = true;
    ws.error = '';
    ws.notice = '';
    this.personalActionError = '';
    let done = false;
    try {
      const update = await work(profile.userId);
      if (!lease()) return false;
      if (this.personal) this.personal = update(this.personal);
      ws.notify(success);
      done = true;
    } catch (err) {
      if (lease()) this.personalActionError = errorText(err);
    } finally {
      if (lease()) {
        ws.busy = false;
        await this.loadPersonalAi(lease);
      }
    }
    return done && lease();
  }

  requestPersonalAccess(reason: string): Promise<boolean> {
    return this.personalAiChange(async (owner) => {
      const answer = requireResult(await api.PersonalBotRequestAccess(owner, reason));
      return (state) => ({
        ...state,
        access: answer.access ?? state.access,
        providers: answer.providers ?? state.providers,
      });
    }, 'Access request sent');
  }

  #withBot(bot: PersonalBot): (state: PersonalBotState) => PersonalBotState {
    return (state) => {
      const bots = state.bots ?? [];
      const at = bots.findIndex((item) => item.botId === bot.botId);
      return {
        ...state,
        bots: at < 0 ? [...bots, bot] : bots.map((item, i) => (i === at ? bot : item)),
      };
    };
  }

  savePersonalAi(form: PersonalForm, revision: number): Promise<boolean> {
    const botId = this.personalTarget?.botId ?? '';
    return this.personalAiChange(
      async (owner) => {
        const bot = requireResult(
          await api.PersonalBotConfigure(
            owner,
            botId,
            revision,
            form.provider,
            form.model,
            form.instructions,
          ),
        );
        return this.#withBot(bot);
      },
      revision === 0 ? 'Draft created' : 'Draft saved',
    );
  }

  actOnPersonalAi(action: 'pause' | 'resume' | 'delete', revision: number): Promise<boolean> {
    const botId = this.personalTarget?.botId ?? '';
    const success =
      action === 'pause'
        ? 'Personal AI paused'
        : action === 'resume'
          ? 'Personal AI resumed'
          : 'Personal AI configuration deleted';
    return this.personalAiChange(async (owner) => {
      const bot = requireResult(await api.PersonalBotAction(owner, botId, revision, action));
      return this.#withBot(bot);
    }, success);
  }

  async runPersonalAi(messageId: string, revision: number): Promise<PersonalBotRun | null> {
    const botId = this.personalTarget?.botId ?? '';
    let run: PersonalBotRun | null = null;
    const done = await this.personalAiChange(async (owner) => {
      run = requireResult(await api.PersonalBotTrigger(owner, botId, messageId, revision));
      return (state) => state;
    }, 'Message admitted');
    return done ? run : null;
  }

  async personalRunStatus(runId: string): Promise<PersonalBotRun | null> {
    let run: PersonalBotRun | null = null;
    const done = await this.personalAiChange(async (owner) => {
      run = requireResult(await api.PersonalBotRunStatus(owner, runId));
      return (state) => state;
    }, 'Run status refreshed');
    return done ? run : null;
  }

  openPersonalAi(botId: string, title: string): void {
    this.personalActionError = '';
    this.personalTarget = { botId, title };
    this.personalFor = '';
    void this.loadPersonalAi(this.ws.takeLease());
  }

  closePersonalAi(which: { botId: string; title: string } | null): void {
    if (this.personalTarget !== which) return;
    this.personalTarget = null;
    this.personalActionError = '';
  }
}
