import type { Words } from '../words';

export function sizes(): Words['sizes'] {
  return {
    bytes: (v) => `${v} B`,
    kb: (v) => `${v} KB`,
    mb: (v) => `${v} MB`,
    gb: (v) => `${v} GB`,
    tb: (v) => `${v} TB`,
    percent: (v) => `${v}%`,
  };
}
