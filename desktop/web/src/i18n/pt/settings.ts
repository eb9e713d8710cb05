import type { Words } from '../words';

export function settings(): Words['settings'] {
  return {
    language: {
      title: 'Idioma',
      automatic: (name) => `Automático (${name})`,
    },
  };
}
