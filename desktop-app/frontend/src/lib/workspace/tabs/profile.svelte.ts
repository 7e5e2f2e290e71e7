// The profile page: the user's display name, username, bio and whether
// others may discover them.
import * as api from '../../bridge';
import { requireResult } from '../lists';
import { TabModel, type Check } from '../tab';

export class ProfileTab extends TabModel {
  override readonly hasList = false;
  displayName = $state('');
  username = $state('');
  bio = $state('');
  discoverable = $state(false);

  override async loadForm(lease: Check): Promise<void> {
    const record = requireResult(await api.WorkspaceMyProfile());
    if (!lease()) return;
    this.displayName = record.profile?.name ?? '';
    this.username = record.profile?.username ?? '';
    this.bio = record.bio ?? '';
    this.discoverable = record.discoverable === true;
  }

  save(): Promise<void> {
    const ws = this.ws;
    const lease = ws.takeLease();
    const { displayName, username, bio, discoverable } = this;
    return ws.runAction(
      async () => {
        const saved = requireResult(
          await api.WorkspaceSaveProfile(displayName, username, bio, discoverable),
        );
        if (!lease()) return;
        // The owner's new profile resets these lists, so the success text goes first.
        ws.notify('Profile saved');
        if (saved.profile) ws.props.onProfileChanged?.(saved.profile);
      },
      '',
      false,
    );
  }
}
