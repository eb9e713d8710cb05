#pragma once
// What the build generates into mendly-desktop (mendly-config-gen, desktop/app/generate): the
// built-in web front end from the front end's build, and the self-update key.
#include <string_view>

#include "mendly/app/shell/builtin_assets.h"

namespace mendly::app::config {

// The front end's build folder as a table: its files Brotli-compressed, the hash of its script
// for the page policy, and its page with its own (inline) hashes.
[[nodiscard]] shell::BuiltinAssets builtin_assets();

// The minisign public key the updater verifies installers against: the standard Base64 of a
// minisign public-key file (152 characters for the files minisign writes). MENDLY_UPDATE_PUBKEY,
// or a development pair the build makes once in <build>/update-keys.
[[nodiscard]] std::string_view update_pubkey() noexcept;

}  // namespace mendly::app::config
