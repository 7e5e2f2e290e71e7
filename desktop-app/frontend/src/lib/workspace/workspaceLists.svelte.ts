// The state and behaviour of the workspace lists: loading and paging of the
// current tab, the two sections of "Find people", actions, confirmations,
// the profile card and the forms of the conversation and account pages.
// Every load and action takes a lease when it starts and changes nothing
// once a reset, a tab change, a conversation change or a new session has
// made it stale.
import * as api from '../bridge';
import type { Chat, PersonalBot, PersonalBotRun, PersonalBotState, Profile, WorkspaceChatDetails, WorkspacePage, WorkspaceRow } from '../bridge/types';
import type { PersonalForm } from '../bots/personalBots';
import { copyText } from '../controls/clipboard';
import { errorText } from '../util/errors';
import { openLink } from '../util/links';
import {
  LeaseGuard,
  chatFromRow,
  emptiedOnFailure,
  expiredText,
  firstTab,
  incompleteText,
  localExpiryToUtc,
  managementTabs,
  maxUsesValue,
  mergeById,
  requireResult,
  roleText,
  selectChatText,
  stuckCursorText,
  tabSets,
  type TabDef,
  type WorkspaceMode,
} from './lists';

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

export interface Section {
  id: string;
  title: string;
  rows: WorkspaceRow[];
  next: string;
  more: boolean;
  loading: boolean;
  error: string;
  failedAppend: boolean;
  sequence: number;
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

export interface ConnectTarget {
  botId: string;
  title: string;
  current: () => boolean;
}

type Check = () => boolean;

export function newSection(id: string, title: string): Section {
  return { id, title, rows: [], next: '', more: false, loading: false, error: '', failedAppend: false, sequence: 0 };
}

function initialFields() {
  return {
    displayName: '',
    username: '',
    bio: '',
    discoverable: false,
    chatName: '',
    chatDescription: '',
    nickname: '',
    inviteName: '',
    inviteMaxUses: '0',
    inviteExpiry: '',
    feedUrl: '',
    feedTitle: '',
    feedDescription: '',
    bugCategory: 1,
    bugText: '',
  };
}

export type Fields = ReturnType<typeof initialFields>;

export class WorkspaceLists {
  readonly mode: WorkspaceMode;
  readonly guard = new LeaseGuard();
  #props: () => WorkspaceProps;

  tab = $state('');
  searchDraft = $state('');
  query = $state('');
  kindDraft = $state('');
  kind = $state('');
  list = $state<Section>(newSection('', ''));
  sections = $state<Section[]>([]);
  error = $state('');
  busy = $state(false);
  notice = $state('');
  confirmation = $state.raw<Confirmation | null>(null);
  card = $state.raw<WorkspaceRow | null>(null);
  form = $state<'invite' | 'rss' | null>(null);
  details = $state.raw<WorkspaceChatDetails | null>(null);
  fields = $state<Fields>(initialFields());
  inviteFriends = $state(false);
  inviteCounter = $state(0);
  connectTarget = $state.raw<ConnectTarget | null>(null);
  personal = $state.raw<PersonalBotState | null>(null);
  personalLoading = $state(false);
  personalError = $state('');
  personalStale = $state(false);
  personalActionError = $state('');
  personalTarget = $state.raw<{ botId: string; title: string } | null>(null);
  personalFor = $state('');
  #personalCounter = 0;

  constructor(props: () => WorkspaceProps) {
    this.#props = props;
    const first = props();
    this.mode = first.mode ?? 'page';
    this.tab = firstTab(this.mode, first.initialTab);
    this.list = newSection(this.tab, '');
    this.sections = this.#twoSections();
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

  #twoSections(): Section[] {
    return [newSection('following', 'Following'), newSection('people', 'Others')];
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

  // ---- Reset and loading -------------------------------------------------

  /** Runs whenever the profile, session, tab or managed conversation changes. */
  reloadTrigger(): void {
    this.resetLists();
    if (this.profile) void this.load();
  }

  resetLists(): void {
    this.guard.reset();
    this.searchDraft = '';
    this.kindDraft = '';
    this.query = '';
    this.kind = '';
    this.list = newSection(this.tab, '');
    this.error = '';
    this.busy = false;
    this.notice = '';
    this.confirmation = null;
    this.card = null;
    this.form = null;
    this.inviteFriends = false;
    // The panel keeps the details across its tabs so the tab row keeps its filter.
    if (this.mode !== 'chat') this.details = null;
    this.fields = initialFields();
    this.sections = this.#twoSections();
    this.connectTarget = null;
    this.#personalCounter++;
    this.personal = null;
    this.personalLoading = false;
    this.personalError = '';
    this.personalStale = false;
    this.personalActionError = '';
    this.personalTarget = null;
    this.personalFor = '';
    this.inviteCounter++;
  }

  selectTab(id: string): void {
    this.searchDraft = '';
    this.kindDraft = '';
    this.tab = id;
  }

  fetchPage(tab: string, cursor: string): Promise<WorkspacePage | null> {
    const chatId = this.chat?.id ?? '';
    const needChat = () => {
      if (!this.chat) throw new Error(selectChatText);
    };
    switch (tab) {
      case 'people':
      case 'followers':
      case 'blocked':
        return api.WorkspacePeople(tab, this.query, cursor, '');
      case 'notifications':
        return api.WorkspaceNotifications(cursor);
      case 'mentions':
        return api.WorkspaceMentions(cursor);
      case 'threads':
        return api.WorkspaceThreads(cursor);
      case 'shared':
        return api.WorkspaceShared(this.query, cursor, this.mode === 'chat' ? chatId : '', this.kind);
      case 'members':
        needChat();
        return api.WorkspaceMembers(chatId, cursor);
      case 'bots':
        return api.WorkspaceBots(cursor);
      case 'invites':
        needChat();
        return api.DesktopInvites(chatId, cursor);
      case 'banned':
        needChat();
        return api.DesktopBannedMembers(chatId, cursor);
      case 'rss':
        needChat();
        return api.DesktopRss(chatId);
      case 'bugs':
        return api.DesktopBugReports(cursor);
      case 'reports':
        return api.DesktopReports(cursor);
      case 'devices':
        return api.DesktopDevices();
      default:
        return Promise.resolve({ rows: [], next: '', hasMore: false });
    }
  }

  /** Loads the conversation's details and fills the About form from them. */
  async #loadDetails(lease: Check): Promise<WorkspaceChatDetails> {
    const chat = this.chat;
    if (!chat) throw new Error(selectChatText);
    const details = requireResult(await api.WorkspaceChat(chat.id));
    if (lease()) {
      this.details = details;
      this.fields.chatName = details.chat?.title ?? '';
      this.fields.chatDescription = details.description ?? '';
    }
    return details;
  }

  async #loadProfile(lease: Check): Promise<void> {
    const record = requireResult(await api.WorkspaceMyProfile());
    if (!lease()) return;
    this.fields.displayName = record.profile?.name ?? '';
    this.fields.username = record.profile?.username ?? '';
    this.fields.bio = record.bio ?? '';
    this.fields.discoverable = record.discoverable === true;
  }

  /** Applies a page to a list; a "Load more" that brings back its own cursor stops paging. */
  #applyPage(target: Section, page: WorkspacePage, append: boolean, cursor: string): string {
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
    if (this.twoSections) {
      await Promise.all(this.sections.map((section) => this.loadSection(section, append)));
      return;
    }
    if (this.list.loading || !this.profile || (append && !this.list.more)) return;
    const lease = this.takeLease();
    const tab = this.tab;
    this.list.loading = true;
    this.error = '';
    this.list.failedAppend = false;
    try {
      if (tab === 'profile') {
        await this.#loadProfile(lease);
      } else if (tab === 'chat') {
        await this.#loadDetails(lease);
      } else if (tab !== 'personalInvite') {
        const cursor = append ? this.list.next : '';
        if (managementTabs.has(tab)) {
          if (this.mode !== 'chat') this.details = null;
          const details = await this.#loadDetails(lease);
          if (!lease()) return;
          if (
            (tab === 'banned' && !details.moderateMembers) ||
            (tab === 'invites' && !details.manageInvites) ||
            (tab === 'rss' && !details.manageIntegrations)
          ) {
            throw new Error(roleText);
          }
        }
        if (tab === 'bots' && this.mode === 'page' && !append) void this.loadPersonalAi(lease);
        const page = requireResult(await this.fetchPage(tab, cursor));
        if (!lease()) return;
        const stuck = this.#applyPage(this.list, page, append, cursor);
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

  async loadSection(section: Section, append = false): Promise<void> {
    if (!this.profile || (append && (section.loading || !section.more))) return;
    const lease = this.takeLease();
    const sequence = ++section.sequence;
    const current = () => lease() && section.sequence === sequence;
    const cursor = append ? section.next : '';
    section.loading = true;
    section.error = '';
    section.failedAppend = false;
    try {
      const page = await api.WorkspacePeople(section.id, this.query, cursor, '');
      if (!current()) return;
      if (!page) throw new Error(incompleteText);
      const stuck = this.#applyPage(section, page, append, cursor);
      if (stuck) section.error = stuck;
    } catch (err) {
      if (!current()) return;
      section.error = errorText(err);
      section.failedAppend = append;
    } finally {
      if (current()) section.loading = false;
    }
  }

  /** "Others" leaves out the people already shown under "Following". */
  sectionRows(section: Section): WorkspaceRow[] {
    if (!this.twoSections || section.id !== 'people') return section.rows;
    const followed = new Set(this.sections.find((s) => s.id === 'following')?.rows.map((row) => row.userId) ?? []);
    return section.rows.filter((row) => !row.following && !followed.has(row.userId));
  }

  get anyLoading(): boolean {
    return this.twoSections ? this.sections.some((section) => section.loading) : this.list.loading;
  }

  retry(): void {
    void this.load(this.list.failedAppend && this.list.more);
  }

  retrySection(section: Section): void {
    void this.loadSection(section, section.failedAppend && section.more);
  }

  applySearch(): void {
    this.guard.reset();
    this.inviteFriends = false;
    this.sections = this.#twoSections();
    this.query = this.searchDraft;
    this.kind = this.kindDraft;
    this.list = newSection(this.tab, '');
    this.busy = false;
    this.confirmation = null;
    this.card = null;
    void this.load();
  }

  refreshLists(): void {
    this.guard.reset();
    this.inviteCounter++;
    this.inviteFriends = false;
    this.list.loading = false;
    for (const section of this.sections) section.loading = false;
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

  /** A row's click: marks it read where needed, then opens what it names. */
  openRow(row: WorkspaceRow): Promise<void> {
    const lease = this.takeLease();
    const tab = this.tab;
    return this.runAction(
      async () => {
        if (tab === 'bots') {
          await this.#startBot(row, lease);
          return;
        }
        if (tab === 'notifications' && !row.read) await api.WorkspaceReadNotification(row.id);
        if (tab === 'mentions' && !row.read) await api.WorkspaceReadMention(row.messageId, row.threadId !== '');
        if (!lease()) return;
        if (tab === 'notifications' || tab === 'mentions') {
          this.list.rows = this.list.rows.map((item) => (item.id === row.id ? { ...item, read: true } : item));
        }
        const props = this.#props();
        if (row.threadId && props.onOpenThread) props.onOpenThread(row.chatId, row.threadId);
        else if (row.chatId && row.messageId && props.onOpenMessage) props.onOpenMessage(row.chatId, row.messageId);
        else if (row.chatId) props.onOpenChat?.(chatFromRow(row.chatId, row.title));
        else if (row.userId) this.card = row;
      },
      '',
      false,
    );
  }

  async #startBot(row: WorkspaceRow, lease: Check): Promise<void> {
    const chatId = requireResult(await api.WorkspaceStartBot(row.id));
    if (!lease()) return;
    const props = this.#props();
    props.onChatsChanged?.();
    props.onOpenChat?.(chatFromRow(String(chatId), row.title, row.avatar));
  }

  markAllRead(): void {
    if (this.tab === 'notifications') void this.runAction(() => api.WorkspaceReadAllNotifications(), 'All notifications marked read');
    else if (this.tab === 'mentions') void this.runAction(() => api.WorkspaceReadAllMentions(), 'All mentions marked read');
  }

  messagePerson(row: WorkspaceRow): Promise<void> {
    const lease = this.takeLease();
    return this.runAction(
      async () => {
        const chat = requireResult(await api.WorkspaceDirect(row.userId));
        if (!lease()) return;
        const props = this.#props();
        props.onChatsChanged?.();
        props.onOpenChat?.(chat);
      },
      '',
      false,
    );
  }

  toggleFollow(row: WorkspaceRow): Promise<void> {
    const lease = this.takeLease();
    const following = row.following;
    return this.runAction(
      async () => {
        await api.WorkspaceFollow(row.userId, !following);
        if (!lease()) return;
        const card = this.card;
        if (card && card.userId === row.userId) this.card = { ...card, following: !following };
        if (this.twoSections) {
          for (const section of this.sections) {
            section.sequence++;
            section.loading = false;
            section.next = '';
            section.more = false;
            section.rows = section.rows.filter((item) => item.userId !== row.userId);
          }
          const moved = { ...row, following: !following };
          const target = this.sections.find((s) => s.id === (following ? 'people' : 'following'));
          if (target) target.rows = [moved, ...target.rows];
        }
      },
      following ? `Unfollowed ${row.title}` : `Following ${row.title}`,
    );
  }

  askBlock(row: WorkspaceRow): void {
    this.card = null;
    this.askConfirm(`Block ${row.title}?`, () => api.WorkspaceBlock(row.userId, true), {
      detail: 'You won’t be able to follow or message each other. You can unblock them later from People › Blocked.',
      confirm: 'Block',
      danger: true,
      success: `${row.title} is blocked`,
    });
  }

  unblock(row: WorkspaceRow): Promise<void> {
    return this.runAction(() => api.WorkspaceBlock(row.userId, false), `${row.title} unblocked`);
  }

  openResource(url: string): Promise<void> {
    return this.runAction(() => openLink(url), '', false);
  }

  // ---- Conversation management -------------------------------------------

  memberMenuAllowed(row: WorkspaceRow): boolean {
    return this.chat !== null && this.profile !== null && !this.isOwn(row) && row.role !== 3;
  }

  askRole(row: WorkspaceRow): void {
    const chat = this.chat;
    if (!chat) return;
    const demote = row.role === 2;
    this.askConfirm(
      demote ? `Demote ${row.title} to member?` : `Promote ${row.title} to manager?`,
      () => api.WorkspaceMemberRole(chat.id, row.userId, demote ? 1 : 2),
      { confirm: demote ? 'Demote' : 'Promote', danger: false, success: 'Role updated' },
    );
  }

  askModerate(row: WorkspaceRow, action: 'remove' | 'ban' | 'unban'): void {
    const chat = this.chat;
    if (!chat) return;
    const run = () => api.DesktopModerateMember(chat.id, row.userId, action);
    if (action === 'remove') {
      this.askConfirm(`Remove ${row.title}?`, run, { detail: 'They can rejoin with an invite.', confirm: 'Remove', success: 'Member removed' });
    } else if (action === 'ban') {
      this.askConfirm(`Ban ${row.title}?`, run, {
        detail: 'They’ll be removed and can’t rejoin until unbanned.',
        confirm: 'Ban',
        success: 'Member banned',
      });
    } else {
      this.askConfirm(`Unban ${row.title}?`, run, {
        detail: 'They’ll be able to rejoin with an invite. This doesn’t add them back.',
        confirm: 'Unban',
        danger: false,
        success: 'Member unbanned',
      });
    }
  }

  saveChat(): Promise<void> {
    const chat = this.chat;
    if (!chat) return Promise.resolve();
    const { chatName, chatDescription } = this.fields;
    return this.runAction(() => api.WorkspaceSaveChat(chat.id, chatName, chatDescription), 'Chat updated');
  }

  saveNickname(): Promise<void> {
    const chat = this.chat;
    if (!chat) return Promise.resolve();
    const nickname = this.fields.nickname;
    return this.runAction(() => api.WorkspaceSubname(chat.id, nickname), 'Chat nickname saved', false);
  }

  askLeave(remove: boolean): void {
    const chat = this.chat;
    if (!chat) return;
    const { id, title } = chat;
    const lease = this.takeLease();
    this.confirmation = {
      label: remove ? `Delete ${title}?` : `Leave ${title}?`,
      detail: remove
        ? 'This permanently deletes the conversation and its history for every member.'
        : 'You’ll stop receiving its messages. Rejoining may require a new invitation.',
      confirm: remove ? 'Delete conversation' : 'Leave',
      danger: true,
      action: async () => {
        if (!lease()) throw new Error(expiredText);
        if (remove) await api.WorkspaceDeleteChat(id);
        else await api.WorkspaceLeaveChat(id);
        if (!lease()) return;
        this.notify(remove ? 'Conversation deleted' : 'You left the conversation');
        const props = this.#props();
        props.onChatsChanged?.();
        props.onClose?.();
      },
    };
  }

  openInviteForm(): void {
    this.fields.inviteName = '';
    this.fields.inviteMaxUses = '0';
    this.fields.inviteExpiry = '';
    this.form = 'invite';
  }

  openRssForm(): void {
    this.fields.feedUrl = '';
    this.fields.feedTitle = '';
    this.fields.feedDescription = '';
    this.form = 'rss';
  }

  closeForm(): void {
    if (!this.busy) this.form = null;
  }

  /** Submits the invite form; false when the maximum uses are no whole number in range. */
  createInvite(): boolean {
    const chat = this.chat;
    if (!chat) return true;
    const maxUses = maxUsesValue(String(this.fields.inviteMaxUses ?? ''));
    if (maxUses === undefined) return false;
    const name = this.fields.inviteName;
    const expiry = localExpiryToUtc(this.fields.inviteExpiry);
    const lease = this.takeLease();
    void this.runAction(async () => {
      await api.DesktopCreateInvite(chat.id, name, maxUses, expiry);
      if (lease()) this.form = null;
    }, 'Invite created');
    return true;
  }

  addFeed(): Promise<void> {
    const chat = this.chat;
    if (!chat) return Promise.resolve();
    const { feedUrl, feedTitle, feedDescription } = this.fields;
    const lease = this.takeLease();
    return this.runAction(async () => {
      await api.DesktopAddRss(chat.id, feedUrl, feedTitle, feedDescription);
      if (lease()) this.form = null;
    }, 'Feed added');
  }

  copyInvite(url: string): void {
    const lease = this.takeLease();
    copyText(url).then(
      () => {
        if (lease()) this.notify('Invite link copied');
      },
      () => {},
    );
  }

  askInvite(row: WorkspaceRow, action: 'enable' | 'disable' | 'delete'): void {
    const run = () => api.DesktopInviteAction(row.id, action);
    if (action === 'disable') this.askConfirm('Disable this invite?', run, { confirm: 'Disable', danger: true, success: 'Invite disabled' });
    else if (action === 'enable') this.askConfirm('Enable this invite?', run, { confirm: 'Enable', danger: false, success: 'Invite enabled' });
    else
      this.askConfirm('Delete this invite?', run, {
        detail: 'The link stops working immediately.',
        confirm: 'Delete',
        success: 'Invite deleted',
      });
  }

  toggleFeed(row: WorkspaceRow): Promise<void> {
    return this.runAction(() => api.DesktopRssAction(row.id, !row.active, false), row.active ? 'Feed paused' : 'Feed active');
  }

  askRemoveFeed(row: WorkspaceRow): void {
    this.askConfirm('Remove this feed subscription?', () => api.DesktopRssAction(row.id, false, true), {
      confirm: 'Remove',
      danger: true,
      success: 'Feed removed',
    });
  }

  // ---- Account pages -----------------------------------------------------

  saveProfile(): Promise<void> {
    const lease = this.takeLease();
    const { displayName, username, bio, discoverable } = this.fields;
    return this.runAction(
      async () => {
        const saved = requireResult(await api.WorkspaceSaveProfile(displayName, username, bio, discoverable));
        if (!lease()) return;
        // The owner's new profile resets these lists, so the success text goes first.
        this.notify('Profile saved');
        if (saved.profile) this.#props().onProfileChanged?.(saved.profile);
      },
      '',
      false,
    );
  }

  askRemoveDevice(row: WorkspaceRow): void {
    this.askConfirm(`Remove ${row.title}?`, () => api.DesktopRemoveDevice(row.id), {
      detail: 'It will stop receiving notifications for your account.',
      confirm: 'Remove',
      danger: true,
      success: 'Device removed',
    });
  }

  toggleBot(row: WorkspaceRow): Promise<void> {
    return this.runAction(() => api.WorkspaceBotActive(row.id, !row.active), row.active ? 'Bot paused' : 'Bot activated');
  }

  askAttachBot(row: WorkspaceRow): void {
    const chat = this.chat;
    if (!chat) return;
    this.askConfirm(`Add ${row.title} to ${chat.title}?`, () => api.WorkspaceAttachBot(row.id, chat.id, true), {
      confirm: 'Add bot',
      danger: false,
      success: 'Bot added',
    });
  }

  connectAgent(row: WorkspaceRow): void {
    this.connectTarget = { botId: row.id, title: row.title, current: this.takeLease() };
  }

  submitBug(): void {
    const category = Number(this.fields.bugCategory);
    const text = this.fields.bugText;
    const lease = this.takeLease();
    this.askConfirm(
      'Send this report to the Corvamesh team?',
      async () => {
        await api.DesktopSubmitBug(category, text);
        if (lease()) this.fields.bugText = '';
      },
      {
        detail: 'Your description and category are sent. Don’t include passwords or private information.',
        confirm: 'Send report',
        danger: false,
        success: 'Report sent. Thank you!',
      },
    );
  }

  // ---- Personal AI (the bots page) ---------------------------------------

  async loadPersonalAi(lease: Check): Promise<void> {
    const profile = this.profile;
    if (!profile) return;
    const botId = this.personalTarget?.botId ?? '';
    const counter = ++this.#personalCounter;
    const current = () => lease() && this.#personalCounter === counter;
    this.personalLoading = true;
    try {
      const state = botId ? await api.PersonalBotsFor(profile.userId, botId) : await api.PersonalBots(profile.userId);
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
    void this.loadPersonalAi(this.takeLease());
  }

  /** Runs one personal AI change; true only when it was done and still counts. */
  async personalAiChange(work: (owner: string) => Promise<(state: PersonalBotState) => PersonalBotState>, success: string): Promise<boolean> {
    const profile = this.profile;
    if (this.busy || this.personalLoading || this.personalStale || !this.personal || !profile) return false;
    const lease = this.takeLease();
    this.busy = true;
    this.error = '';
    this.notice = '';
    this.personalActionError = '';
    let done = false;
    try {
      const update = await work(profile.userId);
      if (!lease()) return false;
      if (this.personal) this.personal = update(this.personal);
      this.notify(success);
      done = true;
    } catch (err) {
      if (lease()) this.personalActionError = errorText(err);
    } finally {
      if (lease()) {
        this.busy = false;
        await this.loadPersonalAi(lease);
      }
    }
    return done && lease();
  }

  requestPersonalAccess(reason: string): Promise<boolean> {
    return this.personalAiChange(async (owner) => {
      const answer = requireResult(await api.PersonalBotRequestAccess(owner, reason));
      return (state) => ({ ...state, access: answer.access ?? state.access, providers: answer.providers ?? state.providers });
    }, 'Access request sent');
  }

  #withBot(bot: PersonalBot): (state: PersonalBotState) => PersonalBotState {
    return (state) => {
      const bots = state.bots ?? [];
      const at = bots.findIndex((item) => item.botId === bot.botId);
      return { ...state, bots: at < 0 ? [...bots, bot] : bots.map((item, i) => (i === at ? bot : item)) };
    };
  }

  savePersonalAi(form: PersonalForm, revision: number): Promise<boolean> {
    const botId = this.personalTarget?.botId ?? '';
    return this.personalAiChange(async (owner) => {
      const bot = requireResult(await api.PersonalBotConfigure(owner, botId, revision, form.provider, form.model, form.instructions));
      return this.#withBot(bot);
    }, revision === 0 ? 'Draft created' : 'Draft saved');
  }

  actOnPersonalAi(action: 'pause' | 'resume' | 'delete', revision: number): Promise<boolean> {
    const botId = this.personalTarget?.botId ?? '';
    const success = action === 'pause' ? 'Personal AI paused' : action === 'resume' ? 'Personal AI resumed' : 'Personal AI configuration deleted';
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
    void this.loadPersonalAi(this.takeLease());
  }

  closePersonalAi(which: { botId: string; title: string } | null): void {
    if (this.personalTarget !== which) return;
    this.personalTarget = null;
    this.personalActionError = '';
  }
}
