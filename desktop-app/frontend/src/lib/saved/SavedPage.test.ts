import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { type FakeBridge, settle } from '../bridge/fake';
import type { DesktopBookmark } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import { failShown, pressAndAnswer, useTestStore } from '../messages/testing';
import { row, rows } from '../workspace/testing';
import SavedPage from './SavedPage.svelte';
import { parseTags, tagChanges } from './savedLibrary.svelte';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

useTestStore((made) => ({ fake, store, context } = made));

function mark(id: string, extra: Partial<DesktopBookmark> = {}): DesktopBookmark {
  return {
    id,
    title: `Team · Ann ${id}`,
    content: '',
    url: '',
    chatId: 'c1',
    messageId: `m${id}`,
    notes: '',
    tags: [],
    orphaned: false,
    ...extra,
  };
}

async function show() {
  const onmessage = vi.fn();
  const view = render(SavedPage, { props: { onmessage }, context });
  await settle();
  return { ...view, onmessage };
}

const titles = () =>
  [...document.querySelectorAll('article.bookmark .title')].map((el) => el.textContent);

describe('tags', () => {
  it('folds the field and works out what to add and remove', () => {
    const next = parseTags('  Design, later ,design, , ,');
    expect(next).toEqual(['design', 'later']);
    expect(tagChanges(['Design', 'read'], next)).toEqual({
      add: ['design', 'later'],
      remove: ['Design', 'read'],
    });
    expect(tagChanges(['a'], ['a'])).toEqual({ add: [], remove: [] });
  });
});

describe('bookmark list', () => {
  it('loads saved messages first, pages by cursor without repeats and stops on a cursor that does not advance', async () => {
    const { onmessage } = await show();
    expect(fake.next('DesktopBookmarks').args).toEqual([false, false, '', '', '', '', false]);
    fake
      .next('DesktopBookmarks')
      .resolve({ bookmarks: [mark('1'), mark('2', { orphaned: true })], next: 'c2' });
    await settle();
    expect(titles()).toEqual(['Team · Ann 1', 'Team · Ann 2']);
    expect(screen.getByText('Original message unavailable')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Open message' })).toHaveLength(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Open message' }));
    expect(onmessage).toHaveBeenCalledWith('c1', 'm1');

    await fireEvent.click(screen.getByRole('button', { name: 'Load more' }));
    expect(fake.next('DesktopBookmarks').args[5]).toBe('c2');
    fake
      .next('DesktopBookmarks')
      .resolve({ bookmarks: [mark('2', { title: 'Team · Ann two' }), mark('3')], next: 'c2' });
    await settle();
    expect(titles()).toEqual(['Team · Ann 1', 'Team · Ann two', 'Team · Ann 3']);
    expect(screen.getByRole('alert').textContent).toContain(
      'The cursor did not advance. Refresh to continue.',
    );
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull();
  });

  it('applies typed filters only on submit, and drops a page that was loading when the source changed', async () => {
    await show();
    const first = fake.next('DesktopBookmarks');
    await fireEvent.input(screen.getByRole('searchbox', { name: 'Search bookmarks' }), {
      target: { value: 'plan' },
    });
    await fireEvent.input(screen.getByRole('textbox', { name: 'Tag' }), {
      target: { value: 'work' },
    });
    expect(fake.pending('DesktopBookmarks')).toHaveLength(1);
    await fireEvent.click(screen.getByRole('radio', { name: /Web pages/ }));
    await settle();
    first.resolve({ bookmarks: [mark('old')], next: '' });
    await settle();
    expect(titles()).toEqual([]);
    // Typed but not applied: the reset copies the inputs, so the source change applies them.
    expect(fake.next('DesktopBookmarks').args).toEqual([
      true,
      false,
      'plan',
      'work',
      '',
      '',
      false,
    ]);
    fake.next('DesktopBookmarks').resolve({
      bookmarks: [
        mark('w1', { title: '', url: 'https://www.example.com/a' }),
        mark('w2', { title: '' }),
      ],
      next: '',
    });
    await settle();
    expect(titles()).toEqual(['example.com', 'Bookmark']);
    expect(screen.getAllByRole('button', { name: 'Open in browser' })).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Web pages · Saved' })).toBeTruthy();

    await fireEvent.click(screen.getByRole('radio', { name: /Archived/ }));
    await settle();
    expect(screen.queryByRole('textbox', { name: 'Tag' })).toBeNull();
    expect(fake.next('DesktopBookmarks').args).toEqual([true, true, 'plan', 'work', '', '', false]);
    fake.next('DesktopBookmarks').resolve({ bookmarks: [], next: '' });
    await settle();
    expect(screen.getByText('Nothing archived')).toBeTruthy();
  });

  it('shows a failed load in the banner without an empty state', async () => {
    await show();
    await failShown(fake, 'DesktopBookmarks', 'unknown operation');
    expect(screen.queryByText('No saved messages')).toBeNull();
  });
});

describe('changes', () => {
  async function withRow(row = mark('1', { tags: ['Design', 'read'], notes: 'old' })) {
    const view = await show();
    fake.next('DesktopBookmarks').resolve({ bookmarks: [row], next: 'x' });
    await settle();
    return view;
  }

  it('saves notes and tag changes, toasts and reloads the first page', async () => {
    await withRow();
    await fireEvent.click(screen.getByRole('button', { name: 'Edit notes & tags' }));
    const dialog = screen.getByRole('dialog', { name: 'Edit bookmark notes and tags' });
    const tags = within(dialog).getByRole('textbox', {
      name: 'Tags (comma separated)',
    }) as HTMLInputElement;
    expect(tags.value).toBe('Design, read');
    await fireEvent.input(tags, { target: { value: ' Design, later ,design, , ' } });
    await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
    expect(fake.next('DesktopSaveBookmark').args).toEqual([
      false,
      '1',
      'old',
      ['design', 'later'],
      ['Design', 'read'],
    ]);
    await failShown(
      fake,
      'DesktopSaveBookmark',
      'Notes or tags exceed the supported limit',
      dialog,
    );
    await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
    fake.next('DesktopSaveBookmark').resolve(null);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(store.shell.toasts.map((t) => t.text)).toEqual(['Bookmark updated']);
    expect(fake.next('DesktopBookmarks').args[5]).toBe('');
  });

  it('deletes after confirmation and keeps a failure inside the confirmation', async () => {
    await withRow();
    await fireEvent.click(screen.getByRole('button', { name: 'Delete permanently…' }));
    const dialog = screen.getByRole('dialog', { name: 'Permanently delete this bookmark?' });
    expect(within(dialog).getByText('This can’t be undone.')).toBeTruthy();
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await failShown(fake, 'DesktopBookmarkAction', 'Something went wrong. Try again', dialog);
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(fake.next('DesktopBookmarkAction').args).toEqual([false, '1', 'delete']);
    fake.next('DesktopBookmarkAction').resolve(null);
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(store.shell.toasts.map((t) => t.text)).toEqual(['Bookmark deleted']);
    expect(fake.pending('DesktopBookmarks')).toHaveLength(1);
  });

  it('saves a web page with the fields as typed', async () => {
    await show();
    fake.next('DesktopBookmarks').resolve({ bookmarks: [], next: '' });
    await settle();
    await fireEvent.click(screen.getByRole('radio', { name: /Web pages/ }));
    fake.next('DesktopBookmarks').resolve({ bookmarks: [], next: '' });
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Save a web page' }));
    const dialog = screen.getByRole('dialog', { name: 'Save a web page' });
    await fireEvent.input(within(dialog).getByRole('textbox', { name: 'URL' }), {
      target: { value: 'https://example.com/x' },
    });
    await fireEvent.input(within(dialog).getByRole('textbox', { name: 'Title' }), {
      target: { value: ' X ' },
    });
    await fireEvent.submit(dialog.querySelector('form') as HTMLFormElement);
    expect(fake.next('DesktopCreateWebBookmark').args).toEqual([
      'https://example.com/x',
      ' X ',
      '',
    ]);
    fake.next('DesktopCreateWebBookmark').resolve(null);
    await settle();
    expect(store.shell.toasts.map((t) => t.text)).toEqual(['Web page saved']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the library when switching to "Files & links" and back', async () => {
    await withRow();
    await fireEvent.click(screen.getByRole('tab', { name: 'Files & links' }));
    await settle();
    expect(fake.next('WorkspaceShared').args).toEqual(['', '', '', '']);
    await fireEvent.click(screen.getByRole('tab', { name: 'Bookmarks' }));
    await settle();
    expect(titles()).toEqual(['Team · Ann 1']);
    expect(fake.of('DesktopBookmarks')).toHaveLength(1);
  });

  it('keeps "Files & links" with its search and type when switching to the library and back', async () => {
    await withRow();
    const files = screen.getByRole('tab', { name: 'Files & links' });
    await pressAndAnswer(fake, files, 'WorkspaceShared', (call) => call.resolve(rows([])));
    await fireEvent.input(screen.getByRole('searchbox', { name: 'Search' }), {
      target: { value: 'deck' },
    });
    await fireEvent.change(screen.getByRole('combobox', { name: 'Resource type' }), {
      target: { value: 'link' },
    });
    await settle();
    expect(fake.next('WorkspaceShared').args).toEqual(['deck', '', '', 'link']);
    fake
      .next('WorkspaceShared')
      .resolve(rows([row('s1', { title: 'Roadmap deck', url: 'https://x.example/deck' })]));
    await settle();
    await fireEvent.click(screen.getByRole('tab', { name: 'Bookmarks' }));
    await settle();
    expect(titles()).toEqual(['Team · Ann 1']);
    expect(screen.queryByRole('searchbox', { name: 'Search' })).toBeNull();
    await fireEvent.click(screen.getByRole('tab', { name: 'Files & links' }));
    await settle();
    expect(fake.of('WorkspaceShared')).toHaveLength(2);
    expect(screen.getByText('Roadmap deck')).toBeTruthy();
    expect((screen.getByRole('searchbox', { name: 'Search' }) as HTMLInputElement).value).toBe(
      'deck',
    );
    expect(
      (screen.getByRole('combobox', { name: 'Resource type' }) as HTMLSelectElement).value,
    ).toBe('link');
  });
});
