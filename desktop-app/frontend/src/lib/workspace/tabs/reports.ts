// The moderation reports page: the messages the user reported, with their status.
import * as api from '../../bridge';
import type { WorkspacePage } from '../../bridge/types';
import { TabModel } from '../tab';

export class ReportsTab extends TabModel {
  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.DesktopReports(cursor);
  }
}
