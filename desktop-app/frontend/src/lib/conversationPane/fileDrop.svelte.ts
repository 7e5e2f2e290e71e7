// Files dragged from the desktop onto the conversation pane. Only drags that
// carry files count; the depth counts enter events minus leave events, since
// moving over child elements raises both.

function carriesFiles(event: DragEvent): boolean {
  const types = event.dataTransfer?.types;
  return !!types && Array.from(types).includes('Files');
}

export class FileDrop {
  /** Drag-enter events with files minus drag-leave events, never below 0. */
  depth = $state(0);

  reset(): void {
    this.depth = 0;
  }

  enter = (event: DragEvent): void => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    this.depth++;
  };

  over = (event: DragEvent): void => {
    if (carriesFiles(event)) event.preventDefault();
  };

  leave = (event: DragEvent): void => {
    if (carriesFiles(event)) this.depth = Math.max(0, this.depth - 1);
  };

  /** Ends the drag; the dropped files, or null when the drag carried none. */
  drop(event: DragEvent): File[] | null {
    if (!carriesFiles(event)) return null;
    event.preventDefault();
    this.depth = 0;
    return Array.from(event.dataTransfer?.files ?? []);
  }
}
