import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

// The page's record types against desktop-app/page_records.json, the list of
// keys the backend writes for each kind; desktop_page_records_test checks the
// backend's writers against the same list. Read from source, as written: a
// key renamed here or there, added, dropped, reordered or made optional fails.

// Paths from this file's own (happy-dom's URL is not Node's).
const here = dirname(fileURLToPath(import.meta.url));

const description = JSON.parse(
  readFileSync(resolve(here, '../../../../page_records.json'), 'utf8'),
) as { records: Record<string, string[]> };

// The members the page's type must declare: the backend's keys but those it
// leaves undeclared ("~key"); "key?" is an optional member.
const declared = Object.fromEntries(
  Object.entries(description.records).map(([kind, keys]) => [
    kind,
    keys.filter((key) => !key.startsWith('~')),
  ]),
);

// Each top-level declaration of types.ts: an interface as its members in
// order (those of the interface it extends first), "name?" when optional;
// anything else as a line naming what it is, so it fails the comparison
// rather than going unchecked.
function pageTypes(path: string): Record<string, string[]> {
  const text = readFileSync(resolve(here, path), 'utf8');
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true);
  const types: Record<string, string[]> = {};
  for (const statement of source.statements) {
    if (!ts.isInterfaceDeclaration(statement)) {
      types[`<${ts.SyntaxKind[statement.kind]} at ${statement.getStart()}>`] = [];
      continue;
    }
    const keys: string[] = [];
    for (const clause of statement.heritageClauses ?? []) {
      for (const base of clause.types) {
        keys.push(...(types[base.expression.getText()] ?? [`<unknown ${base.getText()}>`]));
      }
    }
    for (const member of statement.members) {
      if (ts.isPropertySignature(member) && ts.isIdentifier(member.name)) {
        keys.push(member.name.text + (member.questionToken ? '?' : ''));
      } else {
        keys.push(`<${ts.SyntaxKind[member.kind]} ${member.getText()}>`);
      }
    }
    types[statement.name.text] = keys;
  }
  return types;
}

const page = pageTypes('./types.ts');

describe("the page's record types against the backend's records", () => {
  it('describe the same kinds of record', () => {
    expect(Object.keys(page).sort()).toEqual(Object.keys(declared).sort());
  });

  it.each(Object.keys(declared))('%s has the keys the backend writes, in order', (kind) => {
    expect(page[kind]).toEqual(declared[kind]);
  });
});
