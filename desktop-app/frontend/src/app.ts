import { mount } from 'svelte';
import App from './App.svelte';

/** Mounts the application in place of the document's own start screen. */
export function start(target: HTMLElement): void {
  // Read by the start-up benchmark: when the application's script had run.
  if (typeof performance.mark === 'function') performance.mark('corva:app:started');
  target.replaceChildren();
  mount(App, { target });
}
