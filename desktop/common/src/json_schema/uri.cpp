/*
 * Resolves URI references against a base, turns pointer fragments into tokens, and writes tokens
 * as escaped pointer text. Resolution splits both inputs into components, picks each from the
 * reference or the base, and joins them again by the rules of RFC 3986. It decodes nothing;
 * percent-decoding happens when a fragment is read as a pointer.
 */
#include "json_schema/uri.h"

namespace mendly::common::json_schema::detail {
namespace {

// Optional members tell an absent component from an empty one: "a?" has an empty query and "a"
// none, and recompose writes the '?' back for the first alone.
struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The cutting order matters: the fragment goes first so that a '?' within it stays there, then the
// query, before ':' and '/' are looked for. "a#b?c" has fragment "b?c" and no query.
Parts parse(std::string_view s) {
  Parts p;
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    p.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  // A scheme is letters, digits, '+', '-', '.' before the first ':' and before any '/'.
  if (auto colon = s.find(':'); colon != std::string_view::npos && colon > 0) {
    bool scheme_ok = true;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = s[i];
      const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      if (!(alpha || (i > 0 && other))) {
        scheme_ok = false;
        break;
      }
    }
    if (scheme_ok) {
      p.scheme = std::string(s.substr(0, colon));
      s = s.substr(colon + 1);
    }
  }
  if (s.starts_with("//")) {
    s = s.substr(2);
    const auto slash = s.find('/');
    p.authority = std::string(s.substr(0, slash));
    s = slash == std::string_view::npos ? std::string_view{} : s.substr(slash);
  }
  p.path = std::string(s);
  return p;
}

// Moves segments from input to out and takes the last one back on "..". For "/a/b/../c", out
// reaches "/a/b", falls back to "/a", and ends as "/a/c".
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  std::string input(in);
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? std::string("/") : input.substr(3);
      const auto last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // Searching from 1 skips the segment's own leading slash, which would otherwise be found as
      // its end, and the loop would not advance.
      std::size_t start = input[0] == '/' ? 1 : 0;
      const auto next = input.find('/', start);
      out += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return out;
}

// The reference replaces what follows the base's last slash: "/a/b" with "c" gives "/a/c". After
// an authority with an empty path the slash must be supplied.
std::string merge(const Parts& base, const std::string& ref_path) {
  if (base.authority && base.path.empty()) return "/" + ref_path;
  const auto last = base.path.rfind('/');
  if (last == std::string::npos) return ref_path;
  return base.path.substr(0, last + 1) + ref_path;
}

std::string recompose(const Parts& p) {
  std::string out;
  if (p.scheme) out += *p.scheme + ":";
  if (p.authority) out += "//" + *p.authority;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  if (p.fragment) out += "#" + *p.fragment;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string resolve_uri(std::string_view base, std::string_view reference) {
  const Parts r = parse(reference);
  const Parts b = parse(base);
  Parts t;
  if (r.scheme) {
    t = r;
    t.path = remove_dot_segments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      // A reference such as "#x" keeps the base's path and query; "?y" replaces the query but
      // keeps the path.
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.starts_with('/')) {
          t.path = remove_dot_segments(r.path);
        } else {
          t.path = remove_dot_segments(merge(b, r.path));
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  // The base's fragment is dropped even when the reference has none.
  t.fragment = r.fragment;
  return recompose(t);
}

SplitUri split_fragment(std::string_view uri) {
  SplitUri out;
  const auto hash = uri.find('#');
  if (hash == std::string_view::npos) {
    out.uri = std::string(uri);
    return out;
  }
  out.uri = std::string(uri.substr(0, hash));
  out.fragment = std::string(uri.substr(hash + 1));
  out.has_fragment = true;
  return out;
}

// Percent escapes are undone before splitting and '~' escapes after it, so a decoded %2F separates
// tokens while ~1 puts a slash inside one.
std::optional<std::vector<std::string>> parse_pointer_fragment(std::string_view fragment) {
  std::string decoded;
  for (std::size_t i = 0; i < fragment.size(); ++i) {
    if (fragment[i] == '%' && i + 2 < fragment.size()) {
      const int hi = hex_value(fragment[i + 1]);
      const int lo = hex_value(fragment[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      decoded += fragment[i];
    }
  }
  std::vector<std::string> tokens;
  // An empty pointer is valid and has no tokens, unlike "/", which has one empty token.
  if (decoded.empty()) return tokens;
  if (decoded[0] != '/') return std::nullopt;
  std::size_t pos = 1;
  while (true) {
    const auto next = decoded.find('/', pos);
    std::string_view raw =
        std::string_view(decoded).substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // One pass over the token, so "~01" reads as "~1" and is not unescaped a second time to "/".
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token += raw[i + 1] == '0' ? '~' : '/';
        ++i;
      } else if (raw[i] == '~') {
        return std::nullopt;
      } else {
        token += raw[i];
      }
    }
    tokens.push_back(std::move(token));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return tokens;
}

// Escapes in a single pass, so the '~' it writes is not escaped again: "a/b~c" appends "/a~1b~0c".
void append_pointer_token(std::string& out, std::string_view token) {
  out += '/';
  for (const char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
}

}  // namespace mendly::common::json_schema::detail
