import type { Words } from '../words';

export function sizes(): Words['sizes'] {
  return {
    bytes: (v) => `${v} B`,
    kb: (v) => `${v} KB`,
    mb: (v) => `${v} MB`,
    gb: (v) => `${v} GB`,
    tb: (v) => `${v} TB`,
    // German keeps the per cent sign apart from the number, on the same line.
    percent: (v) => `${v}\u00a0%`,
  };
}
