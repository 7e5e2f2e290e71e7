import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { show, useWorkspaceView } from '../frameTesting';
import { row, rows } from '../testing';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('notifications', () => {
  /** Shows the tab with one unread mention of message m1 in c1. */
  async function unreadNotification() {
    const { calls } = await show({ mode: 'activity', initialTab: 'notifications' });
    fake
      .next('WorkspaceNotifications')
      .resolve(
        rows([row('n1', { title: 'Ann · mention', read: false, chatId: 'c1', messageId: 'm1' })]),
      );
    await settle();
    return calls;
  }

  it('marks an unread notification read before opening its message', async () => {
    const calls = await unreadNotification();
    expect(document.querySelector('article.item')?.classList.contains('unread')).toBe(true);
    await fireEvent.click(document.querySelector('article.item .main') as HTMLElement);
    expect(fake.next('WorkspaceReadNotification').args).toEqual(['n1']);
    fake.next('WorkspaceReadNotification').resolve(null);
    await settle();
    expect(calls.onOpenMessage).toHaveBeenCalledWith('c1', 'm1');
    expect(document.querySelector('article.item')?.classList.contains('unread')).toBe(false);
  });

  it('opens nothing and keeps the row unread when the read call fails', async () => {
    const calls = await unreadNotification();
    await fireEvent.click(document.querySelector('article.item .main') as HTMLElement);
    fake.next('WorkspaceReadNotification').reject('Notification not found');
    await settle();
    expect(calls.onOpenMessage).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toContain('Notification not found');
    expect(document.querySelector('article.item')?.classList.contains('unread')).toBe(true);
  });
});
