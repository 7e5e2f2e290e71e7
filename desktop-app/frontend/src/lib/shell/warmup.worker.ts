// A worker of the page's start, run while the main thread loads the
// application. The first date formatter a web process makes costs some
// twenty milliseconds (the engine gathers the locales it has, the locale's
// calendar data and its patterns); what it gathers is kept for the whole
// process, threads and workers alike. Made here, the conversation list's
// first row formats its time at once instead of spending that in the middle
// of drawing the workspace. It says when it is done, and is then ended.
import { listTimeFormats } from '../util/time';

const now = new Date();
for (const options of Object.values(listTimeFormats))
  new Intl.DateTimeFormat(undefined, options).format(now);
postMessage(null);
