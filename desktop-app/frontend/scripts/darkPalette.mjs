// The dark palette is written once, in src/styles/tokens.css, on the rule
// for the chosen dark theme and for what keeps the dark palette whatever the
// theme (`.dark-palette`, the sign-in screen). CSS cannot say "this rule, or
// that media query unless another theme is chosen" in one rule, so the build
// copies the palette into the system's preference for a page with no theme
// chosen.

/** The rule that holds the dark palette. */
const darkRule = /:root\[data-theme='dark'\],\s*\.dark-palette\s*\{([^{}]*)\}/;

/** The styles with the dark palette also applied when the system prefers it. */
export function withSystemDark(css) {
  const found = darkRule.exec(css);
  if (!found) throw new Error("tokens.css has no :root[data-theme='dark'], .dark-palette rule");
  return (
    `${css.trimEnd()}\n\n` +
    `@media (prefers-color-scheme: dark) {\n` +
    `  :root:not([data-theme='light']) {${found[1].replace(/\n/g, '\n  ')}}\n` +
    `}\n`
  );
}

/** The Vite plugin that applies withSystemDark to the tokens. */
export function darkPalette() {
  return {
    name: 'corva-dark-palette',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]src[\\/]styles[\\/]tokens\.css(\?.*)?$/.test(id)) return null;
      return { code: withSystemDark(code), map: null };
    },
  };
}
