// The devices page: the devices signed in to the account; any but this one
// can be removed after confirmation.
import * as api from '../../bridge';
import type { WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { TabModel } from '../tab';

export class DevicesTab extends TabModel {
  override fetchPage(_cursor: string): Promise<WorkspacePage | null> {
    return api.DesktopDevices();
  }

  askRemove(row: WorkspaceRow): void {
    this.ws.askConfirm(`Remove ${row.title}?`, () => api.DesktopRemoveDevice(row.id), {
      detail: 'It will stop receiving notifications for your account.',
      confirm: 'Remove',
      danger: true,
      success: 'Device removed',
    });
  }
}
