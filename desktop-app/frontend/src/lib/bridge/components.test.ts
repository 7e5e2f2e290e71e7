import { describe, expect, it } from 'vitest';

// Every component of the page, as source text.
const components = import.meta.glob<string>('/src/**/*.svelte', {
  query: '?raw',
  import: 'default',
  eager: true,
});

// A component that imports the bridge's values (types are fine) calls the
// backend itself; that call belongs in the model of its domain.
const bridgeValueImport =
  /^\s*import\s+(?!type\b)[^;]*?from\s+'(?:\.\.?\/)+(?:lib\/)?bridge(?:\/(?!types')\w+)?'/m;

describe('the backend as components reach it', () => {
  it('finds the components it checks, and tells a value import from a type import', () => {
    expect(Object.keys(components).length).toBeGreaterThan(50);
    expect(bridgeValueImport.test("  import * as api from '../bridge';")).toBe(true);
    expect(bridgeValueImport.test("  import { on } from '../../lib/bridge';")).toBe(true);
    expect(bridgeValueImport.test("  import { useTransport } from '../bridge/runtime';")).toBe(
      true,
    );
    expect(bridgeValueImport.test("  import type { Chat } from '../bridge/types';")).toBe(false);
    expect(bridgeValueImport.test("  import type { Chat } from '../bridge';")).toBe(false);
  });

  it('is only through domain models: no component imports the bridge', () => {
    const direct = Object.entries(components)
      .filter(([, text]) => bridgeValueImport.test(text))
      .map(([path]) => path);
    expect(direct).toEqual([]);
  });
});
