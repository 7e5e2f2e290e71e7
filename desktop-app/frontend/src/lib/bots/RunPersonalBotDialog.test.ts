import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { FakeBridge, settle } from '../bridge/fake';
import { useTransport } from '../bridge/runtime';
import type { Message } from '../bridge/types';
import { button } from '../messages/testing';
import { AppStore } from '../store/appStore.svelte';
import { chat, message, profile } from '../store/fixtures';
import { storeKey } from '../shell/storeContext';
import RunPersonalBotDialog from './RunPersonalBotDialog.svelte';
import { personalBot, personalState } from './testing';

let fake: FakeBridge;
let store: AppStore;

beforeEach(() => {
  fake = new FakeBridge();
  useTransport(fake);
  for (const op of ['SetActiveChat', 'SetThreadView', 'MarkRead', 'History'])
    fake.respond(op, () => null);
  store = new AppStore({ hasFocus: () => true });
  store.session.profile = profile;
  store.chatList.chats = [chat('c1')];
  store.conversation.activeId = 'c1';
  store.shell.view = 'chats';
});

afterEach(() => {
  cleanup();
  store.stop();
});

async function show(own: Partial<Message> = {}) {
  const onclose = vi.fn();
  const msg = message('m1', { mine: true, content: 'Summarise this', ...own });
  const view = render(RunPersonalBotDialog, {
    props: { message: msg, onclose },
    context: new Map([[storeKey, store]]),
  });
  await settle();
  return { ...view, onclose, msg };
}

const runButton = () => button('Share message and run');

describe('run personal bot', () => {
  it('runs a chosen ready bot once, after consent, and confirms the run', async () => {
    await show();
    expect(fake.next('PersonalBots').args).toEqual(['1']);
    fake.next('PersonalBots').resolve(
      personalState({
        bots: [
          personalBot('7', { name: 'Helper', revision: 4 }),
          personalBot('8', { status: 'paused' }),
        ],
      }),
    );
    await settle();
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Choose a ready bot',
      'Helper',
    ]);
    const select = screen.getByRole('combobox', { name: 'Personal bot' }) as HTMLSelectElement;
    select.selectedIndex = 1;
    await fireEvent.change(select);
    expect(runButton().disabled).toBe(true);
    await fireEvent.click(screen.getByRole('checkbox'));
    expect(runButton().disabled).toBe(false);
    await fireEvent.click(runButton());
    expect(fake.next('PersonalBotTrigger').args).toEqual(['1', '7', 'm1', 4]);
    fake.next('PersonalBotTrigger').resolve({
      id: '55',
      bot_id: '7',
      chat_id: 'c1',
      message_id: 'm1',
      state: 'intent',
      active: true,
    });
    await settle();
    expect(screen.getByRole('status').textContent).toBe(
      'Run 55: intent. Its reply will appear in this message’s thread.',
    );
    expect(runButton().disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Refresh bots' })).toBeNull();
  });

  it('treats an answer for another message as not confirmed, and shows no operation text on a failed load', async () => {
    await show();
    fake.next('PersonalBots').reject('Personal AI bots need an approved access request');
    await settle();
    expect(screen.getByRole('status').textContent).toBe(
      'Could not load personal bots. Try refreshing.',
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh bots' }));
    fake.next('PersonalBots').resolve(personalState({ bots: [personalBot('7')] }));
    await settle();
    const select = screen.getByRole('combobox', { name: 'Personal bot' }) as HTMLSelectElement;
    select.selectedIndex = 1;
    await fireEvent.change(select);
    await fireEvent.click(screen.getByRole('checkbox'));
    await fireEvent.click(runButton());
    fake.next('PersonalBotTrigger').resolve({
      id: '1',
      bot_id: '7',
      chat_id: 'c1',
      message_id: 'm2',
      state: 'intent',
      active: true,
    });
    await settle();
    expect(screen.getByRole('status').textContent).toMatch(/^Run not confirmed\./);
  });

  it('says so when no bot is ready', async () => {
    await show();
    fake
      .next('PersonalBots')
      .resolve(personalState({ status: 'pending', bots: [personalBot('7')] }));
    await settle();
    expect(screen.getByRole('status').textContent).toMatch(/^No ready personal bots\./);
  });

  it('closes when the view leaves the conversations, the window loses focus or the message changes', async () => {
    const first = await show();
    store.shell.view = 'people';
    await settle();
    expect(first.onclose).toHaveBeenCalledTimes(1);
    cleanup();
    store.shell.view = 'chats';
    const second = await show();
    window.dispatchEvent(new Event('blur'));
    expect(second.onclose).toHaveBeenCalledTimes(1);
    cleanup();
    const third = await show();
    await third.rerender({ message: { ...third.msg, content: 'Edited' } });
    await settle();
    expect(third.onclose).toHaveBeenCalledTimes(1);
  });
});
