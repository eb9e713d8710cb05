// Turns command-index.json, the program's own list of its commands and events (a test of the
// program keeps that file equal to its declaration), into the TypeScript map that the bindings in
// src/lib/core are typed over. A command or argument renamed on either side then fails `tsc`.
//
//   node scripts/command-types.ts    rewrites src/lib/commandIndex.gen.ts
//
// A test of the front end fails while the written file differs from what this makes.
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export interface IndexArg {
  key: string;
  type: string;
  optional?: boolean;
  values?: string[];
}

export interface IndexCommand {
  kind: 'sync' | 'async';
  args: IndexArg[];
  answer: string;
  rejects?: string;
}

export interface IndexEvent {
  payload: string;
  to: 'all' | 'main' | 'quick';
}

export interface CommandIndex {
  commands: Record<string, IndexCommand>;
  events: Record<string, IndexEvent>;
}

export const INDEX_FILE = fileURLToPath(new URL('../command-index.json', import.meta.url));
export const TYPES_FILE = fileURLToPath(new URL('../src/lib/commandIndex.gen.ts', import.meta.url));

// How the program reads each argument type from JSON, as a TypeScript type.
const ARG_TYPES: Record<string, string> = {
  text: 'string',
  boolean: 'boolean',
  integer: 'number',
  count: 'number',
  number: 'number',
  object: 'JsonObject',
  attachments: 'Attachment[]',
};

// Answer shapes are written as record names with `[]` for lists, `[A, B]` for pairs and
// `| null`; `text` and `integer` are the JSON string and number.
const SHAPE = /^[A-Za-z][A-Za-z0-9]*(\[\])?( \| null)?$|^\[[A-Za-z]+, [A-Za-z]+\]\[\]$/;
const PRIMITIVES: Record<string, string> = { text: 'string', integer: 'number', null: 'null', boolean: 'boolean' };

function shapeType(shape: string, records: Set<string>): string {
  if (!SHAPE.test(shape)) {
    throw new Error(`command index: unreadable shape "${shape}"`);
  }
  return shape.replace(/[A-Za-z][A-Za-z0-9]*/g, (word) => {
    const primitive = PRIMITIVES[word];
    if (primitive !== undefined) {
      return primitive;
    }
    records.add(word);
    return word;
  });
}

function argType(command: string, arg: IndexArg, records: Set<string>): string {
  if (arg.values !== undefined) {
    if (arg.type !== 'text' || arg.values.length === 0) {
      throw new Error(`command index: ${command}.${arg.key} has values but is not text`);
    }
    return arg.values.map((v) => `'${v}'`).join(' | ');
  }
  const type = ARG_TYPES[arg.type];
  if (type === undefined) {
    throw new Error(`command index: ${command}.${arg.key} has the unknown type "${arg.type}"`);
  }
  for (const name of ['JsonObject', 'Attachment']) {
    if (type.startsWith(name)) {
      records.add(name);
    }
  }
  // The program reads a missing optional argument and JSON null alike.
  return arg.optional === true ? `${type} | null` : type;
}

export function renderCommandTypes(index: CommandIndex): string {
  const records = new Set<string>();
  const commands = Object.entries(index.commands).map(([name, command]) => {
    const args =
      command.args.length === 0
        ? 'Record<string, never>'
        : `{ ${command.args
            .map((arg) => `${arg.key}${arg.optional === true ? '?' : ''}: ${argType(name, arg, records)}`)
            .join('; ')} }`;
    const result = shapeType(command.answer, records);
    const error = command.rejects === undefined ? 'string' : shapeType(command.rejects, records);
    return `  ${name}: {\n    args: ${args};\n    result: ${result};\n    error: ${error};\n  };\n`;
  });
  const events = Object.entries(index.events).map(
    ([name, event]) => `  ${name}: ${shapeType(event.payload, records)};\n`,
  );
  const imports = [...records].sort();
  return (
    '// Generated from command-index.json by scripts/command-types.ts; do not edit.\n' +
    `import type {\n${imports.map((name) => `  ${name},\n`).join('')}} from './records';\n\n` +
    '// Every command of the program: the argument object it reads, its answer, and what it\n' +
    '// rejects with.\n' +
    `export interface Commands {\n${commands.join('')}}\n\n` +
    '// Every event the program sends to its windows, with its payload.\n' +
    `export interface Events {\n${events.join('')}}\n`
  );
}

export function readCommandIndex(): CommandIndex {
  return JSON.parse(readFileSync(INDEX_FILE, 'utf8')) as CommandIndex;
}

if (import.meta.main) {
  writeFileSync(TYPES_FILE, renderCommandTypes(readCommandIndex()));
}
