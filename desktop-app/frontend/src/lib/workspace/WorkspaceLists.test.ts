import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../bridge/fake';
import { failShown } from '../messages/testing';
import { chat } from '../store/fixtures';
import {
  answerDetails,
  details,
  names,
  show,
  showTeam,
  tab,
  useWorkspaceView,
} from './frameTesting';
import { row, rows } from './testing';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('paging', () => {
  it('appends by cursor, replaces repeated rows in place and stops when the cursor does not advance', async () => {
    await show({ mode: 'activity' });
    expect(fake.next('WorkspaceMentions').args).toEqual(['']);
    fake
      .next('WorkspaceMentions')
      .resolve(rows([row('1', { title: 'One' }), row('2', { title: 'Two' })], '20'));
    await settle();
    expect(names()).toEqual(['One', 'Two']);

    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    expect(fake.next('WorkspaceMentions').args).toEqual(['20']);
    fake
      .next('WorkspaceMentions')
      .resolve(rows([row('2', { title: 'Two again' }), row('3', { title: 'Three' })], '40'));
    await settle();
    expect(names()).toEqual(['One', 'Two again', 'Three']);

    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    fake.next('WorkspaceMentions').resolve(rows([row('4', { title: 'Four' })], '40'));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain(
      'The page cursor did not advance. Refresh to continue.',
    );
    expect(names()).toEqual(['One', 'Two again', 'Three', 'Four']);
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
  });

  it('offers no "Load more" when more is claimed without a cursor, and retries a failed "Load more" from its cursor', async () => {
    await show({ mode: 'activity', initialTab: 'threads' });
    fake.next('WorkspaceThreads').resolve(rows([row('1')], '', true));
    await settle();
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    fake.next('WorkspaceThreads').resolve(rows([row('1')], '5'));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    await failShown(fake, 'WorkspaceThreads', 'Can’t reach Corvamesh');
    expect(names()).toEqual(['Row 1']);
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(fake.next('WorkspaceThreads').args).toEqual(['5']);
  });

  it('drops a page that arrives after the tab changed', async () => {
    await show({ mode: 'activity' });
    const late = fake.next('WorkspaceMentions');
    await fireEvent.click(tab('Notifications'));
    await settle();
    late.resolve(rows([row('m1', { title: 'Late mention' })]));
    fake.next('WorkspaceNotifications').resolve(rows([row('n1', { title: 'Ann · follow' })]));
    await settle();
    expect(screen.queryByText('Late mention')).toBeNull();
    expect(document.querySelector('article.item .main')?.textContent).toContain(
      'Ann started following you',
    );
  });

  it('drops a page that arrives after the session changed, and shows only the sign-in line without a profile', async () => {
    const view = await show({ mode: 'activity' });
    const late = fake.next('WorkspaceMentions');
    await view.rerender({ sessionKey: 2 });
    await settle();
    late.resolve(rows([row('old', { title: 'Old account' })]));
    fake.next('WorkspaceMentions').resolve(rows([]));
    await settle();
    expect(screen.queryByText('Old account')).toBeNull();
    expect(screen.getByText('No mentions yet')).toBeTruthy();
    await view.rerender({ profile: null });
    await settle();
    expect(screen.getByText('Sign in to use Workspace.')).toBeTruthy();
  });
});

describe('the managed conversation', () => {
  it('keeps the lists when the same conversation comes back as a new record, and reloads for another one', async () => {
    const view = await showTeam({ initialTab: 'members' });
    fake.respond('WorkspaceChat', () => details());
    await answerDetails(fake);
    fake.next('WorkspaceMembers').resolve(rows([row('2', { title: 'Olga', userId: '2' })]));
    await settle();
    await view.rerender({ activeChat: chat('c1', { title: 'Team', unread: 4 }) });
    await settle();
    expect(fake.of('WorkspaceMembers')).toHaveLength(1);
    expect(screen.getByText('Olga')).toBeTruthy();
    await view.rerender({ activeChat: chat('c2', { title: 'Other' }) });
    await settle();
    expect(fake.next('WorkspaceMembers').args).toEqual(['c2', '']);
  });
});

describe('banners', () => {
  it('shows success texts in the notice banner until the next action starts', async () => {
    await show({ mode: 'activity', initialTab: 'notifications' });
    fake
      .next('WorkspaceNotifications')
      .resolve(rows([row('n1', { title: 'Ann · mention', read: false })]));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Mark all read' }));
    fake.next('WorkspaceReadAllNotifications').resolve(null);
    await settle();
    expect(document.querySelector('.banner.ok')?.textContent).toContain(
      'All notifications marked read',
    );
    fake.next('WorkspaceNotifications').resolve(rows([row('n1', { title: 'Ann · mention' })]));
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Mark all read' }));
    expect(screen.queryByText('All notifications marked read')).toBeNull();
  });
});
