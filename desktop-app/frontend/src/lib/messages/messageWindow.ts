// The bounded window of rows a message list keeps in the document.
import type { Message } from '../bridge/types';

export const windowSize = 120;
export const windowStep = 40;

export interface WindowRange {
  start: number;
  end: number;
}

/**
 * The rows to draw: up to `size` rows ending after the message `endId`, or
 * ending at the newest message when `endId` is null or no longer listed.
 */
export function windowRange(messages: readonly Message[], endId: string | null, size = windowSize): WindowRange {
  let end = messages.length;
  if (endId !== null) {
    const at = messages.findIndex((message) => message.id === endId);
    if (at >= 0) end = at + 1;
  }
  return { start: Math.max(0, end - size), end };
}

/** The window's end after moving it by `step` rows (negative: older); null follows the newest. */
export function shiftWindow(messages: readonly Message[], range: WindowRange, step: number, size = windowSize): string | null {
  const end = Math.max(Math.min(size, messages.length), Math.min(messages.length, range.end + step));
  return end >= messages.length ? null : messages[end - 1].id;
}
