import { describe, expect, it } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { failShown } from '../../messages/testing';
import { useWorkspaceView } from '../frameTesting';
import { row, rows } from '../testing';
import { showManaged } from './managedTesting';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('rss', () => {
  async function feeds() {
    const { toast } = await showManaged(
      fake,
      'rss',
      { manageIntegrations: true },
      'DesktopRss',
      rows([row('f1', { title: 'News', active: false, url: 'https://x.test/f.xml' })]),
    );
    return toast;
  }

  const form = () => screen.getByRole('dialog', { name: 'Add RSS feed' });
  const field = (name: string) =>
    within(form())
      .getByText(name)
      .parentElement?.querySelector('input, textarea') as HTMLInputElement;

  it('adds a feed from the form, keeps the form on a failure and opens it empty again', async () => {
    const toast = await feeds();
    expect(screen.getByText('Paused').classList.contains('ok')).toBe(false);
    await fireEvent.click(screen.getByRole('button', { name: 'Add feed' }));
    expect(form().textContent).toContain('New articles are posted into Team.');
    await fireEvent.input(field('Feed URL'), { target: { value: 'https://a.test/rss' } });
    await fireEvent.input(field('Title (optional)'), { target: { value: 'A' } });
    await fireEvent.submit(form().querySelector('form') as HTMLFormElement);
    expect(fake.next('DesktopAddRss').args).toEqual(['c1', 'https://a.test/rss', 'A', '']);
    // While the request runs the form cannot be cancelled.
    expect(within(form()).getByRole('button', { name: 'Cancel' }).hasAttribute('disabled')).toBe(
      true,
    );
    await failShown(fake, 'DesktopAddRss', 'Not a feed', form());

    await fireEvent.submit(form().querySelector('form') as HTMLFormElement);
    fake.next('DesktopAddRss').resolve(null);
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Add RSS feed' })).toBeNull();
    expect(toast).toHaveBeenCalledWith('Feed added');

    await fireEvent.click(screen.getByRole('button', { name: 'Add feed' }));
    expect(field('Feed URL').value).toBe('');
    expect(field('Title (optional)').value).toBe('');
  });
});
