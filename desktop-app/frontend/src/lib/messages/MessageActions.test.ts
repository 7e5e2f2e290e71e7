import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { settle, type FakeBridge } from '../bridge/fake';
import type { Message } from '../bridge/types';
import type { AppStore, EditTarget } from '../store/appStore.svelte';
import { message } from '../store/fixtures';
import EditDialog from './EditDialog.svelte';
import EditHistoryDialog from './EditHistoryDialog.svelte';
import MessageRow from './MessageRow.svelte';
import { pressAndAnswer, useTestStore } from './testing';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

useTestStore((made) => ({ fake, store, context } = made));

function row(extra: Partial<Message> = {}, props: Record<string, unknown> = {}) {
  const onaction = vi.fn(async () => {});
  const view = render(MessageRow, {
    props: { message: message('m1', { content: 'plain words', ...extra }), onaction, ...props },
    context,
  });
  return { ...view, onaction };
}

async function openMenu(container: HTMLElement) {
  await fireEvent.contextMenu(container.querySelector('article.row') as HTMLElement, {
    clientX: 10,
    clientY: 10,
  });
  await tick();
  return [...document.querySelectorAll('[role="menu"] button')].map((b) => b.textContent?.trim());
}

describe('MessageActions menu', () => {
  it.each([
    [
      'someone else’s message',
      {},
      false,
      ['Copy text', 'Save to bookmarks', 'Pin to chat', 'Report message…'],
    ],
    [
      'my own message',
      { mine: true, editable: true },
      false,
      ['Copy text', 'Edit message', 'Save to bookmarks', 'Pin to chat', 'Delete message…'],
    ],
    ['my own reply', { mine: true }, true, ['Copy text', 'Delete reply…']],
    ['someone else’s reply', {}, true, ['Copy text']],
    [
      'my own message in the open conversation',
      { mine: true, editable: true },
      false,
      [
        'Copy text',
        'Edit message',
        'Run personal bot',
        'Save to bookmarks',
        'Pin to chat',
        'Delete message…',
      ],
      'c1',
    ],
  ])(
    'offers the right entries on %s',
    async (_name, extra, reply, expected, active: string | null = null) => {
      store.conversation.activeId = active;
      const { container } = row({ contentType: 'OTHER', ...extra }, { reply, onreport: vi.fn() });
      expect(await openMenu(container)).toEqual(expected);
    },
  );

  it('keeps the page’s own menu on links', async () => {
    const { container } = row({ content: 'go https://example.com now' });
    const link = container.querySelector('.text a') as HTMLAnchorElement;
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    link.dispatchEvent(event);
    await tick();
    expect(event.defaultPrevented).toBe(false);
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });

  it('removes my own reaction from the toolbar', async () => {
    const { onaction, container } = row({ reactions: [{ emoji: '👍', count: 2, mine: true }] });
    await fireEvent.pointerEnter(container.querySelector('article.row') as HTMLElement);
    await fireEvent.click(screen.getByLabelText('React 👍'));
    expect(onaction).toHaveBeenCalledWith('unreact', '👍');
    await fireEvent.click(screen.getByLabelText('React ❤️'));
    await settle();
    expect(onaction).toHaveBeenLastCalledWith('react', '❤️');
    expect(store.preferences.recentEmoji[0]).toBe('❤️');
  });

  it('confirms before deleting', async () => {
    const { container, onaction } = row({ mine: true });
    await openMenu(container);
    await fireEvent.click(screen.getByText('Delete message…'));
    screen.getByText('This permanently removes it for everyone in the conversation.');
    expect(onaction).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(onaction).toHaveBeenCalledWith('delete');
  });
});

describe('MessageActions toolbar', () => {
  const quick = (container: HTMLElement) =>
    [...container.querySelectorAll('[role="toolbar"] button')].map((b) =>
      b.getAttribute('aria-label'),
    );
  const full = [
    'React 👍',
    'React ❤️',
    'React 😂',
    'More reactions',
    'Reply in thread',
    'Save to bookmarks',
    'More actions',
  ];

  it('shows its buttons while the row is pointed at, and keeps only "More actions" otherwise', async () => {
    const { container } = row({}, { onthread: () => {} });
    const article = container.querySelector('article.row') as HTMLElement;
    expect(quick(container)).toEqual(['More actions']);
    await fireEvent.pointerEnter(article);
    expect(quick(container)).toEqual(full);
    await fireEvent.pointerLeave(article);
    expect(quick(container)).toEqual(['More actions']);
  });

  it('reaches every button from the keyboard and keeps them while the focus stays inside', async () => {
    const { container, onaction } = row({}, { onthread: () => {} });
    const more = screen.getByRole('button', { name: 'More actions' });
    expect(more.tabIndex).toBe(0);
    more.focus();
    await tick();
    expect(quick(container)).toEqual(full);
    const toolbar = screen.getByRole('toolbar', { name: 'Message actions' });
    await fireEvent.keyDown(toolbar, { key: 'ArrowRight' });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('React 👍');
    await fireEvent.keyDown(toolbar, { key: 'ArrowLeft' });
    await fireEvent.keyDown(toolbar, { key: 'ArrowLeft' });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Save to bookmarks');
    expect(quick(container)).toEqual(full);
    await fireEvent.keyDown(toolbar, { key: 'ArrowRight' });
    await fireEvent.keyDown(toolbar, { key: 'ArrowRight' });
    await fireEvent.click(document.activeElement as HTMLElement);
    expect(onaction).toHaveBeenCalledWith('react', '👍');
    (document.activeElement as HTMLElement).blur();
    await tick();
    expect(quick(container)).toEqual(['More actions']);
  });

  it('draws the icons of its buttons', async () => {
    const { container } = row({}, { onthread: () => {} });
    await fireEvent.pointerEnter(container.querySelector('article.row') as HTMLElement);
    for (const name of ['More reactions', 'Reply in thread', 'Save to bookmarks', 'More actions']) {
      const paths = screen.getByRole('button', { name }).querySelectorAll('svg path');
      expect(paths.length, name).toBeGreaterThan(0);
      expect(paths[0].getAttribute('d'), name).not.toBe('');
    }
  });
});

describe('MessageActions mounted only while the row needs it', () => {
  const toolbar = (container: HTMLElement) =>
    container.querySelector('[role="toolbar"]') as HTMLElement;
  const labels = (container: HTMLElement) =>
    [...toolbar(container).querySelectorAll('button')].map((b) => b.getAttribute('aria-label'));
  const standing = (container: HTMLElement) => toolbar(container).classList.contains('idle');
  const more = (container: HTMLElement) =>
    within(container).getByRole('button', { name: 'More actions' });
  const menu = () => document.querySelector('[role="menu"]');

  /** Moves the focus out of the row, as a Tab onward would, and back to what it is sure to find. */
  async function leave(container: HTMLElement) {
    await fireEvent.pointerLeave(container.querySelector('article.row') as HTMLElement);
    const outside = document.body.appendChild(document.createElement('button'));
    outside.focus();
    await settle();
    expect(standing(container)).toBe(true);
    expect(document.activeElement).toBe(outside);
    outside.remove();
  }

  it('draws an idle row with only a stand-in "More actions" that looks and sits as the real one', async () => {
    const { container } = row({}, { onthread: () => {} });
    expect(standing(container)).toBe(true);
    expect(labels(container)).toEqual(['More actions']);
    const idle = more(container);
    expect([idle.tabIndex, idle.className, idle.getAttribute('aria-expanded')]).toEqual([
      0,
      expect.stringContaining('more'),
      'false',
    ]);
    const glyph = idle.innerHTML;
    await fireEvent.pointerEnter(container.querySelector('article.row') as HTMLElement);
    expect(standing(container)).toBe(false);
    expect(more(container)).not.toBe(idle);
    expect(more(container).innerHTML).toBe(glyph);
    expect(more(container).className).toBe(idle.className);
  });

  it.each([
    ['pins', {}, true],
    ['reactions', { reactions: [{ emoji: '👍', count: 1, mine: false }] }, false],
  ])('keeps the real toolbar at rest on a row that shows %s', async (_name, extra, pin) => {
    if (pin) store.conversation.pins.set('c1', ['m1']);
    const { container } = row(extra);
    expect(standing(container)).toBe(false);
    expect(labels(container)).toEqual(['More actions']);
    expect(
      container.querySelector(pin ? '.pinned' : '[role="group"][aria-label="Reactions"]'),
    ).not.toBeNull();
  });

  it.each([
    ['pointing at the row', (article: HTMLElement) => fireEvent.pointerEnter(article), 'none'],
    [
      'Tab onto "More actions"',
      (_article: HTMLElement, stand: HTMLElement) => stand.focus(),
      'more',
    ],
    [
      'a click on "More actions"',
      (_article: HTMLElement, stand: HTMLElement) => fireEvent.click(stand),
      'menu',
    ],
    [
      'the row’s context menu',
      (article: HTMLElement) => fireEvent.contextMenu(article, { clientX: 10, clientY: 10 }),
      'menu',
    ],
  ] as const)('takes over from the stand-in on %s', async (_name, enter, after) => {
    const { container } = row({}, { onthread: () => {} });
    await enter(container.querySelector('article.row') as HTMLElement, more(container));
    await settle();
    expect(standing(container)).toBe(false);
    if (after === 'more') {
      expect(document.activeElement).toBe(more(container));
      await fireEvent.keyDown(toolbar(container), { key: 'ArrowRight' });
      expect(document.activeElement?.getAttribute('aria-label')).toBe('React 👍');
      await fireEvent.keyDown(toolbar(container), { key: 'ArrowLeft' });
      expect(document.activeElement).toBe(more(container));
    }
    if (after === 'menu') {
      expect(menu()).not.toBeNull();
      expect(menu()?.contains(document.activeElement)).toBe(true);
      await fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Escape' });
      await settle();
      expect(menu()).toBeNull();
    }
    await leave(container);
  });

  it('stays while its menu is open after the pointer leaves, and Escape gives the focus to the row’s "More actions"', async () => {
    const { container } = row();
    const article = container.querySelector('article.row') as HTMLElement;
    await fireEvent.pointerEnter(article);
    more(container).focus();
    await fireEvent.click(more(container));
    await fireEvent.pointerLeave(article);
    await settle();
    expect(menu()).not.toBeNull();
    expect(standing(container)).toBe(false);
    await fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Escape' });
    await settle();
    expect(menu()).toBeNull();
    expect(document.activeElement).toBe(more(container));
    expect(standing(container)).toBe(false);
    await leave(container);
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Escape' })],
    [
      'a report dialog cancelled',
      async () => {
        await fireEvent.click(screen.getByText('Report message…'));
        await fireEvent.click(screen.getByText('Cancel'));
      },
    ],
  ])('never drops the focus when the stand-in’s menu closes by %s', async (_name, close) => {
    const { container } = row({}, { onreport: vi.fn() });
    await fireEvent.click(more(container));
    await settle();
    await close();
    await settle();
    expect(document.activeElement).toBe(more(container));
    expect(standing(container)).toBe(false);
    await leave(container);
  });
});

describe('Report dialog', () => {
  it('keeps the choice across cancel, shows failures and empties the details after a report', async () => {
    let fail = true;
    const onreport = vi.fn(async () => {
      if (fail) throw new Error('Select a report reason and use at most 2000 characters');
    });
    const { container } = row({}, { onreport });
    await openMenu(container);
    await fireEvent.click(screen.getByText('Report message…'));
    await fireEvent.click(screen.getByLabelText(/Harassment/));
    const details = screen.getByPlaceholderText(
      'Add anything that helps us understand',
    ) as HTMLTextAreaElement;
    expect(details.maxLength).toBe(2000);
    await fireEvent.input(details, { target: { value: 'rude' } });
    await fireEvent.click(screen.getByText('Cancel'));
    await openMenu(container);
    await fireEvent.click(screen.getByText('Report message…'));
    expect((screen.getByLabelText(/Harassment/) as HTMLInputElement).checked).toBe(true);
    expect(
      (screen.getByPlaceholderText('Add anything that helps us understand') as HTMLTextAreaElement)
        .value,
    ).toBe('rude');
    await fireEvent.click(screen.getByText('Submit report'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      'Select a report reason and use at most 2000 characters',
    );
    fail = false;
    await fireEvent.click(screen.getByText('Submit report'));
    await settle();
    expect(onreport).toHaveBeenLastCalledWith(3, 'rude');
    expect(screen.queryByText('Report message')).toBeNull();
    expect(store.shell.toasts.at(-1)?.text).toBe('Report submitted. Thanks for letting us know.');
    await openMenu(container);
    await fireEvent.click(screen.getByText('Report message…'));
    expect(
      (screen.getByPlaceholderText('Add anything that helps us understand') as HTMLTextAreaElement)
        .value,
    ).toBe('');
  });
});

describe('EditDialog', () => {
  function editing(): EditTarget {
    const target = {
      message: message('m1', { content: 'old', editRevision: '2', editable: true, mine: true }),
      parentId: '',
    };
    store.edits.editing = target;
    return target;
  }

  it('keeps the text on a conflict and saves against the reviewed revision', async () => {
    const target = editing();
    render(EditDialog, { props: { target }, context });
    const field = screen.getByLabelText('Message text') as HTMLTextAreaElement;
    await fireEvent.input(field, { target: { value: 'mine' } });
    await pressAndAnswer(fake, screen.getByText('Save'), 'EditMessage', (call) => {
      expect(call.args).toEqual(['c1', 'm1', '', 'mine', '2']);
      call.reject('Message changed. Review the latest version before saving');
    });
    expect(screen.getByRole('alert').textContent).toBe(
      'Message changed. Review the latest version before saving',
    );
    expect(field.value).toBe('mine');
    expect((screen.getByText('Save') as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(screen.getByText('Review latest version'));
    await settle();
    expect(fake.next('MessageEdits').args).toEqual(['c1', 'm1', '', '0']);
    fake
      .next('MessageEdits')
      .resolve({ edits: [{ revision: '3', content: 'theirs', editedAt: '' }], hasMore: false });
    await settle();
    screen.getByText('theirs');
    await fireEvent.click(screen.getByText('Keep my text and use this version as base'));
    await fireEvent.click(screen.getByText('Save'));
    await settle();
    expect(fake.pending('EditMessage').at(-1)?.args).toEqual(['c1', 'm1', '', 'mine', '3']);
  });

  it('closes with a toast when the message can no longer be edited', async () => {
    const target = editing();
    render(EditDialog, { props: { target }, context });
    await pressAndAnswer(fake, screen.getByText('Save'), 'EditMessage', (call) =>
      call.reject('This message is no longer available for editing or history'),
    );
    expect(store.edits.editing).toBeNull();
    expect(store.shell.toasts.at(-1)?.text).toBe('Message editing is no longer available');
  });
});

describe('EditHistoryDialog', () => {
  it('loads earlier pages below the oldest shown and never lists a revision twice', async () => {
    const target = { message: message('m1'), parentId: '' };
    store.edits.editHistory = target;
    const { container } = render(EditHistoryDialog, { props: { target }, context });
    await settle();
    fake.next('MessageEdits').resolve({
      edits: [
        { revision: '3', content: 'c3', editedAt: '' },
        { revision: '2', content: 'c2', editedAt: '' },
      ],
      hasMore: true,
    });
    await settle();
    await fireEvent.click(screen.getByText('Show earlier versions'));
    await settle();
    const call = fake.pending('MessageEdits').at(-1);
    expect(call?.args).toEqual(['c1', 'm1', '', '2']);
    call?.resolve({
      edits: [
        { revision: '2', content: 'c2', editedAt: '' },
        { revision: '0', content: 'c0', editedAt: '' },
      ],
      hasMore: false,
    });
    await settle();
    expect([...container.ownerDocument.querySelectorAll('h4')].map((h) => h.textContent)).toEqual([
      'Version 3 · Current',
      'Version 2',
      'Original',
    ]);
    expect(screen.queryByText('Show earlier versions')).toBeNull();
  });
});
