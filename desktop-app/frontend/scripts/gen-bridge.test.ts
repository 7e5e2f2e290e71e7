import { describe, expect, it } from 'vitest';
// @ts-expect-error: a plain node script without declarations
import { fnv1a, operationId, renderOps, exportedTypes } from './gen-bridge.mjs';

describe('operation ids', () => {
  it.each([
    ['main.Updates.Status', 3410801660],
    ['main.Updates.Check', 3720228946],
    ['main.Updates.Restart', 2001848693],
    ['', 2166136261],
    ['a', 0xe40c292c],
  ])('%j → %d', (name, id) => {
    expect(fnv1a(name)).toBe(id);
  });

  it('hashes UTF-8 bytes, not UTF-16 units', () => {
    // "é" is one UTF-16 unit but two UTF-8 bytes (c3 a9).
    let hash = 2166136261;
    for (const byte of [0xc3, 0xa9]) hash = Math.imul(hash ^ byte, 16777619) >>> 0;
    expect(fnv1a('é')).toBe(hash);
    expect(operationId('chat', 'Client', 'Send')).toBe(fnv1a('chat.Client.Send'));
  });
});

describe('renderOps', () => {
  const known = exportedTypes('export interface Profile {}\nexport type Chat = {};');
  const bindings = {
    services: [
      {
        package: 'chat',
        type: 'Client',
        methods: [
          {
            name: 'SignIn',
            args: [
              { name: 'identifier', type: 'string' },
              { name: 'default', type: 'string' },
            ],
            result: 'Profile',
          },
          { name: 'Restore', args: [], result: 'null | Profile' },
          { name: 'Chats', args: [{ name: 'offset', type: 'number' }], result: 'Widget[]' },
          { name: 'Me', args: [], result: 'Profile' },
        ],
      },
    ],
    events: [
      { name: 'stream:status', payload: 'boolean' },
      { name: 'chat:open', payload: 'Chat' },
    ],
  };

  it('writes one positional call per operation with its id', () => {
    const warnings: string[] = [];
    const text: string = renderOps(bindings, known, (w: string) => warnings.push(w));
    expect(text).toContain(
      `export function SignIn(identifier: string, default_: string, signal?: AbortSignal): Promise<T.Profile> {\n  return call(${fnv1a('chat.Client.SignIn')}, [identifier, default_], signal)`,
    );
    expect(text).toContain('Promise<null | T.Profile>');
    expect(text).toContain('Promise<unknown[]>');
    expect(warnings).toEqual(['no record Widget in src/lib/bridge/types.ts; typed as unknown']);
    expect(text).not.toContain('function Me(');
    expect(text).toContain('"stream:status": boolean;');
    expect(text).toContain('export const eventNames = ["stream:status","chat:open"] as const;');
  });

  it('refuses an operation bound twice', () => {
    const twice = {
      services: [
        {
          package: 'main',
          type: 'Updates',
          methods: [{ name: 'Status', args: [], result: 'void' }],
        },
        {
          package: 'chat',
          type: 'Client',
          methods: [{ name: 'Status', args: [], result: 'void' }],
        },
      ],
    };
    expect(() => renderOps(twice, known)).toThrow(/bound twice/);
  });
});
