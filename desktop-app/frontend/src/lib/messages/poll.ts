// A poll's record and how it reads: the calls that fetch, vote on and close
// a poll, and the texts of its card.
import * as api from '../bridge';
import type { DesktopPoll } from '../bridge/types';

export function fetchPoll(pollId: string): Promise<DesktopPoll> {
  return api.Poll(pollId);
}

export function votePoll(
  pollId: string,
  optionIds: string[],
  remove: boolean,
): Promise<DesktopPoll> {
  return api.VotePoll(pollId, optionIds, remove);
}

export function closePoll(pollId: string): Promise<DesktopPoll> {
  return api.CloseDesktopPoll(pollId);
}

export function pollTotal(poll: DesktopPoll): number {
  return poll.options.reduce((sum, option) => sum + option.count, 0);
}

export function percent(count: number, total: number): number {
  return total === 0 ? 0 : Math.round((count / total) * 100);
}

export function votes(count: number): string {
  return `${count} ${count === 1 ? 'vote' : 'votes'}`;
}

export function pollMeta(poll: DesktopPoll): string {
  const parts = [
    poll.anonymous ? 'Anonymous' : 'Public',
    poll.multiple ? 'Multiple choice' : 'Single choice',
  ];
  if (poll.closed) parts.push('Closed');
  else {
    const at = new Date(poll.expiresAt);
    const when =
      poll.expiresAt && !Number.isNaN(at.getTime())
        ? at.toLocaleString(undefined, {
            month: 'short',
            day: 'numeric',
            hour: 'numeric',
            minute: '2-digit',
          })
        : '';
    parts.push(when ? `Closes ${when}` : 'Closes');
  }
  return parts.join(' · ');
}
