// The Invites tab of a conversation: its invite links, the form that
// creates one, and copying, disabling, enabling and deleting them.
import * as api from '../../bridge';
import type { WorkspaceChatDetails, WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { copyText } from '../../controls/clipboard';
import { localExpiryToUtc, maxUsesValue } from '../lists';
import { FormTab } from './formTab.svelte';

export class InvitesTab extends FormTab<{ name: string; maxUses: string; expiry: string }> {
  protected allowed(details: WorkspaceChatDetails): boolean {
    return details.manageInvites;
  }

  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.DesktopInvites(this.ws.needChat().id, cursor);
  }

  protected blank() {
    return { name: '', maxUses: '0', expiry: '' };
  }

  /** Submits the form; false when the maximum uses are no whole number in range. */
  create(): boolean {
    const chat = this.ws.chat;
    if (!chat) return true;
    const { name, maxUses: uses, expiry: local } = this.fields;
    const maxUses = maxUsesValue(String(uses ?? ''));
    if (maxUses === undefined) return false;
    const expiry = localExpiryToUtc(local);
    void this.submitForm(
      () => api.DesktopCreateInvite(chat.id, name, maxUses, expiry),
      'Invite created',
    );
    return true;
  }

  copy(url: string): void {
    const ws = this.ws;
    const lease = ws.takeLease();
    copyText(url).then(
      () => {
        if (lease()) ws.notify('Invite link copied');
      },
      () => {},
    );
  }

  ask(row: WorkspaceRow, action: 'enable' | 'disable' | 'delete'): void {
    const ws = this.ws;
    const run = () => api.DesktopInviteAction(row.id, action);
    if (action === 'disable')
      ws.askConfirm('Disable this invite?', run, {
        confirm: 'Disable',
        danger: true,
        success: 'Invite disabled',
      });
    else if (action === 'enable')
      ws.askConfirm('Enable this invite?', run, {
        confirm: 'Enable',
        danger: false,
        success: 'Invite enabled',
      });
    else
      ws.askConfirm('Delete this invite?', run, {
        detail: 'The link stops working immediately.',
        confirm: 'Delete',
        success: 'Invite deleted',
      });
  }
}
