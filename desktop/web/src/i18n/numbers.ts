// Numbers written in a language's own way. Formatters are made once per locale.
export interface NumberWords {
  // At most one decimal, no grouping, of the value rounded to a tenth: "3.2", "182".
  decimal: (value: number) => string;
  // Exactly one decimal, no grouping: "2.0", "2.6".
  oneDecimal: (value: number) => string;
  // A whole number with the language's grouping: "1,012".
  count: (value: number) => string;
  // A whole number with a real minus sign when negative: "−58".
  signed: (value: number) => string;
}

const made = new Map<string, NumberWords>();

// Rounded to a tenth first, so 2.25 is 2.3 whatever the binary value's last digits say; the
// `+ 0` turns a negative zero into zero, which would otherwise print as "-0".
const tenth = (value: number) => Math.round(value * 10) / 10 + 0;

export function numbersFor(locale: string): NumberWords {
  let words = made.get(locale);
  if (words === undefined) {
    const upToOne = new Intl.NumberFormat(locale, { maximumFractionDigits: 1, useGrouping: false });
    const exactlyOne = new Intl.NumberFormat(locale, {
      minimumFractionDigits: 1,
      maximumFractionDigits: 1,
      useGrouping: false,
    });
    const whole = new Intl.NumberFormat(locale, { maximumFractionDigits: 0 });
    words = {
      decimal: (value) => upToOne.format(tenth(value)),
      oneDecimal: (value) => exactlyOne.format(tenth(value)),
      count: (value) => whole.format(Math.round(value) + 0),
      signed: (value) => {
        const rounded = Math.round(value) + 0;
        return rounded < 0 ? `\u2212${whole.format(-rounded)}` : whole.format(rounded);
      },
    };
    made.set(locale, words);
  }
  return words;
}
