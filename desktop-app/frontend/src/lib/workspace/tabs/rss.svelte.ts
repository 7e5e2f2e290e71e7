// The RSS tab of a conversation: the feeds whose new articles are posted
// into it, the form that adds one, pausing and removing them.
import * as api from '../../bridge';
import type { WorkspaceChatDetails, WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { FormTab } from './formTab.svelte';

export class RssTab extends FormTab<{ url: string; title: string; description: string }> {
  protected allowed(details: WorkspaceChatDetails): boolean {
    return details.manageIntegrations;
  }

  override fetchPage(_cursor: string): Promise<WorkspacePage | null> {
    return api.DesktopRss(this.ws.needChat().id);
  }

  protected blank() {
    return { url: '', title: '', description: '' };
  }

  add(): Promise<void> {
    const chat = this.ws.chat;
    if (!chat) return Promise.resolve();
    const { url, title, description } = this.fields;
    return this.submitForm(() => api.DesktopAddRss(chat.id, url, title, description), 'Feed added');
  }

  toggle(row: WorkspaceRow): Promise<void> {
    return this.ws.runAction(
      () => api.DesktopRssAction(row.id, !row.active, false),
      row.active ? 'Feed paused' : 'Feed active',
    );
  }

  askRemove(row: WorkspaceRow): void {
    this.ws.askConfirm(
      'Remove this feed subscription?',
      () => api.DesktopRssAction(row.id, false, true),
      {
        confirm: 'Remove',
        danger: true,
        success: 'Feed removed',
      },
    );
  }
}
