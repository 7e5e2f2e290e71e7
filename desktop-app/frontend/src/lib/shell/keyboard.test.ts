import { describe, expect, it } from 'vitest';
import { isTextEntry, resolveShortcut, type KeyContext, type Shortcut } from './keyboard';

const base: KeyContext = {
  signedIn: true,
  dialogOpen: false,
  mac: false,
  previewing: false,
  panel: null,
  threadOpen: false,
  view: 'chats',
  chatIds: ['a', 'b', 'c'],
  activeId: 'b',
};

type Press = Partial<
  Pick<
    KeyboardEvent,
    'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'isComposing' | 'defaultPrevented'
  >
>;

function press(key: string, mods: Press = {}, context: Partial<KeyContext> = {}): Shortcut | null {
  const event = {
    key,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    isComposing: false,
    defaultPrevented: false,
    ...mods,
  };
  return resolveShortcut(event, { ...base, ...context });
}

describe('keyboard map', () => {
  it.each<[string, string, Press, Partial<KeyContext>, Shortcut | null]>([
    [
      'Escape closes the preview first',
      'Escape',
      {},
      { previewing: true, panel: 'search' },
      { kind: 'clear-preview' },
    ],
    ['Escape closes the side panel', 'Escape', {}, { panel: 'search' }, { kind: 'clear-panel' }],
    [
      'Escape leaves an open thread to the thread panel',
      'Escape',
      {},
      { panel: 'search', threadOpen: true },
      null,
    ],
    [
      'Alt+Up opens the previous conversation',
      'ArrowUp',
      { altKey: true },
      {},
      { kind: 'open', chatId: 'a' },
    ],
    [
      'Alt+Down opens the next conversation',
      'ArrowDown',
      { altKey: true },
      {},
      { kind: 'open', chatId: 'c' },
    ],
    [
      'Alt+Up without an active one opens the first',
      'ArrowUp',
      { altKey: true },
      { activeId: null },
      { kind: 'open', chatId: 'a' },
    ],
    [
      'Alt+Down on the last one does nothing',
      'ArrowDown',
      { altKey: true },
      { activeId: 'c' },
      null,
    ],
    ['Alt+Ctrl+Down is not a list move', 'ArrowDown', { altKey: true, ctrlKey: true }, {}, null],
    [
      'Alt+Down outside the Chats view does nothing',
      'ArrowDown',
      { altKey: true },
      { view: 'saved' },
      null,
    ],
    [
      'Alt+Down with no conversations does nothing',
      'ArrowDown',
      { altKey: true },
      { chatIds: [], activeId: null },
      null,
    ],
    [
      'Ctrl+1 shows Chats',
      '1',
      { ctrlKey: true },
      { view: 'people' },
      { kind: 'view', view: 'chats' },
    ],
    ['Ctrl+5 shows People', '5', { ctrlKey: true }, {}, { kind: 'view', view: 'people' }],
    ['Ctrl+6 is nothing', '6', { ctrlKey: true }, {}, null],
    ['Ctrl+Shift+2 is nothing', '2', { ctrlKey: true, shiftKey: true }, {}, null],
    ['Ctrl+, shows Settings', ',', { ctrlKey: true }, {}, { kind: 'view', view: 'settings' }],
    ['Ctrl+Alt+, is nothing', ',', { ctrlKey: true, altKey: true }, {}, null],
    ['Ctrl+K flips the switcher', 'k', { ctrlKey: true }, {}, { kind: 'toggle-switcher' }],
    ['Ctrl+K matches capitals', 'K', { ctrlKey: true }, {}, { kind: 'toggle-switcher' }],
    ['Ctrl+N composes', 'n', { ctrlKey: true }, {}, { kind: 'compose' }],
    ['Ctrl+F searches the active conversation', 'f', { ctrlKey: true }, {}, { kind: 'search' }],
    [
      'Ctrl+F without an active conversation does nothing',
      'f',
      { ctrlKey: true },
      { activeId: null },
      null,
    ],
    ['Ctrl+F outside Chats does nothing', 'f', { ctrlKey: true }, { view: 'discover' }, null],
    ['Command is not the modifier elsewhere', 'k', { metaKey: true }, {}, null],
    [
      'Command is the modifier on a Mac',
      'k',
      { metaKey: true },
      { mac: true },
      { kind: 'toggle-switcher' },
    ],
    ['Control is not the modifier on a Mac', 'k', { ctrlKey: true }, { mac: true }, null],
  ])('%s', (_, key, mods, context, expected) => {
    expect(press(key, mods, context)).toEqual(expected);
  });

  it.each<[string, Press, Partial<KeyContext>]>([
    ['signed out', {}, { signedIn: false }],
    ['a dialog is open', {}, { dialogOpen: true }],
    ['text is being composed', { isComposing: true }, {}],
    ['the key was handled already', { defaultPrevented: true }, {}],
  ])('does nothing while %s', (_, mods, context) => {
    for (const [key, extra] of [
      ['k', { ctrlKey: true }],
      ['n', { ctrlKey: true }],
      ['Escape', {}],
    ] as const) {
      expect(press(key, { ...extra, ...mods }, { panel: 'search', ...context })).toBeNull();
    }
  });
});

describe('isTextEntry', () => {
  it.each([
    ['a text area', '<textarea></textarea>', true],
    ['a search field', '<input type="search">', true],
    ['an input without a type', '<input>', true],
    ['a check box', '<input type="checkbox">', false],
    ['a disabled field', '<input disabled>', false],
    ['a read-only text area', '<textarea readonly></textarea>', false],
    ['an editable region', '<div contenteditable="true"></div>', true],
    ['a button', '<button>Open</button>', false],
  ])('%s', (_name, html, typing) => {
    document.body.innerHTML = html;
    expect(isTextEntry(document.body.firstElementChild)).toBe(typing);
    const detached = document.body.firstElementChild as Element;
    detached.remove();
    expect(isTextEntry(detached)).toBe(false);
  });
});
