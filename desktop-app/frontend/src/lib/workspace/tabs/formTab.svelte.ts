// A managed tab with a form dialog that creates one of its rows: the form
// opens empty, cannot close while its request runs, and closes when the
// request succeeds unless the user has moved on meanwhile.
import { ManagedTab } from './managed';

export abstract class FormTab extends ManagedTab {
  formOpen = $state(false);

  /** Empties the form's fields. */
  protected abstract clearForm(): void;

  openForm(): void {
    this.clearForm();
    this.formOpen = true;
  }

  closeForm(): void {
    if (!this.ws.busy) this.formOpen = false;
  }

  /** Runs the form's request as an action of the lists. */
  protected submitForm(request: () => Promise<unknown>, success: string): Promise<void> {
    const lease = this.ws.takeLease();
    return this.ws.runAction(async () => {
      await request();
      if (lease()) this.formOpen = false;
    }, success);
  }
}
