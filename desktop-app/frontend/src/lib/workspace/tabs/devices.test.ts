import { describe, expect, it } from 'vitest';
import { screen } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { show, useWorkspaceView } from '../frameTesting';
import { row, rows } from '../testing';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('devices page', () => {
  it('shows the current device without a remove button', async () => {
    await show({ initialTab: 'devices' });
    fake
      .next('DesktopDevices')
      .resolve(
        rows([
          row('d1', { title: 'This PC', detail: 'desktop · linux', read: true }),
          row('d2', { title: 'Phone', detail: 'iOS · 17', read: false }),
        ]),
      );
    await settle();
    expect(screen.getByText('This device')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Remove device…' })).toHaveLength(1);
  });
});
