// A page of message rows, built only for the browser check of message
// rendering (scripts/shoot-controls.mjs): Markdown goes through real workers.
import { mount } from 'svelte';
import '../styles/tokens.css';
import '../styles/global.css';
import { FakeBridge } from '../lib/bridge/fake';
import { useTransport } from '../lib/bridge/runtime';
import { storeKey } from '../lib/shell/storeContext';
import { AppStore } from '../lib/store/appStore.svelte';
import MessageGallery from './MessageGallery.svelte';
import { galleryMessages, galleryPoll } from './messageSamples';

const params = new URLSearchParams(location.search);
const theme = params.get('theme');
if (theme === 'light' || theme === 'dark')
  document.documentElement.setAttribute('data-theme', theme);

const fake = new FakeBridge();
fake
  .respond('Poll', () => galleryPoll)
  .respond('VotePoll', () => galleryPoll)
  .respond('MessageAction', () => null);
useTransport(fake);
const store = new AppStore({ hasFocus: () => true });
store.session.profile = {
  userId: '1',
  name: 'Mara Quinn',
  username: 'mara',
  email: 'mara@example.com',
  avatar: '',
};
store.conversation.pins.set('c1', ['m4']);

mount(MessageGallery, {
  target: document.getElementById('app') as HTMLElement,
  props: {
    messages: galleryMessages(Number(params.get('count') ?? '0')),
    menu: params.has('menu'),
  },
  context: new Map([[storeKey, store]]),
});
