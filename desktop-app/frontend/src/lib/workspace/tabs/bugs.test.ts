import { describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../../bridge/fake';
import { show, useWorkspaceView } from '../frameTesting';
import { row, rows } from '../testing';

let fake: FakeBridge;
useWorkspaceView((bridge) => (fake = bridge));

describe('bug reports page', () => {
  it('sends a bug report after confirmation, empties the text and lists it', async () => {
    const toast = vi.fn();
    await show({ initialTab: 'bugs', toast });
    fake.next('DesktopBugReports').resolve(rows([]));
    await settle();
    const text = screen.getByRole('textbox', { name: 'What happened?' }) as HTMLTextAreaElement;
    const category = screen.getByRole('combobox', { name: 'Category' }) as HTMLSelectElement;
    category.selectedIndex = 2;
    await fireEvent.change(category);
    await fireEvent.input(text, { target: { value: 'It broke' } });
    await fireEvent.submit(text.closest('form') as HTMLFormElement);
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Send this report to the Corvamesh team?' });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Send report' }));
    expect(fake.next('DesktopSubmitBug').args).toEqual([3, 'It broke']);
    fake.next('DesktopSubmitBug').resolve(null);
    await settle();
    expect(text.value).toBe('');
    expect(toast).toHaveBeenCalledWith('Report sent. Thank you!');
    fake
      .next('DesktopBugReports')
      .resolve(rows([row('7', { title: 'BUG_REPORT_CATEGORY_UI · OPEN' })]));
    await settle();
    expect(screen.getByText('#7')).toBeTruthy();
  });
});
