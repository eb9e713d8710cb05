/*
 * Turns one command line into an exit code and two texts, and leaves the printing to its caller.
 * The first argument picks the command; each command runs the rest through one shared parser, and
 * the two that write files do so only after their inputs have been checked. Two kinds of failure
 * stay apart all the way: a command line that cannot be understood gives 2 with the usage text,
 * and a command that cannot do its work gives 1 with a single reason. Between calls nothing is
 * kept except the files on disk.
 */
#include "mendly/catalog_tool/commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "mendly/base/crypto.h"
#include "mendly/catalog_tool/document_signature.h"
#include "mendly/catalog_tool/signing_key.h"
#include "mendly/catalog_tool/trusted_keys_text.h"
#include "mendly/common/catalog_choice.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/common/catalog_signature.h"
#include "tool_files.h"

namespace mendly::catalog_tool {
namespace {

namespace fs = std::filesystem;
namespace crypto = base::crypto;
using common::path_text;

constexpr std::string_view kUsage =
    "usage: mendly-catalog-tool keygen DIR [--key-id ID] [--seed-file FILE] [--force]\n"
    "       mendly-catalog-tool sign DIR --key FILE --key-id ID\n"
    "       mendly-catalog-tool check DIR --trusted-keys FILE [--scripts-base DIR]\n";

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Standard output stays empty on failure, so a caller that captures it never takes an error for a
// result.
ToolResult failed(std::string_view message) {
  return {kExitFailed, {}, fmt::format("{}: {}\n", kProgramName, message)};
}

ToolResult usage_error(std::string_view message) {
  return {kExitUsage, {}, fmt::format("{}: {}\n{}", kProgramName, message, kUsage)};
}

// A view, not a copy: a copied seed would sit in a buffer that nobody wipes. It is valid only
// while `bytes` lives, so don't pass a temporary whose view is kept.
std::string_view as_text(const crypto::SecretBytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.view().data()), bytes.size()};
}

// One command's arguments: a folder, options with a value, and flags.
struct CommandArgs {
  fs::path dir;
  // Names keep their leading "--". Names and values point into the caller's argument text, which
  // must outlive this record.
  std::map<std::string_view, std::string_view> values;
  std::set<std::string_view> flags;

  [[nodiscard]] std::optional<std::string_view> value(std::string_view name) const {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// The folder may stand anywhere among the options. For "--key=a.key out --key-id rel", the first
// argument splits at "=", "out" becomes the folder, and "--key-id" takes "rel" and steps over it.
// Whether an option is mandatory is left to the command, through required().
std::expected<CommandArgs, std::string> parse_command_args(std::string_view command,
                                                           std::span<const std::string_view> args,
                                                           std::span<const std::string_view> value_options,
                                                           std::span<const std::string_view> flag_options) {
  CommandArgs out;
  std::optional<std::string_view> dir;
  const auto is_one_of = [](std::span<const std::string_view> names, std::string_view name) {
    for (const auto n : names) {
      if (n == name) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Only a double dash marks an option, so "-x" is taken as a folder name.
    if (!arg.starts_with("--")) {
      if (dir)
        return std::unexpected(fmt::format("{} takes one folder; \"{}\" is one too many", command, arg));
      dir = arg;
      continue;
    }
    std::optional<std::string_view> inline_value;
    // Split before the lookup, because the option tables hold bare names. The first "=" decides:
    // "--key=a=b" has the value "a=b".
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // A flag with a value, such as "--force=yes", falls through to the unknown-option error.
    // Repeating a flag changes nothing, since the set holds it once.
    if (is_one_of(flag_options, arg) && !inline_value) {
      out.flags.insert(arg);
    } else if (is_one_of(value_options, arg)) {
      // Without this check emplace would silently keep the first value and drop the second.
      if (out.values.contains(arg)) return std::unexpected(fmt::format("{} is given twice", arg));
      if (inline_value) {
        out.values.emplace(arg, *inline_value);
      } else if (i + 1 < args.size()) {
        // The next argument is the value whatever it looks like, even with a leading "--". The
        // increment keeps it from being read again as a folder.
        out.values.emplace(arg, args[++i]);
      } else {
        return std::unexpected(fmt::format("{} needs a value", arg));
      }
    } else {
      return std::unexpected(fmt::format("{} does not know the option {}", command, arg));
    }
  }
  if (!dir || dir->empty()) return std::unexpected(fmt::format("{} needs a folder", command));
  out.dir = fs::path(std::string(*dir));
  return out;
}

// An empty value, as in "--key=", counts as missing.
std::expected<std::string_view, std::string> required(const CommandArgs& args, std::string_view option) {
  const auto value = args.value(option);
  if (!value || value->empty()) return std::unexpected(fmt::format("{} is required", option));
  return *value;
}

// Gives the message for an unusable key id, or nothing when it is fine. Callers report it with
// exit code 1, without the usage text.
std::optional<std::string> key_id_problem(std::string_view key_id) {
  if (is_valid_key_id(key_id)) return std::nullopt;
  return fmt::format("the key id \"{}\" is not usable: 1 to 64 of A-Z, a-z, 0-9, \".\", \"_\", \"-\"",
                     key_id);
}

// Keeps the parser's error code but puts the file's role and path before its message, as the
// parser knows neither. The file text and the seed end with this call; only the key pair leaves
// it.
base::Result<crypto::Ed25519KeyPair> read_signing_key(const fs::path& path, std::string_view what) {
  MENDLY_TRY(const auto text, read_small_file(path, what));
  auto seed = parse_signing_key(as_text(text));
  if (!seed) {
    return std::unexpected(base::Error{
        seed.error().code, fmt::format("{} {}: {}", what, path_text(path), seed.error().message)});
  }
  return crypto::Ed25519KeyPair::from_seed(seed->view());
}

// The seed is obtained and turned into a key pair before the disk is touched, so a bad seed file
// leaves no new folder behind.
ToolResult keygen(std::span<const std::string_view> rest) {
  static constexpr std::string_view kValues[] = {"--key-id", "--seed-file"};
  static constexpr std::string_view kFlags[] = {"--force"};
  auto args = parse_command_args("keygen", rest, kValues, kFlags);
  if (!args) return usage_error(args.error());
  // The default applies only when the option is absent. An empty "--key-id=" stays empty and is
  // refused by the length rule.
  const std::string_view key_id = args->value("--key-id").value_or("dev");
  if (auto problem = key_id_problem(key_id)) return failed(*problem);

  crypto::SecretBytes seed;
  if (const auto seed_file = args->value("--seed-file")) {
    auto text = read_small_file(fs::path(std::string(*seed_file)), "the seed file");
    if (!text) return failed(text.error().message);
    auto parsed = parse_signing_key(as_text(*text));
    if (!parsed) return failed(fmt::format("the seed file {}: {}", *seed_file, parsed.error().message));
    seed = std::move(*parsed);
  } else {
    auto random = crypto::random_secret(crypto::kEd25519SeedSize);
    if (!random) return failed(random.error().message);
    seed = std::move(*random);
  }
  auto key = crypto::Ed25519KeyPair::from_seed(seed.view());
  if (!key) return failed(key.error().message);

  std::error_code ec;
  fs::create_directories(args->dir, ec);
  if (ec) return failed(fmt::format("cannot create the folder {}: {}", path_text(args->dir), ec.message()));
  const fs::path key_path = args->dir / kSigningKeyFile;
  const fs::path public_path = args->dir / kPublicKeyFile;
  const fs::path trusted_path = args->dir / kTrustedKeysFile;
  // symlink_status does not follow links, so a dangling link also counts as an existing key. A
  // status that cannot be read is not "not_found" either, so doubt ends in a refusal.
  if (!args->flags.contains("--force") &&
      fs::symlink_status(key_path, ec).type() != fs::file_type::not_found) {
    return failed(fmt::format("{} already exists; pass --force to replace it", path_text(key_path)));
  }

  const auto key_text = signing_key_text(seed.view());
  const std::string public_text = crypto::base64_encode(key->public_key()) + "\n";
  const std::string trusted_text = trusted_keys_text(key_id, key->public_key());
  // The private key first: public files without it would be of no use.
  for (const auto& [path, bytes, access] :
       {std::tuple{key_path, key_text.view(), FileAccess::owner_only},
        std::tuple{public_path, crypto::as_bytes(public_text), FileAccess::everyone_reads},
        std::tuple{trusted_path, crypto::as_bytes(trusted_text), FileAccess::everyone_reads}}) {
    // The first failure stops the loop and files already written stay. If signing.pub fails,
    // signing.key is in place, and a second run needs --force.
    if (auto written = write_file_replacing(path, bytes, access); !written)
      return failed(written.error().message);
  }
  // Only the trusted-key text goes to standard output, so it can be redirected into a file; the
  // notice uses the error stream although the command succeeded.
  return {0, trusted_text,
          fmt::format("wrote {} (the private key: keep it secret), {} and {}\n", path_text(key_path),
                      path_text(public_path), path_text(trusted_path))};
}

ToolResult sign(std::span<const std::string_view> rest, const base::Clock& clock) {
  static constexpr std::string_view kValues[] = {"--key", "--key-id"};
  auto args = parse_command_args("sign", rest, kValues, {});
  if (!args) return usage_error(args.error());
  const auto key_option = required(*args, "--key");
  if (!key_option) return usage_error(key_option.error());
  const auto key_id = required(*args, "--key-id");
  if (!key_id) return usage_error(key_id.error());
  if (auto problem = key_id_problem(*key_id)) return failed(*problem);

  std::error_code ec;
  if (!fs::is_directory(args->dir, ec))
    return failed(fmt::format("{} is not a folder", path_text(args->dir)));
  // A lookup that fails counts as absent instead of throwing.
  const auto holds = [&](std::string_view name) {
    std::error_code exists_ec;
    return fs::exists(args->dir / name, exists_ec);
  };
  const bool catalog = holds(kCatalogDocument.document_name);
  const bool manifest = holds(kManifestDocument.document_name);
  // With both present there is no telling which one is meant, so neither is signed.
  if (catalog && manifest) {
    return failed(
        fmt::format("{} holds both catalog.json and manifest.json; sign each in a folder of its own",
                    path_text(args->dir)));
  }
  if (!catalog && !manifest) {
    return failed(fmt::format("{} holds neither catalog.json nor manifest.json", path_text(args->dir)));
  }
  const SignedDocument& kind = catalog ? kCatalogDocument : kManifestDocument;
  const fs::path document_path = args->dir / kind.document_name;
  const fs::path signature_path = args->dir / kind.signature_name;

  auto key = read_signing_key(fs::path(std::string(*key_option)), "the signing key");
  if (!key) return failed(key.error().message);
  auto document = common::read_catalog_file(document_path);
  if (!document) return failed(document.error().text());

  // The bytes just read are signed and then verified from the same buffer, so a change to the file
  // in between cannot make the two steps disagree.
  const std::string record = signature_record(*document, *key, *key_id, clock.now_wall());
  // The programs' own check, so a signature file the tool writes is one they accept.
  if (auto verified =
          common::verify_catalog_signature(*document, record, trusted_keys_text(*key_id, key->public_key()));
      !verified) {
    // Nothing has been written yet, so an earlier signature file is still intact here.
    return failed(fmt::format("the new signature does not verify: {}", verified.error().text()));
  }
  if (auto written =
          write_file_replacing(signature_path, crypto::as_bytes(record), FileAccess::everyone_reads);
      !written) {
    return failed(written.error().message);
  }
  // The time shown is read back from the record, so it matches the file's text exactly.
  const auto signature = common::parse_catalog_signature(record);
  return {0,
          fmt::format("signed {} with key \"{}\" at {}: wrote {}\n", path_text(document_path), *key_id,
                      signature ? signature->signed_at : std::string(), path_text(signature_path)),
          {}};
}

ToolResult check(std::span<const std::string_view> rest) {
  static constexpr std::string_view kValues[] = {"--trusted-keys", "--scripts-base"};
  auto args = parse_command_args("check", rest, kValues, {});
  if (!args) return usage_error(args.error());
  const auto keys_option = required(*args, "--trusted-keys");
  if (!keys_option) return usage_error(keys_option.error());
  const fs::path keys_path{std::string(*keys_option)};

  auto keys = read_small_file(keys_path, "the trusted keys");
  if (!keys) return failed(keys.error().message);
  // Checked before the load, so a bad key file is reported under its own path and not as a catalog
  // failure.
  if (auto usable = check_trusted_keys(as_text(*keys)); !usable) {
    return failed(fmt::format("the trusted keys {}: {}", path_text(keys_path), usable.error().message));
  }
  fs::path scripts_base = args->dir;
  if (const auto base_option = args->value("--scripts-base"))
    scripts_base = fs::path(std::string(*base_option));

  // The platform is fixed to Windows, whatever system the tool itself runs on.
  auto loaded = common::load_catalog_dir(common::catalog_location(args->dir, scripts_base),
                                         common::Platform::windows, as_text(*keys));
  if (!loaded) return failed(loaded.error().text());
  return {0, common::catalog_status_json(common::catalog_status_loaded(*loaded, "builtin")) + "\n", {}};
}

}  // namespace

ToolResult run_catalog_tool(std::span<const std::string_view> args, const base::Clock& clock) {
  try {
    // Must come before front(), which needs at least one argument. The usage text goes to the
    // error stream here, but to standard output when help is asked for.
    if (args.empty()) return {kExitUsage, {}, std::string(kUsage)};
    const std::string_view command = args.front();
    const auto rest = args.subspan(1);
    if (command == "keygen") return keygen(rest);
    if (command == "sign") return sign(rest, clock);
    if (command == "check") return check(rest);
    // Help is known only as the first argument; "sign --help" ends as an unknown option with exit
    // code 2.
    if (command == "--help" || command == "-h" || command == "help") return {0, std::string(kUsage), {}};
    return usage_error(fmt::format("unknown command \"{}\"", command));
  } catch (const std::exception& e) {
    // Allocation or a formatting fault; nothing of ours throws on purpose.
    return failed(e.what());
  }
}

}  // namespace mendly::catalog_tool
