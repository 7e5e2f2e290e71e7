import { describe, expect, it } from 'vitest';
import { fireEvent } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { show, useWorkspaceView } from '../frameTesting';
import { row, rows } from '../testing';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('mentions', () => {
  it('opens a thread mention as a thread, telling the read call it is a reply', async () => {
    const { calls } = await show({ mode: 'activity' });
    fake
      .next('WorkspaceMentions')
      .resolve(rows([row('x', { read: false, chatId: 'c1', messageId: 'r9', threadId: 't1' })]));
    await settle();
    await fireEvent.click(document.querySelector('article.item .main') as HTMLElement);
    expect(fake.next('WorkspaceReadMention').args).toEqual(['r9', true]);
    fake.next('WorkspaceReadMention').resolve(null);
    await settle();
    expect(calls.onOpenThread).toHaveBeenCalledWith('c1', 't1');
  });
});
