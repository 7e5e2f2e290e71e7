import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { show, useWorkspaceView } from '../frameTesting';
import { row, rows } from '../testing';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('shared files', () => {
  it('filters by resource type and opens a file’s message', async () => {
    const { calls } = await show({ initialTab: 'shared' });
    expect(fake.next('WorkspaceShared').args).toEqual(['', '', '', '']);
    fake.next('WorkspaceShared').resolve(rows([]));
    await settle();
    await fireEvent.change(screen.getByRole('combobox', { name: 'Resource type' }), {
      target: { value: 'image' },
    });
    expect(fake.next('WorkspaceShared').args).toEqual(['', '', '', 'image']);
    fake.next('WorkspaceShared').resolve(
      rows([
        row('f1', {
          title: 'cat.png',
          chatId: 'c1',
          messageId: 'm1',
          url: 'http://x.test/cat.png',
        }),
      ]),
    );
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Open message' }));
    await settle();
    expect(calls.onOpenMessage).toHaveBeenCalledWith('c1', 'm1');
    await fireEvent.click(screen.getByRole('button', { name: 'Open resource' }));
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Unsupported link');
  });
});
