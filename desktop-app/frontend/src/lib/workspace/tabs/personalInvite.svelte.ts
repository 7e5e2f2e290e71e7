// The personal invitation page: the user's own invitation link to the
// service. The People view's "Invite" dialog shows the same card.
import * as api from '../../bridge';
import type { WorkspaceRow } from '../../bridge/types';
import { TabModel } from '../tab';

export class PersonalInviteTab extends TabModel {
  override readonly hasList = false;
  /** Counts refreshes: each one makes the card anew, which fetches again. */
  counter = $state(0);

  override refreshed(): void {
    this.counter++;
  }

  fetchInvitation(): Promise<WorkspaceRow | null> {
    return api.DesktopPersonalInvite();
  }
}
