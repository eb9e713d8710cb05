/*
 * Serves web files that are embedded in the program as Brotli data, and completes the
 * Content-Security-Policy that goes out with HTML pages. A request path is normalised and tried
 * against a short list of table keys, and the first match is unpacked once and kept for later
 * requests. When the lookup may add to the policy, a fresh copy of the page gets its nonce
 * placeholders filled in, and the same nonces plus the stored hashes are merged into the policy
 * text. Page and policy must therefore come from the same call, since the nonces in one are listed
 * in the other.
 */
#include "mendly/app/shell/builtin_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include "mendly/app/shell/mime_type.h"
#include "mendly/base/crypto.h"
#include "mendly/base/text.h"

namespace mendly::app::shell {
namespace {

constexpr std::string_view kSelf = "'self'";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes its byte; a "%" not followed by two hex digits stays as it is. The bytes are then
// read as UTF-8 with invalid sequences replaced, as the table's keys are UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return base::text::decode_utf8_lossy(out);
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Cuts a policy at semicolons; the first word of a part is the directive name and the rest are its
// sources. Empty parts vanish and runs of blanks collapse, so "a  b ;; c" comes back from
// join_policy as "a b; c". Repeated directives are kept in order.
std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const auto end = policy.find(';');
    std::string_view part = policy.substr(0, end);
    policy = end == std::string_view::npos ? std::string_view() : policy.substr(end + 1);
    Directive directive;
    while (!part.empty()) {
      const auto start = part.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      const auto stop = part.find_first_of(" \t");
      const std::string_view word = part.substr(0, stop);
      if (directive.name.empty()) {
        directive.name = std::string(word);
      } else {
        directive.sources.emplace_back(word);
      }
      part = stop == std::string_view::npos ? std::string_view() : part.substr(stop);
    }
    if (!directive.name.empty()) out.push_back(std::move(directive));
  }
  return out;
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

// Replaces each placeholder in `page` with its own nonce; answers the nonces in page order.
std::vector<std::string> replace_placeholders(std::string& page, std::string_view placeholder,
                                              const NonceSource& nonces) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    const auto nonce = nonces ? nonces() : std::nullopt;
    // Without a nonce the remaining placeholders stay in the page and get no policy source; those
    // already replaced keep theirs.
    if (!nonce) break;
    const std::string text = std::to_string(*nonce);
    page.replace(at, placeholder.size(), text);
    // Continue behind the inserted digits, so the search does not rescan them.
    at += text.size();
    out.push_back(text);
  }
  return out;
}

bool is_page(std::string_view key) {
  return key.ends_with(".html");
}

}  // namespace

// Builds a source expression with its single quotes included, as the policy syntax demands. A
// browser hashes the exact inline text, so one changed space in the bytes gives a source that no
// longer matches.
PolicyHash policy_hash(PolicyHashKind kind, std::span<const std::uint8_t> bytes) {
  const auto digest = base::crypto::sha256(bytes);
  return PolicyHash{kind, "'sha256-" + base::crypto::base64_encode(digest) + "'"};
}

NonceSource random_nonces() {
  return []() -> std::optional<std::uint64_t> {
    auto bytes = base::crypto::random_bytes(sizeof(std::uint64_t));
    if (!bytes) return std::nullopt;
    std::uint64_t value = 0;
    // Folds the bytes in with the first as the most significant: 0x01 then 0x02 gives 0x0102, or
    // 258.
    for (const std::uint8_t b : *bytes) value = (value << 8) | b;
    return value;
  };
}

// Rewrites the page in place and returns the matching policy. With the policy "default-src
// 'self'", one script placeholder and nonce 7, the result is "default-src 'self'; script-src
// 'self' 'nonce-7'".
std::string page_policy(std::string_view policy, std::span<const PolicyHash> hashes, std::string& page,
                        const NonceSource& nonces) {
  std::vector<Directive> directives = split_policy(policy);
  struct Kind {
    PolicyHashKind kind;
    std::string_view directive;
    std::string_view placeholder;
  };
  static constexpr Kind kKinds[] = {{PolicyHashKind::script, "script-src", kScriptNoncePlaceholder},
                                    {PolicyHashKind::style, "style-src", kStyleNoncePlaceholder}};
  for (const auto& kind : kKinds) {
    const std::vector<std::string> page_nonces = replace_placeholders(page, kind.placeholder, nonces);
    std::vector<std::string> sources;
    for (const auto& nonce : page_nonces) sources.push_back("'nonce-" + nonce + "'");
    for (const auto& hash : hashes) {
      if (hash.kind == kind.kind) sources.push_back(hash.source);
    }
    // With nothing to add, the directive is left alone; creating it here would stop default-src
    // from applying to that kind.
    if (sources.empty()) continue;
    // Takes the first directive of that name, which is also the one browsers honour when a name is
    // repeated.
    auto it = std::ranges::find(directives, kind.directive, &Directive::name);
    if (it == directives.end()) {
      directives.push_back(Directive{std::string(kind.directive), {}});
      it = std::prev(directives.end());
    }
    // A newly made script-src or style-src replaces the default-src fallback, so 'self' is added
    // to keep the app's own files loading.
    if (std::ranges::find(it->sources, kSelf) == it->sources.end()) it->sources.emplace_back(kSelf);
    for (auto& source : sources) it->sources.push_back(std::move(source));
  }
  return join_policy(directives);
}

// Unpacks one complete stream or returns nothing; empty input counts as cut short.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> owned(
      state, &BrotliDecoderDestroyInstance);
  std::vector<std::uint8_t> out;
  // Web files compress three to ten times; start near that and grow as the stream asks.
  out.resize(std::max<std::size_t>(compressed.size() * 4, 4096));
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    // Recomputed on each round because the resize below may move the buffer.
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // bytes after the stream's end
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      default:  // an error, or a stream cut short
        return std::nullopt;
    }
  }
}

// Holds one compressed file and its unpacked form. The once_flag can be neither copied nor moved,
// which is why entries live behind unique_ptr.
struct BuiltinAssetLookup::Entry {
  std::span<const std::uint8_t> compressed;
  mutable std::once_flag once;
  mutable std::optional<std::vector<std::uint8_t>> bytes;

  const std::optional<std::vector<std::uint8_t>>& decoded() const {
    // Concurrent first requests wait for a single decode. A failed decode is remembered too, so
    // damaged data is not tried again.
    std::call_once(once, [this] { bytes = brotli_decode(compressed); });
    return bytes;
  }
};

BuiltinAssetLookup::BuiltinAssetLookup(BuiltinAssets assets, std::optional<std::string> policy,
                                       bool add_to_policy, NonceSource nonces)
    : assets_(std::move(assets)),
      policy_(std::move(policy)),
      add_to_policy_(add_to_policy),
      nonces_(std::move(nonces)) {
  for (const auto& [key, bytes] : assets_.assets) {
    auto entry = std::make_unique<Entry>();
    entry->compressed = bytes;
    entries_.emplace(key, std::move(entry));
  }
}

// Defined here because destroying the unique_ptr entries needs the complete Entry type.
BuiltinAssetLookup::~BuiltinAssetLookup() = default;

// For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and finally
// "/index.html", which lets unknown paths reach the start page. An empty path or "/" goes to
// "/index.html".
std::optional<EmbeddedAsset> BuiltinAssetLookup::get(std::string_view request_path) const {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view relative = decoded;
  if (relative.starts_with('/')) relative.remove_prefix(1);
  const std::string base = relative.empty() ? std::string("index.html") : std::string(relative);
  for (const std::string& candidate :
       {"/" + base, "/" + base + ".html", "/" + base + "/index.html", std::string("/index.html")}) {
    // Passes the key that matched, not the requested path, so "/about" found as "/about.html" gets
    // its MIME type and page handling from the .html name.
    if (const auto it = entries_.find(candidate); it != entries_.end()) return answer(it->first, *it->second);
  }
  return std::nullopt;
}

std::optional<EmbeddedAsset> BuiltinAssetLookup::answer(const std::string& key, const Entry& entry) const {
  const auto& bytes = entry.decoded();
  if (!bytes) return std::nullopt;  // a damaged table answers like a missing file
  EmbeddedAsset asset{.mime_type = std::string(mime_for_path(std::string_view(key).substr(1))), .bytes = {}};
  if (!is_page(key) || !policy_) {
    asset.bytes = *bytes;
    return asset;
  }
  // The policy goes out unchanged here, and any placeholders stay in the page.
  if (!add_to_policy_) {
    asset.bytes = *bytes;
    asset.content_security_policy = *policy_;
    return asset;
  }
  std::vector<PolicyHash> hashes = assets_.global_hashes;
  if (const auto page = assets_.page_hashes.find(key); page != assets_.page_hashes.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  // Works on a copy because the decoded bytes are shared between requests, and the placeholders
  // must still be there for the next request's nonces.
  std::string page(bytes->begin(), bytes->end());
  asset.content_security_policy = page_policy(*policy_, hashes, page, nonces_);
  asset.bytes.assign(page.begin(), page.end());
  return asset;
}

}  // namespace mendly::app::shell
