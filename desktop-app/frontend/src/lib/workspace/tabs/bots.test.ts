import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { chat } from '../../store/fixtures';
import { show, useWorkspaceView } from '../frameTesting';
import { row, rows } from '../testing';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('bots page', () => {
  it('starts a bot conversation from "Chat with bot"', async () => {
    const { calls } = await show({ initialTab: 'bots' });
    fake.next('WorkspaceBots').resolve(
      rows([
        row('b1', {
          title: 'Helper',
          username: 'helper_bot',
          avatar: 'https://x.test/a.png',
          active: true,
        }),
      ]),
    );
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Chat with bot' }));
    fake.next('WorkspaceStartBot').resolve('77');
    await settle();
    expect(calls.onChatsChanged).toHaveBeenCalled();
    expect(calls.onOpenChat).toHaveBeenCalledWith(
      chat('77', { title: 'Helper', avatar: 'https://x.test/a.png' }),
    );
  });
});
