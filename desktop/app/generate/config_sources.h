#pragma once
// The build's generator of the program's compiled-in configuration: the built-in web front end
// as a table of Brotli-compressed files with their policy hashes, and the self-update key.
// mendly-config-gen (main.cpp) writes these texts into the build tree; tests call them directly.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::app::generate {

// A policy source for one inline element: "'sha256-" + Base64 of its digest + "'".
struct InlineHash {
  enum class Kind { script, style } kind = Kind::script;
  std::string source;
  friend bool operator==(const InlineHash&, const InlineHash&) = default;
};

// The hashes of a page's inline scripts (<script> elements without a src attribute) and inline
// style sheets (<style> elements), in page order. Elements are found by their tag names in any
// letter case; a tag left unclosed contributes nothing.
[[nodiscard]] std::vector<InlineHash> inline_policy_hashes(std::string_view html);

// The C++ source of builtin_assets() (mendly/app/config/generated.h) for every file under
// `dist`: keys "/" + the file's path with "/" between folders, in byte order; the hash of every
// ".js" file in the global hashes; every ".html" page with its inline hashes. An empty or
// missing folder gives an empty table. Errors name the file that could not be read or
// compressed.
[[nodiscard]] std::expected<std::string, std::string> web_assets_source(const std::filesystem::path& dist);

// The C++ source of update_pubkey(): `pubkey` must be the standard Base64 of a minisign public
// key file (an "untrusted comment:" line, then the Base64 of "Ed", the 8-byte key id and the
// 32-byte key), as the updater reads it.
[[nodiscard]] std::expected<std::string, std::string> update_key_source(std::string_view pubkey);

}  // namespace mendly::app::generate
