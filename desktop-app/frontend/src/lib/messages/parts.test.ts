import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, type FakeBridge } from '../bridge/fake';
import type { DesktopPoll, LinkPreview } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import EmojiPicker from './EmojiPicker.svelte';
import LinkPreviews from './LinkPreviews.svelte';
import PollCard from './PollCard.svelte';
import { coverRatio, fileMeta } from './rowView';
import { pressAndAnswer, testStore } from './testing';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

beforeEach(() => ({ fake, store, context } = testStore()));
afterEach(() => cleanup());

describe('row values', () => {
  it.each([
    [4, 2.5],
    [0.5, 1],
    [0, 1.91],
    [2, 2],
  ])('cover ratio of %s is %s', (ratio, drawn) => expect(coverRatio(ratio)).toBe(drawn));

  it.each([
    ['10 KB', 'application/pdf', '10 KB · PDF'],
    ['', 'text/plain', 'PLAIN'],
    ['3 MB', '', '3 MB'],
    ['', '', 'File'],
  ])('file meta of %j and %j', (size, mime, meta) => {
    expect(
      fileMeta({ id: '', name: '', kind: 'document', url: '', thumbnail: '', size, mime }),
    ).toBe(meta);
  });
});

describe('LinkPreviews', () => {
  it('shows two of four previews until expanded', async () => {
    const previews: LinkPreview[] = ['a', 'b', 'c', 'd'].map((n) => ({
      url: `https://${n}.example/`,
      title: `Title ${n}`,
      description: '',
      image: '',
      siteName: '',
      imageRatio: 0,
    }));
    const { container } = render(LinkPreviews, { props: { previews, onopen: vi.fn() } });
    expect(container.querySelectorAll('[data-preview]')).toHaveLength(2);
    const more = screen.getByText('Show 2 more');
    await fireEvent.click(more);
    expect(container.querySelectorAll('[data-preview]')).toHaveLength(4);
    expect(more.textContent?.trim()).toBe('Show less');
    expect(more.getAttribute('aria-expanded')).toBe('true');
  });

  it.each([
    { count: 1, kind: 'cover', ratio: '2 / 1', after: null },
    { count: 2, kind: 'thumb', ratio: '', after: '.thumb.placeholder' },
  ])('drops a $kind picture that fails to load', async ({ count, kind, ratio, after }) => {
    const previews: LinkPreview[] = Array.from({ length: count }, (_, i) => ({
      url: `https://${i}.example/`,
      title: `Title ${i}`,
      description: '',
      image: `https://${i}.example/p.png`,
      siteName: '',
      imageRatio: 2,
    }));
    const { container } = render(LinkPreviews, { props: { previews, onopen: vi.fn() } });
    const picture = container.querySelector(`img.${kind}`) as HTMLImageElement;
    expect(picture.getAttribute('src')).toBe('https://0.example/p.png');
    expect(picture.style.aspectRatio).toBe(ratio);
    await fireEvent.error(picture);
    expect(container.querySelector(`img.${kind}[src="https://0.example/p.png"]`)).toBeNull();
    if (after) expect(container.querySelector(after)).not.toBeNull();
  });
});

describe('PollCard', () => {
  const poll: DesktopPoll = {
    id: 'p1',
    chatId: 'c1',
    messageId: 'm1',
    question: 'Lunch?',
    multiple: false,
    anonymous: false,
    resultsVisible: true,
    canVote: true,
    canClose: false,
    closed: false,
    expiresAt: '',
    options: [
      { id: 'o1', text: 'Soup', count: 0, selected: false },
      { id: 'o2', text: 'Salad', count: 0, selected: false },
    ],
  };

  it('shows 0 % without votes and votes with the selection', async () => {
    const { container } = render(PollCard, { props: { id: 'p1' }, context });
    screen.getByText('Loading poll…');
    await settle();
    fake.next('Poll').resolve(poll);
    await settle();
    expect(container.textContent).toContain('Public · Single choice · Closes');
    expect(container.textContent?.match(/0% · 0 votes/g)).toHaveLength(2);
    await fireEvent.click(screen.getByLabelText(/Salad/));
    await pressAndAnswer(fake, screen.getByText('Vote'), 'VotePoll', (call) => {
      expect(call.args).toEqual(['p1', ['o2'], false]);
      call.resolve({
        ...poll,
        options: [poll.options[0], { ...poll.options[1], count: 1, selected: true }],
      });
    });
    screen.getByText('Update vote');
    expect(container.textContent).toContain('100% · 1 vote');
  });

  it('keeps the record and shows the failure under the card', async () => {
    render(PollCard, { props: { id: 'p1' }, context });
    await settle();
    fake.next('Poll').resolve(poll);
    await settle();
    await fireEvent.click(screen.getByLabelText(/Soup/));
    await pressAndAnswer(fake, screen.getByText('Vote'), 'VotePoll', (call) =>
      call.reject('Poll unavailable'),
    );
    expect(screen.getByRole('alert').textContent).toBe('Poll unavailable');
    screen.getByText('Lunch?');
  });
});

describe('EmojiPicker', () => {
  it('moves through the grid with the arrows and back to the search field', async () => {
    render(EmojiPicker, { props: { inline: true, onpick: vi.fn() }, context });
    const field = screen.getByPlaceholderText('Search emoji');
    field.focus();
    await fireEvent.keyDown(field, { key: 'ArrowDown' });
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('button.emoji')];
    expect(document.activeElement).toBe(buttons[0]);
    await fireEvent.keyDown(buttons[0], { key: 'ArrowDown' });
    expect(document.activeElement).toBe(buttons[8]);
    await fireEvent.keyDown(buttons[8], { key: 'ArrowUp' });
    await fireEvent.keyDown(buttons[0], { key: 'ArrowUp' });
    expect(document.activeElement).toBe(field);
    buttons.at(-1)?.focus();
    await fireEvent.keyDown(buttons.at(-1) as HTMLButtonElement, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(buttons.at(-1));
  });

  it('stays open inline and closes a floating picker, returning the focus', async () => {
    const onpick = vi.fn();
    const inline = render(EmojiPicker, { props: { inline: true, onpick }, context });
    await fireEvent.click(screen.getAllByLabelText('🚀 rocket')[0]);
    expect(onpick).toHaveBeenCalledWith('🚀');
    expect(store.preferences.recentEmoji[0]).toBe('🚀');
    inline.unmount();
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const onclose = vi.fn();
    render(EmojiPicker, { props: { anchor: opener, onpick, onclose }, context });
    await tick();
    await fireEvent.click(screen.getAllByLabelText('🚀 rocket')[0]);
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('says when nothing matches', async () => {
    render(EmojiPicker, { props: { inline: true, onpick: vi.fn() }, context });
    await fireEvent.input(screen.getByPlaceholderText('Search emoji'), {
      target: { value: 'qqqq' },
    });
    expect(screen.getByRole('status').textContent).toBe('No emoji found');
  });
});
