/** A form's submit handler that runs `run` in place of the browser's own submission. */
export function submit(run: () => unknown) {
  return (event: SubmitEvent) => {
    event.preventDefault();
    run();
  };
}
