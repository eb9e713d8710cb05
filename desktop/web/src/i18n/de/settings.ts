import type { Words } from '../words';

export function settings(): Words['settings'] {
  return {
    language: {
      title: 'Sprache',
      automatic: (name) => `Automatisch (${name})`,
    },
  };
}
