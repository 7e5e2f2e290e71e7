// A managed tab with a form dialog that creates one of its rows: the form
// opens empty, cannot close while its request runs, and closes when the
// request succeeds unless the user has moved on meanwhile.
import { ManagedTab } from './managed';

export abstract class FormTab<Fields extends object = object> extends ManagedTab {
  formOpen = $state(false);
  /** The form's fields as the dialog binds them. */
  fields: Fields = $state(this.blank());

  /** The fields of an empty form. */
  protected abstract blank(): Fields;

  /** Whether the user's rights, as last loaded, let them manage the rows. */
  get manages(): boolean {
    const details = this.ws.details;
    return details !== null && this.allowed(details);
  }

  openForm(): void {
    this.fields = this.blank();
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
