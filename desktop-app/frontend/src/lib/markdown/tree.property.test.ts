// Generated inputs for the Markdown worker's tree builder: whatever a
// message holds, the builder answers (never throws), keeps to its node,
// nesting, size and time limits, and keeps no link that is not an http(s)
// address without credentials.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { deadlineMs } from './queue';
import {
  buildTree,
  maxDepth,
  maxNodes,
  maxSourceBytes,
  safeHref,
  utf8Length,
  type MarkdownNode,
} from './tree';

// Pieces of Markdown syntax, link targets with hostile schemes among them,
// and plain text, so that generated sources are mostly near-Markdown.
const hostileSchemes = [
  'javascript:',
  'JaVaScRiPt:',
  ' javascript:',
  'java\tscript:',
  'java\nscript:',
  '&#106;avascript:',
  'javascript&colon;',
  'jav&#x61;script:',
  'data:',
  'data:text/html;base64,',
  'vbscript:',
  'VBScript:',
  'file:',
  'blob:',
  'about:',
  'mailto:',
  'ftp://',
  '//',
  'https:',
  'https:/',
  'http://user:pass@',
  'https://@',
  'https://',
  'http://',
  'HTTPS://',
];

const target = fc
  .tuple(fc.constantFrom(...hostileSchemes), fc.stringMatching(/^[a-z0-9.:/@%()&;#?=\\ -]{0,24}$/))
  .map(([scheme, rest]) => scheme + rest);

const syntax = fc.oneof(
  fc.constantFrom(
    '\n',
    '\n\n',
    '# ',
    '> ',
    '- ',
    '1. ',
    '* ',
    '- [x] ',
    '**',
    '_',
    '~~',
    '`',
    '```\n',
    '|',
    '| --- |',
    '\\',
    '&amp;',
    '&#0;',
    '&#x110000;',
    '<b>',
    '<script>',
    '</div>',
    '@user',
    '![',
    '[',
    ']',
    '(',
    ')',
    '    ',
    '---',
  ),
  target.map((t) => `[x](${t})`),
  target.map((t) => `![y](${t})`),
  target.map((t) => `<${t}>`),
  target.map((t) => `[r]\n\n[r]: ${t}\n`),
  fc.string({ maxLength: 12 }),
);

const markdown = fc.array(syntax, { maxLength: 60 }).map((parts) => parts.join(''));

function walk(
  nodes: MarkdownNode[],
  depth: number,
  visit: (node: MarkdownNode, depth: number) => void,
): void {
  for (const node of nodes) {
    visit(node, depth);
    if ('children' in node) walk(node.children, depth + 1, visit);
    if (node.kind === 'table')
      for (const row of node.rows) for (const cell of row) walk(cell, depth + 1, visit);
  }
}

// An href the page may hand to the web view: an absolute http(s) address
// with a host and without credentials, in its normalised spelling.
function expectSafe(href: string): void {
  const url = new URL(href);
  expect(['http:', 'https:']).toContain(url.protocol);
  expect(url.hostname).not.toBe('');
  expect(url.username + url.password).toBe('');
  expect(url.href).toBe(href);
}

// The time a tree takes is read as processor time, not as time on the clock:
// the suites share the machine with builds, and a source that waits for the
// processor has not taken long to build.
function processorMs(): number {
  const used = process.cpuUsage();
  return (used.user + used.system) / 1000;
}

function checkTree(source: string): void {
  const started = processorMs();
  const answer = buildTree(source);
  expect(processorMs() - started).toBeLessThan(deadlineMs);
  if (!('nodes' in answer)) {
    expect(answer).toEqual({ failed: true });
    return;
  }
  expect(utf8Length(source)).toBeLessThanOrEqual(maxSourceBytes);
  let count = 0;
  let deepest = 0;
  walk(answer.nodes, 1, (node, depth) => {
    count += 1;
    deepest = Math.max(deepest, depth);
    if ((node.kind === 'link' || node.kind === 'image') && node.href !== undefined)
      expectSafe(node.href);
  });
  expect(count).toBeLessThanOrEqual(maxNodes);
  // One level per nested list beyond the builder's depth, plus the run that
  // holds a mention.
  expect(deepest).toBeLessThanOrEqual(maxDepth + 2);
}

// Hundreds of generated sources a case: seconds of work on a quiet machine,
// several times that on a loaded one. The limit only guards against a hang.
describe('buildTree: generated sources', { timeout: 60_000 }, () => {
  it('answers near-Markdown within its limits and keeps only safe links', () => {
    fc.assert(fc.property(markdown, checkTree), { numRuns: 400 });
  });

  it('answers any text, lone surrogates included', () => {
    fc.assert(fc.property(fc.string({ unit: 'binary', maxLength: 200 }), checkTree), {
      numRuns: 300,
    });
  });

  it('answers deep nesting and long repetitions within its limits', () => {
    const unit = fc.constantFrom(
      '> ',
      '- ',
      '1. ',
      '[',
      '**',
      '_',
      '![',
      '`',
      '|',
      '<',
      '\\',
      '*a',
      '&#',
      '*a* ',
      '@u ',
      '- a\n',
    );
    const repeated = fc
      .tuple(unit, fc.integer({ min: 1, max: 6000 }), fc.string({ maxLength: 8 }))
      .map(([piece, times, tail]) => piece.repeat(times) + tail);
    fc.assert(fc.property(repeated, checkTree), { numRuns: 40 });
  });

  it('fails every source over the size limit', () => {
    const filler = fc.constantFrom('a', 'é', '€', '😀');
    fc.assert(
      fc.property(filler, fc.integer({ min: 1, max: 16 }), (char, extra) => {
        const source =
          char.repeat(Math.ceil(maxSourceBytes / utf8Length(char))) + 'x'.repeat(extra);
        expect(buildTree(source)).toEqual({ failed: true });
      }),
      { numRuns: 8 },
    );
  });
});

describe('safeHref and utf8Length: generated text', () => {
  it('keeps only safe addresses, and keeps them as they are', () => {
    const candidate = fc.oneof(
      target,
      fc.webUrl({ withQueryParameters: true, withFragments: true }),
      fc.string(),
    );
    fc.assert(
      fc.property(candidate, (text) => {
        const href = safeHref(text);
        if (href === undefined) return;
        expectSafe(href);
        expect(safeHref(href)).toBe(href);
      }),
      { numRuns: 500 },
    );
  });

  it('counts the bytes of the UTF-8 encoding', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'binary', maxLength: 64 }), (text) => {
        expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
      }),
      { numRuns: 500 },
    );
  });
});
