// The window's keyboard map: which shortcut a key press is, given the state
// of the shell. The shell carries the answer out.

export type ShellView = 'chats' | 'discover' | 'activity' | 'saved' | 'people' | 'settings';

export const numberedViews: readonly ShellView[] = [
  'chats',
  'discover',
  'activity',
  'saved',
  'people',
];

export type Shortcut =
  | { kind: 'clear-preview' }
  | { kind: 'clear-panel' }
  | { kind: 'open'; chatId: string }
  | { kind: 'view'; view: ShellView }
  | { kind: 'toggle-switcher' }
  | { kind: 'compose' }
  | { kind: 'search' };

export interface KeyContext {
  signedIn: boolean;
  /** Some dialog element of the page is open. */
  dialogOpen: boolean;
  mac: boolean;
  previewing: boolean;
  panel: string | null;
  threadOpen: boolean;
  view: string;
  /** Conversation ids in the store's order. */
  chatIds: readonly string[];
  activeId: string | null;
}

type Key = Pick<
  KeyboardEvent,
  'key' | 'altKey' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'isComposing' | 'defaultPrevented'
>;

export function resolveShortcut(event: Key, context: KeyContext): Shortcut | null {
  if (!context.signedIn || event.isComposing || event.defaultPrevented || context.dialogOpen)
    return null;
  const key = event.key;

  if (key === 'Escape') {
    if (context.previewing) return { kind: 'clear-preview' };
    if (context.panel !== null && !context.threadOpen) return { kind: 'clear-panel' };
    return null;
  }

  if (
    (key === 'ArrowUp' || key === 'ArrowDown') &&
    event.altKey &&
    !event.metaKey &&
    !event.ctrlKey
  ) {
    if (context.view !== 'chats' || context.chatIds.length === 0) return null;
    const at = context.activeId === null ? -1 : context.chatIds.indexOf(context.activeId);
    const next = Math.max(
      0,
      Math.min(context.chatIds.length - 1, at + (key === 'ArrowUp' ? -1 : 1)),
    );
    const chatId = context.chatIds[next];
    return chatId === context.activeId ? null : { kind: 'open', chatId };
  }

  const mod = context.mac ? event.metaKey : event.ctrlKey;
  if (!mod || event.altKey) return null;
  const letter = key.length === 1 ? key.toLowerCase() : key;

  if (letter === ',') return { kind: 'view', view: 'settings' };
  if (event.shiftKey) return null;
  if (letter >= '1' && letter <= '5' && letter.length === 1)
    return { kind: 'view', view: numberedViews[Number(letter) - 1] };
  if (letter === 'k') return { kind: 'toggle-switcher' };
  if (letter === 'n') return { kind: 'compose' };
  if (letter === 'f')
    return context.view === 'chats' && context.activeId !== null ? { kind: 'search' } : null;
  return null;
}

const textInputTypes = new Set([
  'text',
  'search',
  'email',
  'url',
  'tel',
  'password',
  'number',
  'date',
  'datetime-local',
  'month',
  'time',
  'week',
]);

/** Whether the element is a field the user can type into now. */
export function isTextEntry(element: Element | null): boolean {
  if (!element || !element.isConnected) return false;
  if (element instanceof HTMLTextAreaElement) return !element.disabled && !element.readOnly;
  if (element instanceof HTMLInputElement)
    return textInputTypes.has(element.type) && !element.disabled && !element.readOnly;
  return element instanceof HTMLElement && element.isContentEditable;
}
