// What a pane's log announces to assistive technology: only messages that
// arrive at its newest end. The log itself is not a live region, since the
// rows it mounts and lets go of as the reader scrolls are no news.
import type { Message } from '../bridge/types';
import { compareIds } from '../util/ids';

/** Announcements kept in the live region; older ones have been read out already. */
const keptAtMost = 5;

export interface Arrival {
  id: string;
  text: string;
}

/** What an arriving message says: its sender and text, or how many files it brings. */
export function arrivalText(message: Message): string {
  const files = (message.files ?? []).length || message.attachments;
  const body =
    message.content.trim() !== ''
      ? message.content
      : files > 0
        ? `${files} attachment${files > 1 ? 's' : ''}`
        : '';
  return body === '' ? message.senderName : `${message.senderName}: ${body}`;
}

export class Arrivals {
  shown = $state.raw<Arrival[]>([]);
  /** The newest message seen while the newest end was held; null to take the next as the start. */
  #newest: string | null = null;

  /**
   * Notes the messages shown. Those newer than the newest seen before are
   * arrivals, unless the newest end was not held before or now (pages that
   * come back on the way down are not news); the user's own are not told.
   */
  note(messages: readonly Message[], atNewest: boolean): void {
    const newest = messages.at(-1)?.id ?? null;
    const since = this.#newest;
    this.#newest = atNewest ? newest : null;
    if (!atNewest || since === null || newest === null || compareIds(newest, since) <= 0) return;
    const fresh: Arrival[] = [];
    for (let i = messages.length - 1; i >= 0 && compareIds(messages[i].id, since) > 0; i--) {
      const message = messages[i];
      if (!message.mine && !message.deleted)
        fresh.unshift({ id: message.id, text: arrivalText(message) });
    }
    if (fresh.length > 0) this.shown = [...this.shown, ...fresh].slice(-keptAtMost);
  }
}
