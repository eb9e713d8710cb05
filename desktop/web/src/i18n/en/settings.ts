export function settings() {
  return {
    language: {
      title: 'Language',
      automatic: (name: string): string => `Automatic (${name})`,
    },
  };
}
