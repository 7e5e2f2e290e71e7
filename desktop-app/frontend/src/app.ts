import { mount } from 'svelte';
import App from './App.svelte';

/** Mounts the application in place of the document's own start screen. */
export function start(target: HTMLElement): void {
  target.replaceChildren();
  mount(App, { target });
}
