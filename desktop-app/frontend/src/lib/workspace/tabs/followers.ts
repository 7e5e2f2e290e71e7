// The Followers tab: the people who follow the user.
import * as api from '../../bridge';
import type { WorkspacePage } from '../../bridge/types';
import { TabModel } from '../tab';

export class FollowersTab extends TabModel {
  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.WorkspacePeople('followers', this.ws.query, cursor, '');
  }
}
