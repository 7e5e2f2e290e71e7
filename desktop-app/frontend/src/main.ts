import { mount } from 'svelte';
import './styles/tokens.css';
import './styles/global.css';
import App from './App.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('missing #app');
// The document's own start screen goes; the application draws the same one.
target.replaceChildren();

export default mount(App, { target });
