import type { Chat, Message, WorkspaceRow } from './types';

export function blankMessage(id: string, chatId: string): Message;
export function blankChat(id: string, title: string): Chat;
export function blankRow(id: string, title: string): WorkspaceRow;
