import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { failShown } from '../../messages/testing';
import { useWorkspaceView } from '../frameTesting';
import { row, rows, useTimeZone, zonesAroundUtc } from '../testing';
import { showManaged } from './managedTesting';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('invites', () => {
  describe('invite form', () => {
    async function inviteForm() {
      const view = await showManaged(
        fake,
        'invites',
        { manageInvites: true },
        'DesktopInvites',
        rows([
          row('i1', { title: 'Guests', active: true, url: 'https://corvamesh.com/j/abc' }),
          row('i2', { title: 'Odd', active: false, url: 'https://u:p@corvamesh.com/j/x' }),
        ]),
      );
      await fireEvent.click(screen.getByRole('button', { name: 'Create invite' }));
      const dialog = screen.getByRole('dialog', { name: 'Create invite link' });
      return { ...view, dialog };
    }

    it('offers copying only for a safe link', async () => {
      await inviteForm();
      expect(screen.getAllByRole('button', { name: 'Copy invite link' })).toHaveLength(1);
      expect(screen.getByRole('button', { name: 'Disable…' })).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Enable…' })).toBeTruthy();
      expect(screen.queryByRole('button', { name: 'Open resource' })).toBeNull();
    });

    describe.each(zonesAroundUtc)('in %s', (zone, utc) => {
      useTimeZone(zone);

      it('sends null for emptied maximum uses and the expiry in UTC', async () => {
        const { dialog } = await inviteForm();
        const uses = dialog.querySelector('input[type="number"]') as HTMLInputElement;
        await fireEvent.input(uses, { target: { value: '' } });
        const expiry = dialog.querySelector('input[type="datetime-local"]') as HTMLInputElement;
        await fireEvent.input(expiry, { target: { value: '2030-06-01T12:30' } });
        await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
        expect(fake.next('DesktopCreateInvite').args).toEqual(['c1', '', null, utc]);
        await failShown(fake, 'DesktopCreateInvite', 'Choose a future expiration time', dialog);
        await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
        fake.next('DesktopCreateInvite').resolve(row('i3'));
        await settle();
        expect(screen.queryByRole('dialog', { name: 'Create invite link' })).toBeNull();
      });
    });

    it.each(['2147483648', '-1', '1.5'])(
      'refuses %s maximum uses before any call',
      async (value) => {
        const { dialog } = await inviteForm();
        const uses = dialog.querySelector('input[type="number"]') as HTMLInputElement;
        await fireEvent.input(uses, { target: { value } });
        await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
        await settle();
        expect(fake.of('DesktopCreateInvite')).toHaveLength(0);
      },
    );
  });
});
