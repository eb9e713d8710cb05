#pragma once
// A catalog folder (catalog.json, catalog.sig.json and the scripts it names) turned into the
// one form the rest of the system sees, or into one sentence saying why it cannot be used.
//
// What callers rely on:
// - Loading is all or nothing, in this order: read both files, verify the signature against the
//   trusted keys, read the document, require format 1, put every function into the platform's
//   form (Windows wording and parameter schemas), then check every script entry of the
//   platform: its path stays inside scripts_base, the file is there, its SHA-256 matches.
// - Nothing is kept open, cached or changed on disk; any thread may load.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/common/catalog.h"
#include "mendly/common/catalog_signature.h"

namespace mendly::common {

struct CatalogLocation {
  std::filesystem::path catalog_dir;   // holds catalog.json and catalog.sig.json
  std::filesystem::path scripts_base;  // script paths of the catalog are relative to it
};

[[nodiscard]] CatalogLocation catalog_location(std::filesystem::path catalog_dir,
                                               std::filesystem::path scripts_base);
[[nodiscard]] CatalogLocation catalog_location_same(const std::filesystem::path& dir);

struct LoadedCatalog {
  Catalog catalog;
  std::string signed_by;  // the key id the signature verified under
  std::string signed_at;  // as written in the signature file; compared as text, never parsed
  std::filesystem::path catalog_dir;
  std::filesystem::path scripts_base;
};

class CatalogError {
 public:
  enum class Kind { missing, read, signature, invalid_json, unsupported_format, script_check };

  static CatalogError missing(const std::filesystem::path& path);
  static CatalogError read(const std::filesystem::path& path, std::string_view os_error);
  static CatalogError signature(SignatureError error);
  static CatalogError invalid_json(std::string_view reader_text);
  static CatalogError unsupported_format(std::uint32_t format);
  static CatalogError script_check(std::string_view sentence);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The one sentence callers show or log ("missing /x/catalog.json", "script check failed: ...").
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  friend bool operator==(const CatalogError&, const CatalogError&) = default;

 private:
  CatalogError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The whole file: missing when its metadata cannot be read, read when reading fails.
[[nodiscard]] std::expected<std::string, CatalogError> read_catalog_file(const std::filesystem::path& path);

// The path of a catalog script under scripts_base, or nothing when `file` could leave it: a ".."
// anywhere or a leading "/" (the catalog format's rule), and also what Windows would read as
// another root: a leading "\" (root-relative or UNC), a ":" (drive letter or stream), a NUL.
// The script runner joins paths with this too.
[[nodiscard]] std::optional<std::filesystem::path> script_path(const std::filesystem::path& scripts_base,
                                                               std::string_view file);

// The Windows form of one function: Windows titles, summary and undo note replace the others,
// and params_windows replaces the schemas of parameters params already names.
void apply_windows_overrides(CatalogFunction& function);

[[nodiscard]] std::expected<LoadedCatalog, CatalogError> load_catalog_dir(const CatalogLocation& location,
                                                                          Platform platform,
                                                                          std::string_view trusted_keys);

// The first function whose id equals `id` byte for byte, or nullptr.
[[nodiscard]] const CatalogFunction* find_function(const LoadedCatalog& catalog,
                                                   std::string_view id) noexcept;

// A path as text for messages; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace mendly::common
