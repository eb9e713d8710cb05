// Each takes the number already written in the language's way.
export function sizes() {
  return {
    bytes: (v: string): string => `${v} B`,
    kb: (v: string): string => `${v} KB`,
    mb: (v: string): string => `${v} MB`,
    gb: (v: string): string => `${v} GB`,
    tb: (v: string): string => `${v} TB`,
    percent: (v: string): string => `${v}%`,
  };
}
