import { isSingular } from '../plural';

// The article before a percentage: numbers spoken with a vowel take the elided "l'" ("l'8%",
// "l'11%", "l'85%": otto, undici, ottantacinque), the others "il" ("il 90%").
export function percentArticle(n: number): string {
  const whole = Math.round(n);
  return whole === 1 || whole === 8 || whole === 11 || (whole >= 80 && whole <= 89) ? "l'" : 'il ';
}

// "libero" agrees with the size it follows: "1 GB libero", "2 GB liberi".
export function free(size: number): string {
  return isSingular('it', size) ? 'libero' : 'liberi';
}
