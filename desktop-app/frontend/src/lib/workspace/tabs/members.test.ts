import { describe, expect, it } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { answerDetails, showTeam, useWorkspaceView } from '../frameTesting';
import { row, rows } from '../testing';
import { showManaged } from './managedTesting';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('members', () => {
  it('loads the details again before every page of members, and gives owners and the own row only "View profile"', async () => {
    await showTeam({ initialTab: 'members' });
    await answerDetails(fake, { manageRoles: true, moderateMembers: true });
    expect(fake.next('WorkspaceMembers').args).toEqual(['c1', '']);
    fake
      .next('WorkspaceMembers')
      .resolve(
        rows(
          [
            row('1', { title: 'Me', userId: '1', role: 2 }),
            row('2', { title: 'Olga', userId: '2', role: 3 }),
            row('3', { title: 'Pat', userId: '3', role: 2 }),
          ],
          '30',
        ),
      );
    await settle();
    expect(screen.getByText('Owner')).toBeTruthy();
    for (const who of ['Me', 'Olga']) {
      await fireEvent.click(screen.getByRole('button', { name: `More options for ${who}` }));
      expect(screen.getAllByRole('menuitem').map((item) => item.textContent?.trim())).toEqual([
        'View profile',
      ]);
      await fireEvent.click(screen.getByRole('button', { name: `More options for ${who}` }));
    }
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Pat' }));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent?.trim())).toEqual([
      'View profile',
      'Remove manager role',
      'Remove from chat',
      'Ban from chat',
    ]);
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Pat' }));

    const before = fake.of('WorkspaceChat').length;
    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    expect(fake.of('WorkspaceChat')).toHaveLength(before + 1);
    expect(fake.pending('WorkspaceMembers')).toHaveLength(0);
    await answerDetails(fake, { manageRoles: true });
    expect(fake.next('WorkspaceMembers').args).toEqual(['c1', '30']);
  });

  it('demotes a manager after confirmation and reloads the list', async () => {
    const { toast } = await showManaged(
      fake,
      'members',
      { manageRoles: true },
      'WorkspaceMembers',
      rows([row('3', { title: 'Pat', userId: '3', role: 2 })]),
    );
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Pat' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: /Remove manager role/ }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Demote Pat to member?' });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Demote' }));
    expect(fake.next('WorkspaceMemberRole').args).toEqual(['c1', '3', 1]);
    fake.next('WorkspaceMemberRole').resolve(null);
    await settle();
    expect(toast).toHaveBeenCalledWith('Role updated');
    fake.next('WorkspaceMembers').resolve(rows([row('3', { title: 'Pat', userId: '3', role: 1 })]));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByText('Manager')).toBeNull();
  });
});
