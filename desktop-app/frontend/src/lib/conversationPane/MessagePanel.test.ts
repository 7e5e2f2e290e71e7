import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { settle, type FakeBridge } from '../bridge/fake';
import { button, failShown } from '../messages/testing';
import type { AppStore } from '../store/appStore.svelte';
import { message } from '../store/fixtures';
import MessagePanel from './MessagePanel.svelte';
import { resultCount } from './messagePanel.svelte';
import { useTeamPane } from './paneTesting';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

useTeamPane((made) => ({ fake, store, context } = made));

function panel(props: Record<string, unknown> = {}) {
  const handlers = {
    onclose: vi.fn(),
    onthread: vi.fn(),
    onaction: vi.fn(async () => {}),
    onopenchat: vi.fn(),
  };
  render(MessagePanel, { props: { chatId: 'c1', ...handlers, ...props }, context });
  return handlers;
}

const rows = () =>
  [...document.querySelectorAll('article.row')].map((row) => row.getAttribute('data-message-id'));

async function search(query: string) {
  await fireEvent.input(screen.getByRole('searchbox', { name: 'Search messages' }), {
    target: { value: query },
  });
  await fireEvent.click(screen.getByRole('button', { name: 'Search' }));
  await settle();
}

describe('MessagePanel search', () => {
  it('starts with its explanation, searches the trimmed query and counts the results', async () => {
    panel();
    expect(screen.getByRole('region', { name: 'Message search' }).getAttribute('data-pane')).toBe(
      'search',
    );
    expect(screen.getByRole('heading', { name: 'Search' })).toBeTruthy();
    expect(screen.getByPlaceholderText('Search in Team')).toBeTruthy();
    expect(screen.getByText('Search this conversation')).toBeTruthy();
    expect(button('Search').disabled).toBe(true);
    await search('  lunch ');
    expect(fake.next('MessageSearch').args).toEqual(['c1', 'lunch', '']);
    expect(button('Search').disabled).toBe(true);
    await fake.answer('MessageSearch', {
      messages: [message('m1', { content: 'lunch at noon' })],
      next: '',
    });
    expect(screen.getByText('1 result for “lunch”')).toBeTruthy();
    expect(document.querySelector('mark, .highlight')?.textContent).toBe('lunch');
  });

  it('fetches further pages with the submitted query and adds only new messages', async () => {
    panel();
    await search('plan');
    await fake.answer('MessageSearch', { messages: [message('m3'), message('m2')], next: 'p2' });
    expect(screen.getByText('2+ results for “plan”')).toBeTruthy();
    await fireEvent.input(screen.getByRole('searchbox', { name: 'Search messages' }), {
      target: { value: 'other' },
    });
    await fireEvent.click(screen.getByRole('button', { name: 'More results' }));
    await settle();
    expect(fake.next('MessageSearch').args).toEqual(['c1', 'plan', 'p2']);
    await fake.answer('MessageSearch', { messages: [message('m2'), message('m1')], next: '' });
    expect(rows()).toEqual(['m3', 'm2', 'm1']);
    expect(screen.getByText('3 results for “plan”')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'More results' })).toBeNull();
  });

  it('says when nothing matches, and shows a failure without a retry button', async () => {
    panel();
    await search('zebra');
    await fake.answer('MessageSearch', { messages: [], next: '' });
    expect(screen.getByText('No results')).toBeTruthy();
    expect(screen.getByText('Nothing in this conversation matches “zebra”.')).toBeTruthy();
    await search('x'.repeat(201));
    await failShown(fake, 'MessageSearch', 'Enter a search up to 200 characters');
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
  });

  it('drops an answer that comes back after the session changed', async () => {
    panel();
    await search('plan');
    store.session.sessionKey++;
    await fake.answer('MessageSearch', { messages: [message('m1')], next: '' });
    expect(rows()).toEqual([]);
  });

  it('reads the count line in the singular only for exactly one result', () => {
    expect(resultCount(1, false, 'a')).toBe('1 result for “a”');
    expect(resultCount(1, true, 'a')).toBe('1+ result for “a”');
    expect(resultCount(4, false, 'a')).toBe('4 results for “a”');
  });
});

describe('MessagePanel pinned', () => {
  it('lists the pinned messages, removes one unpinned at once and fetches one reacted to again', async () => {
    fake.hold('PinnedMessages');
    const handlers = panel({ pinned: true });
    expect(screen.getByRole('heading', { name: 'Pinned messages' })).toBeTruthy();
    await settle();
    await fake.answer('PinnedMessages', [message('m1'), message('m2')]);
    expect(rows()).toEqual(['m1', 'm2']);
    expect(store.conversation.pins.get('c1')).toEqual(['m1', 'm2']);

    await fireEvent.mouseEnter(document.querySelector('[data-message-id="m2"]') as HTMLElement);
    await fireEvent.click(
      document.querySelector('[data-message-id="m2"] [aria-label^="React "]') as HTMLElement,
    );
    await settle();
    expect(handlers.onaction).toHaveBeenCalledWith(
      expect.objectContaining({ id: 'm2' }),
      'react',
      expect.any(String),
    );
    await fake.answer('Message', message('m2', { content: 'now with a reaction' }));
    expect(screen.getByText('now with a reaction')).toBeTruthy();

    await fireEvent.contextMenu(document.querySelector('[data-message-id="m1"]') as HTMLElement);
    await fireEvent.click(await screen.findByRole('menuitem', { name: 'Unpin from chat' }));
    await settle();
    expect(handlers.onaction).toHaveBeenLastCalledWith(
      expect.objectContaining({ id: 'm1' }),
      'unpin',
      '',
    );
    expect(rows()).toEqual(['m2']);
    expect(fake.pending('Message')).toHaveLength(0);
  });

  it('shows the empty state, and a failure with a retry', async () => {
    fake.hold('PinnedMessages');
    panel({ pinned: true });
    await settle();
    await failShown(fake, 'PinnedMessages', 'Service unavailable');
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await fake.answer('PinnedMessages', []);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('No pinned messages')).toBeTruthy();
    expect(
      screen.getByText('Pin important messages from their ⋯ menu to keep them here.'),
    ).toBeTruthy();
  });
});

describe('MessagePanel single message', () => {
  it('shows the message with "Open in conversation", or that it is unavailable', async () => {
    const handlers = panel({ targetId: 'm9' });
    expect(screen.getByRole('heading', { name: 'Message' })).toBeTruthy();
    expect(screen.getByRole('region', { name: 'Message search' }).getAttribute('data-pane')).toBe(
      'preview',
    );
    expect(fake.next('Message').args).toEqual(['c1', 'm9']);
    await fake.answer('Message', message('m9'));
    await fireEvent.click(screen.getByRole('button', { name: 'Open in conversation' }));
    expect(handlers.onopenchat).toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Close panel' }));
    expect(handlers.onclose).toHaveBeenCalled();
    cleanup();

    panel({ targetId: 'm8' });
    await failShown(fake, 'Message', 'This message is no longer available');
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await fake.answer('Message', null);
    expect(screen.getByText('Message unavailable')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Open in conversation' })).toBeNull();
  });
});
