import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../bridge/fake';
import type { TopicCard } from '../bridge/types';
import { useTestStore } from '../messages/testing';
import TopicWatchDialog from './TopicWatchDialog.svelte';
import { englishTexts, koreanTexts, topicTexts } from './topicWatch.svelte';

let fake: FakeBridge;
let context: Map<unknown, unknown>;

useTestStore((made) => ({ fake, context } = made));

function card(key: string, extra: Partial<TopicCard> = {}): TopicCard {
  return {
    key,
    watchId: '',
    chatId: 'c1',
    rootId: '10',
    replyId: '0',
    title: `Topic ${key}`,
    summary: '',
    question: '',
    state: 'candidate',
    notify: false,
    updates: [],
    ...extra,
  };
}

async function show(cards: TopicCard[], enabled = true) {
  const close = vi.fn();
  const onsource = vi.fn();
  render(TopicWatchDialog, { props: { close, onsource }, context });
  await settle();
  fake.next('TopicDiscovery').resolve({ enabled, cards });
  await settle();
  return { close, onsource };
}

const watching = (extra: Partial<TopicCard> = {}) =>
  card('w', { watchId: 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa', state: 'watching', ...extra });

describe('topic watch dialog', () => {
  it('picks Korean texts only for a "ko" language tag', () => {
    expect(topicTexts('ko')).toBe(koreanTexts);
    expect(topicTexts('ko-KR')).toBe(koreanTexts);
    expect(topicTexts('en-US')).toBe(englishTexts);
  });

  it('says when the feature is off or there are no topics', async () => {
    await show([], false);
    expect(screen.getByText('Topic watch pilot is not enabled for this account.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    fake.next('TopicDiscovery').resolve({ enabled: true, cards: [] });
    await settle();
    expect(screen.getByText('No topics yet.')).toBeTruthy();
  });

  it('watches with a new request id for every press and shows the fixed failure text', async () => {
    await show([
      card('a', { state: 'candidate' }),
      card('b', { watchId: 'x', state: 'completed' }),
    ]);
    const rows = screen.getAllByRole('article');
    expect(within(rows[0]).queryByText('candidate')).toBeNull();
    expect(within(rows[1]).getByText('completed')).toBeTruthy();
    expect(
      within(rows[1])
        .getAllByRole('button')
        .map((b) => b.textContent?.trim()),
    ).toEqual(['Source conversation']);
    await fireEvent.click(within(rows[0]).getByRole('button', { name: 'Watch' }));
    const first = fake.next('WatchTopic');
    expect(first.args.slice(1)).toEqual(['c1', '10', '0', 'Topic a', '']);
    first.reject('Invalid source');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      'Could not update this topic. Refresh and try again.',
    );
    await fireEvent.click(
      within(screen.getAllByRole('article')[0]).getByRole('button', { name: 'Watch' }),
    );
    const second = fake.next('WatchTopic');
    expect(second.args[0]).not.toBe(first.args[0]);
    expect(second.args[0]).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    second.resolve(watching());
    await settle();
    expect(fake.pending('TopicDiscovery')).toHaveLength(1);
  });

  it('checks, keeps the check text through the reload, and sends the state actions', async () => {
    await show([watching({ notify: false })]);
    await fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    fake.next('CheckTopic').resolve({ card: watching(), queued: true });
    await settle();
    fake.next('TopicDiscovery').resolve({ enabled: true, cards: [watching({ notify: false })] });
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Check is due for the next worker run.');

    await fireEvent.click(screen.getByRole('button', { name: 'Opt in to private bot updates' }));
    expect(fake.next('SetTopicState').args).toEqual([
      'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa',
      'watching',
      true,
    ]);
    fake.next('SetTopicState').resolve(watching({ notify: true }));
    await settle();
    fake.next('TopicDiscovery').resolve({ enabled: true, cards: [watching({ notify: true })] });
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(fake.next('SetTopicState').args).toEqual([
      'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa',
      'completed',
      true,
    ]);
  });

  it('links only https sources and shows the check time as sent', async () => {
    const update = {
      id: 'u1',
      summary: 'New rule',
      question: '',
      checkedAt: '2026-12-01T10:00:00Z',
      sources: [
        { itemId: '1', title: 'Secure', url: 'HTTPS://gov.test/a' },
        { itemId: '2', title: 'Plain', url: 'http://gov.test/b' },
      ],
    };
    await show([watching({ updates: [update] })]);
    expect(screen.getByRole('link', { name: 'Secure' })).toBeTruthy();
    expect(screen.queryByRole('link', { name: 'Plain' })).toBeNull();
    expect(screen.getByText('2026-12-01T10:00:00Z').tagName).toBe('TIME');
  });

  it('closes before opening the source, and on Escape', async () => {
    const order: string[] = [];
    const { close, onsource } = await show([card('a')]);
    close.mockImplementation(() => order.push('close'));
    onsource.mockImplementation(() => order.push('source'));
    await fireEvent.click(screen.getByRole('button', { name: 'Source conversation' }));
    expect(order).toEqual(['close', 'source']);
    expect(onsource).toHaveBeenCalledWith('c1', '10');
    await fireEvent(screen.getByRole('dialog'), new Event('cancel', { cancelable: true }));
    expect(close).toHaveBeenCalledTimes(2);
  });

  it('drops a list that arrives after the window was hidden', async () => {
    const close = vi.fn();
    render(TopicWatchDialog, { props: { close }, context });
    await settle();
    const pending = fake.next('TopicDiscovery');
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
    pending.resolve({ enabled: true, cards: [card('late')] });
    await settle();
    expect(screen.queryByText('Topic late')).toBeNull();
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
    await settle();
    expect(fake.pending('TopicDiscovery')).toHaveLength(1);
  });
});
