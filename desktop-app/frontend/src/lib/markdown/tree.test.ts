import { describe, expect, it } from 'vitest';
import { buildTree, maxSourceBytes, safeHref, type MarkdownNode } from './tree';

function nodesOf(source: string): MarkdownNode[] {
  const answer = buildTree(source);
  if (!('nodes' in answer)) throw new Error('failed');
  return answer.nodes;
}

function walk(nodes: MarkdownNode[], visit: (node: MarkdownNode) => void): void {
  for (const node of nodes) {
    visit(node);
    if ('children' in node) walk(node.children, visit);
    if (node.kind === 'table')
      for (const row of node.rows) for (const cell of row) walk(cell, visit);
  }
}

function flatText(nodes: MarkdownNode[]): string {
  let text = '';
  walk(nodes, (node) => {
    if ('text' in node && node.kind !== 'image') text += node.text;
  });
  return text;
}

describe('buildTree: hostile input', () => {
  const cases: [string, string][] = [
    ['script tag', '<script>alert(1)</script>'],
    ['event handler', '<img src=x onerror="alert(1)">'],
    ['inline event handler', 'hi <b onclick="alert(1)">there</b>'],
    ['javascript link', '[click](javascript:alert(1))'],
    ['encoded javascript link', '[click](jAvAsCrIpT&colon;alert(1))'],
    ['data link', '[click](data:text/html;base64,PHNjcmlwdD4=)'],
    ['autolink with javascript', '<javascript:alert(1)>'],
    ['image', '![cat](https://example.com/cat.png)'],
    ['image with javascript', '![x](javascript:alert(1))'],
    ['raw html block', '<div style="background:url(https://x/y)">hi</div>'],
    ['iframe', '<iframe src="https://example.com"></iframe>'],
    ['svg', '<svg onload="alert(1)"></svg>'],
    ['reference image', '![logo][l]\n\n[l]: https://example.com/l.png'],
  ];

  it.each(cases)('%s carries no markup and no unsafe target', (_name, source) => {
    const nodes = nodesOf(source);
    walk(nodes, (node) => {
      expect(
        ['link', 'image'].includes(node.kind)
          ? ((node as { href?: string }).href ?? 'https:')
          : 'https:',
      ).toMatch(/^https?:/);
      expect(node.kind).not.toBe('html');
    });
    expect(JSON.stringify(nodes)).not.toMatch(/"href":"(javascript|data):/i);
  });

  it('keeps raw HTML as its literal text', () => {
    expect(flatText(nodesOf('<b>bold</b>'))).toBe('<b>bold</b>');
  });

  it.each([
    ['ftp://example.com/x', undefined],
    ['https://user:pass@example.com/', undefined],
    ['https://exa mple.com/', undefined],
    ['https://example.com\\@evil.com', undefined],
    ['javascript:alert(1)', undefined],
    ['http://example.com', 'http://example.com/'],
    ['HTTPS://Example.com/a?b=c', 'https://example.com/a?b=c'],
  ])('safeHref(%s)', (target, kept) => {
    expect(safeHref(target)).toBe(kept);
  });
});

describe('buildTree: budgets', () => {
  it('parses a source of exactly the size limit and fails one byte above', () => {
    expect('nodes' in buildTree('a'.repeat(maxSourceBytes))).toBe(true);
    expect(buildTree('a'.repeat(maxSourceBytes - 2) + 'é')).not.toEqual({ failed: true });
    expect(buildTree('a'.repeat(maxSourceBytes - 1) + 'é')).toEqual({ failed: true });
  });

  it('fails a quotation nested 40 levels deep', () => {
    expect(buildTree('>'.repeat(40) + ' deep')).toEqual({ failed: true });
    expect('nodes' in buildTree('>'.repeat(10) + ' fine')).toBe(true);
  });

  it('fails 10,001 list items', { timeout: 30_000 }, () => {
    expect(buildTree('- a\n'.repeat(10_001))).toEqual({ failed: true });
  });
});

describe('buildTree: formatting', () => {
  it('builds emphasis, code and headings', () => {
    expect(nodesOf('# Title\n\n**b** _i_ ~~d~~ `c`')).toEqual([
      { kind: 'heading', level: 1, children: [{ kind: 'text', text: 'Title' }] },
      { kind: 'space' },
      {
        kind: 'paragraph',
        children: [
          { kind: 'strong', children: [{ kind: 'text', text: 'b' }] },
          { kind: 'text', text: ' ' },
          { kind: 'em', children: [{ kind: 'text', text: 'i' }] },
          { kind: 'text', text: ' ' },
          { kind: 'del', children: [{ kind: 'text', text: 'd' }] },
          { kind: 'text', text: ' ' },
          { kind: 'codespan', text: 'c' },
        ],
      },
    ]);
  });

  it('splits mentions out of text but not out of link text', () => {
    expect(nodesOf('hi @ann and [@bob](https://x.example/)')).toEqual([
      {
        kind: 'paragraph',
        children: [
          {
            kind: 'inline',
            children: [
              { kind: 'text', text: 'hi ' },
              { kind: 'mention', text: '@ann' },
              { kind: 'text', text: ' and ' },
            ],
          },
          { kind: 'link', href: 'https://x.example/', children: [{ kind: 'text', text: '@bob' }] },
        ],
      },
    ]);
  });

  it('marks task items and keeps the start of ordered lists', () => {
    const [tasks, , ordered] = nodesOf('- [x] done\n- [ ] open\n\n3. three\n4. four');
    expect(tasks).toMatchObject({
      kind: 'ul',
      children: [
        { kind: 'li', checked: true },
        { kind: 'li', checked: false },
      ],
    });
    expect(flatText([tasks])).toBe('doneopen');
    expect(ordered).toMatchObject({ kind: 'ol', start: 3 });
  });

  it('puts the header row first in a table', () => {
    const [table] = nodesOf('| a | b |\n|---|---|\n| 1 | 2 |');
    expect(table).toEqual({
      kind: 'table',
      rows: [
        [[{ kind: 'text', text: 'a' }], [{ kind: 'text', text: 'b' }]],
        [[{ kind: 'text', text: '1' }], [{ kind: 'text', text: '2' }]],
      ],
    });
  });

  it('gives an image without alternative text the name Image', () => {
    expect(nodesOf('![](https://x.example/a.png)')).toEqual([
      {
        kind: 'paragraph',
        children: [{ kind: 'image', text: 'Image', href: 'https://x.example/a.png' }],
      },
    ]);
  });

  it.each([
    [
      'a numeric reference beside bare ampersands',
      'AT&T &#169; and 5 > 3 & see',
      'AT&T © and 5 > 3 & see',
    ],
    ['a named reference', 'Tom &amp; Jerry &copy;', 'Tom & Jerry ©'],
    ['escaped markup', '&lt;b&gt;bold&lt;/b&gt;', '<b>bold</b>'],
    ['a reference without its semicolon', '&copy 2026 AT&T', '&copy 2026 AT&T'],
    ['an encoded ampersand before a reference', '&#38;amp; and &amp;#169;', '&amp; and &#169;'],
    ['a backslash-escaped ampersand', '\\&amp; &#65;', '&amp; A'],
    ['strong text', '**AT&T &#169;**', 'AT&T ©'],
    ['link text', '[AT&T &#169;](https://x.example/)', 'AT&T ©'],
    ['a table', '| AT&T &#169; |\n|-|\n| 5 & 6 |', 'AT&T ©5 & 6'],
    ['a code span, which stays literal', '`a &amp; b &#169;`', 'a &amp; b &#169;'],
  ])('draws the characters the author wrote: %s', (_name, source, drawn) => {
    const nodes = nodesOf(source);
    expect(flatText(nodes)).toBe(drawn);
    walk(nodes, (node) => expect(node.kind).not.toBe('html'));
  });

  it('draws the characters of an image description', () => {
    expect(nodesOf('![AT&T &#169; &amp; co](https://x.example/a.png)')).toEqual([
      {
        kind: 'paragraph',
        children: [{ kind: 'image', text: 'AT&T © & co', href: 'https://x.example/a.png' }],
      },
    ]);
  });
});
