import type { Words } from '../words';

export function settings(): Words['settings'] {
  return {
    language: {
      title: 'Lingua',
      automatic: (name) => `Automatica (${name})`,
    },
  };
}
