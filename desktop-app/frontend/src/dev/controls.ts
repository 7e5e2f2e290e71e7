// A page of every shared control, built only for the browser check of the
// design system (scripts/shoot-controls.mjs).
import { mount } from 'svelte';
import '../styles/tokens.css';
import '../styles/global.css';
import ControlsGallery from './ControlsGallery.svelte';

const params = new URLSearchParams(location.search);
const theme = params.get('theme');
if (theme === 'light' || theme === 'dark')
  document.documentElement.setAttribute('data-theme', theme);

mount(ControlsGallery, {
  target: document.getElementById('app') as HTMLElement,
  props: { dialog: params.has('dialog'), menu: params.has('menu') },
});
