#pragma once
// The front-end package store: signed versions of the web front end in the application-data
// folder's ui-packages, one folder per version, of which the program picks one once per start
// (or the built-in front end) and serves it for the whole run.
//
//   ui-packages/<version>/manifest.json       UiManifest {format, version, min_core, files}
//   ui-packages/<version>/manifest.sig.json   the catalog's signature record over manifest.json
//   ui-packages/<version>/<files>             at their manifest paths; index.html among them
//   ui-packages/<version>/.failed             (file or folder) its screens did not start
//   ui-packages/<version>.tmp                 a download being staged; never listed
//
// What callers rely on:
// - A folder name, `version` and `min_core` must be strict triples: three parts of 1 to 9 ASCII
//   digits joined by "."; versions compare by version_parts(). Every failure of a folder is
//   local: the folder is passed over with a warning and the next older one tried.
// - The manifest is the only list of files a package has: the program serves nothing else from
//   the folder, and checks every file it reads against the manifest's size and SHA-256.
// - Nothing here keeps a file open; any thread may call these.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/base/json_reader.h"
#include "mendly/common/catalog_signature.h"

namespace mendly::app::shell {

inline constexpr std::string_view kUiPackagesFolder = "ui-packages";
inline constexpr std::string_view kUiManifestFile = "manifest.json";
inline constexpr std::string_view kUiManifestSignatureFile = "manifest.sig.json";
inline constexpr std::string_view kUiFailedMarker = ".failed";
inline constexpr std::string_view kUiStagingSuffix = ".tmp";
inline constexpr std::string_view kBuiltinUi = "built-in";

struct UiFile {
  std::string path;  // relative, "/" between folders
  std::string sha256;
  std::uint64_t size = 0;

  friend bool operator==(const UiFile&, const UiFile&) = default;
};

struct UiManifest {
  std::uint32_t format = 0;
  std::string version;
  std::string min_core;
  std::vector<UiFile> files;

  friend bool operator==(const UiManifest&, const UiManifest&) = default;
};

// manifest.json read strictly, field by field: a document that is not JSON or has the wrong
// shape fails with the reader's message and its place ("... at line L column C"); a wrong type
// names "struct UiManifest" or "struct UiFile" as what was expected. Unknown members are
// skipped; every known one is required, once.
[[nodiscard]] std::expected<UiManifest, base::json::ReadError> parse_ui_manifest(std::string_view bytes);

// The package in use: its version (the folder's name), its folder, and the files its verified
// manifest lists, by path. Only these are ever served from it.
struct UiPackage {
  std::string version;
  std::filesystem::path dir;
  std::map<std::string, UiFile, std::less<>> files;

  friend bool operator==(const UiPackage&, const UiPackage&) = default;
};

// Why a package folder failed its checks.
class UiPackageError {
 public:
  enum class Kind { invalid, signature, io, manifest };

  static UiPackageError invalid(std::string sentence) { return {Kind::invalid, std::move(sentence)}; }
  static UiPackageError signature(const common::SignatureError& error) {
    return {Kind::signature, "signature: " + error.text()};
  }
  static UiPackageError io(std::string os_error_text) { return {Kind::io, std::move(os_error_text)}; }
  static UiPackageError manifest(const base::json::ReadError& error) {
    return {Kind::manifest, "manifest: " + error.to_text()};
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  friend bool operator==(const UiPackageError&, const UiPackageError&) = default;

 private:
  UiPackageError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

using VersionParts = std::array<std::uint64_t, 3>;

// Exactly three parts of 1 to 9 ASCII digits joined by "."; leading zeros allowed.
[[nodiscard]] bool parse_version_triple(std::string_view text) noexcept;
// The text up to its first "-", split at "."; the first three pieces as decimal numbers with an
// optional leading "+" (empty, not a number or past 64 bits: 0), missing pieces 0.
[[nodiscard]] VersionParts version_parts(std::string_view text) noexcept;
// A strict triple newer than `current` and than `newest_installed` (when there is one).
[[nodiscard]] bool version_newer(std::string_view candidate, std::string_view current,
                                 std::optional<std::string_view> newest_installed) noexcept;
// Not empty, no leading "/", no "\" or ":" anywhere, and no empty, "." or ".." piece between the
// "/"s. Nothing is decoded or folded.
[[nodiscard]] bool is_safe_package_path(std::string_view path) noexcept;

// The ten checks of a package folder, stopping at the first failure: both manifest files read,
// the signature against `trusted_keys`, the manifest read, format 1, strict triples, an
// "index.html" entry, min_core not above `app_version`, then every file: a safe path, readable,
// of the listed size and SHA-256 (lower-case hex, byte for byte). Files the manifest does not
// list are not looked at.
[[nodiscard]] std::expected<UiManifest, UiPackageError> verify_ui_package(const std::filesystem::path& folder,
                                                                          std::string_view trusted_keys,
                                                                          std::string_view app_version);

// The installed versions, newest first: the folders of ui-packages named by strict triples, in a
// stable sort by version parts. A missing or unreadable ui-packages is empty.
[[nodiscard]] std::vector<std::string> list_ui_packages(const std::filesystem::path& app_data_dir);

// The start-up's choice: the newest installed version above `app_version` that is not marked
// failed, verifies, and names itself as its folder does; each one passed over logs why (target
// mendly_desktop_lib::shell::ui_package). None: the built-in front end.
[[nodiscard]] std::optional<UiPackage> load_ui_package(const std::filesystem::path& app_data_dir,
                                                       std::string_view trusted_keys,
                                                       std::string_view app_version);

// Removes every version past the `keep` newest, except the folder of `in_use` (the package
// being served, which must not go while the program runs), and every entry whose name ends in
// ".tmp". Answers how many removals succeeded; a failed one is left for a later prune.
std::size_t prune_ui_packages(const std::filesystem::path& app_data_dir, std::size_t keep,
                              const std::optional<UiPackage>& in_use);

// The answer of ui_status.
struct UiStatus {
  std::string active;                  // the version in use, or "built-in"
  std::optional<std::string> pending;  // what the next start tries first, when newer

  friend bool operator==(const UiStatus&, const UiStatus&) = default;
};

// `in_use` is the package being served (none: the built-in front end); `app_data_dir` none when
// the shell gives no application-data folder. `pending` is the newest installed version without
// a failed marker when it is newer than what is in use; it is not verified.
[[nodiscard]] UiStatus ui_package_status(const std::optional<UiPackage>& in_use,
                                         const std::optional<std::filesystem::path>& app_data_dir,
                                         std::string_view app_version);

// {"active": text, "pending": text or null}.
[[nodiscard]] nlohmann::json ui_status_json(const UiStatus& status);

// A whole file of a package, read once; the error is the system's text ("... (os error N)").
[[nodiscard]] std::expected<std::string, std::string> read_package_file(const std::filesystem::path& path);

}  // namespace mendly::app::shell
