// The history window of the conversations: the pages of messages held for
// each one, how far back and forward they reach, and how an answer joins
// them. A history scrolled far back lets go of its newest pages, and
// histories not on screen are cut back to their newest rows, so that memory
// and the cost of every merge stay flat however long the conversation.
//
// Answers arrive in any order. Every continuation after a wait checks the
// shared session epoch first, then the record it works on, then per message
// the request numbers, edit revisions and deleted ids, so that a late answer
// never shows an older state than the one shown. The conversation store
// builds on this; the reply counts come from the open thread's side.
import { SvelteMap } from 'svelte/reactivity';
import * as api from '../bridge';
import type { Message, MessagePage } from '../bridge/types';
import { errorText } from '../util/errors';
import { compareIds, mergeById } from '../util/ids';
import type { SessionEpoch } from './epoch';
import { HistoryRecord } from './records.svelte';
import { replacesShown } from './revision';
import { noThread, type ThreadSide } from './threadSide';

/**
 * Histories of conversations not on screen are bounded: the two left most
 * recently stay whole while they hold at most `keptWhole` messages; every
 * other one keeps its newest `keptInactive` (a few pages, more than a
 * screen), so that reopening it still shows its newest rows at once.
 */
const leftKeptWhole = 2;
const keptWhole = 2000;
const keptInactive = 100;
/**
 * The most messages one history holds. Scrolled back further, it lets go of
 * its newest pages (and, on the way down again, of its oldest), so memory
 * and the cost of every merge stay flat however long the conversation.
 */
export const heldAtMost = 600;
/** The backend's page of messages. */
export const pageSize = 30;
/**
 * The largest page the backend lists, taken while the reader goes back
 * through the history fast. Well within what one history holds, so that
 * the newest rows it lets go of lie far below the rows in view.
 */
export const largePage = 100;
/** An older page asked for within this long of the last one's arrival is a large one. */
const quickMs = 1000;

/**
 * The rows to ask for in the next older page, `sinceLast` ms after the last
 * older page arrived: the reader who reaches the top again that soon is
 * going back fast (scrolling, or a message being looked for further back),
 * and every page costs a round trip and a layout of its own.
 */
function olderPageSize(sinceLast: number): number {
  return sinceLast >= 0 && sinceLast < quickMs ? largePage : pageSize;
}

export abstract class HistoryWindow {
  histories = new SvelteMap<string, HistoryRecord>();

  protected readonly epoch: SessionEpoch;
  /** The open thread's side: the reply counts, and what it hears of merges. */
  protected threads: ThreadSide = noThread;
  /** The conversations left most recently, newest first. */
  #recentlyLeft: string[] = [];
  #messageRequest = 0;
  /** When the last older page of each history arrived (see olderPageSize). */
  #olderArrived = new WeakMap<HistoryRecord, number>();

  constructor(epoch: SessionEpoch) {
    this.epoch = epoch;
  }

  /** Takes the open thread's side; the root calls it once the thread store is made. */
  attachThread(side: ThreadSide): void {
    this.threads = side;
  }

  /** Marks a conversation read once its newest page is held again. */
  abstract markChatSeen(chatId: string): void;

  /** Places the "New" divider of a conversation whose newest page was merged. */
  protected abstract placeDivider(chatId: string, record: HistoryRecord): void;

  /** Numbers a request whose answer may hold messages (see merge). */
  protected nextRequest(): number {
    return ++this.#messageRequest;
  }

  /** Drops every history of the session that ended. */
  protected dropHistories(): void {
    this.histories.clear();
    this.#recentlyLeft = [];
  }

  /**
   * Cuts the histories that are not on screen back to their newest rows (see
   * keptInactive). A cut history is a new record, so that a page still on
   * its way for the old one is dropped instead of leaving a hole; what it
   * keeps of the old record are its deleted ids and the request numbers of
   * the rows it keeps.
   */
  protected boundInactive(leaving: string | null, opening: string): void {
    const left =
      leaving === null
        ? this.#recentlyLeft
        : [leaving, ...this.#recentlyLeft.filter((id) => id !== leaving)];
    this.#recentlyLeft = left.filter((id) => id !== opening).slice(0, leftKeptWhole);
    for (const [chatId, record] of this.histories) {
      if (chatId === opening) continue;
      // Reopened, a conversation shows its newest messages: one that let go of them starts again.
      if (record.skipped > 0) {
        this.histories.delete(chatId);
        continue;
      }
      const whole =
        record.messages.length <= keptInactive ||
        (this.#recentlyLeft.includes(chatId) && record.messages.length <= keptWhole);
      // An older page still on its way would make the history let go of its
      // newest rows once it is no longer looked at: the next opening would
      // show rows far back, with no "New" divider. Kept whole, it becomes a
      // new record all the same, so that the page is dropped.
      if (whole && !(record.loading && record.started)) continue;
      this.histories.set(
        chatId,
        this.#successor(record, whole ? record.messages.length : keptInactive),
      );
    }
  }

  /** A new record of a history with its newest `keep` rows, and what it keeps of the old record. */
  #successor(record: HistoryRecord, keep: number): HistoryRecord {
    const kept = new HistoryRecord();
    kept.messages = record.messages.slice(record.messages.length - keep);
    const cut = record.messages.length - keep;
    kept.hasMore = cut > 0 || record.hasMore;
    kept.older = record.older === null ? null : record.older + cut;
    kept.started = record.started;
    kept.deleted = record.deleted;
    for (const message of kept.messages)
      kept.applied.set(message.id, record.applied.get(message.id) ?? 0);
    return kept;
  }

  /** Changes a held message of chatId in place (its reply count); nothing when it is not held. */
  changeHeld(chatId: string, messageId: string, change: (message: Message) => Message): void {
    const record = this.histories.get(chatId);
    if (record?.messages.some((message) => message.id === messageId)) {
      record.messages = record.messages.map((message) =>
        message.id === messageId ? change(message) : message,
      );
    }
  }

  protected current(epoch: number, chatId: string, record: HistoryRecord): boolean {
    return epoch === this.epoch.value && this.histories.get(chatId) === record;
  }

  async loadMessages(chatId: string, more = false): Promise<void> {
    let record = this.histories.get(chatId);
    if (record?.loading) return;
    // Older pages follow the newest one; without it, load that page again.
    if (more && record && !record.started) more = false;
    if (more && !record?.hasMore) return;
    if (!record) {
      record = new HistoryRecord();
      this.histories.set(chatId, record);
    }
    const epoch = this.epoch.value;
    const revision = this.threads.countRevision;
    const number = this.nextRequest();
    record.loading = true;
    record.error = '';
    try {
      const arrived = this.#olderArrived.get(record);
      const count =
        more && arrived !== undefined ? olderPageSize(performance.now() - arrived) : pageSize;
      const page = await api.Messages(
        chatId,
        more ? record.skipped + record.messages.length : 0,
        count,
      );
      if (this.current(epoch, chatId, record)) {
        if (more) {
          this.#olderArrived.set(record, performance.now());
          const merged = this.merge(chatId, record, page?.messages ?? [], revision, number);
          const added = merged.length - record.messages.length;
          if (!page?.hasMore) record.older = 0;
          else if (record.older !== null) record.older = Math.max(0, record.older - added);
          // Far back: let go of the newest rows beyond what one history holds.
          const over = merged.length - heldAtMost;
          record.messages = over > 0 ? merged.slice(0, heldAtMost) : merged;
          if (over > 0) {
            for (const message of merged.slice(heldAtMost)) record.applied.delete(message.id);
            record.skipped += over;
          }
          record.hasMore = page?.hasMore ?? false;
        } else {
          const shown = this.#mergeNewest(chatId, record, page, revision, number);
          shown.hasMore = page?.hasMore ?? false;
          if (!shown.hasMore) shown.older = 0;
          shown.started = true;
        }
      }
    } catch (err) {
      if (this.current(epoch, chatId, record)) record.error = errorText(err);
    }
    if (this.current(epoch, chatId, record)) record.loading = false;
  }

  /** Merges the newest page; true when it was applied. */
  async refreshLatest(chatId: string): Promise<boolean> {
    const record = this.histories.get(chatId);
    if (!record) return false;
    if (!record.started) {
      // The first page failed: merging the newest messages would leave a
      // history that knows nothing of what lies before them.
      await this.loadMessages(chatId);
      return this.histories.get(chatId)?.started === true;
    }
    // A history that let go of its newest pages takes them again on the way down.
    if (record.skipped > 0) return false;
    const epoch = this.epoch.value;
    const revision = this.threads.countRevision;
    const number = this.nextRequest();
    try {
      const page = await api.Messages(chatId, 0, pageSize);
      if (!this.current(epoch, chatId, record)) return false;
      this.#mergeNewest(chatId, record, page, revision, number);
      return true;
    } catch {
      return false;
    }
  }

  /**
   * Joins a new message that came with its record to the newest end of a
   * history, without asking for the newest page; true when that was safe
   * and it was merged. It is not when the history is not known to hold
   * everything up to now (see HistoryRecord.live), has let go of its newest
   * pages, or has not started: the caller then fetches the newest page.
   */
  mergeArrived(chatId: string, message: Message): boolean {
    const record = this.histories.get(chatId);
    if (!record?.live || !record.started || record.skipped > 0 || message.chatId !== chatId)
      return false;
    const revision = this.threads.countRevision;
    const number = this.nextRequest();
    record.messages = this.merge(chatId, record, [message], revision, number);
    return true;
  }

  /**
   * A message of chatId went by without joining its history: until a newest
   * page asked for after now is merged, new ones fetch that page too.
   */
  protected missedArrival(chatId: string): void {
    const record = this.histories.get(chatId);
    if (!record) return;
    record.live = false;
    record.missed = this.#messageRequest;
  }

  /** Messages may have gone by unheard (the stream broke): every history fetches its newest page again. */
  protected missedArrivals(): void {
    for (const chatId of this.histories.keys()) this.missedArrival(chatId);
  }

  /**
   * Loads the page of newer messages after the newest held one, for a
   * history that let go of them (see heldAtMost). Offsets count from the
   * newest message on the service, which moves as messages arrive, so the
   * page asked for overlaps the held rows by one; a page that misses them
   * corrects the count and the next call tries again. Beyond what one
   * history holds, the oldest rows go. Once the newest page is held again,
   * the conversation is marked read as it would have been at the bottom.
   */
  async loadNewer(chatId: string): Promise<void> {
    const record = this.histories.get(chatId);
    if (!record || record.skipped === 0 || record.loadingNewer) return;
    const epoch = this.epoch.value;
    const revision = this.threads.countRevision;
    const number = this.nextRequest();
    const newest = record.messages.at(-1)?.id;
    const offset = Math.max(0, record.skipped - pageSize + 1);
    record.loadingNewer = true;
    try {
      const page = await api.Messages(chatId, offset, pageSize);
      if (!this.current(epoch, chatId, record)) return;
      const incoming = page?.messages ?? [];
      const first = incoming[0]?.id;
      const last = incoming.at(-1)?.id;
      if (newest === undefined || first === undefined || last === undefined) {
        // Fewer messages listed than counted: the next page is nearer the end.
        record.skipped = newest === undefined ? 0 : offset;
        return;
      }
      // The oldest page the service lists: nothing lies further back.
      const oldestListed = !page?.hasMore || incoming.length < pageSize;
      if (compareIds(first, newest) > 0 && !oldestListed) {
        // All of it newer than what is held: more arrived meanwhile, so the
        // held rows lie further back; the next page overlaps this one by one.
        record.skipped = offset + incoming.length + pageSize - 2;
        return;
      }
      if (compareIds(last, newest) <= 0) {
        // Nothing newer in it: fewer newer messages than counted (some were
        // deleted); the held rows lie at this offset or nearer the end.
        record.skipped = offset;
        return;
      }
      // Newer rows follow the held ones. So do those of the oldest page
      // listed when all of it is newer: the held rows are older than
      // anything the service lists (gone there since), and asking further
      // back would only bring this page again.
      const merged = this.merge(chatId, record, incoming, revision, number, true);
      const over = merged.length - heldAtMost;
      record.messages = over > 0 ? merged.slice(over) : merged;
      if (over > 0) {
        for (const message of merged.slice(0, over)) record.applied.delete(message.id);
        record.hasMore = true;
        if (record.older !== null) record.older += over;
      }
      record.skipped = offset;
    } catch {
      // The next scroll towards the end asks again.
    } finally {
      record.loadingNewer = false;
    }
    if (this.current(epoch, chatId, record) && record.skipped === 0) this.markChatSeen(chatId);
  }

  /** Starts a history that let go of its newest pages again from the newest page. */
  async loadLatest(chatId: string): Promise<void> {
    const record = this.histories.get(chatId);
    if (!record || record.skipped === 0) return;
    const epoch = this.epoch.value;
    const revision = this.threads.countRevision;
    const number = this.nextRequest();
    try {
      const page = await api.Messages(chatId, 0, pageSize);
      if (!this.current(epoch, chatId, record)) return;
      const fresh = new HistoryRecord();
      fresh.deleted = record.deleted;
      fresh.hasMore = page?.hasMore ?? false;
      fresh.older = fresh.hasMore ? null : 0;
      fresh.started = true;
      fresh.live = number > record.missed;
      fresh.missed = record.missed;
      fresh.messages = this.merge(chatId, fresh, page?.messages ?? [], revision, number);
      this.histories.set(chatId, fresh);
      this.markChatSeen(chatId);
    } catch {
      // Stays where it was; "Jump to latest" can be pressed again.
    }
  }

  /**
   * Merges the newest page of a history and places the "New" divider. When
   * the page shares no message with what is held, more than a page arrived
   * meanwhile: merging would leave a hole that paging by count never fills,
   * so the history starts again from this page, with older rows to load.
   * Returns the record that now holds the history.
   */
  #mergeNewest(
    chatId: string,
    record: HistoryRecord,
    page: MessagePage,
    revision: number,
    number: number,
  ): HistoryRecord {
    const incoming = page?.messages ?? [];
    let target = record;
    if (record.messages.length > 0 && incoming.length > 0) {
      const held = new Set(record.messages.map((message) => message.id));
      if (!incoming.some((message) => held.has(message.id))) {
        target = new HistoryRecord();
        target.applied = record.applied;
        target.deleted = record.deleted;
        target.hasMore = page.hasMore !== false;
        target.older = target.hasMore ? null : 0;
        target.started = true;
        target.missed = record.missed;
        this.histories.set(chatId, target);
      }
    }
    target.messages = this.merge(chatId, target, incoming, revision, number);
    // Asked for after the last message that went by unheld: it holds that one too.
    if (number > target.missed) target.live = true;
    this.placeDivider(chatId, target);
    return target;
  }

  protected merge(
    chatId: string,
    record: HistoryRecord,
    incoming: Message[],
    revision: number,
    number: number,
    newer = false,
  ): Message[] {
    // Held rows by id, made only when an incoming message may be one of them:
    // a live arrival is newer than every held row, and a burst of them must
    // not cost a map of the whole history each.
    const newestHeld = record.messages.at(-1)?.id;
    let byId: Map<string, Message> | null = null;
    const shown = (id: string): Message | undefined => {
      if (newestHeld === undefined || compareIds(id, newestHeld) > 0) return undefined;
      byId ??= new Map(record.messages.map((message) => [message.id, message]));
      return byId.get(id);
    };
    // Past the newest held row of a history that let go of its newest pages,
    // a message would leave a hole; only a page of newer ones joins there.
    const newest = !newer && record.skipped > 0 ? record.messages.at(-1)?.id : undefined;
    const kept: Message[] = [];
    for (const message of incoming) {
      if (message.chatId !== chatId || record.deleted.has(message.id)) continue;
      if (newest !== undefined && compareIds(message.id, newest) > 0) continue;
      if ((record.applied.get(message.id) ?? 0) > number) continue;
      if (!replacesShown(message, shown(message.id))) continue;
      kept.push(message);
    }
    const applied: Message[] = [];
    for (const message of kept) {
      record.applied.set(message.id, number);
      applied.push(this.threads.countedMessage(chatId, message, revision));
    }
    const merged = mergeById(record.messages, applied);
    const result =
      record.deleted.size === 0
        ? merged
        : merged.filter((message) => !record.deleted.has(message.id));
    this.threads.historyMerged(chatId, result);
    return result;
  }
}
