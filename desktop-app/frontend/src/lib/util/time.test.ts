import { describe, expect, it } from 'vitest';
import type { Message } from '../bridge/types';
import { message as fixture } from '../store/fixtures';
import { groupMessages, continuesGroup } from './grouping';
import { dayLabel, fullDateTime, listTime, messageTime, relativeTime } from './time';

const local = (year: number, month: number, day: number, hour = 0, minute = 0, second = 0) =>
  new Date(year, month, day, hour, minute, second);
const iso = (d: Date) => d.toISOString();

describe('relativeTime', () => {
  const now = local(2025, 2, 10, 15, 0, 0);
  it.each([
    ['30 seconds ago', local(2025, 2, 10, 14, 59, 30), 'just now'],
    ['59 minutes ago', local(2025, 2, 10, 14, 1, 0), '59m ago'],
    ['90 minutes ago', local(2025, 2, 10, 13, 30, 0), '2h ago'],
    ['in the future', local(2025, 2, 10, 16, 0, 0), 'just now'],
    ['89 seconds ago', local(2025, 2, 10, 14, 58, 31), '1m ago'],
    ['150 minutes ago', local(2025, 2, 10, 12, 30, 0), '2h ago'],
  ])('%s', (_, time, text) => {
    expect(relativeTime(iso(time), now)).toBe(text);
  });

  it('uses the list form for yesterday and nothing for bad times', () => {
    const yesterday = iso(local(2025, 2, 9, 23, 0, 0));
    expect(relativeTime(yesterday, now)).toBe(listTime(yesterday, now));
    expect(relativeTime('', now)).toBe('');
    expect(relativeTime('garbage', now)).toBe('');
  });
});

describe('dayLabel and messageTime', () => {
  const now = local(2025, 2, 10, 9, 0, 0);
  it.each([
    [local(2025, 2, 10, 0, 0, 1), 'Today'],
    [local(2025, 2, 9, 23, 59, 0), 'Yesterday'],
    [local(2025, 2, 3, 12, 0, 0), 'Monday, March 3'],
    [local(2024, 2, 4, 12, 0, 0), 'Monday, March 4, 2024'],
  ])('%s → %s', (time, label) => {
    expect(dayLabel(iso(time), now)).toBe(label);
  });

  it('writes a message time as in 9:05 AM', () => {
    expect(messageTime(iso(local(2025, 2, 10, 9, 5, 0))).replace(/\s/g, ' ')).toBe('9:05 AM');
    expect(messageTime('nope')).toBe('');
  });
});

describe('listTime', () => {
  const now = local(2025, 2, 10, 12, 0, 0);
  const weekday = (d: Date) => d.toLocaleDateString(undefined, { weekday: 'short' });
  it('switches from the weekday to the date after six days', () => {
    const fiveDays = local(2025, 2, 4, 12, 0, 1);
    const sixDays = local(2025, 2, 4, 12, 0, 0);
    expect(listTime(iso(fiveDays), now)).toBe(weekday(fiveDays));
    expect(listTime(iso(sixDays), now)).toBe(
      sixDays.toLocaleDateString(undefined, { month: 'short', day: 'numeric' }),
    );
    const future = local(2025, 2, 12, 12, 0, 0);
    expect(listTime(iso(future), now)).toBe(weekday(future));
    expect(listTime('', now)).toBe('');
  });
});

function message(id: string, time: Date | string, extra: Partial<Message> = {}): Message {
  return fixture(id, {
    senderId: '1',
    createdAt: typeof time === 'string' ? time : iso(time),
    ...extra,
  });
}

describe('grouping', () => {
  const now = local(2025, 2, 10, 12, 0, 0);
  it('groups a sender within 15 minutes on one day', () => {
    const list = [
      message('1', local(2025, 2, 9, 23, 50)),
      message('2', local(2025, 2, 10, 0, 1)),
      message('3', local(2025, 2, 10, 0, 15, 59)),
      message('4', local(2025, 2, 10, 0, 31)),
      message('5', local(2025, 2, 10, 0, 32), { system: true }),
      message('6', local(2025, 2, 10, 0, 33), { senderKind: 'bot' }),
      message('7', 'bad time'),
    ];
    expect(groupMessages(list, now).map(({ first, last, day }) => [first, last, day])).toEqual([
      [true, true, 'Yesterday'],
      [true, false, 'Today'],
      [false, true, undefined],
      [true, true, undefined],
      [true, true, undefined],
      [true, true, undefined],
      [true, true, undefined],
    ]);
  });

  it('does not group across deleted messages or exactly 15 minutes', () => {
    const a = message('1', local(2025, 2, 10, 10, 0));
    expect(continuesGroup(a, message('2', local(2025, 2, 10, 10, 15)))).toBe(false);
    expect(continuesGroup(a, message('2', local(2025, 2, 10, 10, 14, 59)))).toBe(true);
    expect(continuesGroup(message('2', local(2025, 2, 10, 10, 14, 59)), a)).toBe(true);
    expect(continuesGroup(a, message('2', local(2025, 2, 10, 10, 1), { deleted: true }))).toBe(
      false,
    );
    expect(continuesGroup(a, message('2', local(2025, 2, 10, 10, 1), { senderId: '2' }))).toBe(
      false,
    );
  });
});

describe('time labels from the shared formatters', () => {
  // They must read exactly as Date's own locale methods, which they replace.
  const now = local(2025, 2, 10, 15, 0, 0);
  it.each([
    ['this morning', local(2025, 2, 10, 9, 5, 7)],
    ['three days ago', local(2025, 2, 7, 21, 40, 0)],
    ['last year', local(2024, 11, 31, 0, 0, 59)],
  ])('%s', (_, time) => {
    const at = iso(time);
    expect(messageTime(at)).toBe(
      time.toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' }),
    );
    expect(fullDateTime(at)).toBe(time.toLocaleString());
    const sameDay = time.getDate() === now.getDate() && time.getMonth() === now.getMonth();
    const recent = now.getTime() - time.getTime() < 6 * 86_400_000;
    const list = sameDay
      ? time.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' })
      : recent
        ? time.toLocaleDateString(undefined, { weekday: 'short' })
        : time.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
    expect(listTime(at, now)).toBe(list);
  });

  it('answers nothing for a missing or broken time', () => {
    for (const bad of ['', 'not a time']) {
      expect(messageTime(bad)).toBe('');
      expect(fullDateTime(bad)).toBe('');
    }
  });
});
