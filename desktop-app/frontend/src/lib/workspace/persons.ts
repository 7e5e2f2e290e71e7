// What can be done to a person from any list that shows people and from
// the profile card: message, follow or unfollow, block and unblock.
import * as api from '../bridge';
import type { WorkspaceRow } from '../bridge/types';
import { requireResult } from './lists';
import type { WorkspaceLists } from './workspaceLists.svelte';

export class PersonActions {
  readonly #ws: WorkspaceLists;

  constructor(ws: WorkspaceLists) {
    this.#ws = ws;
  }

  message(row: WorkspaceRow): Promise<void> {
    const ws = this.#ws;
    const lease = ws.takeLease();
    return ws.runAction(
      async () => {
        const chat = requireResult(await api.WorkspaceDirect(row.userId));
        if (!lease()) return;
        ws.openChat(chat);
      },
      '',
      false,
    );
  }

  toggleFollow(row: WorkspaceRow): Promise<void> {
    const ws = this.#ws;
    const lease = ws.takeLease();
    const following = row.following;
    return ws.runAction(
      async () => {
        await api.WorkspaceFollow(row.userId, !following);
        if (!lease()) return;
        const card = ws.card;
        if (card && card.userId === row.userId) ws.card = { ...card, following: !following };
        ws.people?.moveFollowed(row, following);
      },
      following ? `Unfollowed ${row.title}` : `Following ${row.title}`,
    );
  }

  askBlock(row: WorkspaceRow): void {
    const ws = this.#ws;
    ws.card = null;
    ws.askConfirm(`Block ${row.title}?`, () => api.WorkspaceBlock(row.userId, true), {
      detail:
        'You won’t be able to follow or message each other. You can unblock them later from People › Blocked.',
      confirm: 'Block',
      danger: true,
      success: `${row.title} is blocked`,
    });
  }

  unblock(row: WorkspaceRow): Promise<void> {
    return this.#ws.runAction(
      () => api.WorkspaceBlock(row.userId, false),
      `${row.title} unblocked`,
    );
  }
}
