import type { Words } from '../words';

// French counts in octets; the per cent sign stands apart from the number, on the same line.
export function sizes(): Words['sizes'] {
  return {
    bytes: (v) => `${v} o`,
    kb: (v) => `${v} Ko`,
    mb: (v) => `${v} Mo`,
    gb: (v) => `${v} Go`,
    tb: (v) => `${v} To`,
    percent: (v) => `${v}\u00a0%`,
  };
}
