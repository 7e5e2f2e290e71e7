// The page's entry. The document's own start screen is painted before the
// application starts: its script is most of the page, and running and
// mounting it is work during which nothing can be drawn.
// The styles stay here, so that they are in the document from the start.
import './styles/tokens.css';
import './styles/global.css';
import { askAhead } from './lib/store/headStart';

// The saved session and the first list page are asked for now: their
// answers come while the application loads, and its stores take them.
askAhead();
// The first date formatter is made beside the main thread (see the worker).
try {
  const warmup = new Worker(new URL('./lib/shell/warmup.worker.ts', import.meta.url), {
    type: 'module',
  });
  warmup.onmessage = () => warmup.terminate();
} catch {
  // No workers: the list makes its first formatter itself.
}

const target = document.getElementById('app');
if (!target) throw new Error('missing #app');
// The application's script is already on its way (the document's head asks
// for it beside this entry, see vite.config.ts), but it is started only once
// the start screen is drawn.
const app = import('./app');
let loading = false;
const load = () => {
  if (loading) return;
  loading = true;
  void app.then(({ start }) => start(target));
};
// A frame's callbacks run before it is drawn, a task queued there after it.
requestAnimationFrame(() => setTimeout(load, 0));
// A view that draws no frames (hidden, or not on screen yet) loads anyway.
setTimeout(load, 100);
