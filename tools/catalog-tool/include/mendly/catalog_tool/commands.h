#pragma once
// mendly-catalog-tool's commands, callable in-process so tests reach them without a child process.
//
//   keygen DIR [--key-id ID] [--seed-file FILE] [--force]
//       A key pair from FILE's seed (the signing key format) or from 32 random bytes: writes
//       DIR/signing.key (the seed, mode 0600), DIR/signing.pub (the public key in standard
//       Base64 and a line break) and DIR/trusted_keys.json (the trusted-key text, key id "dev"
//       unless given), and prints the trusted-key text. An existing signing.key is kept unless
//       --force is given, so a real key is never replaced by accident.
//   sign DIR --key FILE --key-id ID
//       Signs DIR/catalog.json into DIR/catalog.sig.json, or, in a front-end package folder,
//       DIR/manifest.json into DIR/manifest.sig.json, with signed_at the current time.
//   check DIR --trusted-keys FILE [--scripts-base DIR]
//       Loads DIR as the programs load a catalog folder (for Windows, scripts relative to DIR
//       unless given) and prints the catalog status JSON the desktop program would show for it
//       as its built-in catalog, or the reason it cannot be used.
//
// Exit codes: 0 done, 1 the command failed (its reason on the error stream), 2 a usage error.
// The seed never reaches either stream.
#include <span>
#include <string>
#include <string_view>

#include "mendly/base/time.h"

namespace mendly::catalog_tool {

inline constexpr std::string_view kProgramName = "mendly-catalog-tool";

// File names that keygen writes in its folder.
inline constexpr std::string_view kSigningKeyFile = "signing.key";
inline constexpr std::string_view kPublicKeyFile = "signing.pub";
inline constexpr std::string_view kTrustedKeysFile = "trusted_keys.json";

struct ToolResult {
  int exit_code = 0;
  std::string out;  // what goes to standard output
  std::string err;  // what goes to standard error
};

// `args` without the program name. `clock` gives sign its signed_at.
[[nodiscard]] ToolResult run_catalog_tool(std::span<const std::string_view> args, const base::Clock& clock);

}  // namespace mendly::catalog_tool
