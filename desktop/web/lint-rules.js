// Syntax rules of the front end, shared by eslint.config.js and the test that holds them to
// what they refuse.

// The shell's bridge object. Only src/lib/core names it; a rule on the name itself, wherever it
// appears, so neither a cast nor a computed member hides it.
export const BRIDGE_NAME = '__MENDLY_BRIDGE__';

const bridge = [
  { selector: `Identifier[name="${BRIDGE_NAME}"]`, message: 'Reach the program through src/lib/core only.' },
  { selector: `Literal[value=/${BRIDGE_NAME}/]`, message: 'Reach the program through src/lib/core only.' },
  { selector: `TemplateElement[value.raw=/${BRIDGE_NAME}/]`, message: 'Reach the program through src/lib/core only.' },
];

// Later screens draw texts of the service; no markup is ever parsed from a text.
// eslint-disable-next-line no-restricted-syntax -- the names this rule refuses
const sinks = ['dangerouslySetInnerHTML', 'innerHTML', 'outerHTML'];
const html = [
  { selector: `JSXAttribute[name.name="dangerouslySetInnerHTML"]`, message: 'Draw texts as text, never as markup.' },
  { selector: `Identifier[name=/^(${sinks.join('|')})$/]`, message: 'Draw texts as text, never as markup.' },
  { selector: `Literal[value=/^(${sinks.join('|')})$/]`, message: 'Draw texts as text, never as markup.' },
];

// Everywhere: no markup from text.
/** @type {import('eslint').Linter.Config} */
export const everywhere = {
  rules: { 'no-restricted-syntax': ['error', ...html] },
};

// The screens' code: no markup, and no bridge object outside src/lib/core. Test code and its
// fixtures may name the object (they put a fake one on the page).
/** @type {import('eslint').Linter.Config} */
export const screens = {
  files: ['src/**/*.{ts,tsx}'],
  ignores: ['src/lib/core.ts', 'src/**/*.test.{ts,tsx}', 'src/test/**'],
  rules: { 'no-restricted-syntax': ['error', ...html, ...bridge] },
};
