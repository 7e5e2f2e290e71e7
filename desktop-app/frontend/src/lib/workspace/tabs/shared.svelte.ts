// The Files tab: files and links shared in chats (in a conversation, only
// its own), searched by name and filtered by resource type.
import * as api from '../../bridge';
import type { WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { TabModel } from '../tab';

export class SharedTab extends TabModel {
  kindDraft = $state('');
  kind = $state('');

  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    const ws = this.ws;
    const chatId = ws.chat?.id ?? '';
    return api.WorkspaceShared(ws.query, cursor, ws.mode === 'chat' ? chatId : '', this.kind);
  }

  override applySearch(): void {
    this.kind = this.kindDraft;
  }

  open(row: WorkspaceRow): Promise<void> {
    return this.ws.openRow(row);
  }
}
