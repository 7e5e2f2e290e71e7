// Opening a management tab of a conversation in the tabs' tests.
import { vi } from 'vitest';
import { type FakeBridge, settle } from '../../bridge/fake';
import type { WorkspaceChatDetails, WorkspacePage } from '../../bridge/types';
import type { WorkspaceProps } from '../workspaceLists.svelte';
import { answerDetails, details, showTeam } from '../frameTesting';

/**
 * Shows the conversation "Team" (c1) on the tab `initialTab` for a user
 * with `rights`, which every later load of the details answers too, and
 * answers the tab's first page call `op` with `page`.
 */
export async function showManaged(
  fake: FakeBridge,
  initialTab: string,
  rights: Partial<WorkspaceChatDetails>,
  op: string,
  page: WorkspacePage,
) {
  const toast = vi.fn<NonNullable<WorkspaceProps['toast']>>();
  const view = await showTeam({ initialTab, toast });
  fake.respond('WorkspaceChat', () => details(rights));
  await answerDetails(fake, rights);
  fake.next(op).resolve(page);
  await settle();
  return { ...view, toast };
}
