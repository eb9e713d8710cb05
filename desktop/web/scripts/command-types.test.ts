// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { readCommandIndex, renderCommandTypes, TYPES_FILE, type CommandIndex } from './command-types.ts';

describe('the command types', () => {
  it('are what command-index.json makes (run `node scripts/command-types.ts` after changing it)', () => {
    expect(readFileSync(TYPES_FILE, 'utf8')).toBe(renderCommandTypes(readCommandIndex()));
  });

  const one = (args: CommandIndex['commands'][string]['args'], answer = 'null'): CommandIndex => ({
    commands: { probe: { kind: 'sync', args, answer } },
    events: {},
  });

  it.each([
    ['an unknown argument type', one([{ key: 'x', type: 'date' }]), /unknown type "date"/],
    ['values on a number', one([{ key: 'x', type: 'number', values: ['1'] }]), /has values but is not text/],
    ['an unreadable answer', one([], 'Map<string, number>'), /unreadable shape/],
  ])('refuse %s', (_, index, error) => {
    expect(() => renderCommandTypes(index)).toThrow(error);
  });

  it('write optional arguments as optional, null allowed', () => {
    const text = renderCommandTypes(one([{ key: 'callId', type: 'text', optional: true }], 'LastScan | null'));
    expect(text).toContain('args: { callId?: string | null };');
    expect(text).toContain('result: LastScan | null;');
  });
});
