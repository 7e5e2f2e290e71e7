import { describe, expect, it } from 'vitest';
import { screen } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { show, useWorkspaceView } from '../frameTesting';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('moderation reports page', () => {
  it('shows a backend without the operation as an error with a retry', async () => {
    await show({ initialTab: 'reports' });
    fake.next('DesktopReports').reject('unknown operation');
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('unknown operation');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  });
});
