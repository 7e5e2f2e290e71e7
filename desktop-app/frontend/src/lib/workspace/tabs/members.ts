// The Members tab of a conversation: its members, with role changes and
// moderation for those whose rights allow them.
import * as api from '../../bridge';
import type { WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { askModerate, ManagedTab } from './managed';

export class MembersTab extends ManagedTab {
  protected allowed(): boolean {
    return true;
  }

  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.WorkspaceMembers(this.ws.needChat().id, cursor);
  }

  /** Owners and the user's own row get no role or moderation items. */
  menuAllowed(row: WorkspaceRow): boolean {
    const ws = this.ws;
    return ws.chat !== null && ws.profile !== null && !ws.isOwn(row) && row.role !== 3;
  }

  askRole(row: WorkspaceRow): void {
    const chat = this.ws.chat;
    if (!chat) return;
    const demote = row.role === 2;
    this.ws.askConfirm(
      demote ? `Demote ${row.title} to member?` : `Promote ${row.title} to manager?`,
      () => api.WorkspaceMemberRole(chat.id, row.userId, demote ? 1 : 2),
      { confirm: demote ? 'Demote' : 'Promote', danger: false, success: 'Role updated' },
    );
  }

  askModerate(row: WorkspaceRow, action: 'remove' | 'ban'): void {
    askModerate(this.ws, row, action);
  }
}
