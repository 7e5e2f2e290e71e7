// The "Find people" tab. In the People view it shows two sections of its
// own, "Following" and "Others", each loaded and paged on its own; a
// followed or unfollowed person moves between them at once.
import * as api from '../../bridge';
import type { WorkspacePage, WorkspaceRow } from '../../bridge/types';
import { errorText } from '../../util/errors';
import { incompleteText } from '../lists';
import { TabModel } from '../tab';
import { newSection, type Section } from '../section';

function twoSections(): Section[] {
  return [newSection('following', 'Following'), newSection('people', 'Others')];
}

export class PeopleTab extends TabModel {
  sections = $state<Section[]>(twoSections());

  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.WorkspacePeople('people', this.ws.query, cursor, '');
  }

  resetSections(): void {
    this.sections = twoSections();
  }

  async loadSections(append: boolean): Promise<void> {
    await Promise.all(this.sections.map((section) => this.loadSection(section, append)));
  }

  async loadSection(section: Section, append = false): Promise<void> {
    const ws = this.ws;
    if (!ws.profile || (append && (section.loading || !section.more))) return;
    const lease = ws.takeLease();
    const sequence = ++section.sequence;
    const current = () => lease() && section.sequence === sequence;
    const cursor = append ? section.next : '';
    section.loading = true;
    section.error = '';
    section.failedAppend = false;
    try {
      const page = await api.WorkspacePeople(section.id, ws.query, cursor, '');
      if (!current()) return;
      if (!page) throw new Error(incompleteText);
      const stuck = ws.applyPage(section, page, append, cursor);
      if (stuck) section.error = stuck;
    } catch (err) {
      if (!current()) return;
      section.error = errorText(err);
      section.failedAppend = append;
    } finally {
      if (current()) section.loading = false;
    }
  }

  retrySection(section: Section): void {
    void this.loadSection(section, section.failedAppend && section.more);
  }

  /** "Others" leaves out the people already shown under "Following". */
  sectionRows(section: Section): WorkspaceRow[] {
    if (section.id !== 'people') return section.rows;
    const followed = new Set(
      this.sections.find((s) => s.id === 'following')?.rows.map((row) => row.userId) ?? [],
    );
    return section.rows.filter((row) => !row.following && !followed.has(row.userId));
  }

  /** Moves a person whose following just changed to the top of the other section. */
  moveFollowed(row: WorkspaceRow, wasFollowing: boolean): void {
    for (const section of this.sections) {
      section.sequence++;
      section.loading = false;
      section.next = '';
      section.more = false;
      section.rows = section.rows.filter((item) => item.userId !== row.userId);
    }
    const moved = { ...row, following: !wasFollowing };
    const target = this.sections.find((s) => s.id === (wasFollowing ? 'people' : 'following'));
    if (target) target.rows = [moved, ...target.rows];
  }
}
