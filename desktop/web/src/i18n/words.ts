import type { Platform } from '../lib/env';
import type { english } from './en';

// The shape of every language's tree, taken from the English one: a key missing in another
// language is a type error there.
export type Words = ReturnType<typeof english>;

// Builds one language's tree for the system the screens run on.
export type Builder = (platform: Platform) => Words;
