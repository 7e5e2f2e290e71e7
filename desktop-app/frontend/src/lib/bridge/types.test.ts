import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { recordTypeParts, renderRecords } from '../../../scripts/gen-bridge.mjs';

// The page's record types against desktop-app/page_records.json, the list of
// keys the backend writes for each kind with the type of each value;
// desktop_page_records_test checks the backend's writers against the same
// list. The types are generated from it (scripts/gen-bridge.mjs); read from
// the generated source, as written: a key renamed here or there, added,
// dropped, reordered, made optional or given another type fails, and so does
// a type the generator would let through unchecked.

// Paths from this file's own (happy-dom's URL is not Node's).
const here = dirname(fileURLToPath(import.meta.url));

type KeyType = string | { type: string; doc?: string };
const description = JSON.parse(
  readFileSync(resolve(here, '../../../../page_records.json'), 'utf8'),
) as { records: Record<string, { doc?: string; keys: Record<string, KeyType> }> };

// The members the page's type must declare: the backend's keys but those it
// leaves undeclared ("~key"); "key?" is an optional member.
const declared = Object.fromEntries(
  Object.entries(description.records).map(([kind, record]) => [
    kind,
    Object.keys(record.keys).filter((key) => !key.startsWith('~')),
  ]),
);
// The type of each of them, as the description writes it.
const declaredTypes = Object.fromEntries(
  Object.entries(description.records).map(([kind, record]) => [
    kind,
    Object.entries(record.keys)
      .filter(([key]) => !key.startsWith('~'))
      .map(([key, value]) => `${key}: ${typeof value === 'string' ? value : value.type}`),
  ]),
);

// Each top-level declaration of types.ts: an interface as its members in
// order (those of the interface it extends first), "name?" when optional;
// anything else as a line naming what it is, so it fails the comparison
// rather than going unchecked.
function pageTypes(path: string, withTypes = false): Record<string, string[]> {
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
        const name = member.name.text + (member.questionToken ? '?' : '');
        keys.push(withTypes ? `${name}: ${member.type?.getText() ?? '<no type>'}` : name);
      } else {
        keys.push(`<${ts.SyntaxKind[member.kind]} ${member.getText()}>`);
      }
    }
    types[statement.name.text] = keys;
  }
  return types;
}

const page = pageTypes('./generated/records.ts');
const pageWithTypes = pageTypes('./generated/records.ts', true);

describe("the page's record types against the backend's records", () => {
  it('describe the same kinds of record', () => {
    expect(Object.keys(page).sort()).toEqual(Object.keys(declared).sort());
  });

  it.each(Object.keys(declared))('%s has the keys the backend writes, in order', (kind) => {
    expect(page[kind]).toEqual(declared[kind]);
  });

  it.each(Object.keys(declared))('%s gives each key the described type', (kind) => {
    expect(pageWithTypes[kind]).toEqual(declaredTypes[kind]);
  });

  it('types.ts gives the page the generated records and nothing of its own', () => {
    const text = readFileSync(resolve(here, './types.ts'), 'utf8');
    const source = ts.createSourceFile('types.ts', text, ts.ScriptTarget.Latest, true);
    expect(source.statements.map((s) => s.getText())).toEqual([
      "export type * from './generated/records';",
    ]);
  });
});

describe('the types a record key may have', () => {
  const kinds = new Set(['Chat']);
  it.each([
    ['string', ['string']],
    ['Chat[] | null', ['Chat[]', 'null']],
    ["'idle' | 'error'", ["'idle'", "'error'"]],
    ['number[]', ['number[]']],
  ])('%s reads', (type, parts) => {
    expect(recordTypeParts(type, kinds)).toEqual(parts);
  });

  it.each(['Widget', 'unknown', 'Record<string, string>', 'string[][]', '', 'Chat | any'])(
    '%j is refused, so nothing reaches the page unchecked',
    (type) => {
      expect(() => recordTypeParts(type, kinds)).toThrow(/no record type/);
    },
  );

  it('a kind the description does not have fails the generation', () => {
    expect(() => renderRecords({ records: { Page: { keys: { rows: 'Row[]' } } } })).toThrow(
      /"Row\[\]"/,
    );
  });
});
