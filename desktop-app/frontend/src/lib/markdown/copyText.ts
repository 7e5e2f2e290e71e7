// The text a formatted message gives when copied from a row that is not in
// the page. A row in the page is copied by the browser from what
// MarkdownNodes.svelte draws, so this walks the same node tree (built from
// the same tokens, synchronously) and writes it out as the browser's
// selection text does: a line break where a block starts or ends after text
// on its line, a blank line after each paragraph, a tab between table cells;
// the marks of the Markdown source are gone. Chromium's text of rows in the
// page was taken as the measure. It runs in the page's own thread, only when
// a copy takes such a row, within the same budgets as the worker's tree.
import { buildTree, type MarkdownNode } from './tree';

/** What a formatted message shows in place of its formatting when that is unavailable. */
export const unformattedNote = 'Showing plain text because formatting is unavailable.';

class Writer {
  text = '';

  write(text: string): void {
    this.text += text;
  }

  /** Ends the current line unless nothing is on it. */
  line(): void {
    if (this.text !== '' && !this.text.endsWith('\n')) this.text += '\n';
  }

  /** A block of the page: starts and ends on a line of its own, a paragraph with a blank line after it. */
  block(draw: () => void, paragraph = false): void {
    this.line();
    draw();
    this.line();
    if (paragraph && this.text !== '') this.text += '\n';
  }

  nodes(nodes: readonly MarkdownNode[]): void {
    for (const node of nodes) this.node(node);
  }

  node(node: MarkdownNode): void {
    switch (node.kind) {
      case 'paragraph':
        return this.block(() => this.nodes(node.children), true);
      case 'heading':
      case 'blockquote':
      case 'ol':
      case 'ul':
        return this.block(() => this.nodes(node.children));
      case 'li':
        return this.block(() => {
          if (node.checked !== undefined) this.write(node.checked ? '☑ ' : '☐ ');
          this.nodes(node.children);
        });
      case 'code':
        return this.block(() => this.write(node.text));
      case 'hr':
        return this.block(() => {});
      case 'table':
        return this.block(() => {
          for (const row of node.rows)
            this.block(() =>
              row.forEach((cell, i) => {
                // Nor at the start of a line: an empty first cell leaves none.
                if (i > 0 && !this.text.endsWith('\n')) this.write('\t');
                this.nodes(cell);
              }),
            );
        });
      case 'br':
        return this.write('\n');
      case 'space':
        return;
      case 'image':
        return this.write(node.href ? `${node.text} · Open image` : node.text);
      case 'text':
      case 'mention':
      case 'codespan':
        return this.write(node.text);
      default:
        return this.nodes(node.children);
    }
  }
}

/**
 * The copied text of a message shown formatted, from the start of its first
 * line to the start of the line after it, as the browser gives it from the
 * row in the page once the formatting is drawn; when the source is beyond
 * formatting, the plain source with the note that says so, as the row shows.
 */
export function markdownCopyText(source: string): string {
  const tree = buildTree(source);
  // The space is the white space the view keeps between the source and the note.
  if ('failed' in tree) return `${source}\n\n \n${unformattedNote}\n\n`;
  const writer = new Writer();
  writer.nodes(tree.nodes);
  writer.line();
  return writer.text;
}
