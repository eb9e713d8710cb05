/*
 * Tells whether a name is made up of nothing but everyday words, so that it says little about its
 * owner. A name is lower-cased, its Wi-Fi spellings are made one, and it is cut into words; each
 * word is then judged together with the one before it, and the first that fails settles the answer
 * as false. The word list is searched by halving, so its order is part of the logic and is checked
 * when the program is built. The alias and private name code folds case only for names that are
 * not common; a common one is looked for with its exact case.
 */
#include "mendly/app/core/redact/common_words.h"

#include <algorithm>
#include <string>
#include <vector>

#include "mendly/base/text.h"

namespace mendly::app::core::redact {

// Entries are compared with single lower-cased words, so each must be lower case and hold letters
// and digits only; one with a space or hyphen could never be found. Nothing strips accents, which
// is why "cafe" and "café" both stand here. Accented first letters sort after "z", since "é"
// begins with byte 0xC3: "école" follows "zuhause". A new entry also needs the size raised, here
// and in sorted_by_bytes. A size too large leaves empty views at the end, which fail the order
// check.
constexpr std::array<std::string_view, 375> COMMON_WORDS = {
    "abajo",
    "acces",
    "acceso",
    "access",
    "accesso",
    "accès",
    "acesso",
    "admin",
    "administrator",
    "air",
    "alumnos",
    "alunni",
    "alunos",
    "andar",
    "android",
    "ap",
    "apple",
    "arbeit",
    "arbeitszimmer",
    "arriba",
    "attic",
    "back",
    "backup",
    "baixo",
    "bambini",
    "basement",
    "bedroom",
    "beneden",
    "benutzer",
    "besitzer",
    "besucher",
    "bezoekers",
    "biblioteca",
    "bibliothek",
    "bibliotheque",
    "bibliothèque",
    "boutique",
    "boven",
    "buero",
    "bureau",
    "büro",
    "cafe",
    "café",
    "camera",
    "cantina",
    "casa",
    "cave",
    "cellulare",
    "celular",
    "chambre",
    "chez",
    "cima",
    "class",
    "classroom",
    "cocina",
    "computador",
    "computadora",
    "computer",
    "convidada",
    "convidadas",
    "convidado",
    "convidados",
    "cozinha",
    "criancas",
    "crianças",
    "cuarto",
    "cucina",
    "cuisine",
    "dachboden",
    "dad",
    "daheim",
    "de",
    "default",
    "demo",
    "der",
    "desktop",
    "dg",
    "die",
    "dono",
    "dormitorio",
    "downstairs",
    "dueno",
    "dueño",
    "ecole",
    "eg",
    "el",
    "eleve",
    "eleves",
    "enfants",
    "escola",
    "escritorio",
    "escritório",
    "escuela",
    "estudantes",
    "estudiantes",
    "etage",
    "etudiants",
    "ext",
    "extender",
    "famiglia",
    "familia",
    "familie",
    "famille",
    "family",
    "família",
    "free",
    "front",
    "gaeste",
    "garage",
    "garden",
    "garten",
    "gast",
    "gasten",
    "gastnetz",
    "gastzugang",
    "geschaeft",
    "geschäft",
    "giardino",
    "gli",
    "gratis",
    "gratuit",
    "gratuito",
    "grátis",
    "guest",
    "guests",
    "gäste",
    "habitacion",
    "habitación",
    "haus",
    "heimnetz",
    "heimnetzwerk",
    "het",
    "home",
    "hotel",
    "hotspot",
    "house",
    "huis",
    "il",
    "imac",
    "impresora",
    "impressora",
    "imprimante",
    "internet",
    "invitada",
    "invitadas",
    "invitado",
    "invitados",
    "invite",
    "invites",
    "invité",
    "invités",
    "ipad",
    "iphone",
    "jardim",
    "jardin",
    "jardín",
    "kantoor",
    "kelder",
    "keuken",
    "kid",
    "kids",
    "kinder",
    "kinderen",
    "kinderzimmer",
    "kitchen",
    "kostenlos",
    "kueche",
    "küche",
    "la",
    "lab",
    "laptop",
    "las",
    "lavoro",
    "library",
    "libre",
    "living",
    "livre",
    "lobby",
    "loft",
    "loja",
    "los",
    "lounge",
    "mac",
    "macbook",
    "magasin",
    "main",
    "maison",
    "maman",
    "mamma",
    "mein",
    "meine",
    "mes",
    "mesh",
    "meu",
    "meus",
    "mi",
    "mijn",
    "minha",
    "minhas",
    "mis",
    "mitarbeiter",
    "modem",
    "mom",
    "mon",
    "movil",
    "mum",
    "my",
    "móvil",
    "negozio",
    "net",
    "netwerk",
    "network",
    "netz",
    "netzwerk",
    "neu",
    "new",
    "ninos",
    "niños",
    "nos",
    "nossa",
    "nosso",
    "notre",
    "nouveau",
    "novo",
    "nuestra",
    "nuestro",
    "nuevo",
    "nuovo",
    "oben",
    "oeffentlich",
    "office",
    "oficina",
    "og",
    "old",
    "ons",
    "onze",
    "open",
    "ordenador",
    "ordinateur",
    "ospite",
    "ospiti",
    "our",
    "owner",
    "pc",
    "personale",
    "personnel",
    "phone",
    "piso",
    "planta",
    "point",
    "portable",
    "portatil",
    "portatile",
    "portátil",
    "principal",
    "principale",
    "printer",
    "privat",
    "private",
    "pro",
    "profesor",
    "professor",
    "proprietaire",
    "propriétaire",
    "pubblico",
    "public",
    "publico",
    "publique",
    "público",
    "quarto",
    "raum",
    "rechner",
    "rede",
    "repeteur",
    "repetidor",
    "reseau",
    "rete",
    "ripetitore",
    "room",
    "router",
    "répéteur",
    "réseau",
    "salle",
    "salon",
    "salotto",
    "salón",
    "schlafzimmer",
    "school",
    "schule",
    "scuola",
    "secure",
    "securise",
    "sejour",
    "server",
    "shop",
    "sicuro",
    "slaapkamer",
    "soggiorno",
    "sopra",
    "sotano",
    "sotao",
    "sotto",
    "spare",
    "staff",
    "stampante",
    "stanza",
    "store",
    "student",
    "studenten",
    "studenti",
    "students",
    "studio",
    "study",
    "sécurisé",
    "séjour",
    "sótano",
    "sótão",
    "tablet",
    "tableta",
    "tablette",
    "teacher",
    "telefon",
    "telefone",
    "telefono",
    "telephone",
    "teléfono",
    "temp",
    "test",
    "the",
    "thuis",
    "tienda",
    "trabajo",
    "trabalho",
    "travail",
    "tuin",
    "tv",
    "téléphone",
    "ufficio",
    "ug",
    "unser",
    "unsere",
    "unten",
    "upstairs",
    "user",
    "users",
    "usuario",
    "usuário",
    "utente",
    "utilisateur",
    "utilizador",
    "vati",
    "vecchio",
    "velho",
    "viejo",
    "vieux",
    "visitas",
    "visiteurs",
    "visitor",
    "visitors",
    "wifi",
    "wireless",
    "wlan",
    "wohnung",
    "wohnzimmer",
    "woonkamer",
    "work",
    "your",
    "zolder",
    "zuhause",
    "école",
    "élève",
    "élèves",
    "étage",
    "étudiants",
    "öffentlich",
};

namespace {

// char_traits<char> compares as unsigned char, so this is the UTF-8 byte order binary_search needs.
constexpr bool sorted_by_bytes(const std::array<std::string_view, 375>& words) {
  // Strictly less, so a duplicate entry fails as well as a misplaced one.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!(words[i - 1] < words[i])) return false;
  }
  return true;
}

// `from` must not be empty: an empty one is found at every position and the loop would not end.
void replace_all_common_words(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Going on behind the inserted text keeps a replacement from being searched again.
    at += to.size();
  }
}

bool is_alphanumeric(char32_t c) noexcept {
  return base::text::is_alphabetic(c) || base::text::is_numeric(c);
}

// The maximal runs of letters and digits, as views into the text.
std::vector<std::string_view> words_of_common_words(std::string_view text) {
  // The views stay valid only while the caller's text lives unchanged. A byte that does not decode
  // ends a word just as punctuation does: "anna's wifi" gives "anna", "s" and "wifi".
  std::vector<std::string_view> words;
  std::size_t at = 0;
  // npos means that no word is open; 0 could not serve, as a word may start there.
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    const auto decoded = base::text::decode_utf8_char(text.substr(at));
    const bool inside = decoded.valid && is_alphanumeric(decoded.value);
    if (inside && word_start == std::string_view::npos) word_start = at;
    if (!inside && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    }
    at += decoded.length;
  }
  // A word that reaches the end of the text has no separator behind it to close it in the loop.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

// True for an empty word too, but the words cut above hold at least one character.
bool all_numeric(std::string_view word) {
  while (!word.empty()) {
    const auto decoded = base::text::decode_utf8_char(word);
    if (!decoded.valid || !base::text::is_numeric(decoded.value)) return false;
    word.remove_prefix(decoded.length);
  }
  return true;
}

// 5ghz, 5g, 6e: ASCII digits, then "ghz", "g" or "e".
bool is_band_word(std::string_view word) noexcept {
  std::size_t digits = 0;
  while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') ++digits;
  if (digits == 0) return false;
  const std::string_view rest = word.substr(digits);
  // The whole rest must match: "5ghz" leaves "ghz" and passes, while "50gb" leaves "gb" and does
  // not.
  return rest == "ghz" || rest == "g" || rest == "e";
}

// Lengths count characters, not bytes, so a single accented letter is still one character. Numbers
// pass up to three digits: "101" does, "2024" does not. The single character rule lets through the
// "s" that "guest's" leaves behind.
bool word_passes(std::string_view word, std::string_view previous) {
  const std::size_t chars = base::text::count_chars(word);
  if (chars < 4 && all_numeric(word)) return true;
  if (chars == 1) return true;
  if (is_band_word(word)) return true;
  if (std::ranges::binary_search(COMMON_WORDS, word)) return true;
  // "mini" and "max" are not in the list and pass only as the second word of "mac mini" and "pro
  // max"; alone they may well be part of a real name.
  return (word == "mini" && previous == "mac") || (word == "max" && previous == "pro");
}

}  // namespace

// A misplaced entry would make the search miss words without any sign, so it stops the build
// instead.
static_assert(sorted_by_bytes(COMMON_WORDS),
              "COMMON_WORDS must stay in UTF-8 byte order for the binary search");

bool is_common_word(std::string_view name) {
  // Lower-casing comes first because the replacements below and the list know lower case only.
  std::string lowered = base::text::to_lowercase(name);
  // Without these two steps "Wi-Fi" would be cut into "wi" and "fi", and neither is in the list.
  replace_all_common_words(lowered, "wi-fi", "wifi");
  replace_all_common_words(lowered, "wi fi", "wifi");
  const std::vector<std::string_view> words = words_of_common_words(lowered);
  // A name without a letter or digit, such as "---", has no word that could fail, and the loop
  // would call it common.
  if (words.empty()) return false;
  std::string_view previous;
  // "Guest Wi-Fi 5GHz" becomes "guest", "wifi", "5ghz" and is common; in "Anna's WiFi" the word
  // "anna" fails and ends the loop.
  for (const std::string_view word : words) {
    if (!word_passes(word, previous)) return false;
    previous = word;
  }
  return true;
}

}  // namespace mendly::app::core::redact
