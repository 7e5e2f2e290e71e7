// Rows and pages for tests of the workspace views.
import type { WorkspacePage, WorkspaceRow } from '../bridge/types';

export function row(id: string, extra: Partial<WorkspaceRow> = {}): WorkspaceRow {
  return {
    id,
    title: `Row ${id}`,
    detail: '',
    avatar: '',
    chatId: '',
    messageId: '',
    threadId: '',
    userId: '',
    username: '',
    url: '',
    read: true,
    following: false,
    active: false,
    role: 0,
    ...extra,
  };
}

export function rows(rowsIn: WorkspaceRow[], next = '', hasMore = next !== ''): WorkspacePage {
  return { rows: rowsIn, next, hasMore };
}
