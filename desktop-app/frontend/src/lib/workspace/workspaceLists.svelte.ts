// The frame of the workspace lists: the current tab and its model, the
// search of the toolbar, loading and paging of the tab's list, actions,
// confirmations and the profile card. Each tab's own fields and calls live
// in its model under tabs/. Every load and action takes a lease when it
// starts and changes nothing once a reset, a tab change, a conversation
// change or a new session has made it stale.
import * as api from '../bridge';
import type {
  Chat,
  Profile,
  WorkspaceChatDetails,
  WorkspacePage,
  WorkspaceRow,
} from '../bridge/types';
import { errorText } from '../util/errors';
import { openLink } from '../util/links';
import {
  LeaseGuard,
  chatFromRow,
  emptiedOnFailure,
  expiredText,
  firstTab,
  mergeById,
  requireResult,
  selectChatText,
  stuckCursorText,
  tabSets,
  type TabDef,
  type WorkspaceMode,
} from './lists';
import { PersonActions } from './persons';
import { newSection, type Section } from './section';
import type { Check, TabModel } from './tab';
import { createTab } from './tabs';
import { PeopleTab } from './tabs/people.svelte';

export type { Check } from './tab';
export { newSection, type Section } from './section';

export interface WorkspaceProps {
  mode?: WorkspaceMode;
  profile?: Profile | null;
  activeChat?: Chat | null;
  sessionKey?: number | string;
  initialTab?: string;
  toast?: (text: string) => void;
  onOpenChat?: (chat: Chat) => void;
  onOpenMessage?: (chatId: string, messageId: string) => void;
  onOpenThread?: (chatId: string, parentId: string) => void;
  onProfileChanged?: (profile: Profile) => void;
  onChatsChanged?: () => void;
  onClose?: () => void;
}

export interface Confirmation {
  label: string;
  detail: string;
  confirm: string;
  danger: boolean;
  action: () => Promise<void>;
}

export interface ConfirmOptions {
  detail?: string;
  confirm?: string;
  danger?: boolean;
  success?: string;
}

export class WorkspaceLists {
  readonly mode: WorkspaceMode;
  readonly guard = new LeaseGuard();
  readonly persons = new PersonActions(this);
  #props: () => WorkspaceProps;

  tab = $state('');
  /** The model of the current tab, made anew whenever the lists reset. */
  page = $state.raw<TabModel>(null as unknown as TabModel);
  searchDraft = $state('');
  query = $state('');
  list = $state<Section>(newSection('', ''));
  error = $state('');
  busy = $state(false);
  notice = $state('');
  confirmation = $state.raw<Confirmation | null>(null);
  card = $state.raw<WorkspaceRow | null>(null);
  details = $state.raw<WorkspaceChatDetails | null>(null);
  inviteFriends = $state(false);

  constructor(props: () => WorkspaceProps) {
    this.#props = props;
    const first = props();
    this.mode = first.mode ?? 'page';
    this.tab = firstTab(this.mode, first.initialTab);
    this.list = newSection(this.tab, '');
    this.page = createTab(this.tab, this);
  }

  get props(): WorkspaceProps {
    return this.#props();
  }

  get profile(): Profile | null {
    return this.#props().profile ?? null;
  }

  get chat(): Chat | null {
    return this.#props().activeChat ?? null;
  }

  /** "Find people" in the People view shows two sections of its own. */
  get twoSections(): boolean {
    return this.mode === 'people' && this.tab === 'people';
  }

  /** The two sections of "Find people", when the current tab has them. */
  get people(): PeopleTab | null {
    return this.twoSections && this.page instanceof PeopleTab ? this.page : null;
  }

  /** The tabs of the mode; in a conversation only those the user's rights open once known. */
  get tabs(): TabDef[] {
    const all = tabSets[this.mode];
    const details = this.details;
    if (this.mode !== 'chat' || !details) return all;
    return all.filter(
      (tab) =>
        (tab.id !== 'invites' || details.manageInvites) &&
        (tab.id !== 'banned' || details.moderateMembers) &&
        (tab.id !== 'rss' || details.manageIntegrations),
    );
  }

  isOwn(row: WorkspaceRow): boolean {
    const profile = this.profile;
    return profile !== null && row.userId !== '' && row.userId === profile.userId;
  }

  /** A check that holds while nothing the result depends on has changed. */
  takeLease(): Check {
    const held = this.guard.lease();
    const props = this.#props();
    const profile = props.profile ?? null;
    const key = props.sessionKey;
    const tab = this.tab;
    const chatId = props.activeChat?.id ?? null;
    return () => {
      const now = this.#props();
      return (
        held() &&
        (now.profile ?? null) === profile &&
        now.sessionKey === key &&
        this.tab === tab &&
        (now.activeChat?.id ?? null) === chatId
      );
    };
  }

  /** Throws unless a conversation is being managed. */
  needChat(): Chat {
    const chat = this.chat;
    if (!chat) throw new Error(selectChatText);
    return chat;
  }

  // ---- Reset and loading -------------------------------------------------

  /** Runs whenever the profile, session, tab or managed conversation changes. */
  reloadTrigger(): void {
    this.resetLists();
    if (this.profile) void this.load();
  }

  resetLists(): void {
    this.guard.reset();
    this.searchDraft = '';
    this.query = '';
    this.list = newSection(this.tab, '');
    this.error = '';
    this.busy = false;
    this.notice = '';
    this.confirmation = null;
    this.card = null;
    this.inviteFriends = false;
    // The panel keeps the details across its tabs so the tab row keeps its filter.
    if (this.mode !== 'chat') this.details = null;
    this.page = createTab(this.tab, this);
  }

  selectTab(id: string): void {
    this.searchDraft = '';
    this.tab = id;
  }

  /** Loads the conversation's details, which every conversation tab needs. */
  async loadDetails(lease: Check): Promise<WorkspaceChatDetails> {
    const chat = this.needChat();
    const details = requireResult(await api.WorkspaceChat(chat.id));
    if (lease()) this.details = details;
    return details;
  }

  /** Applies a page to a list; a "Load more" that brings back its own cursor stops paging. */
  applyPage(target: Section, page: WorkspacePage, append: boolean, cursor: string): string {
    const rows = Array.isArray(page.rows) ? page.rows : [];
    const next = typeof page.next === 'string' ? page.next : '';
    const wasMore = target.more;
    target.rows = mergeById(append ? target.rows : [], rows);
    target.next = next;
    target.more = page.hasMore === true && next !== '';
    if (append && wasMore && target.more && next === cursor) {
      target.more = false;
      return stuckCursorText;
    }
    return '';
  }

  async load(append = false): Promise<void> {
    const people = this.people;
    if (people) {
      await people.loadSections(append);
      return;
    }
    if (this.list.loading || !this.profile || (append && !this.list.more)) return;
    const lease = this.takeLease();
    const tab = this.tab;
    const model = this.page;
    this.list.loading = true;
    this.error = '';
    this.list.failedAppend = false;
    try {
      if (!model.hasList) {
        await model.loadForm(lease);
      } else {
        const cursor = append ? this.list.next : '';
        if (!(await model.beforePage(lease, append))) return;
        const page = requireResult(await model.fetchPage(cursor));
        if (!lease()) return;
        const stuck = this.applyPage(this.list, page, append, cursor);
        if (stuck) this.error = stuck;
      }
    } catch (err) {
      if (!lease()) return;
      this.error = errorText(err);
      this.list.failedAppend = append;
      if (emptiedOnFailure.has(tab)) {
        this.list.rows = [];
        this.list.next = '';
        this.list.more = false;
        if (!(this.mode === 'chat' && tab !== 'chat')) this.details = null;
      }
    } finally {
      if (lease()) this.list.loading = false;
    }
  }

  get anyLoading(): boolean {
    const people = this.people;
    return people ? people.sections.some((section) => section.loading) : this.list.loading;
  }

  retry(): void {
    void this.load(this.list.failedAppend && this.list.more);
  }

  applySearch(): void {
    this.guard.reset();
    this.inviteFriends = false;
    this.people?.resetSections();
    this.query = this.searchDraft;
    this.page.applySearch();
    this.list = newSection(this.tab, '');
    this.busy = false;
    this.confirmation = null;
    this.card = null;
    void this.load();
  }

  refreshLists(): void {
    this.guard.reset();
    this.page.refreshed();
    this.inviteFriends = false;
    this.list.loading = false;
    for (const section of this.people?.sections ?? []) section.loading = false;
    this.busy = false;
    this.confirmation = null;
    void this.load();
  }

  // ---- Actions -----------------------------------------------------------

  notify(text: string): void {
    const toast = this.#props().toast;
    if (toast) toast(text);
    else this.notice = text;
  }

  async runAction(work: () => unknown, success = 'Saved', reload = true): Promise<void> {
    if (this.busy || !this.profile) return;
    const lease = this.takeLease();
    this.busy = true;
    this.error = '';
    this.notice = '';
    this.confirmation = null;
    try {
      await work();
      if (!lease()) return;
      if (success) this.notify(success);
      if (reload) await this.load();
    } catch (err) {
      if (lease()) this.error = errorText(err);
    } finally {
      if (lease()) this.busy = false;
    }
  }

  askConfirm(label: string, action: () => unknown, options: ConfirmOptions = {}): void {
    const lease = this.takeLease();
    this.confirmation = {
      label,
      detail: options.detail ?? '',
      confirm: options.confirm ?? 'Confirm',
      danger: options.danger ?? true,
      action: async () => {
        if (!lease()) throw new Error(expiredText);
        await action();
        if (!lease()) return;
        this.notify(options.success ?? 'Done');
        await this.load();
      },
    };
  }

  closeConfirmation(which: Confirmation): void {
    if (this.confirmation === which) this.confirmation = null;
  }

  /**
   * A row's click: runs the tab's step first where it has one (marking the
   * row read), then opens what the row names.
   */
  openRow(row: WorkspaceRow, markRead?: () => Promise<unknown>): Promise<void> {
    const lease = this.takeLease();
    return this.runAction(
      async () => {
        if (markRead && !row.read) await markRead();
        if (!lease()) return;
        if (markRead)
          this.list.rows = this.list.rows.map((item) =>
            item.id === row.id ? { ...item, read: true } : item,
          );
        const props = this.#props();
        if (row.threadId && props.onOpenThread) props.onOpenThread(row.chatId, row.threadId);
        else if (row.chatId && row.messageId && props.onOpenMessage)
          props.onOpenMessage(row.chatId, row.messageId);
        else if (row.chatId) props.onOpenChat?.(chatFromRow(row.chatId, row.title));
        else if (row.userId) this.card = row;
      },
      '',
      false,
    );
  }

  openResource(url: string): Promise<void> {
    return this.runAction(() => openLink(url), '', false);
  }

  /** Opens a conversation the workspace just made or found. */
  openChat(chat: Chat): void {
    const props = this.#props();
    props.onChatsChanged?.();
    props.onOpenChat?.(chat);
  }

  /** Tells the owner the conversations changed and closes the panel. */
  closeAfterChange(): void {
    const props = this.#props();
    props.onChatsChanged?.();
    props.onClose?.();
  }
}
