// A title set inside a sentence, as languages that write their titles like sentences lower it:
// only its first letter, so that names and abbreviations in it ("Wi-Fi", "DNS", "Bluetooth")
// keep their capitals, and a title that opens with an abbreviation stays as it is.
export function lowerFirst(title: string): string {
  const [first = '', second = ''] = title;
  const abbreviation = second !== second.toLowerCase() && second === second.toUpperCase();
  return abbreviation ? title : first.toLowerCase() + title.slice(first.length);
}
