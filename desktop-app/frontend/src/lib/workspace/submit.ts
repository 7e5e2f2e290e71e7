// Form submission without the page reload the browser would do.
export function submitWith(run: () => unknown) {
  return (event: SubmitEvent) => {
    event.preventDefault();
    run();
  };
}
