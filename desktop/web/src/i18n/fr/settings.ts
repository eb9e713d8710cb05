import type { Words } from '../words';

export function settings(): Words['settings'] {
  return {
    language: {
      title: 'Langue',
      automatic: (name) => `Automatique (${name})`,
    },
  };
}
