import { describe, expect, it, vi } from 'vitest';
import { screen } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { button } from '../../messages/testing';
import { answerDetails, showTeam, tab, useWorkspaceView } from '../frameTesting';
import { WorkspaceLists as WorkspaceListsState } from '../workspaceLists.svelte';
import { row, rows } from '../testing';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('conversation management tabs', () => {
  it('refuses the Invites tab without the right and then hides it', async () => {
    await showTeam({ initialTab: 'invites' });
    expect(tab('Invites')).toBeTruthy();
    await answerDetails(fake);
    expect(screen.getByRole('alert').textContent).toContain(
      'Your role does not allow this management page.',
    );
    expect(fake.of('DesktopInvites')).toHaveLength(0);
    expect(screen.queryByRole('tab', { name: 'Invites' })).toBeNull();
    expect(screen.getAllByRole('tab').map((t) => t.textContent?.trim())).toEqual([
      'About',
      'Members',
      'Files',
    ]);
  });

  it.each([
    ['banned', { moderateMembers: true }, 'DesktopBannedMembers', ['Unban…']],
    ['invites', { manageInvites: true }, 'DesktopInvites', ['Disable…', 'Delete invite']],
  ] as const)(
    'disables the row buttons of %s while an action runs',
    async (initialTab, rights, op, buttons) => {
      vi.spyOn(WorkspaceListsState.prototype, 'busy', 'get').mockReturnValue(true);
      await showTeam({ initialTab });
      await answerDetails(fake, rights);
      fake.next(op).resolve(rows([row('5', { title: 'Sam', userId: '5', active: true })]));
      await settle();
      for (const name of buttons) expect(button(name).disabled).toBe(true);
    },
  );
});
