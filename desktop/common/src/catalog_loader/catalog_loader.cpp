/*
 * Loads a catalog folder into memory and lets it through only when its signature, its format and
 * the scripts it names for the platform all check out. load_catalog_dir runs the steps in a fixed
 * order: raw bytes, signature, parsing, Windows overrides, script hashes. The first failure ends
 * the load with a CatalogError, so a caller gets a whole catalog or none. Nothing is kept between
 * loads but a counter that numbers the catalogs.
 */
#include "mendly/common/catalog_loader.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <system_error>


#include "mendly/base/expected.h"
#include "mendly/base/file.h"
#include "mendly/base/text.h"

namespace mendly::common {
namespace {

// The system's description in the form the rest of the system shows: "... (os error N)".
std::string os_error_text(int number) {
  return fmt::format("{} (os error {})", std::error_code(number, std::generic_category()).message(), number);
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return base::text::decode_utf8_lossy(path.native());
}

CatalogError CatalogError::missing(const std::filesystem::path& path) {
  return {Kind::missing, fmt::format("missing {}", path_text(path))};
}
CatalogError CatalogError::read(const std::filesystem::path& path, std::string_view os_error) {
  return {Kind::read, fmt::format("cannot read {}: {}", path_text(path), os_error)};
}
CatalogError CatalogError::signature(SignatureError error) {
  return {Kind::signature, error.text()};
}
CatalogError CatalogError::invalid_json(std::string_view reader_text) {
  return {Kind::invalid_json, fmt::format("catalog.json is not valid: {}", reader_text)};
}
CatalogError CatalogError::unsupported_format(std::uint32_t format) {
  return {Kind::unsupported_format, fmt::format("unsupported catalog format {}", format)};
}
CatalogError CatalogError::script_check(std::string_view sentence) {
  return {Kind::script_check, fmt::format("script check failed: {}", sentence)};
}

CatalogLocation catalog_location(std::filesystem::path catalog_dir, std::filesystem::path scripts_base) {
  return CatalogLocation{std::move(catalog_dir), std::move(scripts_base)};
}
CatalogLocation catalog_location_same(const std::filesystem::path& dir) {
  return CatalogLocation{dir, dir};
}

std::expected<std::string, CatalogError> read_catalog_file(const std::filesystem::path& path) {
  // Failure to examine the path counts as missing, also when a folder on the way may not be
  // entered; the read error is left for a file that is there but cannot be read.
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return std::unexpected(CatalogError::missing(path));
  auto bytes = base::read_whole_file(path);
  if (!bytes) return std::unexpected(CatalogError::read(path, os_error_text(bytes.error())));
  return std::move(*bytes);
}

std::optional<std::filesystem::path> script_path(const std::filesystem::path& scripts_base,
                                                 std::string_view file) {
  // Refused anywhere in the text, so a name such as a..b.ps1 is turned away as well as ../x.ps1.
  if (file.find("..") != std::string_view::npos) return std::nullopt;
  // Joining an absolute path would discard scripts_base: /base joined with /x.ps1 gives /x.ps1.
  if (!file.empty() && (file.front() == '/' || file.front() == '\\')) return std::nullopt;
  // A drive letter ("C:x") or a stream name, and a NUL that would cut the path short.
  if (file.find(':') != std::string_view::npos || file.find('\0') != std::string_view::npos)
    return std::nullopt;
  return scripts_base / std::filesystem::path(file);
}

// Each override is moved into the plain field and then reset, since a moved-from optional still
// counts as set; without the reset a second call would overwrite the title with a moved-from
// string.
void apply_windows_overrides(CatalogFunction& f) {
  if (f.title_windows) {
    f.title = std::move(*f.title_windows);
    f.title_windows.reset();
  }
  if (f.summary_windows) {
    f.summary = std::move(*f.summary_windows);
    f.summary_windows.reset();
  }
  if (f.undo && f.undo->note_windows) {
    f.undo->note = std::move(*f.undo->note_windows);
    f.undo->note_windows.reset();
  }
  if (!f.params_windows) return;
  nlohmann::json overrides = std::move(*f.params_windows);
  f.params_windows.reset();
  if (!f.params.is_object() || !overrides.is_object()) return;
  const auto properties = f.params.find("properties");
  if (properties == f.params.end() || !properties->is_object() || properties->empty()) return;
  // An override replaces the whole schema of a parameter, with no merging, so it must repeat
  // whatever it wants kept. A name that properties lacks is dropped: an override cannot add a
  // parameter.
  for (auto& [name, schema] : overrides.get_ref<nlohmann::json::object_t&>()) {
    const auto target = properties->find(name);
    if (target != properties->end()) *target = std::move(schema);
  }
}

std::expected<LoadedCatalog, CatalogError> load_catalog_dir(const CatalogLocation& location,
                                                            Platform platform,
                                                            std::string_view trusted_keys) {
  MENDLY_TRY(const auto document, read_catalog_file(location.catalog_dir / "catalog.json"));
  MENDLY_TRY(const auto signature_bytes, read_catalog_file(location.catalog_dir / "catalog.sig.json"));
  const std::string signature_text = base::text::decode_utf8_lossy(signature_bytes);

  // The signature is checked over the document's bytes as read, before the catalog is parsed from
  // them; the overrides applied later change only the copy in memory.
  auto key_id = verify_catalog_signature(document, signature_text, trusted_keys);
  if (!key_id) return std::unexpected(CatalogError::signature(std::move(key_id).error()));
  auto signature = parse_catalog_signature(signature_text);
  if (!signature) return std::unexpected(CatalogError::signature(std::move(signature).error()));

  auto catalog = parse_catalog(document);
  if (!catalog) return std::unexpected(CatalogError::invalid_json(catalog.error().to_text()));
  if (catalog->format != 1) return std::unexpected(CatalogError::unsupported_format(catalog->format));

  if (platform == Platform::windows) {
    for (auto& function : catalog->functions) apply_windows_overrides(function);
  }

  // Only scripts for this platform are read, so a missing script of another platform does not stop
  // the load. One bad script refuses the whole catalog.
  for (const auto& function : catalog->functions) {
    const Impl* impl = impl_for(function, platform);
    const auto* script = impl ? std::get_if<ScriptImpl>(impl) : nullptr;
    if (!script) continue;
    const auto path = script_path(location.scripts_base, script->file);
    if (!path) {
      return std::unexpected(
          CatalogError::script_check(fmt::format("{}: bad script path {}", function.id, script->file)));
    }
    const auto bytes = read_catalog_file(*path);
    if (!bytes) {
      return std::unexpected(
          CatalogError::script_check(fmt::format("{}: script {} is missing", function.id, script->file)));
    }
    // Compared as exact text, so a hash written in upper case in the catalog does not match.
    if (sha256_hex(*bytes) != script->sha256) {
      return std::unexpected(CatalogError::script_check(
          fmt::format("{}: script {} does not match its hash", function.id, script->file)));
    }
  }

  // Numbers start at 1 (0 + 1 for the first) and are taken only by loads that passed the checks
  // above. Relaxed order is enough, as only the uniqueness of the number matters.
  static std::atomic<std::uint64_t> loaded_catalogs{0};
  catalog->identity = loaded_catalogs.fetch_add(1, std::memory_order_relaxed) + 1;
  return LoadedCatalog{std::move(*catalog), std::move(*key_id), std::move(signature->signed_at),
                       location.catalog_dir, location.scripts_base};
}

const CatalogFunction* find_function(const LoadedCatalog& catalog, std::string_view id) noexcept {
  return find_catalog_function(catalog.catalog, id);
}

}  // namespace mendly::common
