import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { settle, type FakeBridge } from '../bridge/fake';
import type { Attachment, WorkspaceRow } from '../bridge/types';
import { button, useTestStore } from '../messages/testing';
import type { AppStore } from '../store/appStore.svelte';
import { row } from '../workspace/testing';
import Composer from './Composer.svelte';

let fake: FakeBridge;
let store: AppStore;
let context: Map<unknown, unknown>;

useTestStore((made) => ({ fake, store, context } = made));

function owner(extra: Record<string, unknown> = {}) {
  return {
    key: 'c1',
    chatId: 'c1',
    onsend: vi.fn(async (_text: string) => {}),
    ondraft: vi.fn((_text: string) => {}),
    ontyping: vi.fn(),
    onfiles: vi.fn(async (_text: string, _ids: string[]) => {}),
    onpoll: vi.fn(),
    ...extra,
  };
}

function mount(extra: Record<string, unknown> = {}) {
  const props = owner(extra);
  const view = render(Composer, { props, context });
  const editor = screen.getByRole('textbox', {
    name: (extra.label as string) ?? 'Message',
  }) as HTMLTextAreaElement;
  return {
    ...view,
    props,
    editor,
    composer: view.component as unknown as { addFiles(files: File[]): void },
  };
}

async function type(editor: HTMLTextAreaElement, text: string, caret = text.length) {
  editor.focus();
  await fireEvent.focus(editor);
  editor.value = text;
  editor.setSelectionRange(caret, caret);
  await fireEvent.input(editor);
  await tick();
}

async function press(target: Element, key: string, extra: KeyboardEventInit = {}) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra });
  target.dispatchEvent(event);
  await tick();
  await settle();
  return event;
}

function file(name: string, type = 'text/plain', content = 'hello'): File {
  return new File([content], name, { type });
}

function sized(name: string, type: string, size: number): File {
  const made = file(name, type);
  Object.defineProperty(made, 'size', { value: size });
  return made;
}

function attachment(id: string, name = `${id}.txt`): Attachment {
  return { id, name, mime: 'text/plain', kind: 'document', url: '', thumbnail: '', size: '5' };
}

function candidate(username: string, extra: Partial<WorkspaceRow> = {}): WorkspaceRow {
  return row(username, {
    title: username[0].toUpperCase() + username.slice(1),
    userId: '9',
    username,
    read: false,
    ...extra,
  });
}

/** The next upload call; reading a file finishes on a timer of its own. */
async function nextUpload() {
  const call = await vi.waitFor(() => fake.next('UploadAttachment'));
  await tick();
  return call;
}

const sendButton = () => button('Send');
const alertText = () => screen.queryByRole('alert')?.textContent?.trim() ?? '';

describe('sending text', () => {
  it('sends the trimmed text with Enter, then clears the editor and the draft', async () => {
    const { editor, props } = mount();
    await type(editor, '  hello there \n');
    expect(props.ondraft).toHaveBeenLastCalledWith('  hello there \n');
    expect(props.ontyping).toHaveBeenCalled();
    await press(editor, 'Enter');
    expect(props.onsend).toHaveBeenCalledWith('hello there');
    expect(editor.value).toBe('');
    expect(props.ondraft).toHaveBeenLastCalledWith('');
  });

  it('inserts a line break with Shift+Enter and sends nothing blank', async () => {
    const { editor, props } = mount();
    await type(editor, 'one');
    const shifted = await press(editor, 'Enter', { shiftKey: true });
    expect(shifted.defaultPrevented).toBe(false);
    await type(editor, '   ');
    await press(editor, 'Enter');
    expect(props.onsend).not.toHaveBeenCalled();
    expect(props.ontyping).toHaveBeenCalledTimes(1);
  });

  it('keeps the text and shows the failure when sending fails', async () => {
    const { editor } = mount({
      onsend: vi.fn(async () => Promise.reject(new Error('Network is unavailable'))),
    });
    await type(editor, 'keep me');
    await press(editor, 'Enter');
    expect(alertText()).toBe('Network is unavailable');
    expect(editor.value).toBe('keep me');
    expect(sendButton().disabled).toBe(false);
  });

  it('does not clear text typed while the send was running', async () => {
    let finish!: () => void;
    const { editor, props } = mount({
      onsend: vi.fn(() => new Promise<void>((done) => (finish = done))),
    });
    await type(editor, 'first');
    await press(editor, 'Enter');
    await type(editor, 'first and more');
    finish();
    await settle();
    await tick();
    expect(editor.value).toBe('first and more');
    expect(props.ondraft).toHaveBeenLastCalledWith('first and more');
  });

  it('sends 40000 bytes after trimming and refuses one more, counting down in the danger colour', async () => {
    const { editor, props, container } = mount();
    await type(editor, ` ${'a'.repeat(39998)}é `);
    expect(container.querySelector('.counter')?.textContent).toBe('0 UTF-8 bytes remaining');
    await press(editor, 'Enter');
    expect(props.onsend).toHaveBeenCalledTimes(1);
    expect((props.onsend.mock.calls[0][0] as string).length).toBe(39999);

    await type(editor, 'a'.repeat(40001));
    const counter = container.querySelector('.counter') as HTMLElement;
    expect(counter.textContent).toBe('-1 UTF-8 bytes remaining');
    expect(counter.classList.contains('over')).toBe(true);
    await fireEvent.click(sendButton());
    expect(alertText()).toBe('Message content exceeds 40000 UTF-8 bytes');
    await press(editor, 'Enter');
    expect(props.onsend).toHaveBeenCalledTimes(1);
  });

  it('shows no counter up to 35000 bytes', async () => {
    const { editor, container } = mount();
    await type(editor, 'a'.repeat(35000));
    expect(container.querySelector('.counter')).toBeNull();
    await type(editor, 'a'.repeat(35001));
    expect(container.querySelector('.counter')?.textContent).toBe('4999 UTF-8 bytes remaining');
  });
});

describe('drafts', () => {
  it('takes the draft of each key and drops what belonged to the old one', async () => {
    let finish!: () => void;
    const view = mount({
      initialDraft: 'draft of c1',
      onsend: vi.fn(() => new Promise<void>((done) => (finish = done))),
    });
    expect(view.editor.value).toBe('draft of c1');
    await press(view.editor, 'Enter');
    expect(view.props.onsend).toHaveBeenCalledWith('draft of c1');

    await view.rerender({ ...view.props, key: 'c2', chatId: 'c2', initialDraft: 'draft of c2' });
    await tick();
    expect(view.editor.value).toBe('draft of c2');
    expect(sendButton().getAttribute('aria-busy')).toBeNull();
    view.props.ondraft.mockClear();
    finish();
    await settle();
    await tick();
    // The old conversation's send finishing must not clear the new draft.
    expect(view.editor.value).toBe('draft of c2');
    expect(view.props.ondraft).not.toHaveBeenCalled();
  });

  it('keeps thread drafts apart through the store in the thread panel’s keys', async () => {
    const save = (key: string) => (text: string) => store.preferences.saveDraft(key, text);
    const view = mount({ key: 'p1', label: 'Reply in thread', ondraft: save('c1:p1') });
    await type(view.editor, 'reply to p1');
    await view.rerender({
      ...view.props,
      key: 'p2',
      initialDraft: store.preferences.drafts.get('c1:p2') ?? '',
      ondraft: save('c1:p2'),
    });
    await tick();
    expect(view.editor.value).toBe('');
    await type(view.editor, 'reply to p2');
    await view.rerender({
      ...view.props,
      key: 'p1',
      initialDraft: store.preferences.drafts.get('c1:p1') ?? '',
      ondraft: save('c1:p1'),
    });
    await tick();
    expect(view.editor.value).toBe('reply to p1');
    expect(store.preferences.drafts.get('c1:p2')).toBe('reply to p2');
  });
});

describe('mentions', () => {
  async function openPicker(text = 'hi @', caret = text.length) {
    const view = mount();
    await type(view.editor, text, caret);
    await settle();
    return view;
  }

  it('loads the first page when the picker opens and filters while typing', async () => {
    const { editor } = await openPicker();
    const call = fake.next('MentionCandidates');
    expect(call.args).toEqual(['c1', '']);
    expect(screen.getByText('Loading mentions…')).toBeTruthy();
    call.resolve({
      rows: [
        candidate('alice'),
        candidate('bob'),
        candidate('Alice'),
        candidate('bad name'),
        candidate('helper', { userId: '', detail: 'Bot', title: 'Helper' }),
      ],
      next: '',
      hasMore: false,
    });
    await settle();
    await tick();
    const options = () =>
      screen.getAllByRole('option').map((o) => o.textContent?.replace(/\s+/g, ' ').trim());
    expect(options()).toEqual(['@alice Alice', '@bob Bob', '@helper Helper · Bot']);
    await type(editor, 'hi @b');
    expect(options()).toEqual(['@bob Bob']);
    await type(editor, 'hi @zz');
    expect(screen.getByText('No matching people or bots in the loaded members.')).toBeTruthy();
    expect(fake.of('MentionCandidates')).toHaveLength(1);
  });

  it('chooses the active option with Enter or Tab and adds a space only where one is needed', async () => {
    const { editor, props } = await openPicker('see @, ok', 5);
    fake
      .next('MentionCandidates')
      .resolve({ rows: [candidate('alice'), candidate('bob')], next: '', hasMore: false });
    await settle();
    await tick();
    expect(editor.getAttribute('aria-activedescendant')).toBe(screen.getAllByRole('option')[0].id);
    await press(editor, 'ArrowDown');
    expect(screen.getAllByRole('option')[1].getAttribute('aria-selected')).toBe('true');
    await press(editor, 'ArrowDown');
    expect(screen.getAllByRole('option')[0].getAttribute('aria-selected')).toBe('true');
    await press(editor, 'ArrowUp');
    const enter = await press(editor, 'Enter');
    expect(enter.defaultPrevented).toBe(true);
    expect(editor.value).toBe('see @bob, ok');
    expect(props.ondraft).toHaveBeenLastCalledWith('see @bob, ok');
    expect(props.onsend).not.toHaveBeenCalled();
    await tick();
    expect(editor.selectionStart).toBe(8);
    expect(screen.queryByRole('listbox')).toBeNull();

    await type(editor, 'see @bob, ok @a', 15);
    await settle();
    fake
      .next('MentionCandidates')
      .resolve({ rows: [candidate('alice')], next: '', hasMore: false });
    await settle();
    await tick();
    await press(editor, 'Tab');
    expect(editor.value).toBe('see @bob, ok @alice ');
  });

  it('neither sends nor inserts on Enter while the first page is loading', async () => {
    const { editor, props } = await openPicker('hi @al');
    const event = await press(editor, 'Enter');
    expect(event.defaultPrevented).toBe(true);
    expect(props.onsend).not.toHaveBeenCalled();
    expect(editor.value).toBe('hi @al');
  });

  it('opens after white space or an opening bracket, not inside an e-mail address', async () => {
    const { editor } = await openPicker('mail me@ex');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(fake.of('MentionCandidates')).toHaveLength(0);
    await type(editor, 'ask (@');
    await settle();
    expect(screen.getByRole('listbox', { name: 'People and bots in this chat' })).toBeTruthy();
    expect(fake.of('MentionCandidates')).toHaveLength(1);
  });

  it('Escape dismisses the picker until the next input, and the key goes no further', async () => {
    const { editor } = await openPicker();
    fake
      .next('MentionCandidates')
      .resolve({ rows: [candidate('alice')], next: '', hasMore: false });
    await settle();
    const escape = await press(editor, 'Escape');
    expect(escape.defaultPrevented).toBe(true);
    expect(screen.queryByRole('listbox')).toBeNull();
    await press(editor, 'Enter');
    await type(editor, 'hi @a');
    await settle();
    expect(screen.getByRole('listbox')).toBeTruthy();
  });

  it('loads further pages with the saved cursor and refuses a cursor that repeats', async () => {
    await openPicker();
    fake
      .next('MentionCandidates')
      .resolve({ rows: [candidate('alice')], next: '30', hasMore: true });
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Load more members' }));
    const second = fake.next('MentionCandidates');
    expect(second.args).toEqual(['c1', '30']);
    second.resolve({ rows: [candidate('bob'), candidate('ALICE')], next: '30', hasMore: true });
    await settle();
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    expect(screen.getByText(/Could not load mention suggestions/)).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Retry suggestions' }));
    const retry = fake.next('MentionCandidates');
    expect(retry.args).toEqual(['c1', '']);
    retry.resolve({ rows: [candidate('alice')], next: '', hasMore: false });
    await settle();
    expect(screen.getAllByRole('option')).toHaveLength(1);
  });

  it('shows a failed load with a retry', async () => {
    await openPicker();
    fake.next('MentionCandidates').reject('Sign in to continue');
    await settle();
    expect(screen.getByText(/Sign in to continue/)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Retry suggestions' })).toBeTruthy();
  });

  it('drops an answer that belongs to another session or conversation', async () => {
    const view = await openPicker();
    const call = fake.next('MentionCandidates');
    store.session.sessionKey++;
    await tick();
    call.resolve({ rows: [candidate('alice')], next: '', hasMore: false });
    await settle();
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    // The change also dismissed the picker.
    expect(screen.queryByRole('listbox')).toBeNull();
    await type(view.editor, 'hi @a');
    await settle();
    expect(fake.pending('MentionCandidates')).toHaveLength(1);
  });

  it('opens no picker without a conversation', async () => {
    const view = mount({ chatId: '' });
    await type(view.editor, '@a');
    await settle();
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(fake.of('MentionCandidates')).toHaveLength(0);
  });
});

describe('staging files', () => {
  const fileError = 'Choose up to 10 non-empty files: ZIPs below 50 MB, other files up to 20 MiB';

  it.each([
    [
      'an eleventh file',
      [...Array.from({ length: 10 }, (_, i) => file(`f${i}.txt`))],
      [file('extra.txt')],
    ],
    ['an empty file', [], [file('empty.txt', 'text/plain', '')]],
    ['a document one byte over 20971520', [], [sized('big.pdf', 'application/pdf', 20971521)]],
    ['a 50000000-byte ZIP', [], [sized('big.zip', 'application/zip', 50000000)]],
    ['a good file with a bad one', [], [file('ok.txt'), file('empty.txt', 'text/plain', '')]],
  ])('stages nothing of %s and shows the file error', async (_name, first, second) => {
    const { composer } = mount();
    composer.addFiles(first);
    await tick();
    const before = screen.queryAllByRole('listitem').length;
    composer.addFiles(second);
    await tick();
    expect(alertText()).toBe(fileError);
    expect(screen.queryAllByRole('listitem')).toHaveLength(before);
  });

  it('uploads a typeless .ZIP of 49999999 bytes as application/zip', async () => {
    const { composer, editor, props } = mount();
    composer.addFiles([sized('Archive.ZIP', '', 49999999)]);
    await tick();
    expect(alertText()).toBe('');
    await press(editor, 'Enter');
    const upload = await nextUpload();
    expect(upload.args.slice(0, 3)).toEqual(['c1', 'Archive.ZIP', 'application/zip']);
    expect(atob(upload.args[3] as string)).toBe('hello');
    upload.resolve(attachment('f1', 'Archive.ZIP'));
    await settle();
    expect(props.onfiles).toHaveBeenCalledWith('', ['f1']);
  });

  it('stages pasted files instead of pasting, and shows names, sizes and removal', async () => {
    const { editor } = mount();
    const event = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(event, 'clipboardData', {
      value: { files: [file('notes.txt', 'text/plain', 'x'.repeat(3000))] },
    });
    editor.dispatchEvent(event);
    await tick();
    expect(event.defaultPrevented).toBe(true);
    const list = screen.getByRole('list', { name: 'Attachments to send' });
    expect(list.textContent).toContain('notes.txt');
    expect(list.textContent).toContain('3 KB');
    await fireEvent.click(screen.getByRole('button', { name: 'Remove notes.txt' }));
    expect(screen.queryByRole('list', { name: 'Attachments to send' })).toBeNull();
  });

  it('offers no attachments without onfiles, and a poll tool instead', async () => {
    const view = mount({ onfiles: undefined });
    view.composer.addFiles([file('a.txt')]);
    await tick();
    expect(screen.queryByRole('list', { name: 'Attachments to send' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Attach files' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Create poll' }));
    expect(view.props.onpoll).toHaveBeenCalled();
  });
});

describe('the file batch', () => {
  async function staged(names: string[], extra: Record<string, unknown> = {}) {
    const view = mount(extra);
    view.composer.addFiles(names.map((name) => file(name)));
    await tick();
    return view;
  }

  it('sends a message of only spaces with one file as the file with empty text', async () => {
    const { editor, props } = await staged(['a.txt']);
    await type(editor, '   ');
    await press(editor, 'Enter');
    (await nextUpload()).resolve(attachment('f1'));
    await settle();
    expect(props.onfiles).toHaveBeenCalledWith('', ['f1']);
    expect(props.onsend).not.toHaveBeenCalled();
    await tick();
    expect(screen.queryByRole('list', { name: 'Attachments to send' })).toBeNull();
    expect(editor.value).toBe('');
  });

  it('after a failed second upload, the next send uploads only the rest', async () => {
    const { editor, props } = await staged(['a.txt', 'b.txt', 'c.txt']);
    await type(editor, 'files');
    await press(editor, 'Enter');
    (await nextUpload()).resolve(attachment('f1'));
    await settle();
    expect(screen.getByRole('list', { name: 'Attachments to send' }).textContent).toContain(
      'Uploading…',
    );
    (await nextUpload()).reject('Choose a non-empty file up to 20 MB');
    await settle();
    await tick();
    expect(alertText()).toBe('Choose a non-empty file up to 20 MB');
    const entries = screen
      .getAllByRole('listitem')
      .map((item) => item.textContent?.replace(/\s+/g, ' ').trim());
    expect(entries).toEqual(['a.txt Uploaded', 'b.txt 1 KB', 'c.txt 1 KB']);
    expect(props.onfiles).not.toHaveBeenCalled();
    expect(editor.value).toBe('files');

    await press(editor, 'Enter');
    expect((await nextUpload()).args[1]).toBe('b.txt');
    (await nextUpload()).resolve(attachment('f2'));
    await settle();
    expect((await nextUpload()).args[1]).toBe('c.txt');
    (await nextUpload()).resolve(attachment('f3'));
    await settle();
    expect(fake.of('UploadAttachment').map((call) => call.args[1])).toEqual([
      'a.txt',
      'b.txt',
      'b.txt',
      'c.txt',
    ]);
    expect(props.onfiles).toHaveBeenCalledWith('files', ['f1', 'f2', 'f3']);
  });

  it('hands the draft over with the batch but keeps text typed meanwhile', async () => {
    let finish!: () => void;
    const onfiles = vi.fn(() => new Promise<void>((done) => (finish = done)));
    const first = await staged(['a.txt'], { onfiles });
    await type(first.editor, 'caption');
    await press(first.editor, 'Enter');
    (await nextUpload()).resolve(attachment('f1'));
    await settle();
    expect(onfiles).toHaveBeenCalledWith('caption', ['f1']);
    expect(first.props.ondraft).toHaveBeenLastCalledWith('');
    finish();
    await settle();
    cleanup();

    const second = await staged(['b.txt'], { onfiles: vi.fn(async () => {}) });
    await type(second.editor, 'caption');
    await press(second.editor, 'Enter');
    const upload = await nextUpload();
    await type(second.editor, 'caption, and more');
    upload.resolve(attachment('f2'));
    await settle();
    await tick();
    expect(second.props.onfiles).toHaveBeenCalledWith('caption', ['f2']);
    expect(second.props.ondraft).toHaveBeenLastCalledWith('caption, and more');
    expect(second.editor.value).toBe('caption, and more');
    expect(screen.queryByRole('list', { name: 'Attachments to send' })).toBeNull();
  });

  it('treats an upload answer without a record as a failure', async () => {
    const { editor, props } = await staged(['a.txt']);
    await press(editor, 'Enter');
    (await nextUpload()).resolve(null);
    await settle();
    expect(alertText()).toBe('Upload response was incomplete');
    expect(props.onfiles).not.toHaveBeenCalled();
  });

  it('locks a batch whose delivery is uncertain until it is discarded, and never resends it', async () => {
    const onfiles = vi.fn(async () => Promise.reject(new Error('Request timed out')));
    const { editor, props, composer } = await staged(['a.txt', 'b.txt'], { onfiles });
    await type(editor, 'with files');
    await press(editor, 'Enter');
    (await nextUpload()).resolve(attachment('f1'));
    await settle();
    (await nextUpload()).resolve(attachment('f2'));
    await settle();
    await tick();
    expect(onfiles).toHaveBeenCalledTimes(1);
    expect(onfiles).toHaveBeenCalledWith('with files', ['f1', 'f2']);
    // The draft was handed over with the batch.
    expect(props.ondraft).toHaveBeenLastCalledWith('');
    expect(alertText()).toContain(
      'Delivery is uncertain. Check the conversation before sending again. Automatic resend is disabled.',
    );
    expect(sendButton().disabled).toBe(true);
    expect(button('Attach files').disabled).toBe(true);
    expect(button('Remove a.txt').disabled).toBe(true);
    await press(editor, 'Enter');
    await fireEvent.click(sendButton());
    composer.addFiles([file('c.txt')]);
    await settle();
    expect(onfiles).toHaveBeenCalledTimes(1);
    expect(fake.of('UploadAttachment')).toHaveLength(2);
    expect(screen.getAllByRole('listitem')).toHaveLength(2);

    await fireEvent.click(screen.getByRole('button', { name: 'Discard this pending batch' }));
    expect(screen.queryByRole('list', { name: 'Attachments to send' })).toBeNull();
    expect(alertText()).toBe('');
    expect(editor.value).toBe('');
    expect(props.ondraft).toHaveBeenLastCalledWith('');
    expect(sendButton().disabled).toBe(true);
    await type(editor, 'fresh');
    expect(sendButton().disabled).toBe(false);
  });

  it('refuses new files while the batch is frozen', async () => {
    const view = await staged(['a.txt'], {
      onfiles: vi.fn(async () => Promise.reject(new Error('x'))),
    });
    await press(view.editor, 'Enter');
    (await nextUpload()).resolve(attachment('f1'));
    await settle();
    view.composer.addFiles([file('b.txt')]);
    await tick();
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
  });

  it('leaves the next conversation’s composer untouched by an upload of the last', async () => {
    const view = await staged(['a.txt']);
    await type(view.editor, 'for c1');
    await press(view.editor, 'Enter');
    const upload = await nextUpload();
    await view.rerender({ ...view.props, key: 'c2', chatId: 'c2', initialDraft: 'c2 draft' });
    await tick();
    expect(screen.queryByRole('list', { name: 'Attachments to send' })).toBeNull();
    upload.reject('Storage refused the file');
    await settle();
    await tick();
    expect(alertText()).toBe('');
    expect(view.editor.value).toBe('c2 draft');
    expect(view.props.onfiles).not.toHaveBeenCalled();
    expect(sendButton().getAttribute('aria-busy')).toBeNull();
  });

  it('clears the message and its files from the gallery', async () => {
    const { editor, props } = await staged(['a.txt']);
    await type(editor, 'text');
    await fireEvent.click(screen.getByRole('button', { name: 'Attach files' }));
    expect(screen.getByRole('list', { name: 'Attachment gallery' }).textContent).toContain('a.txt');
    expect(screen.getByRole('button', { name: 'Close attachments' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear message' }));
    expect(editor.value).toBe('');
    expect(props.ondraft).toHaveBeenLastCalledWith('');
    expect(screen.getByText('Choose Photos or Document to add attachments.')).toBeTruthy();
    expect(button('Clear message').disabled).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Poll' }));
    expect(props.onpoll).toHaveBeenCalled();
    expect(screen.queryByRole('toolbar', { name: 'Attachment actions' })).toBeNull();
  });
});

describe('rewriting with AI', () => {
  async function ask(text: string, style = 'Friendly') {
    const view = mount();
    await type(view.editor, text);
    await fireEvent.click(screen.getByRole('button', { name: 'Rewrite with AI' }));
    await tick();
    const menu = screen.getByRole('menu', { name: 'Rewrite with AI' });
    expect(menu.textContent).toContain('Only this draft is shared');
    await fireEvent.click(screen.getByRole('menuitem', { name: new RegExp(style) }));
    await settle();
    return view;
  }

  it('sends the whole draft with the style and the page language, and uses the suggestion on request', async () => {
    const { editor, props } = await ask(' hey, send it \n', 'Professional');
    const call = fake.next('PolishDraft');
    expect(call.args).toEqual([' hey, send it \n', 3, 'en']);
    expect(screen.getByText('Preparing suggestion…')).toBeTruthy();
    call.resolve('Please send it.');
    await settle();
    await tick();
    expect(screen.getByText('Please send it.')).toBeTruthy();
    expect(screen.getByText('Review before using it')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Use suggestion' }));
    expect(editor.value).toBe('Please send it.');
    expect(props.ondraft).toHaveBeenLastCalledWith('Please send it.');
    expect(screen.queryByText('AI suggestion')).toBeNull();
  });

  it('keeps the original on request', async () => {
    const { editor } = await ask('draft');
    fake.next('PolishDraft').resolve('Lovely draft!');
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Keep original' }));
    expect(screen.queryByText('Lovely draft!')).toBeNull();
    expect(editor.value).toBe('draft');
  });

  it('discards an answer that arrives after the user typed', async () => {
    const { editor } = await ask('draft');
    await type(editor, 'drafts');
    fake.next('PolishDraft').resolve('Rewritten');
    await settle();
    await tick();
    expect(screen.queryByText('Rewritten')).toBeNull();
    expect(editor.value).toBe('drafts');
  });

  it('shows a failure and refuses to send while rewriting', async () => {
    const { editor, props } = await ask('draft');
    await press(editor, 'Enter');
    expect(props.onsend).not.toHaveBeenCalled();
    fake.next('PolishDraft').reject('No usable suggestion was returned. Keep your original draft');
    await settle();
    expect(alertText()).toBe('No usable suggestion was returned. Keep your original draft');
    expect(editor.value).toBe('draft');
  });

  it('is not offered for a blank draft', async () => {
    const { editor } = mount();
    await type(editor, '   ');
    expect(button('Rewrite with AI').disabled).toBe(true);
  });
});

describe('panels and Escape', () => {
  it('inserts emoji at the caret, keeps the panel open, and one Escape closes only the panel', async () => {
    const { editor, props } = mount();
    await type(editor, 'ab', 1);
    await fireEvent.click(screen.getByRole('button', { name: 'Insert emoji' }));
    const picker = screen.getByRole('dialog', { name: 'Choose an emoji' });
    await fireEvent.click(picker.querySelector('button.emoji') as HTMLButtonElement);
    const emoji = [...editor.value][1];
    expect(editor.value).toBe(`a${emoji}b`);
    expect(props.ondraft).toHaveBeenLastCalledWith(`a${emoji}b`);
    expect(screen.getByRole('button', { name: 'Show keyboard' })).toBeTruthy();

    const first = await press(editor, 'Escape');
    expect(first.defaultPrevented).toBe(true);
    expect(screen.queryByRole('dialog', { name: 'Choose an emoji' })).toBeNull();
    expect(document.activeElement).toBe(editor);
    const second = await press(editor, 'Escape');
    expect(second.defaultPrevented).toBe(false);
  });

  it('closes an open panel on a press in the editor, and the panels exclude each other', async () => {
    const { editor } = mount();
    await fireEvent.click(screen.getByRole('button', { name: 'Attach files' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Insert emoji' }));
    expect(screen.queryByRole('toolbar', { name: 'Attachment actions' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Choose an emoji' })).toBeTruthy();
    await fireEvent.pointerDown(editor);
    expect(screen.queryByRole('dialog', { name: 'Choose an emoji' })).toBeNull();
  });
});
