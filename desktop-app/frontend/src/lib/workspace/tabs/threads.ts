// The Threads tab: the threads the user started or replied to.
import * as api from '../../bridge';
import type { WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { TabModel } from '../tab';

export class ThreadsTab extends TabModel {
  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.WorkspaceThreads(cursor);
  }

  open(row: WorkspaceRow): Promise<void> {
    return this.ws.openRow(row);
  }
}
