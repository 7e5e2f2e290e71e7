import { describe, expect, it } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { chat } from '../../store/fixtures';
import { names, show, useWorkspaceView } from '../frameTesting';
import { row, rows } from '../testing';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('people', () => {
  const me = row('me', { title: 'Me', userId: '1', following: false });
  const bob = row('u2', { title: 'Bob', userId: '2', following: true });
  const cat = row('u3', { title: 'Cat', userId: '3' });

  async function findPeople(following = [bob], others = [bob, cat, me]) {
    const view = await show({ mode: 'people' });
    fake.next('WorkspacePeople').resolve(rows(following));
    fake.next('WorkspacePeople').resolve(rows(others));
    await settle();
    return view;
  }

  const inSection = (name: string) => within(screen.getByRole('region', { name }));

  it('loads both sections together and shows a followed person only under "Following"', async () => {
    const view = await show({ mode: 'people' });
    expect(fake.pending('WorkspacePeople').map((c) => c.args)).toEqual([
      ['following', '', '', ''],
      ['people', '', '', ''],
    ]);
    fake.next('WorkspacePeople').resolve(rows([bob]));
    fake.next('WorkspacePeople').resolve(rows([bob, cat]));
    await settle();
    expect(inSection('Following').getByText('Bob')).toBeTruthy();
    expect(inSection('Others').queryByText('Bob')).toBeNull();
    expect(inSection('Others').getByText('Cat')).toBeTruthy();
    void view;
  });

  it('moves a followed person to the top of "Following" at once, then loads both again', async () => {
    await findPeople([bob], [cat]);
    await fireEvent.click(inSection('Others').getByRole('button', { name: 'Follow' }));
    expect(fake.next('WorkspaceFollow').args).toEqual(['3', true]);
    fake.next('WorkspaceFollow').resolve(null);
    await settle();
    expect(names('[aria-label="Following"] article strong')).toEqual(['Cat', 'Bob']);
    expect(document.querySelector('.banner.ok')?.textContent).toContain('Following Cat');
    expect(fake.pending('WorkspacePeople')).toHaveLength(2);
  });

  it('shows "No matches" in both sections for a query without results', async () => {
    await findPeople();
    const field = screen.getByRole('searchbox', { name: 'Search' }) as HTMLInputElement;
    await fireEvent.input(field, { target: { value: 'zed' } });
    await fireEvent.submit(field.closest('form') as HTMLFormElement);
    expect(fake.pending('WorkspacePeople').map((c) => c.args[1])).toEqual(['zed', 'zed']);
    fake.next('WorkspacePeople').resolve(rows([]));
    fake.next('WorkspacePeople').resolve(rows([]));
    await settle();
    expect(screen.getAllByText('No matches')).toHaveLength(2);
    expect(screen.getByText('Nobody matches “zed” on this page.')).toBeTruthy();
  });

  it('offers only "View profile" on the own row and "Block…" on others', async () => {
    await findPeople([], [cat, me]);
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Me' }));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent?.trim())).toEqual([
      'View profile',
    ]);
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Me' }));
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Cat' }));
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent?.trim())).toEqual([
      'View profile',
      'Block…',
    ]);
    expect(inSection('Others').queryAllByRole('button', { name: 'Message' })).toHaveLength(1);
  });

  it('asks before blocking and closes the confirmation unrun when the session ends', async () => {
    const view = await findPeople([], [cat]);
    await fireEvent.click(screen.getByRole('button', { name: 'More options for Cat' }));
    await fireEvent.click(screen.getByRole('menuitem', { name: /Block/ }));
    await settle();
    expect(screen.getByRole('dialog', { name: 'Block Cat?' })).toBeTruthy();
    await view.rerender({ sessionKey: 9 });
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Block Cat?' })).toBeNull();
    expect(fake.of('WorkspaceBlock')).toHaveLength(0);
  });

  it('starts a direct conversation from the profile card', async () => {
    const { calls } = await findPeople([], [cat]);
    await fireEvent.click(inSection('Others').getByText('Cat'));
    const card = screen.getByRole('dialog', { name: 'Profile' });
    expect(within(card).getByText('No introduction yet.')).toBeTruthy();
    await fireEvent.click(within(card).getByRole('button', { name: 'Message' }));
    expect(fake.next('WorkspaceDirect').args).toEqual(['3']);
    const direct = chat('d3', { title: 'Cat' });
    fake.next('WorkspaceDirect').resolve(direct);
    await settle();
    expect(calls.onChatsChanged).toHaveBeenCalledTimes(1);
    expect(calls.onOpenChat).toHaveBeenCalledWith(direct);
    expect(screen.queryByRole('dialog', { name: 'Profile' })).toBeNull();
  });
});
