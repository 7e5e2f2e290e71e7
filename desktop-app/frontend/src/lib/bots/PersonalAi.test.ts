import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import { button } from '../messages/testing';
import { profile } from '../store/fixtures';
import WorkspaceLists from '../workspace/WorkspaceLists.svelte';
import { row, rows } from '../workspace/testing';
import PersonalAiDialog from './PersonalAiDialog.svelte';
import { personalBot, personalState } from './testing';

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  useTransport(fake);
});

afterEach(() => cleanup());

async function botsPage(
  state = personalState(),
  botRows = [row('7', { title: 'Helper', active: true }), row('8', { title: 'Old' })],
) {
  const toast = vi.fn();
  render(WorkspaceLists, { props: { profile, sessionKey: 1, initialTab: 'bots', toast } });
  await settle();
  expect(fake.next('PersonalBots').args).toEqual(['1']);
  fake.next('PersonalBots').resolve(state);
  fake.next('WorkspaceBots').resolve(rows(botRows));
  await settle();
  return { toast };
}

describe('personal AI on the bots page', () => {
  it('marks configured bots, offers set-up on the others and lists configurations of unloaded bots', async () => {
    await botsPage(
      personalState({
        bots: [personalBot('8', { status: 'deleted' }), personalBot('9', { name: '' })],
      }),
    );
    expect(document.querySelector('[data-personal-status]')?.textContent).toBe(
      'Personal AI · Removed',
    );
    expect(screen.getByRole('button', { name: 'Set up personal AI…' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Personal AI…' })).toBeTruthy();
    expect(screen.getByText('1 of 3 personal AI bots used')).toBeTruthy();
    const others = screen.getByText('Other personal configurations')
      .nextElementSibling as HTMLElement;
    expect(within(others).getByText('Bot 9')).toBeTruthy();
  });

  it('creates a draft at revision 0 from the dialog and closes it after success', async () => {
    const { toast } = await botsPage();
    await fireEvent.click(screen.getAllByRole('button', { name: 'Set up personal AI…' })[0]);
    expect(fake.next('PersonalBotsFor').args).toEqual(['1', '7']);
    const dialog = screen.getByRole('dialog', { name: /Set up personal AI · Helper/ });
    expect(within(dialog).getByText('Checking this bot’s personal AI status…')).toBeTruthy();
    fake.next('PersonalBotsFor').resolve(personalState());
    await settle();
    const select = within(dialog).getByRole('combobox', { name: 'Provider' }) as HTMLSelectElement;
    expect(select.value).toBe('hermes');
    expect([...select.options].map((o) => o.value)).toEqual(['hermes']);
    await fireEvent.input(within(dialog).getByRole('textbox', { name: /Instructions/ }), {
      target: { value: 'Be brief.' },
    });
    expect(screen.getByRole('button', { name: 'Create draft' })).toBeTruthy();
    await fireEvent.submit(dialog.querySelector('#personal-form') as HTMLFormElement);
    expect(fake.next('PersonalBotConfigure').args).toEqual([
      '1',
      '7',
      0,
      'hermes',
      '',
      'Be brief.',
    ]);
    fake.next('PersonalBotConfigure').resolve(personalBot('7', { status: 'draft', revision: 1 }));
    await settle();
    expect(toast).toHaveBeenCalledWith('Draft created');
    fake
      .next('PersonalBotsFor')
      .resolve(personalState({ bots: [personalBot('7', { status: 'draft', revision: 1 })] }));
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('sends the access request and empties the reason after it succeeds', async () => {
    const { toast } = await botsPage(personalState({ status: 'not_requested' }));
    const reason = screen.getByRole('textbox', { name: /Why do you want a personal AI bot\?/ });
    const submit = button('Request access');
    await fireEvent.input(reason, { target: { value: '   ' } });
    expect(screen.getByText('Enter a reason.')).toBeTruthy();
    expect(submit.disabled).toBe(true);
    await fireEvent.input(reason, { target: { value: 'Summaries' } });
    await fireEvent.submit(reason.closest('form') as HTMLFormElement);
    expect(fake.next('PersonalBotRequestAccess').args).toEqual(['1', 'Summaries']);
    fake
      .next('PersonalBotRequestAccess')
      .resolve({ ...personalState({ status: 'pending' }), bots: [] });
    await settle();
    expect(toast).toHaveBeenCalledWith('Access request sent');
    expect(screen.getByText('Request pending review')).toBeTruthy();
    fake.next('PersonalBots').resolve(personalState({ status: 'pending' }));
    await settle();
    expect(screen.queryByRole('textbox', { name: /Why do you want/ })).toBeNull();
  });
});

describe('PersonalAiDialog', () => {
  function show(props: Record<string, unknown> = {}) {
    const calls = {
      onsave: vi.fn(async () => true),
      onaction: vi.fn(async () => true),
      onrun: vi.fn(async () => null),
      onclose: vi.fn(),
    };
    const view = render(PersonalAiDialog, {
      props: {
        botId: '7',
        title: 'Helper',
        snapshot: personalState({ bots: [personalBot('7', { status: 'ready', revision: 3 })] }),
        checked: true,
        busy: false,
        loading: false,
        stale: false,
        error: '',
        onrunstatus: async () => null,
        onretry: () => {},
        ...calls,
        ...props,
      },
    });
    return { ...view, calls };
  }

  it('locks every change when the configuration moved on, until the latest is loaded', async () => {
    const view = show();
    const pause = button('Pause');
    expect(pause.disabled).toBe(false);
    await view.rerender({
      snapshot: personalState({ bots: [personalBot('7', { status: 'paused', revision: 4 })] }),
    });
    expect(
      screen.getByText(
        'This configuration changed since you opened it. Load the latest version before making changes.',
      ),
    ).toBeTruthy();
    expect(button('Resume').disabled).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Load latest' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Resume' }));
    expect(view.calls.onaction).toHaveBeenCalledWith('resume', 4);
  });

  it.each([
    ['a state checked at opening shows the vanished banner and keeps the form', true, true],
    ['a state still being checked takes up the checked one, a set-up form', false, false],
  ])(
    'when the configuration is gone from a later load, %s',
    async (_name, checkedAtOpening, vanished) => {
      const view = show({ checked: checkedAtOpening });
      await view.rerender({ checked: true, snapshot: personalState() });
      const banner = screen.queryByText(
        'This configuration is no longer listed. Close and reopen this bot to check its current state.',
      );
      expect(!!banner).toBe(vanished);
      expect(screen.getByRole('combobox', { name: 'Provider' })).toBeTruthy();
      const submit = button('Create draft');
      expect(submit.disabled).toBe(vanished);
    },
  );

  it('accepts only 1 to 19 digits without a leading zero as the fallback message id', async () => {
    show();
    const field = screen.getByRole('textbox', { name: 'Your message ID' });
    const share = button('Share message and run');
    for (const [value, ok] of [
      ['0', false],
      ['012', false],
      ['1'.repeat(20), false],
      ['1', true],
      ['9'.repeat(19), true],
    ] as const) {
      await fireEvent.input(field, { target: { value } });
      expect(share.disabled).toBe(!ok);
    }
  });

  it('shows the deleted note and no form or change buttons for a removed configuration', () => {
    show({ snapshot: personalState({ bots: [personalBot('7', { status: 'deleted' })] }) });
    expect(screen.getByText(/Personal AI was deleted from this bot/)).toBeTruthy();
    expect(screen.queryByRole('combobox', { name: 'Provider' })).toBeNull();
    expect(
      screen.queryByRole('button', { name: /Save draft|Pause|Delete configuration/ }),
    ).toBeNull();
  });
});
