export function quickBar() {
  return {
    label: 'Describe a problem',
  };
}
