export function signIn() {
  return {
    welcome: 'Welcome to Mendly',
  };
}
