// What the message menu offers, and the report reasons and the call that files a report.
import * as api from '../bridge';
import type { Message } from '../bridge/types';
import { selectedText } from './selectionCopy';

export const reportReasons = [
  { code: 1, label: 'Spam', description: 'Unwanted promotion or repetitive content' },
  { code: 2, label: 'Hate speech', description: 'Attacks people based on who they are' },
  { code: 3, label: 'Harassment', description: 'Bullying, threats or intimidation' },
  { code: 4, label: 'Inappropriate content', description: 'Sexual, violent or disturbing content' },
  { code: 5, label: 'Scam / phishing', description: 'Tries to steal money or credentials' },
  { code: 6, label: 'Other', description: 'Something else that breaks the rules' },
];

export const maxReportDetails = 2000;

/** Reports a message to the moderators, for one of reportReasons. */
export function reportMessage(message: Message, reason: number, details: string): Promise<void> {
  return api.DesktopReportMessage(message.chatId, message.id, reason, details);
}

export interface MenuChoice {
  id: string;
  label: string;
  icon?: string;
  danger?: boolean;
  separatorBefore?: boolean;
}

export interface MenuContext {
  message: Message;
  reply: boolean;
  formatted: boolean;
  pinned: boolean;
  selection: string;
  thread: boolean;
  toggle: boolean;
  reset: boolean;
  report: boolean;
  /** A personal bot may run on this message. */
  personalBot: boolean;
}

/** The entries of the message menu, in order. */
export function menuChoices(c: MenuContext): MenuChoice[] {
  const list: MenuChoice[] = [];
  if (c.selection) list.push({ id: 'copy-selection', label: 'Copy selection', icon: 'copy' });
  const separated = list.length > 0;
  const push = (choice: MenuChoice) =>
    list.push(separated && list.length === 1 ? { ...choice, separatorBefore: true } : choice);
  if (c.thread) push({ id: 'thread', label: 'Reply in thread', icon: 'thread' });
  if (c.message.content) push({ id: 'copy', label: 'Copy text', icon: 'copy' });
  if (c.message.editable) push({ id: 'edit', label: 'Edit message', icon: 'edit' });
  if (c.message.editedAt) push({ id: 'history', label: 'View edit history', icon: 'clock' });
  if (c.toggle) push({ id: 'toggle', label: c.formatted ? 'View plain text' : 'View formatted' });
  if (c.reset) push({ id: 'reset', label: 'Use default display' });
  if (!c.reply) {
    if (c.personalBot) push({ id: 'personal-bot', label: 'Run personal bot', icon: 'sparkles' });
    push({ id: 'bookmark', label: 'Save to bookmarks', icon: 'bookmark' });
    push(
      c.pinned
        ? { id: 'unpin', label: 'Unpin from chat', icon: 'pin-off' }
        : { id: 'pin', label: 'Pin to chat', icon: 'pin' },
    );
    if (!c.message.mine && c.report)
      push({
        id: 'report',
        label: 'Report message…',
        icon: 'flag',
        danger: true,
        separatorBefore: true,
      });
  }
  if (c.message.mine) {
    push({
      id: 'delete',
      label: c.reply ? 'Delete reply…' : 'Delete message…',
      icon: 'trash',
      danger: true,
      separatorBefore: true,
    });
  }
  return list;
}

/** Whether a secondary click on this target keeps the page's own menu. */
export function keepsNativeMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const link = target.closest('a');
  if (link && !link.hasAttribute('data-preview')) return true;
  return !!target.closest('video, audio, input, textarea');
}

/**
 * The selected text when it is not empty and starts inside the element;
 * all of it, also where it runs across rows of a list that are not mounted.
 */
export function selectionInside(element: Element | null): string {
  const selection = typeof window !== 'undefined' ? window.getSelection() : null;
  if (!element || !selection || selection.rangeCount === 0 || selection.isCollapsed) return '';
  const text = selectedText();
  const start = selection.anchorNode;
  return text && start && element.contains(start) ? text : '';
}
