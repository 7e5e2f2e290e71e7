// The workspace view under test: a fake bridge for each case, the view
// rendered with the owner's callbacks as spies, and small finders.
import { afterEach, beforeEach, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import type { Chat, Profile, WorkspaceChatDetails } from '../bridge/types';
import { chat, profile } from '../store/fixtures';
import WorkspaceLists from './WorkspaceLists.svelte';
import type { WorkspaceProps } from './workspaceLists.svelte';

/** Installs a new fake bridge before each case of the file and cleans up after it. */
export function useWorkspaceView(onBridge: (fake: FakeBridge) => void): void {
  beforeEach(() => {
    const fake = new FakeBridge();
    useTransport(fake);
    onBridge(fake);
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

function spies() {
  return {
    onOpenChat: vi.fn<(chat: Chat) => void>(),
    onOpenMessage: vi.fn<(chatId: string, messageId: string) => void>(),
    onOpenThread: vi.fn<(chatId: string, parentId: string) => void>(),
    onProfileChanged: vi.fn<(profile: Profile) => void>(),
    onChatsChanged: vi.fn<() => void>(),
    onClose: vi.fn<() => void>(),
  };
}

export async function show(props: WorkspaceProps) {
  const calls = spies();
  const all = { profile, sessionKey: 1, ...calls, ...props };
  const view = render(WorkspaceLists, { props: all });
  await settle();
  return { ...view, calls, props: all };
}

/** Shows the conversation "Team" (c1), with `props` on top. */
export function showTeam(props: WorkspaceProps = {}) {
  return show({ mode: 'chat', activeChat: chat('c1', { title: 'Team' }), ...props });
}

/** Answers the oldest load of the conversation's details for a user with `rights`. */
export async function answerDetails(
  fake: FakeBridge,
  rights: Partial<WorkspaceChatDetails> = {},
): Promise<void> {
  await fake.answer('WorkspaceChat', details(rights));
}

export const tab = (name: string) => screen.getByRole('tab', { name });
export const names = (selector = 'article.item strong') =>
  [...document.querySelectorAll(selector)].map((el) => el.textContent);

export function details(extra: Partial<WorkspaceChatDetails> = {}): WorkspaceChatDetails {
  return {
    chat: chat('c1', { title: 'Team' }),
    description: 'About the team',
    editMetadata: false,
    manageIntegrations: false,
    manageInvites: false,
    manageRoles: false,
    moderateMembers: false,
    deleteChat: false,
    ...extra,
  };
}
