import type { Words } from '../words';

export function quickBar(): Words['quickBar'] {
  return {
    label: 'Describe un problema',
  };
}
