// What the window shows around the conversation: the view chosen in the
// navigation, the side panel and the toasts. It is a bottom store: it reaches
// no other. A panel about to show closes the open thread, which the root
// does through the hook it gives.
export interface Toast {
  id: number;
  text: string;
  kind: 'ok' | 'error';
}

const maxToasts = 3;

/** What the shell asks of the stores above it; the root fills it in. */
export interface ShellHooks {
  /** A side panel is about to show: the open thread closes. */
  showingPanel(): void;
}

export class ShellStore {
  view = $state('chats');
  panel = $state<string | null>(null);
  toasts = $state.raw<Toast[]>([]);

  readonly #hooks: ShellHooks;
  #toastCounter = 0;

  constructor(hooks: ShellHooks) {
    this.#hooks = hooks;
  }

  showView(view: string): void {
    this.view = view;
  }

  showPanel(name: string, toggle = true): void {
    this.#hooks.showingPanel();
    this.panel = toggle && this.panel === name ? null : name;
  }

  /** Closes the side panel, unless it is `kept`. */
  closePanel(kept: string | null = null): void {
    if (kept === null || this.panel !== kept) this.panel = null;
  }

  toast(text: string, kind: 'ok' | 'error' = 'ok'): number {
    const id = ++this.#toastCounter;
    this.toasts = [...this.toasts.slice(-(maxToasts - 1)), { id, text, kind }];
    setTimeout(() => this.dismissToast(id), kind === 'error' ? 6000 : 3200);
    return id;
  }

  dismissToast(id: number): void {
    if (this.toasts.some((toast) => toast.id === id))
      this.toasts = this.toasts.filter((toast) => toast.id !== id);
  }

  /** The session ended: the workspace starts again at the conversations. */
  reset(): void {
    this.view = 'chats';
    this.panel = null;
    this.toasts = [];
  }
}
