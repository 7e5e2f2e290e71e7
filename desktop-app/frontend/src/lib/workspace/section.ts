// One paged list of rows: the list of a tab, or one of the two sections of
// "Find people".
import type { WorkspaceRow } from '../bridge/types';

export interface Section {
  id: string;
  title: string;
  rows: WorkspaceRow[];
  next: string;
  more: boolean;
  loading: boolean;
  error: string;
  failedAppend: boolean;
  sequence: number;
}

export function newSection(id: string, title: string): Section {
  return {
    id,
    title,
    rows: [],
    next: '',
    more: false,
    loading: false,
    error: '',
    failedAppend: false,
    sequence: 0,
  };
}
