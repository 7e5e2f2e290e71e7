// Turns Markdown source into a tree of plain node records. Runs inside the
// Markdown worker; nothing here produces or touches HTML.
import { decodeHTMLStrict } from 'entities';
import { Lexer, type Token, type Tokens } from 'marked';
import { splitMentions } from '../util/links';

export type MarkdownNode =
  | { kind: 'heading'; level: number; children: MarkdownNode[] }
  | {
      kind: 'paragraph' | 'blockquote' | 'strong' | 'em' | 'del' | 'inline';
      children: MarkdownNode[];
    }
  | { kind: 'text' | 'mention' | 'code' | 'codespan'; text: string }
  | { kind: 'br' | 'hr' | 'space' }
  | { kind: 'link'; href?: string; children: MarkdownNode[] }
  | { kind: 'image'; text: string; href?: string }
  | { kind: 'ol'; start: number; children: MarkdownNode[] }
  | { kind: 'ul'; children: MarkdownNode[] }
  | { kind: 'li'; checked?: boolean; children: MarkdownNode[] }
  | { kind: 'table'; rows: MarkdownNode[][][] };

export type MarkdownAnswer = { nodes: MarkdownNode[] } | { failed: true };

export const maxSourceBytes = 131_072;
export const maxNodes = 10_000;
export const maxDepth = 32;

class BudgetError extends Error {}

/**
 * The characters an author meant by a run of Markdown text. The lexer keeps
 * character references as written, except that a run holding a numeric one
 * comes back with those decoded and every other ampersand rewritten as
 * "&amp;"; one strict decoding pass undoes both. The result is only ever drawn
 * as text, so a decoded "<" stays a character.
 */
function authoredText(text: string): string {
  return text.includes('&') ? decodeHTMLStrict(text) : text;
}

/** UTF-8 length of a text without allocating its encoding. */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (
      unit >= 0xd800 &&
      unit <= 0xdbff &&
      i + 1 < text.length &&
      (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00
    ) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

/** The normalised target when it is an absolute http(s) address without credentials; else undefined. */
export function safeHref(target: string | null | undefined): string | undefined {
  if (!target || !/^https?:\/\//i.test(target)) return undefined;
  // eslint-disable-next-line no-control-regex -- control characters and spaces end a link
  if (/[\u0000-\u0020\u007f\\]/.test(target)) return undefined;
  try {
    const url = new URL(target);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return undefined;
    if (url.hostname === '' || url.username !== '' || url.password !== '') return undefined;
    return url.href;
  } catch {
    return undefined;
  }
}

class Builder {
  count = 0;

  tick(): void {
    if (++this.count > maxNodes) throw new BudgetError('nodes');
  }

  list(tokens: readonly Token[] | undefined, depth: number, inLink: boolean): MarkdownNode[] {
    if (depth > maxDepth) throw new BudgetError('depth');
    const nodes: MarkdownNode[] = [];
    for (const token of tokens ?? []) {
      const node = this.token(token, depth, inLink);
      if (node) nodes.push(node);
    }
    return nodes;
  }

  text(text: string, inLink: boolean): MarkdownNode {
    if (inLink) return { kind: 'text', text };
    const parts = splitMentions(text);
    if (!parts.some((part) => part.mention)) return { kind: 'text', text };
    const children: MarkdownNode[] = parts.map((part) => {
      this.tick();
      return part.mention
        ? { kind: 'mention', text: part.text }
        : { kind: 'text', text: part.text };
    });
    return { kind: 'inline', children };
  }

  token(token: Token, depth: number, inLink: boolean): MarkdownNode | null {
    // A task item's box is drawn from the item's own checked flag.
    if (token.type === 'checkbox') return null;
    this.tick();
    const inner = depth + 1;
    switch (token.type) {
      case 'heading':
        return {
          kind: 'heading',
          level: Math.min(6, Math.max(1, (token as Tokens.Heading).depth)),
          children: this.list(token.tokens, inner, inLink),
        };
      case 'paragraph':
      case 'blockquote':
      case 'strong':
      case 'em':
      case 'del':
        return { kind: token.type, children: this.list(token.tokens, inner, inLink) };
      case 'text': {
        if (token.tokens && token.tokens.length > 0)
          return { kind: 'inline', children: this.list(token.tokens, inner, inLink) };
        const run = token as Tokens.Text;
        // Text inside a raw HTML block is shown as the source it is.
        return this.text(run.escaped ? run.text : authoredText(run.text), inLink);
      }
      case 'escape':
        return { kind: 'text', text: (token as Tokens.Escape).text };
      case 'code':
        return { kind: 'code', text: (token as Tokens.Code).text };
      case 'codespan':
        return { kind: 'codespan', text: (token as Tokens.Codespan).text };
      case 'br':
      case 'hr':
      case 'space':
        return { kind: token.type };
      case 'link': {
        const href = safeHref((token as Tokens.Link).href);
        const children = this.list(token.tokens, inner, true);
        return href ? { kind: 'link', href, children } : { kind: 'link', children };
      }
      case 'image': {
        const image = token as Tokens.Image;
        const href = safeHref(image.href);
        const text = authoredText(image.text) || 'Image';
        return href ? { kind: 'image', text, href } : { kind: 'image', text };
      }
      case 'list': {
        const list = token as Tokens.List;
        if (inner > maxDepth) throw new BudgetError('depth');
        const children = list.items.map((item) => this.item(item, inner, inLink));
        if (list.ordered) {
          const start = Number(list.start);
          return {
            kind: 'ol',
            start: Number.isFinite(start) && list.start !== '' ? start : 1,
            children,
          };
        }
        return { kind: 'ul', children };
      }
      case 'table': {
        const table = token as Tokens.Table;
        if (inner > maxDepth) throw new BudgetError('depth');
        const rows = [table.header, ...table.rows].map((row) =>
          row.map((cell) => {
            this.tick();
            return this.list(cell.tokens, inner + 1, inLink);
          }),
        );
        return { kind: 'table', rows };
      }
      default:
        return { kind: 'text', text: token.raw };
    }
  }

  item(item: Tokens.ListItem, depth: number, inLink: boolean): MarkdownNode {
    this.tick();
    const children = this.list(item.tokens, depth + 1, inLink);
    return item.task ? { kind: 'li', checked: !!item.checked, children } : { kind: 'li', children };
  }
}

/** The node tree of a source, or the failed answer when a budget is exceeded or the lexer fails. */
export function buildTree(source: string): MarkdownAnswer {
  try {
    if (utf8Length(source) > maxSourceBytes) return { failed: true };
    const tokens = new Lexer({ gfm: true, breaks: false }).lex(source);
    return { nodes: new Builder().list(tokens, 0, false) };
  } catch {
    return { failed: true };
  }
}
