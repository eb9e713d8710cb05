// @vitest-environment node
// The lint rules that keep the bridge object inside src/lib/core and markup out of every text.
import { ESLint } from 'eslint';
import tseslint from 'typescript-eslint';
import { describe, expect, it } from 'vitest';
import { BRIDGE_NAME } from '../lint-rules.js';

// The project's own configuration, without the rules that need the type checker (the snippets
// below are not files of the project).
const eslint = new ESLint({
  cwd: new URL('..', import.meta.url).pathname,
  overrideConfig: tseslint.configs.disableTypeChecked,
});

async function refusals(file: string, code: string): Promise<string[]> {
  const [result] = await eslint.lintText(code, { filePath: file });
  return (result?.messages ?? []).filter((m) => m.ruleId === 'no-restricted-syntax').map((m) => m.message);
}

const CORE_ONLY = 'Reach the program through src/lib/core only.';
const TEXT_ONLY = 'Draw texts as text, never as markup.';

describe('lint', () => {
  it.each([
    ['a member', `export const b = window.${BRIDGE_NAME};`],
    ['a cast', `export const b = (globalThis as unknown as { ${BRIDGE_NAME}: unknown }).${BRIDGE_NAME};`],
    ['a computed member', `export const b = (window as never)['${BRIDGE_NAME}'];`],
    ['a template', `export const b = (window as never)[\`${BRIDGE_NAME}\`];`],
  ])('refuses the bridge object named through %s outside src/lib/core', async (_, code) => {
    expect(await refusals('src/ui/Probe.tsx', code)).toContain(CORE_ONLY);
    expect(await refusals('src/lib/core.ts', code)).toEqual([]);
    expect(await refusals('src/ui/Probe.test.tsx', code)).toEqual([]);
  });

  it.each([
    ['React’s markup property', 'export const P = (p: { t: string }) => <p dangerouslySetInnerHTML={{ __html: p.t }} />;'],
    ['an element’s inner markup', 'export function f(e: HTMLElement, t: string) { e.innerHTML = t; }'],
    ['an element’s outer markup, as a computed member', "export function f(e: HTMLElement, t: string) { e['outerHTML'] = t; }"],
  ])('refuses %s everywhere', async (_, code) => {
    for (const file of ['src/ui/Probe.tsx', 'src/lib/core.ts', 'src/ui/Probe.test.tsx', 'e2e/probe.test.ts']) {
      expect(await refusals(file.replace(/\.ts$/, '.tsx'), code), file).toContain(TEXT_ONLY);
    }
  });

  it('passes plain text drawing', async () => {
    expect(await refusals('src/ui/Probe.tsx', 'export const P = (p: { t: string }) => <p>{p.t}</p>;')).toEqual([]);
  });
});
