import type { Words } from '../words';

export function signIn(): Words['signIn'] {
  return {
    welcome: 'Bienvenue dans Mendly',
  };
}
