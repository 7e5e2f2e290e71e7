// The Markdown worker: one source in, one tree (or the failed answer) out.
import { buildTree } from './tree';

self.onmessage = (event: MessageEvent) => {
  const source = typeof event.data === 'string' ? event.data : '';
  self.postMessage(buildTree(source));
};
