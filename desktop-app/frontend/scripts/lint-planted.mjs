// Plants a break of each of the page's layering rules and fails unless ESLint
// reports every one, and plants allowed imports that it must not report. A rule
// that stops matching (a renamed folder, a narrowed file pattern, a parser that
// no longer gives import kinds) goes quiet without any finding; this is what
// notices. The planted files exist only as text handed to ESLint under a path
// in the tree. Run by scripts/lint.sh and `npm run lint`.
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { ESLint } from 'eslint';

const front = path.resolve(import.meta.dirname, '..');
const eslint = new ESLint({ cwd: front });

const controlsRule = 'no-restricted-imports';
const bridgeRule = 'page/no-bridge-in-components';

// The domain folders, read here on their own rather than taken from the
// config, so that a config whose list went wrong cannot agree with itself.
const domains = readdirSync(path.join(front, 'src/lib'), { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && !['controls', 'util'].includes(entry.name))
  .map((entry) => entry.name);

const svelte = (script) => `<script lang="ts">\n${script}\n</script>\n\n<p>{String(used)}</p>\n`;
const svelteModule = (script) => `<script module lang="ts">\n${script}\n</script>\n`;

// [file, text, the rule that must report it, or null for none of the two]
const cases = [];
for (const domain of domains) {
  for (const source of [`../${domain}`, `../${domain}/planted`]) {
    const use = `import * as used from '${source}';`;
    cases.push(['src/lib/controls/planted.ts', `${use}\nexport default used;\n`, controlsRule]);
    cases.push(['src/lib/controls/Planted.svelte', svelte(use), controlsRule]);
  }
}
for (const [file, source] of [
  ['src/lib/messages/Planted.svelte', '../bridge'],
  ['src/lib/messages/Planted.svelte', '../bridge/index'],
  ['src/lib/messages/Planted.svelte', '../bridge/runtime'],
  ['src/lib/messages/Planted.svelte', '../bridge/fake'],
  ['src/lib/messages/Planted.svelte', '../bridge/generated/ops'],
  ['src/lib/messages/Planted.svelte', '$lib/bridge'],
  ['src/lib/workspace/tabs/Planted.svelte', '../../bridge'],
  ['src/lib/bridge/Planted.svelte', './runtime'],
  ['src/lib/controls/Planted.svelte', '../bridge'],
  ['src/views/Planted.svelte', '../lib/bridge'],
  ['src/Planted.svelte', './lib/bridge/runtime'],
]) {
  cases.push([file, svelte(`import * as used from '${source}';`), bridgeRule]);
}
cases.push(
  [
    'src/lib/messages/Planted.svelte',
    svelte(
      "import { type Chat, on as used } from '../bridge';\nlet chat: Chat | null = null;\nvoid chat;",
    ),
    bridgeRule,
  ],
  [
    'src/lib/messages/Planted.svelte',
    svelte("import { type Chat } from '../bridge';\nconst used: Chat | null = null;"),
    bridgeRule,
  ],
  ['src/lib/messages/Planted.svelte', svelte("import '../bridge';\nconst used = 1;"), bridgeRule],
  [
    'src/lib/messages/Planted.svelte',
    svelte("const used = import('../bridge/runtime');"),
    bridgeRule,
  ],
  ['src/lib/messages/Planted.svelte', svelteModule("export { on } from '../bridge';"), bridgeRule],
  [
    'src/lib/messages/Planted.svelte',
    svelteModule("export * from '../bridge/runtime';"),
    bridgeRule,
  ],
);

// What the rules allow, each of which a rule that matched too much would report.
const clean = [
  [
    'src/lib/controls/planted.ts',
    "import * as used from '../util/text';\nimport * as more from './icons';\nexport default [used, more];\n",
  ],
  ['src/lib/controls/Planted.svelte', svelte("import used from './Button.svelte';")],
  [
    'src/lib/messages/Planted.svelte',
    svelte("import type { Chat } from '../bridge';\nconst used: Chat | null = null;"),
  ],
  [
    'src/lib/messages/Planted.svelte',
    svelte("import type { Chat } from '../bridge/types';\nconst used: Chat | null = null;"),
  ],
  [
    'src/lib/messages/Planted.svelte',
    svelte(
      "import type * as used from '../bridge/runtime';\nvoid (null as unknown as typeof used);",
    ),
  ],
  ['src/lib/messages/Planted.svelte', svelte("import * as used from '../bridge/types';")],
  ['src/lib/messages/Planted.svelte', svelte("import * as used from './poll';")],
  ['src/lib/messages/Planted.svelte', svelte("import { bridge as used } from '../../bridge';")],
  [
    'src/lib/messages/planted.svelte.ts',
    "import * as api from '../bridge';\nexport const used = api;\n",
  ],
  ['src/lib/messages/planted.ts', "import { on } from '../bridge';\nexport const used = on;\n"],
];

const problems = [];
const layering = (messages) =>
  messages.filter((m) => m.ruleId === controlsRule || m.ruleId === bridgeRule);
const fatal = (messages) => messages.filter((m) => m.fatal);

for (const [file, text, rule] of cases) {
  const [result] = await eslint.lintText(text, { filePath: path.join(front, file) });
  const broken = fatal(result.messages);
  if (broken.length > 0) problems.push(`${file}: does not parse: ${broken[0].message}\n${text}`);
  else if (!result.messages.some((m) => m.ruleId === rule)) {
    problems.push(`${file}: ${rule} did not report:\n${text}`);
  }
}
for (const [file, text] of clean) {
  const [result] = await eslint.lintText(text, { filePath: path.join(front, file) });
  const broken = fatal(result.messages);
  const found = layering(result.messages);
  if (broken.length > 0) problems.push(`${file}: does not parse: ${broken[0].message}\n${text}`);
  else if (found.length > 0) {
    problems.push(`${file}: reported although allowed (${found[0].message}):\n${text}`);
  }
}

// The rules reach every file they are about: each component has the bridge
// rule on and each control the controls rule, as ESLint computes it for
// that file (a pattern that misses a folder would leave it unchecked).
const on = (config, rule) => {
  const setting = config.rules?.[rule];
  const level = Array.isArray(setting) ? setting[0] : setting;
  return level === 2 || level === 'error';
};
const walk = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? walk(path.join(dir, entry.name)) : [path.join(dir, entry.name)],
  );
const sources = walk(path.join(front, 'src'));
const components = sources.filter((file) => file.endsWith('.svelte'));
const controls = sources.filter((file) =>
  file.includes(`${path.sep}lib${path.sep}controls${path.sep}`),
);
if (components.length < 50) problems.push(`only ${components.length} components found under src/`);
for (const file of components) {
  if (!on(await eslint.calculateConfigForFile(file), bridgeRule)) {
    problems.push(`${path.relative(front, file)}: ${bridgeRule} is not on`);
  }
}
for (const file of controls) {
  if (!on(await eslint.calculateConfigForFile(file), controlsRule)) {
    problems.push(`${path.relative(front, file)}: ${controlsRule} is not on`);
  }
}

if (problems.length > 0) {
  console.error(`lint-planted: the layering rules missed or misread ${problems.length} case(s):`);
  for (const problem of problems) console.error(`- ${problem}`);
  process.exit(1);
}
console.log(
  `lint-planted: ${cases.length} planted breaks reported, ${clean.length} allowed imports not; ` +
    `${components.length} components and ${controls.length} controls checked`,
);
