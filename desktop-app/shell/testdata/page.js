// The page side of the shell's tests: records every event and offers a call
// function over the web view's message handler.
const waiters = [];
window.__corva = {
  events: [],
  emit(name, payload) {
    this.events.push([name, payload]);
    for (const w of waiters.splice(0)) {
      if (this.events.length >= w.n) w.resolve(); else waiters.push(w);
    }
  },
};
window.waitEvents = (n) =>
  window.__corva.events.length >= n ? Promise.resolve() : new Promise((resolve) => waiters.push({ n, resolve }));
window.corvaPost = (value) => window.webkit.messageHandlers.corva.postMessage(value);
window.corvaSend = async (text) => JSON.parse(await window.corvaPost(text));
window.corvaReady = () => window.corvaSend(JSON.stringify({ ready: true }));
