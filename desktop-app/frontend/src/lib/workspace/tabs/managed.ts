// What the tabs that manage one conversation share: its details come
// before every page (they carry the user's rights, which may have changed),
// and a page the rights do not open is refused.
import * as api from '../../bridge';
import type { WorkspaceChatDetails, WorkspaceRow } from '../../bridge/types';
import { roleText } from '../lists';
import { TabModel, type Check } from '../tab';
import type { WorkspaceLists } from '../workspaceLists.svelte';

export abstract class ManagedTab extends TabModel {
  /** Whether the user's rights open this page. */
  protected abstract allowed(details: WorkspaceChatDetails): boolean;

  override async beforePage(lease: Check): Promise<boolean> {
    const ws = this.ws;
    if (ws.mode !== 'chat') ws.details = null;
    const details = await ws.loadDetails(lease);
    if (!lease()) return false;
    if (!this.allowed(details)) throw new Error(roleText);
    return true;
  }
}

/** Removes, bans or unbans a member after confirmation. */
export function askModerate(
  ws: WorkspaceLists,
  row: WorkspaceRow,
  action: 'remove' | 'ban' | 'unban',
): void {
  const chat = ws.chat;
  if (!chat) return;
  const run = () => api.DesktopModerateMember(chat.id, row.userId, action);
  if (action === 'remove') {
    ws.askConfirm(`Remove ${row.title}?`, run, {
      detail: 'They can rejoin with an invite.',
      confirm: 'Remove',
      success: 'Member removed',
    });
  } else if (action === 'ban') {
    ws.askConfirm(`Ban ${row.title}?`, run, {
      detail: 'They’ll be removed and can’t rejoin until unbanned.',
      confirm: 'Ban',
      success: 'Member banned',
    });
  } else {
    ws.askConfirm(`Unban ${row.title}?`, run, {
      detail: 'They’ll be able to rejoin with an invite. This doesn’t add them back.',
      confirm: 'Unban',
      danger: false,
      success: 'Member unbanned',
    });
  }
}
