import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { answerDetails, showTeam, useWorkspaceView } from '../frameTesting';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('about', () => {
  it('leaves the conversation from the About page and tells the owner', async () => {
    const toast = vi.fn();
    const { calls } = await showTeam({ toast });
    await answerDetails(fake);
    expect(screen.getByText('About the team')).toBeTruthy();
    expect(screen.getByText('Shared settings are read-only for your role.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Delete entire chat/ })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: /Leave chat/ }));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Leave Team?' });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Leave' }));
    fake.next('WorkspaceLeaveChat').resolve(null);
    await settle();
    expect(toast).toHaveBeenCalledWith('You left the conversation');
    expect(calls.onChatsChanged).toHaveBeenCalledTimes(1);
    expect(calls.onClose).toHaveBeenCalledTimes(1);
  });

  it('saves the shared settings with the edited name when the role allows it', async () => {
    const toast = vi.fn();
    await showTeam({ toast });
    await answerDetails(fake, { editMetadata: true });
    const name = screen.getByRole('textbox', { name: 'Name' }) as HTMLInputElement;
    expect(name.value).toBe('Team');
    await fireEvent.input(name, { target: { value: 'Team B' } });
    await fireEvent.submit(name.closest('form') as HTMLFormElement);
    expect(fake.next('WorkspaceSaveChat').args).toEqual(['c1', 'Team B', 'About the team']);
    fake.next('WorkspaceSaveChat').resolve(null);
    await settle();
    expect(toast).toHaveBeenCalledWith('Chat updated');
    expect(fake.pending('WorkspaceChat')).toHaveLength(1);
  });
});
