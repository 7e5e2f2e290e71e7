import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { withSystemDark } from './darkPalette.mjs';

const tokens = readFileSync(join(__dirname, '..', 'src', 'styles', 'tokens.css'), 'utf8');

/** The declarations of the first rule for `selector` at or after `from`. */
function declarations(css: string, selector: string, from = 0): string[] {
  const start = css.indexOf(`${selector} {`, from);
  expect(start, `no rule for ${selector}`).toBeGreaterThanOrEqual(0);
  const body = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  return body
    .split(';')
    .map((d) => d.trim())
    .filter(Boolean);
}

describe('the dark palette', () => {
  it('is written once and applies, the same, when the system prefers dark', () => {
    expect(tokens.match(/--surface-raised:/g)).toHaveLength(2); // light, dark
    expect(tokens).not.toContain('prefers-color-scheme');
    const built = withSystemDark(tokens);
    const media = built.indexOf('@media (prefers-color-scheme: dark) {');
    expect(media).toBeGreaterThan(0);
    const chosen = declarations(built, ":root[data-theme='dark'],\n.dark-palette");
    expect(chosen).toContain('color-scheme: dark');
    expect(chosen.length).toBeGreaterThan(30);
    expect(declarations(built, ":root:not([data-theme='light'])", media)).toEqual(chosen);
  });

  it('fails the build when the rule it copies is gone', () => {
    const planted = tokens.replace('.dark-palette {', '.dark-theme {');
    expect(() => withSystemDark(planted)).toThrow(/dark-palette/);
  });
});
