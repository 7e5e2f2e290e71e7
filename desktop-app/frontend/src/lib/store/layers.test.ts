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
  'revision.ts': 0,
  'fixtures.ts': 0,
  'headStart.ts': 0,
  'shell.svelte.ts': 1,
  'preferences.svelte.ts': 2,
  'session.svelte.ts': 3,
  'chatList.svelte.ts': 4,
  'edits.svelte.ts': 5,
  'threadSide.ts': 6,
  'historyWindow.ts': 6,
  'conversation.svelte.ts': 6,
  'thread.svelte.ts': 7,
  'appStore.svelte.ts': 8,
};

// The store classes, by the layer of the module that defines them.
const classes: Record<string, number> = {
  ShellStore: 1,
  PreferencesStore: 2,
  SessionStore: 3,
  ChatListStore: 4,
  EditStore: 5,
  ConversationStore: 6,
  ThreadStore: 7,
  AppStore: 8,
};

// What a module may hold of another store: its class, or the side the
// thread gives the conversation. Their fields change only by their methods.
const storeTypes = [...Object.keys(classes), 'ThreadSide'];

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

/**
 * The names by which a source reaches another store or what one holds:
 * fields and parameters of a store's type, the locals taken from them
 * (`const conversation = this.#conversation`, `const record =
 * conversation.histories.get(id)`), and the root's stores taken apart.
 */
function storeNames(code: string): Set<string> {
  const names = new Set<string>();
  const types = storeTypes.join('|');
  const declared = new RegExp(
    String.raw`(#?[\w$]+)\??\s*:\s*(?:readonly\s+)?(?:[\w$.]+\s*\|\s*)*(?:${types})\b`,
    'g',
  );
  for (const match of code.matchAll(declared)) names.add(match[1]);
  // Locals taken from those names, and from locals taken from them, until no more are found.
  const taken: [string, string][] = [];
  for (const match of code.matchAll(/\b(?:const|let|var)\s+([\w$]+)\s*=\s*(?:this\.)?(#?[\w$]+)/g))
    taken.push([match[1], match[2]]);
  for (const match of code.matchAll(
    /\b(?:const|let|var)\s*\{([^}]*)\}\s*=\s*(?:this\.)?(#?[\w$]+)/g,
  )) {
    for (const part of match[1].split(',')) {
      const [key, local = key] = part.split(':').map((side) => side.trim());
      // Taken apart, the root (this) gives its stores; another store, anything it holds.
      if (key) taken.push([local, match[2] === 'this' ? key : match[2]]);
    }
  }
  let before = -1;
  while (names.size !== before) {
    before = names.size;
    for (const [local, source] of taken) if (names.has(source)) names.add(local);
  }
  return names;
}

/** Every assignment in a source into a field of another store, as `name.field`. */
function foreignWrites(code: string): string[] {
  const found: string[] = [];
  const chain = String.raw`((?:\??\.#?[\w$]+|\[[^\]]*\]|\([^()]*\))+)`;
  for (const name of storeNames(code)) {
    const head = String.raw`(?<![\w$#.])(?:this\.)?${name.replace(/\$/g, '\\$')}`;
    const writes = [
      new RegExp(
        `${head}${chain}\\s*(?:\\*\\*|<<|>>>?|&&|\\|\\||\\?\\?|[-+*/%&|^])?=(?![=>])`,
        'g',
      ),
      new RegExp(`${head}${chain}\\s*(?:\\+\\+|--)`, 'g'),
      new RegExp(`(?:\\+\\+|--)\\s*${head}${chain}`, 'g'),
    ];
    for (const write of writes)
      for (const match of code.matchAll(write)) found.push(`${name}${match[1]}`);
  }
  return found;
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
    for (const write of foreignWrites(code)) found.push(`${file} writes ${write}`);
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
        {
          'conversation.svelte.ts':
            'class C { readonly #list: ChatListStore; f() { if (x) this.#list.chats = []; } }',
        },
        ['conversation.svelte.ts writes #list.chats'],
      ],
      [
        {
          'thread.svelte.ts': [
            'readonly #conversation: ConversationStore;',
            'const conversation = this.#conversation;',
            'conversation.activeId = null;',
            'const record = conversation.histories.get(id);',
            'record.messages = [];',
            'conversation.pins[id] = [];',
          ].join('\n'),
        },
        [
          'thread.svelte.ts writes conversation.activeId',
          'thread.svelte.ts writes conversation.pins[id]',
          'thread.svelte.ts writes record.messages',
        ],
      ],
      [
        {
          'conversation.svelte.ts': [
            'interface O { shell: ShellStore }',
            'readonly #shell: ShellStore;',
            'readonly #edits?: EditStore;',
            "this.#shell.panel ??= 'x';",
            'this.#edits.count++;',
            '--shell.toasts.length;',
            'protected threads: ThreadSide = noThread;',
            'this.threads.countRevision += 1;',
          ].join('\n'),
        },
        [
          'conversation.svelte.ts writes shell.toasts.length',
          'conversation.svelte.ts writes #shell.panel',
          'conversation.svelte.ts writes #edits.count',
          'conversation.svelte.ts writes threads.countRevision',
        ],
      ],
      [
        {
          'appStore.svelte.ts': [
            'readonly chatList: ChatListStore;',
            'const { chatList: list, epoch } = this;',
            'list.chats = [];',
            'epoch.value = 1;',
            'this.chatList.chatsNext = 0;',
          ].join('\n'),
        },
        ['appStore.svelte.ts writes chatList.chatsNext', 'appStore.svelte.ts writes list.chats'],
      ],
      [
        {
          'thread.svelte.ts': [
            'readonly #list: ChatListStore;',
            'this.editing = null;',
            'this.threads = side;',
            'const thread = this.openThread;',
            'thread.parent = answer;',
            'if (this.#list.chats.length === 0 || this.#list.chats == y) x = this.#list.chats;',
            'this.#list.chats.some((chat) => chat.id === id);',
            'this.#list.chatsNext <= 1 && this.#list.chatsNext >= 0;',
          ].join('\n'),
        },
        [],
      ],
      [
        { 'thread.svelte.ts': "import type { ConversationStore } from './conversation.svelte';" },
        [],
      ],
      [{ 'conversation.svelte.ts': '// the open thread (ThreadStore) hears of it' }, []],
    ];
    for (const [given, expected] of cases) expect(breaches(given)).toEqual(expected);
  });

  it('hold: each store uses only those below it, the conversation never the thread, and none writes the fields of another', () => {
    expect(breaches(sources)).toEqual([]);
  });
});
