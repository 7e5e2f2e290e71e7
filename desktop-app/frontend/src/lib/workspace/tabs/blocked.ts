// The Blocked tab: the people the user blocked, each with "Unblock".
import * as api from '../../bridge';
import type { WorkspacePage } from '../../bridge/types';
import { TabModel } from '../tab';

export class BlockedTab extends TabModel {
  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.WorkspacePeople('blocked', this.ws.query, cursor, '');
  }
}
