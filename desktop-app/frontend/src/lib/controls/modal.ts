/**
 * Shows a <dialog> as a modal, or merely open where the engine has no
 * showModal or refuses it, and returns the clean-up for when its component
 * goes: closes it and gives the focus back to what had it before.
 */
export function showModal(dialog: HTMLDialogElement): () => void {
  const previous = document.activeElement as HTMLElement | null;
  try {
    if (typeof dialog.showModal === 'function') dialog.showModal();
    else dialog.setAttribute('open', '');
  } catch {
    dialog.setAttribute('open', '');
  }
  return () => {
    if (dialog.open && typeof dialog.close === 'function') dialog.close();
    if (previous && previous.isConnected) previous.focus?.();
  };
}

/**
 * The handlers that dismiss a modal <dialog>: Escape (the cancel event,
 * which would otherwise close it behind the component's back) and a click
 * on its backdrop, which lands on the dialog element itself.
 */
export function dismissHandlers(close: () => void): {
  oncancel: (event: Event) => void;
  onclick: (event: MouseEvent) => void;
} {
  return {
    oncancel: (event) => {
      event.preventDefault();
      close();
    },
    onclick: (event) => {
      if (event.target === event.currentTarget) close();
    },
  };
}
