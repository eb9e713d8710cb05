import type { Words } from '../words';

export function signIn(): Words['signIn'] {
  return {
    welcome: 'Ti diamo il benvenuto in Mendly',
  };
}
