import { describe, expect, it } from 'vitest';
import { screen } from '@testing-library/svelte';
import type { FakeBridge } from '../../bridge/fake';
import { failShown } from '../../messages/testing';
import { show, useWorkspaceView } from '../frameTesting';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('moderation reports page', () => {
  it('shows a backend without the operation as an error with a retry', async () => {
    await show({ initialTab: 'reports' });
    await failShown(fake, 'DesktopReports', 'unknown operation');
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  });
});
