import type { Words } from '../words';

export function signIn(): Words['signIn'] {
  return {
    welcome: 'Te damos la bienvenida a Mendly',
  };
}
