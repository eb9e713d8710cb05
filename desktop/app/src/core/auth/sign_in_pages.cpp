/*
 * Handles the browser side of a sign-in: it makes the random token and code challenge, decides
 * which pages may be opened, and answers the request that comes back to /callback. The answer
 * pairs an HTML page for the user with an outcome for the waiting sign-in. The request line is
 * split, its path normalized and its query decoded, and the state must match the expected one
 * before a code or an error is used. Requests that fail those checks yield a page and the outcome
 * Nothing.
 */
#include "mendly/app/core/auth/sign_in_pages.h"

#include <fmt/format.h>

#include <vector>

#include "mendly/app/core/ui_texts.h"
#include "mendly/base/crypto.h"
#include "mendly/base/text.h"

namespace mendly::app::core::auth {
namespace crypto = base::crypto;

namespace {

// Handed to fmt::format as an argument and not as part of the format string, so its braces stay
// single.
constexpr std::string_view kPageStyle =
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;font-family:-"
    "apple-system,"
    "system-ui,sans-serif;background:#f5f5f7;color:#1d1d1f}main{max-width:28rem;padding:2rem;text-align:"
    "center}h1{"
    "font-size:1.25rem;margin:0 0 .5rem}p{margin:0;color:#6e6e73}";

// Words of a line split at runs of Unicode white space.
std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::string current;
  while (!line.empty()) {
    const auto decoded = base::text::decode_utf8_char(line);
    if (base::text::is_white_space(decoded.value)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next word
      // begins.
      current.clear();
    } else {
      // Copies the original bytes of the character, so the word is the same UTF-8 as in the line.
      current.append(line.substr(0, decoded.length));
    }
    line.remove_prefix(decoded.length);
  }
  // The last word has no white space after it to close it.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// application/x-www-form-urlencoded: "+" is a blank, percent escapes are decoded (a broken one
// stays as written), and the bytes are read as UTF-8 with U+FFFD for what is malformed.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && base::text::hex_digit_value(text[i + 1]) >= 0 &&
               base::text::hex_digit_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A"; the index then skips both digits, and the
      // loop steps past the "%".
      bytes.push_back(static_cast<char>(base::text::hex_digit_value(text[i + 1]) * 16 +
                                        base::text::hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Decoding waits until all bytes are gathered, because one character may span several escapes:
  // "%C3%A9" is a single "é".
  return base::text::decode_utf8_lossy(bytes);
}

// The path as the URL Standard leaves it for an http address: "\" is "/", and "." and ".."
// segments (also written %2e) are resolved.
std::string normalized_path(std::string_view raw) {
  std::string path{raw};
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> segments;
  std::size_t start = 1;  // the path begins with "/"
  // The loop also runs with start equal to the size, which gives a path ending in "/" its empty
  // last segment. "/callback/" therefore stays different from "/callback".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::string segment = path.substr(start, end - start);
    const std::string lowered = base::text::ascii_lowercase(segment);
    const bool single = lowered == "." || lowered == "%2e";
    const bool dual = lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
    const bool last = end == path.size();
    // "/a/../callback" collects "a", drops it at "..", then adds "callback", giving "/callback".
    // At the root there is nothing to drop and ".." has no effect.
    if (dual) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves a trailing slash: "/a/.." becomes "/" and "/a/." becomes
      // "/a/".
      if (last) segments.emplace_back();
    } else if (single) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out.empty() ? std::string{"/"} : out;
}

// The provider's error reduced to a code: ASCII letters, digits and "_", at most 32, lower-case.
std::string reduce_error(std::string_view error) {
  std::string code;
  for (const char c : error) {
    // The limit counts kept characters, not those read. "Access-Denied" becomes "accessdenied",
    // and an error with nothing to keep becomes "failed".
    if (code.size() == 32) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) code.push_back(base::text::ascii_to_lower(c));
  }
  return code.empty() ? std::string{"failed"} : code;
}

CallbackReply page_reply(std::uint16_t status, std::string_view title, std::string_view text,
                         CallbackOutcome outcome) {
  return CallbackReply{
      .status = status, .page = result_page_html(title, text), .outcome = std::move(outcome)};
}

}  // namespace

// The count is in random bytes, not characters: base64url writes four characters for three bytes,
// so the token is longer than count.
AuthResult<std::string> random_url_token(std::size_t count) {
  auto random = crypto::random_bytes(count);
  if (!random) return std::unexpected(AuthError::crypto("unexpected situation"));
  return crypto::base64url_encode(*random);
}

// The S256 challenge of PKCE: the hash covers the verifier's characters as they stand, not the
// bytes they encode.
std::string code_challenge(std::string_view verifier) {
  return crypto::base64url_encode(crypto::sha256(crypto::as_bytes(verifier)));
}

std::optional<WebUrl> is_sign_in_page(std::string_view text) {
  // Browsers read "\" as "/" in https addresses, so a parser that treats it otherwise could see a
  // different host than the browser does.
  if (text.find('\\') != std::string_view::npos) return std::nullopt;
  auto url = parse_web_url(text);
  if (!url) return std::nullopt;
  if (url->scheme != "https" || url->port || url->has_credentials) return std::nullopt;
  // The host must be equal to one of the three; a subdomain of them is refused as well.
  if (url->host != kAppleSignInHost && url->host != kGoogleSignInHost && url->host != kMicrosoftSignInHost) {
    return std::nullopt;
  }
  return std::move(*url);
}

std::expected<void, std::string> open_sign_in_page(UrlOpener& opener, std::string_view text) {
  const auto page = is_sign_in_page(text);
  if (!page)
    return std::unexpected(
        std::string{"only the sign-in pages of Apple, Google and Microsoft can be opened"});
  // Both the check and the browser get the parsed address, not the text passed in, so what was
  // judged is what is opened.
  if (!is_https_url(page->href)) return std::unexpected(std::string{"only https addresses can be opened"});
  return open_in_browser(opener, page->href);
}

// Answers with 404 for a request that is not a GET of /callback, and with 400 when the state is
// missing or wrong, or when there is neither code nor error. The remaining cases get 200, even a
// failed sign-in, because the callback itself was handled.
CallbackReply sign_in_result_page(std::string_view request, std::string_view expected_state) {
  const UiTexts& texts = ui_texts();
  const auto not_found = [&] {
    return page_reply(404, texts.page_not_found_title, texts.page_not_found_text, callback::Nothing{});
  };
  const auto expired = [&] {
    return page_reply(400, texts.page_expired_title, texts.page_expired_text, callback::Nothing{});
  };

  // Only the first line of the request is read. Without a line feed, find gives npos and the whole
  // request is the line; a "\r" at the end counts as white space and goes in the split.
  const std::string line = base::text::decode_utf8_lossy(request.substr(0, request.find('\n')));
  const std::vector<std::string> words = split_words(line);
  if (words.size() < 2 || words[0] != "GET" || !words[1].starts_with('/')) return not_found();

  std::string_view target = words[1];
  // The fragment is cut off before the query is looked for, so a "?" behind a "#" does not start a
  // query.
  target = target.substr(0, target.find('#'));
  const std::size_t mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  const std::string_view query =
      mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
  if (normalized_path(path) != "/callback") return not_found();

  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
    // An overlong value is dropped as if the pair were absent, so an overlong state ends in the
    // expired page. Of repeated names the last accepted value wins.
    if (value.size() > kMaxCallbackValueBytes) continue;
    if (name == "code")
      code = std::move(value);
    else if (name == "state")
      state = std::move(value);
    else if (name == "error")
      error = std::move(value);
  }

  // Comes before code and error are looked at, so a request without the right state cannot finish
  // or fail the waiting sign-in. The comparison takes constant time so that its duration does not
  // tell how much of the state matched.
  if (!state || !crypto::constant_time_equal(crypto::as_bytes(*state), crypto::as_bytes(expected_state))) {
    return expired();
  }
  // A code takes precedence when the query holds both a code and an error.
  if (code)
    return page_reply(200, texts.page_signed_in_title, texts.page_signed_in_text, callback::Code{*code});
  if (!error) return expired();
  if (*error == "cancelled") {
    return page_reply(200, texts.page_cancelled_title, texts.page_cancelled_text,
                      callback::Error{"cancelled"});
  }
  return page_reply(200, texts.page_failed_title, texts.page_failed_text,
                    callback::Error{reduce_error(*error)});
}

// The title and text go into the markup as they are, so callers must pass text that is already
// valid HTML; the replies above pass the fixed interface texts.
std::string result_page_html(std::string_view title, std::string_view text) {
  return fmt::format(
      "<!doctype html><html lang=\"{}\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, "
      "initial-scale=1\"><title>Mendly</title><style>{}</style></head><body><main><h1>{}"
      "</h1><p>{}</p></main></body></html>",
      ui_language_code(current_ui_language()), kPageStyle, title, text);
}

// An unknown provider id is not echoed; the sentence then speaks of "the provider".
std::string provider_sign_in_failed_text(std::string_view provider) {
  std::string name = "the provider";
  if (provider == "apple")
    name = "Apple";
  else if (provider == "google")
    name = "Google";
  else if (provider == "microsoft")
    name = "Microsoft";
  return fill_text(ui_texts().provider_sign_in_failed, {name});
}

AuthError sign_in_not_waiting_error() {
  return AuthError::server("no_sign_in", std::string{ui_texts().no_sign_in_waiting}, 409);
}

}  // namespace mendly::app::core::auth
