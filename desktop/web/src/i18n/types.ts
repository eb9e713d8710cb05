// The languages the screens speak, in the order the language lists offer them.
export const LANGUAGES = ['en', 'de', 'fr', 'es', 'it', 'pt'] as const;
export type Language = (typeof LANGUAGES)[number];

// A span of time as the relative-time words read it, already rounded: under a minute, whole
// minutes under an hour, whole hours under a day, else whole days.
export type Span = { unit: 'now' } | { unit: 'minutes' | 'hours' | 'days'; n: number };

// The product's web site, named where the texts send the user to download Mendly again.
export const PRODUCT_SITE = 'https://mendly.example';

// A size as the words read it: its text ("3.2 GB") and the number shown in it (3.2), which some
// languages agree with ("1 GB libero", "2 GB liberi").
export interface Size {
  text: string;
  amount: number;
}
