// The page's own ESLint rules, as a local plugin that eslint.config.js loads.
import path from 'node:path';

// The folders are found from this file, not from ESLint's working directory,
// so the rule means the same whichever folder ESLint runs in.
const srcLib = path.resolve(import.meta.dirname, '../src/lib');
const bridgeDir = path.join(srcLib, 'bridge');

// The part of the bridge a module specifier names, as a path inside
// src/lib/bridge ('' for the folder itself), or null when it names something
// else. Relative specifiers are resolved against the importing file, so
// '../bridge' is the bridge only from a folder beside it.
function bridgePart(filename, source) {
  let target;
  if (source === '.' || source === '..' || /^\.\.?\//.test(source)) {
    target = path.resolve(path.dirname(filename), source);
  } else if (source === '$lib' || source.startsWith('$lib/')) {
    target = path.join(srcLib, source.slice('$lib'.length));
  } else {
    return null;
  }
  const inside = path.relative(bridgeDir, target);
  if (inside.startsWith('..') || path.isAbsolute(inside)) return null;
  return inside.split(path.sep).join('/');
}

// The record types are plain data that components may name; everything else
// in the bridge (the generated calls, the runtime, the events) is the backend.
const recordTypes = /^types(\.[cm]?[jt]s)?$/;

const noBridgeInComponents = {
  meta: {
    type: 'problem',
    docs: {
      description:
        'Components reach the backend only through the models of their domain: no value import of the bridge.',
    },
    schema: [],
    messages: {
      bridge:
        "A component must not import '{{source}}': call the backend from the model of its domain (types come from the bridge's types with `import type`).",
    },
  },
  create(context) {
    const check = (node, kind) => {
      const source = node.source;
      if (source == null || source.type !== 'Literal' || typeof source.value !== 'string') return;
      // `import type` and `export type` vanish from the built page; an
      // `import { type X }` still loads the module, so it counts.
      if (kind === 'type') return;
      const part = bridgePart(context.filename, source.value);
      if (part == null || recordTypes.test(part)) return;
      context.report({ node, messageId: 'bridge', data: { source: source.value } });
    };
    return {
      ImportDeclaration: (node) => check(node, node.importKind),
      ExportNamedDeclaration: (node) => check(node, node.exportKind),
      ExportAllDeclaration: (node) => check(node, node.exportKind),
      ImportExpression: (node) => check(node, 'value'),
    };
  },
};

export default {
  meta: { name: 'page' },
  rules: { 'no-bridge-in-components': noBridgeInComponents },
};
