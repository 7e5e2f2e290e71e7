import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { profile } from '../../store/fixtures';
import { show, useWorkspaceView } from '../frameTesting';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('profile page', () => {
  it('fills the profile form, saves it and hands the new profile back', async () => {
    const toast = vi.fn();
    const { calls } = await show({ initialTab: 'profile', toast });
    expect(screen.queryByRole('tablist')).toBeNull();
    fake
      .next('WorkspaceMyProfile')
      .resolve({ profile: { ...profile, name: 'Me Myself' }, bio: 'Hi', discoverable: true });
    await settle();
    const name = screen.getByRole('textbox', { name: 'Display name' }) as HTMLInputElement;
    expect(name.value).toBe('Me Myself');
    expect(screen.getByText('2/500')).toBeTruthy();
    await fireEvent.input(name, { target: { value: 'New Me' } });
    await fireEvent.submit(name.closest('form') as HTMLFormElement);
    expect(fake.next('WorkspaceSaveProfile').args).toEqual(['New Me', 'me', 'Hi', true]);
    const saved = { ...profile, name: 'New Me' };
    fake.next('WorkspaceSaveProfile').resolve({ profile: saved, bio: 'Hi', discoverable: true });
    await settle();
    expect(calls.onProfileChanged).toHaveBeenCalledWith(saved);
    expect(toast).toHaveBeenCalledWith('Profile saved');
  });

  it('reloads the profile page when the owner replaces its profile', async () => {
    const view = await show({ initialTab: 'profile' });
    fake.next('WorkspaceMyProfile').resolve({ profile, bio: '', discoverable: false });
    await settle();
    await view.rerender({ profile: { ...profile, name: 'New Me' } });
    await settle();
    expect(fake.pending('WorkspaceMyProfile')).toHaveLength(1);
  });
});
