// The RSS tab of a conversation: the feeds whose new articles are posted
// into it, the form that adds one, pausing and removing them.
import * as api from '../../bridge';
import type { WorkspaceChatDetails, WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { ManagedTab } from './managed';

export class RssTab extends ManagedTab {
  formOpen = $state(false);
  url = $state('');
  title = $state('');
  description = $state('');

  protected allowed(details: WorkspaceChatDetails): boolean {
    return details.manageIntegrations;
  }

  override fetchPage(_cursor: string): Promise<WorkspacePage | null> {
    return api.DesktopRss(this.ws.needChat().id);
  }

  openForm(): void {
    this.url = '';
    this.title = '';
    this.description = '';
    this.formOpen = true;
  }

  closeForm(): void {
    if (!this.ws.busy) this.formOpen = false;
  }

  add(): Promise<void> {
    const ws = this.ws;
    const chat = ws.chat;
    if (!chat) return Promise.resolve();
    const { url, title, description } = this;
    const lease = ws.takeLease();
    return ws.runAction(async () => {
      await api.DesktopAddRss(chat.id, url, title, description);
      if (lease()) this.formOpen = false;
    }, 'Feed added');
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
