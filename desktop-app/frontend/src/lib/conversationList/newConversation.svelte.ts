// The new-conversation dialog's state: the people search, the picked group
// members, the join code, and the one routine through which every way of
// starting a conversation goes.
import * as api from '../bridge';
import type { Chat, WorkspaceRow } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import { errorText } from '../util/errors';

export type ComposeMode = 'direct' | 'group' | 'join';

export const maxMembers = 49;
export const searchDelayMs = 250;
export const inviteCodeLength = 12;
export const incompleteAnswer = 'The response was incomplete. Try again.';

interface Callbacks {
  onclose: () => void;
  onOpenChat: (chat: Chat) => void;
}

export class NewConversation {
  mode = $state<ComposeMode>('direct');
  query = $state('');
  results = $state.raw<WorkspaceRow[]>([]);
  searching = $state(false);
  busy = $state(false);
  error = $state('');
  groupName = $state('');
  description = $state('');
  members = $state.raw<WorkspaceRow[]>([]);
  inviteCode = $state('');

  #store: AppStore;
  #callbacks: Callbacks;
  #sessionKey: number;
  #alive = true;
  #generation = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;

  constructor(store: AppStore, callbacks: Callbacks) {
    this.#store = store;
    this.#callbacks = callbacks;
    this.#sessionKey = store.session.sessionKey;
  }

  get canCreate(): boolean {
    return !this.busy && this.groupName.trim() !== '';
  }

  get canJoin(): boolean {
    return !this.busy && this.inviteCode.trim().length === inviteCodeLength;
  }

  #valid(): boolean {
    return this.#alive && this.#store.session.sessionKey === this.#sessionKey;
  }

  dispose(): void {
    this.#alive = false;
    this.#generation++;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  setMode(mode: ComposeMode): void {
    this.mode = mode;
    this.error = '';
    this.setQuery('');
  }

  /** Starts a new search for the query, after a short pause in typing. */
  setQuery(query: string): void {
    this.query = query;
    const generation = ++this.#generation;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    const trimmed = query.trim();
    if (trimmed === '') {
      this.results = [];
      this.searching = false;
      return;
    }
    this.searching = true;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#search(trimmed, generation);
    }, searchDelayMs);
  }

  async #search(query: string, generation: number): Promise<void> {
    try {
      const page = await api.WorkspacePeople('people', query, '', '');
      if (generation === this.#generation && this.#valid()) this.results = page?.rows ?? [];
    } catch (err) {
      if (generation === this.#generation && this.#valid()) this.error = errorText(err);
    }
    if (generation === this.#generation && this.#valid()) this.searching = false;
  }

  picked(person: WorkspaceRow): boolean {
    return this.members.some((member) => member.userId === person.userId);
  }

  toggle(person: WorkspaceRow): void {
    if (this.picked(person))
      this.members = this.members.filter((member) => member.userId !== person.userId);
    else if (this.members.length < maxMembers) this.members = [...this.members, person];
  }

  /** The signed-in user's own row cannot start a direct conversation. */
  isSelf(person: WorkspaceRow): boolean {
    return this.#store.session.profile?.userId === person.userId;
  }

  openDirect(person: WorkspaceRow): Promise<void> {
    return this.#start(() => api.WorkspaceDirect(person.userId));
  }

  openMemo(): Promise<void> {
    return this.#start(() => api.WorkspaceSelfChat());
  }

  createGroup(): Promise<void> {
    if (this.groupName.trim() === '') return Promise.resolve();
    return this.#start(() =>
      api.WorkspaceCreateChat(
        this.groupName.trim(),
        this.description.trim(),
        this.members.map((member) => member.userId),
      ),
    );
  }

  join(): Promise<void> {
    return this.#start(() => api.DesktopJoinInvite(this.inviteCode.trim()));
  }

  async #start(call: () => Promise<Chat>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.error = '';
    try {
      const chat = await call();
      if (!this.#valid()) return;
      if (!chat) throw new Error(incompleteAnswer);
      void this.#store.chatList.loadChats();
      this.#callbacks.onclose();
      this.#callbacks.onOpenChat(chat);
    } catch (err) {
      if (this.#valid()) this.error = errorText(err);
    } finally {
      if (this.#alive) this.busy = false;
    }
  }
}
