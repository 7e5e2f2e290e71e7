const dayMs = 86_400_000;

// Date's toLocale*String calls build a new formatter every time, and each
// holds a sizeable native formatter until the collector gets to it: a long
// history formats several times per row. One formatter per format instead.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(
  locale: string | undefined,
  options: Intl.DateTimeFormatOptions,
): Intl.DateTimeFormat {
  const key = JSON.stringify([locale ?? null, options]);
  let found = formatters.get(key);
  if (!found) {
    found = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, found);
  }
  return found;
}

function parse(time: string | undefined | null): Date | null {
  if (!time) return null;
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function sameLocalDay(a: Date, b: Date): boolean {
  return (
    a.getFullYear() === b.getFullYear() &&
    a.getMonth() === b.getMonth() &&
    a.getDate() === b.getDate()
  );
}

/** The formats of the conversation list's times: today, this week, earlier. */
export const listTimeFormats = {
  today: { hour: 'numeric', minute: '2-digit' },
  week: { weekday: 'short' },
  older: { month: 'short', day: 'numeric' },
} as const satisfies Record<string, Intl.DateTimeFormatOptions>;

/** The time of a conversation's last message in the list, in the web view's locale. */
export function listTime(time: string, now: Date = new Date()): string {
  const date = parse(time);
  if (!date) return '';
  if (sameLocalDay(date, now)) return formatter(undefined, listTimeFormats.today).format(date);
  if (now.getTime() - date.getTime() < 6 * dayMs)
    return formatter(undefined, listTimeFormats.week).format(date);
  return formatter(undefined, listTimeFormats.older).format(date);
}

/** The label of a day break in a history: "Today", "Yesterday" or the date. */
export function dayLabel(time: string, now: Date = new Date()): string {
  const date = parse(time);
  if (!date) return '';
  if (sameLocalDay(date, now)) return 'Today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameLocalDay(date, yesterday)) return 'Yesterday';
  const label = formatter('en-US', { weekday: 'long', month: 'long', day: 'numeric' }).format(date);
  return date.getFullYear() === now.getFullYear() ? label : `${label}, ${date.getFullYear()}`;
}

/** The time of one message, as in 9:05 AM. */
export function messageTime(time: string): string {
  const date = parse(time);
  return date ? formatter('en-US', { hour: 'numeric', minute: '2-digit' }).format(date) : '';
}

/** Date and time in the web view's locale, as Date's toLocaleString gives them; '' for no time. */
export function fullDateTime(time: string): string {
  const date = parse(time);
  const all = {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  } as const;
  return date ? formatter(undefined, all).format(date) : '';
}

/** Rounds to the nearest whole number, a tie to the even one. */
function roundHalfEven(value: number): number {
  const floor = Math.floor(value);
  const fraction = value - floor;
  if (fraction !== 0.5) return Math.round(value);
  return floor % 2 === 0 ? floor : floor + 1;
}

/** "just now", "5m ago", "2h ago", else the list form. */
export function relativeTime(time: string, now: Date = new Date()): string {
  const date = parse(time);
  if (!date) return '';
  const minutes = roundHalfEven((now.getTime() - date.getTime()) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 1440 && sameLocalDay(date, now)) return `${roundHalfEven(minutes / 60)}h ago`;
  return listTime(time, now);
}

export { parse as parseTime };
