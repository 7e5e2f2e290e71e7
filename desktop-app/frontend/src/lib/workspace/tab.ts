// What every tab's model shares: the frame it belongs to, the page of rows
// it fetches (none for the form pages) and the optional steps the frame
// runs around a load, a search and a refresh.
import type { WorkspacePage } from '../bridge/types';
import type { WorkspaceLists } from './workspaceLists.svelte';

export type Check = () => boolean;

export class TabModel {
  readonly ws: WorkspaceLists;
  /** False for the pages that show a form instead of a list. */
  readonly hasList: boolean = true;

  constructor(ws: WorkspaceLists) {
    this.ws = ws;
  }

  /** One page of the tab's rows from the cursor. */
  fetchPage(_cursor: string): Promise<WorkspacePage | null> {
    return Promise.resolve({ rows: [], next: '', hasMore: false });
  }

  /** Runs before each page; false when the page must not be fetched. */
  async beforePage(_lease: Check, _append: boolean): Promise<boolean> {
    return true;
  }

  /** Loads a form page (for tabs without a list). */
  async loadForm(_lease: Check): Promise<void> {}

  /** Takes the search drafts of the tab's own filters over. */
  applySearch(): void {}

  /** Runs when the user refreshes the lists. */
  refreshed(): void {}
}
