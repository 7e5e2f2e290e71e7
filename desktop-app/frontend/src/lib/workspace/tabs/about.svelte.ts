// The About tab of a conversation: its shared name and description for
// those who may edit them, the user's nickname in it, and leaving or
// deleting it.
import * as api from '../../bridge';
import { expiredText } from '../lists';
import { TabModel, type Check } from '../tab';

export class AboutTab extends TabModel {
  override readonly hasList = false;
  name = $state('');
  description = $state('');
  nickname = $state('');

  override async loadForm(lease: Check): Promise<void> {
    const details = await this.ws.loadDetails(lease);
    if (!lease()) return;
    this.name = details.chat?.title ?? '';
    this.description = details.description ?? '';
  }

  save(): Promise<void> {
    const chat = this.ws.chat;
    if (!chat) return Promise.resolve();
    const { name, description } = this;
    return this.ws.runAction(
      () => api.WorkspaceSaveChat(chat.id, name, description),
      'Chat updated',
    );
  }

  saveNickname(): Promise<void> {
    const chat = this.ws.chat;
    if (!chat) return Promise.resolve();
    const nickname = this.nickname;
    return this.ws.runAction(
      () => api.WorkspaceSubname(chat.id, nickname),
      'Chat nickname saved',
      false,
    );
  }

  askLeave(remove: boolean): void {
    const ws = this.ws;
    const chat = ws.chat;
    if (!chat) return;
    const { id, title } = chat;
    const lease = ws.takeLease();
    ws.confirmation = {
      label: remove ? `Delete ${title}?` : `Leave ${title}?`,
      detail: remove
        ? 'This permanently deletes the conversation and its history for every member.'
        : 'You’ll stop receiving its messages. Rejoining may require a new invitation.',
      confirm: remove ? 'Delete conversation' : 'Leave',
      danger: true,
      action: async () => {
        if (!lease()) throw new Error(expiredText);
        if (remove) await api.WorkspaceDeleteChat(id);
        else await api.WorkspaceLeaveChat(id);
        if (!lease()) return;
        ws.notify(remove ? 'Conversation deleted' : 'You left the conversation');
        ws.closeAfterChange();
      },
    };
  }
}
