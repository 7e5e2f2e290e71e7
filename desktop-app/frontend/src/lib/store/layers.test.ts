import { describe, expect, it } from 'vitest';

// The store modules, as source text.
const sources = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>('./*.ts', { query: '?raw', import: 'default', eager: true }),
  )
    .filter(([path]) => !path.endsWith('.test.ts'))
    .map(([path, text]) => [path.slice(2), text]),
);

// The layer of every store module: a module uses only its own layer and
// those below. The conversation's modules share one layer; the thread above
// them is reached by them only through the side it implements (threadSide.ts).
const layers: Record<string, number> = {
  'epoch.ts': 0,
  'records.svelte.ts': 0,
  'replyOrder.ts': 0,
  'fixtures.ts': 0,
  'headStart.ts': 0,
  'session.svelte.ts': 1,
  'chatList.svelte.ts': 2,
  'threadSide.ts': 3,
  'historyWindow.ts': 3,
  'conversation.svelte.ts': 3,
  'thread.svelte.ts': 4,
  'appStore.svelte.ts': 5,
};

// The store classes, by the layer of the module that defines them.
const classes: Record<string, number> = {
  SessionStore: 1,
  ChatListStore: 2,
  ConversationStore: 3,
  ThreadStore: 4,
  AppStore: 5,
};

function withoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');
}

/** Every module a source imports or re-exports, types included. */
function importsOf(text: string): string[] {
  const found: string[] = [];
  const code = withoutComments(text);
  for (const match of code.matchAll(/(?:^|[\s;])(?:import|export)\s[^;]*?\bfrom\s+'([^']+)'/g))
    found.push(match[1]);
  for (const match of code.matchAll(/(?:^|[\s;])import\s*(?:\(\s*)?'([^']+)'/g))
    found.push(match[1]);
  return found;
}

/** The store module an import names, or null for one outside the store folder. */
function storeModule(specifier: string): string | null {
  const match = /^(?:\.\/|\.\.\/store\/)([\w.]+?)(?:\.js)?$/.exec(specifier);
  return match ? `${match[1]}.ts` : null;
}

/** What a store below the root may use outside the store folder: the bridge, util/ and packages. */
function outsideAllowed(specifier: string): boolean {
  return !specifier.startsWith('.') || /^\.\.\/(bridge|util)(\/|$)/.test(specifier);
}

/** Every way the given sources break the layers, as readable lines. */
function breaches(given: Record<string, string>): string[] {
  const found: string[] = [];
  for (const [file, text] of Object.entries(given)) {
    const layer = layers[file];
    if (layer === undefined) {
      found.push(`${file} has no layer`);
      continue;
    }
    for (const specifier of importsOf(text)) {
      const target = storeModule(specifier);
      if (target === null) {
        if (layer < layers['appStore.svelte.ts'] && !outsideAllowed(specifier))
          found.push(`${file} imports ${specifier} from outside the stores`);
      } else if (layers[target] === undefined || layers[target] > layer) {
        found.push(`${file} imports ${target}`);
      }
    }
    const code = withoutComments(text);
    for (const [name, owner] of Object.entries(classes)) {
      if (owner > layer && new RegExp(`\\b${name}\\b`).test(code))
        found.push(`${file} names ${name}`);
    }
    if (file !== 'appStore.svelte.ts' && /#root\b/.test(code)) found.push(`${file} keeps the root`);
  }
  return found;
}

describe('the layers of the page stores', () => {
  it('places every store module, and finds each kind of breach', () => {
    expect(Object.keys(sources).sort()).toEqual(Object.keys(layers).sort());
    const cases: [Record<string, string>, string[]][] = [
      [
        { 'conversation.svelte.ts': "import type { ThreadStore } from './thread.svelte';" },
        [
          'conversation.svelte.ts imports thread.svelte.ts',
          'conversation.svelte.ts names ThreadStore',
        ],
      ],
      [
        { 'session.svelte.ts': "import {\n  ChatListStore,\n} from '../store/chatList.svelte';" },
        ['session.svelte.ts imports chatList.svelte.ts', 'session.svelte.ts names ChatListStore'],
      ],
      [
        { 'chatList.svelte.ts': "export { x } from './conversation.svelte';" },
        ['chatList.svelte.ts imports conversation.svelte.ts'],
      ],
      [
        { 'historyWindow.ts': "import { useStore } from '../shell/storeContext';" },
        ['historyWindow.ts imports ../shell/storeContext from outside the stores'],
      ],
      [{ 'thread.svelte.ts': 'class X { #root: unknown; }' }, ['thread.svelte.ts keeps the root']],
      [{ 'drafts.svelte.ts': '' }, ['drafts.svelte.ts has no layer']],
      [
        { 'thread.svelte.ts': "import type { ConversationStore } from './conversation.svelte';" },
        [],
      ],
      [{ 'conversation.svelte.ts': '// the open thread (ThreadStore) hears of it' }, []],
    ];
    for (const [given, expected] of cases) expect(breaches(given)).toEqual(expected);
  });

  it('hold: each store uses only those below it, and the conversation never the thread', () => {
    expect(breaches(sources)).toEqual([]);
  });
});
