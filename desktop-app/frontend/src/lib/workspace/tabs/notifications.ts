// The Notifications tab: reactions, follows and replies. Opening an unread
// notification marks it read first.
import * as api from '../../bridge';
import type { WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { TabModel } from '../tab';

export class NotificationsTab extends TabModel {
  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.WorkspaceNotifications(cursor);
  }

  open(row: WorkspaceRow): Promise<void> {
    return this.ws.openRow(row, () => api.WorkspaceReadNotification(row.id));
  }

  markAllRead(): void {
    void this.ws.runAction(
      () => api.WorkspaceReadAllNotifications(),
      'All notifications marked read',
    );
  }
}
