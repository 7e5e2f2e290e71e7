import type { Message } from '../bridge/types';
import { dayLabel, parseTime, sameLocalDay } from './time';

const groupGapMs = 900_000;

/** Whether b is shown in the same group as a: same sender, same day, within 15 minutes. */
export function continuesGroup(a: Message, b: Message): boolean {
  if (a.system || a.deleted || b.system || b.deleted) return false;
  if (a.senderKind !== b.senderKind || a.senderId !== b.senderId) return false;
  const ta = parseTime(a.createdAt);
  const tb = parseTime(b.createdAt);
  if (!ta || !tb || !sameLocalDay(ta, tb)) return false;
  return Math.abs(ta.getTime() - tb.getTime()) < groupGapMs;
}

export interface GroupedMessage {
  message: Message;
  first: boolean;
  last: boolean;
  day?: string;
}

/** Marks the first and last message of every group and the day breaks. */
export function groupMessages(
  messages: readonly Message[],
  now: Date = new Date(),
): GroupedMessage[] {
  return messages.map((_, i) => groupAt(messages, i, now));
}

/**
 * The grouping of the message at `index` alone: it depends only on its
 * neighbours, so a list that draws a few rows of a long history groups just
 * those.
 */
export function groupAt(
  messages: readonly Message[],
  index: number,
  now: Date = new Date(),
): GroupedMessage {
  const message = messages[index];
  const previous = index > 0 ? messages[index - 1] : undefined;
  const next = index + 1 < messages.length ? messages[index + 1] : undefined;
  const time = parseTime(message.createdAt);
  let dayBreak = !previous || !time;
  if (!dayBreak && previous && time) {
    const before = parseTime(previous.createdAt);
    dayBreak = !before || !sameLocalDay(before, time);
  }
  const record: GroupedMessage = {
    message,
    first: dayBreak || !previous || !continuesGroup(previous, message),
    last: !next || !continuesGroup(message, next),
  };
  if (dayBreak && time) record.day = dayLabel(message.createdAt, now);
  return record;
}
