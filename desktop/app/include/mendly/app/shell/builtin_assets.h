#pragma once
// The web front end built into the program: its files, Brotli-compressed, with the policy hashes
// that the shell adds to the policy of its pages, and the one lookup every shell backend serves
// built-in pages through.
//
// What callers rely on:
// - BuiltinAssetLookup::get(path) takes a request path as the webview sent it (percent-encoded)
//   and answers the first built-in file of: the path, the path with ".html" added, the path
//   followed by "/index.html", and "index.html", after one trailing "/" is dropped, the path is
//   percent-decoded and one leading "/" is dropped (an empty path is "index.html"). So every
//   path answers while "/index.html" is built in.
// - Each file is decompressed the first time it is asked for and kept, so a later request only
//   copies it. Lookups may run on any threads at once.
// - A page (a key ending in ".html") comes with its policy header: the configured policy with the
//   table's global hashes and the page's own hashes added and each nonce placeholder of the page
//   replaced by a fresh nonce (page_policy below). Other files come without a policy.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::app::shell {

enum class PolicyHashKind { script, style };

struct PolicyHash {
  PolicyHashKind kind = PolicyHashKind::script;
  std::string source;  // "'sha256-" + Base64 of the 32-byte digest + "'": 53 characters

  friend bool operator==(const PolicyHash&, const PolicyHash&) = default;
};

// The policy source that allows exactly these bytes as a script or style.
[[nodiscard]] PolicyHash policy_hash(PolicyHashKind kind, std::span<const std::uint8_t> bytes);

struct BuiltinAssets {
  // "/" + the file's path in the front end's build folder -> its Brotli (RFC 7932) bytes. The
  // bytes are not owned: the compiled table keeps them for the life of the program.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> assets;
  // Added to the policy of every page: the hashes of the front end's script files.
  std::vector<PolicyHash> global_hashes;
  // Page key -> the hashes of its inline scripts and styles.
  std::map<std::string, std::vector<PolicyHash>, std::less<>> page_hashes;
};

// Texts a built-in page may carry where the shell should put a nonce of that kind.
inline constexpr std::string_view kScriptNoncePlaceholder = "__MENDLY_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__MENDLY_STYLE_NONCE__";

// Gives a fresh nonce each call; none when no random number can be had (the placeholder then
// stays, and the page's element does not run).
using NonceSource = std::function<std::optional<std::uint64_t>()>;
[[nodiscard]] NonceSource random_nonces();

// The policy header of one built-in page. The policy is split into its directives; for
// script-src and then style-src, each placeholder of that kind in `page` is replaced by a fresh
// nonce written in decimal, and when the directive has nonces or hashes it is taken (appended
// when the policy lacks it), given 'self' when it lacks that, then "'nonce-<n>'" for each
// nonce, then the hashes of its kind. The directives are written back joined by "; ".
[[nodiscard]] std::string page_policy(std::string_view policy, std::span<const PolicyHash> hashes,
                                      std::string& page, const NonceSource& nonces);

struct EmbeddedAsset {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> content_security_policy;

  friend bool operator==(const EmbeddedAsset&, const EmbeddedAsset&) = default;
};

class BuiltinAssetLookup {
 public:
  // `policy` is the configured content security policy (none: pages get no policy header);
  // `add_to_policy` false leaves it unchanged for every page (no hashes, no nonces).
  BuiltinAssetLookup(BuiltinAssets assets, std::optional<std::string> policy, bool add_to_policy = true,
                     NonceSource nonces = random_nonces());
  ~BuiltinAssetLookup();
  BuiltinAssetLookup(const BuiltinAssetLookup&) = delete;
  BuiltinAssetLookup& operator=(const BuiltinAssetLookup&) = delete;

  [[nodiscard]] std::optional<EmbeddedAsset> get(std::string_view request_path) const;

  [[nodiscard]] const BuiltinAssets& table() const noexcept { return assets_; }

 private:
  struct Entry;
  [[nodiscard]] std::optional<EmbeddedAsset> answer(const std::string& key, const Entry& entry) const;

  BuiltinAssets assets_;
  std::optional<std::string> policy_;
  bool add_to_policy_;
  NonceSource nonces_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
};

// The whole Brotli stream decoded; none when it is not a complete, valid stream.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decode(
    std::span<const std::uint8_t> compressed);

}  // namespace mendly::app::shell
