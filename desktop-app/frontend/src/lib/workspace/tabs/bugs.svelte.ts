// The bug report page: the form that sends a report to the team after
// confirmation, and the reports sent before.
import * as api from '../../bridge';
import type { WorkspacePage } from '../../bridge/types';
import { TabModel } from '../tab';

export class BugsTab extends TabModel {
  category = $state(1);
  text = $state('');

  override fetchPage(cursor: string): Promise<WorkspacePage | null> {
    return api.DesktopBugReports(cursor);
  }

  submit(): void {
    const ws = this.ws;
    const category = Number(this.category);
    const text = this.text;
    const lease = ws.takeLease();
    ws.askConfirm(
      'Send this report to the Corvamesh team?',
      async () => {
        await api.DesktopSubmitBug(category, text);
        if (lease()) this.text = '';
      },
      {
        detail:
          'Your description and category are sent. Don’t include passwords or private information.',
        confirm: 'Send report',
        danger: false,
        success: 'Report sent. Thank you!',
      },
    );
  }
}
