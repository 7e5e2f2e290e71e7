// The one rule by which a copy of a message joins what is shown. Copies
// come back in any order (the answer to an edit, a page, a change notice's
// fetch, a streamed reply), and a later one may carry an older edit: the
// service numbers every edit of a message, and the shown copy gives way
// only to one at least as new.
import type { Message } from '../bridge/types';
import { compareIds } from '../util/ids';

/** The edit revision of a message; one never edited is at "0". */
export function revisionOf(message: Message | null | undefined): string {
  return message?.editRevision || '0';
}

/**
 * Whether `incoming` may take the place of `shown`: always when nothing is
 * shown, otherwise unless it carries an older edit revision.
 */
export function replacesShown(incoming: Message, shown: Message | null | undefined): boolean {
  return !shown || compareIds(revisionOf(incoming), revisionOf(shown)) >= 0;
}
