// The poll form's rules. Every limit here is at least as strict as the
// backend's: it counts code points, the page counts UTF-16 code units, of
// which a text has never fewer. createPoll sends a checked form.
import * as api from '../bridge';
import type { DesktopPoll } from '../bridge/types';
import { isBlank, trimSpace } from './draftText';

export const maxQuestionLength = 300;
export const maxOptionLength = 100;
export const minOptions = 2;
export const maxOptions = 10;

export const pollFormText = 'Enter a question and 2–10 options (up to 100 characters each)';
export const pollUncertainSuffix =
  '. Check the conversation before retrying; creation may have succeeded.';

export const durations: { hours: number; label: string }[] = [
  { hours: 1, label: '1 hour' },
  { hours: 6, label: '6 hours' },
  { hours: 12, label: '12 hours' },
  { hours: 24, label: '1 day' },
  { hours: 72, label: '3 days' },
  { hours: 168, label: '1 week' },
];

/** The options to send (trimmed, empty ones left out), or null when the form is incomplete. */
export function pollOptions(question: string, options: string[]): string[] | null {
  const kept = options.map(trimSpace).filter((option) => option !== '');
  if (isBlank(question) || question.length > maxQuestionLength) return null;
  if (kept.length < minOptions || kept.length > maxOptions) return null;
  if (kept.some((option) => option.length > maxOptionLength)) return null;
  return kept;
}

export function pollSummary(
  multiple: boolean,
  anonymous: boolean,
  resultsBeforeVoting: boolean,
): string {
  return [
    multiple ? 'Multiple answers' : 'Single answer',
    anonymous ? 'Anonymous votes' : 'Named votes',
    resultsBeforeVoting ? 'Results before voting' : 'Results after voting',
  ].join(' · ');
}

/** A poll as the form sends it: `options` as pollOptions returned them. */
export interface PollDraft {
  question: string;
  options: string[];
  multiple: boolean;
  anonymous: boolean;
  resultsBeforeVoting: boolean;
  hours: number;
}

/** Creates the poll in a conversation; it arrives there as a message. */
export function createPoll(chatId: string, poll: PollDraft): Promise<DesktopPoll> {
  return api.CreateDesktopPoll(
    chatId,
    poll.question,
    poll.options,
    poll.multiple,
    poll.anonymous,
    poll.resultsBeforeVoting,
    poll.hours,
  );
}
