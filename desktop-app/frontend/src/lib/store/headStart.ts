// The start-up's first two calls, made by the page's small entry as soon as
// its script runs, while the application's own script is still loading and
// compiling: the saved session, then (when one was restored) the first page
// of the conversation list. Their answers are then in the page by the time
// the application has mounted, and the stores take them instead of asking
// again. They are taken once: a later start of the stores (another session,
// a test) asks afresh.
import * as api from '../bridge';
import type { ChatPage, Profile } from '../bridge/types';

export interface HeadStart {
  /** The answer of Restore. */
  restored: Promise<Profile | null>;
  /** The first list page of the restored session; null when none was restored. */
  firstPage: Promise<ChatPage | null>;
}

let held: HeadStart | null = null;

/** Asks for the saved session and, once it is restored, the first list page. */
export function askAhead(): void {
  const restored = api.Restore().then((profile) => profile ?? null);
  const firstPage = restored.then((profile) => (profile ? api.Chats(0) : null));
  // Whoever takes them sees a failure; until then it is nobody's to report.
  restored.catch(() => undefined);
  firstPage.catch(() => undefined);
  held = { restored, firstPage };
}

/** The answers asked for ahead, handed out once; null when there are none. */
export function takeHeadStart(): HeadStart | null {
  const taken = held;
  held = null;
  return taken;
}
