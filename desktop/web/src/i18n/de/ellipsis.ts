// German sets a no-break space before an ellipsis that follows whole words: "Wird versucht …".
export const ELLIPSIS = '\u00a0…';
