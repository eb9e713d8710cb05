/*
 * Finds, checks and tidies the UI packages installed under the app's data folder, one folder per
 * version. Loading walks the versions from newest to oldest and takes the first that is newer than
 * the app, has no failure marker and passes verification, which covers the manifest's signature,
 * its fields and the hash of every file it lists. If none qualifies there is no package, and the
 * status reports the built-in UI. Pruning and status work from the same sorted list, so all of
 * them agree on what counts as newest.
 */
#include "mendly/app/shell/ui_package.h"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <charconv>
#include <memory>
#include <system_error>


#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/base/expected.h"
#include "mendly/base/file.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::shell {
namespace {

namespace fs = std::filesystem;
using base::json::Number;
using base::json::Reader;
using base::json::ReadError;
using base::json::ReadResult;
using Ok = std::monostate;

constexpr std::string_view kUiPackageLog = "mendly_desktop_lib::shell::ui_package";

// --- manifest.json ---------------------------------------------------------------------------
// Read as a record reader of serde_json does: by member name or as an array of the fields in
// order, unknown members skipped, each known one required once; record-level faults are placed
// after the record's end, as that reader places them.

ReadError unplaced(std::string message) {
  // Makes an error that has no position yet; the caller passes it through one of the reader's
  // locate functions.
  return ReadError{std::move(message)};
}

// Accepts a number only if it is held as unsigned and fits the target type: 4294967296 is refused
// for a u32. Negative numbers and floats each get their own message. The name is the type's name
// as the messages show it.
template <typename Unsigned>
ReadResult<Unsigned> read_unsigned(Reader& r, std::string_view name) {
  MENDLY_TRY(const Number number, r.read_number(name));
  if (const auto* u = std::get_if<std::uint64_t>(&number)) {
    if (*u <= std::numeric_limits<Unsigned>::max()) return static_cast<Unsigned>(*u);
    return std::unexpected(
        r.error(fmt::format("invalid value: {}, expected {}", base::json::describe_unsigned(*u), name)));
  }
  if (const auto* i = std::get_if<std::int64_t>(&number)) {
    return std::unexpected(
        r.error(fmt::format("invalid value: {}, expected {}", base::json::describe_signed(*i), name)));
  }
  return std::unexpected(r.error(fmt::format("invalid type: {}, expected {}",
                                             base::json::describe_float(std::get<double>(number)), name)));
}

// Calls read_field with a field's index in names, and that callback must consume exactly one
// value. Both forms, object and array, use the same indexes, so the order of names is also the
// order of the array form.
template <std::size_t N, typename ReadField>
ReadResult<Ok> read_record(Reader& r, std::string_view record, const std::array<std::string_view, N>& names,
                           ReadField&& read_field) {
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next == '{') {
    MENDLY_TRY(Ok begun, r.begin_object());
    (void)begun;
    std::bitset<N> seen;
    while (true) {
      MENDLY_TRY(auto key, r.next_key());
      if (!key) break;
      const auto found = std::ranges::find(names, *key);
      const std::size_t index = static_cast<std::size_t>(found - names.begin());
      // An index of N means an unknown member. It has to be tested first, because bitset::test
      // throws for a position out of range. A repeated unknown member is therefore no error.
      if (index != N && seen.test(index)) {
        return std::unexpected(
            r.locate_in_object(unplaced(fmt::format("duplicate field `{}`", names[index]))));
      }
      MENDLY_TRY(Ok colon, r.colon());
      (void)colon;
      // The value of an unknown member still has to be consumed, or the next key would be read
      // from the middle of it.
      if (index == N) {
        MENDLY_TRY(Ok skipped, r.skip_value());
        (void)skipped;
        continue;
      }
      seen.set(index);
      auto done = read_field(index, r);
      if (!done) return std::unexpected(r.locate_in_object(std::move(done).error()));
    }
    // With several fields missing, the first in the order of names is the one reported.
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen.test(i))
        return std::unexpected(r.locate_in_object(unplaced(fmt::format("missing field `{}`", names[i]))));
    }
    MENDLY_TRY(Ok closed, r.end_object());
    (void)closed;
    return Ok{};
  }
  if (*next == '[') {
    MENDLY_TRY(Ok begun, r.begin_array());
    (void)begun;
    // In the array form every field is needed. A UiFile given as two elements stops at i = 2 with
    // "invalid length 2, expected struct UiFile with 3 elements".
    for (std::size_t i = 0; i < N; ++i) {
      MENDLY_TRY(const bool more, r.next_element());
      if (!more) {
        return std::unexpected(r.locate_in_array(
            unplaced(fmt::format("invalid length {}, expected {} with {} elements", i, record, N))));
      }
      auto done = read_field(i, r);
      if (!done) return std::unexpected(r.locate_in_array(std::move(done).error()));
    }
    MENDLY_TRY(Ok closed, r.end_array());
    (void)closed;
    return Ok{};
  }
  return std::unexpected(r.invalid_type(record));
}

// The case numbers are positions in kNames, so a change to one needs the same change in the other;
// the default case stands for the last name.
ReadResult<UiFile> read_ui_file(Reader& r) {
  static constexpr std::array<std::string_view, 3> kNames{"path", "sha256", "size"};
  UiFile file;
  const auto read_field = [&file](std::size_t i, Reader& rr) -> ReadResult<Ok> {
    switch (i) {
      case 0: {
        MENDLY_TRY(file.path, rr.read_string());
        break;
      }
      case 1: {
        MENDLY_TRY(file.sha256, rr.read_string());
        break;
      }
      default: {
        MENDLY_TRY(file.size, read_unsigned<std::uint64_t>(rr, "u64"));
        break;
      }
    }
    return Ok{};
  };
  MENDLY_TRY(Ok done, read_record<3>(r, "struct UiFile", kNames, read_field));
  (void)done;
  return file;
}

// An empty array gives an empty list, but null or any other kind of value is a type error. A fault
// inside an entry is located by the enclosing array before it is passed up.
ReadResult<std::vector<UiFile>> read_ui_files(Reader& r) {
  const auto next = r.peek();
  if (!next) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*next != '[') return std::unexpected(r.invalid_type("a sequence"));
  MENDLY_TRY(Ok begun, r.begin_array());
  (void)begun;
  std::vector<UiFile> out;
  while (true) {
    MENDLY_TRY(const bool more, r.next_element());
    if (!more) break;
    auto file = read_ui_file(r);
    if (!file) return std::unexpected(r.locate_in_array(std::move(file).error()));
    out.push_back(std::move(*file));
  }
  MENDLY_TRY(Ok closed, r.end_array());
  (void)closed;
  return out;
}

// Works like read_ui_file, with the default case reading the nested file list. Only the shape is
// checked here; whether the format, versions and paths are acceptable is decided in
// verify_ui_package.
ReadResult<UiManifest> read_ui_manifest(Reader& r) {
  static constexpr std::array<std::string_view, 4> kNames{"format", "version", "min_core", "files"};
  UiManifest manifest;
  const auto read_field = [&manifest](std::size_t i, Reader& rr) -> ReadResult<Ok> {
    switch (i) {
      case 0: {
        MENDLY_TRY(manifest.format, read_unsigned<std::uint32_t>(rr, "u32"));
        break;
      }
      case 1: {
        MENDLY_TRY(manifest.version, rr.read_string());
        break;
      }
      case 2: {
        MENDLY_TRY(manifest.min_core, rr.read_string());
        break;
      }
      default: {
        MENDLY_TRY(manifest.files, read_ui_files(rr));
        break;
      }
    }
    return Ok{};
  };
  MENDLY_TRY(Ok done, read_record<4>(r, "struct UiManifest", kNames, read_field));
  (void)done;
  return manifest;
}

// --- files -----------------------------------------------------------------------------------

// The system's description as the rest of the program shows it: "... (os error N)".
std::string os_error_text(int number) {
  return fmt::format("{} (os error {})", std::error_code(number, std::generic_category()).message(), number);
}

// symlink_status does not follow links, so a dangling link still counts as an entry. A lookup that
// fails for any reason counts as no entry.
bool has_entry(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// The marker's presence is enough; its content is not read.
bool is_failed(const fs::path& version_dir) {
  return has_entry(version_dir / kUiFailedMarker);
}

// Removes a file or a whole folder tree. A path that does not exist is no error and gives false,
// which keeps it out of the count of removed entries.
std::expected<bool, std::error_code> remove_entry(const fs::path& path) {
  std::error_code error;
  const auto removed = fs::remove_all(path, error);
  if (error) return std::unexpected(error);
  return removed > 0;
}

// Compares the numbers from left to right, so 1.10.0 is newer than 1.9.3, which a comparison of
// the texts would get wrong. Equal versions are not newer.
bool newer(const VersionParts& a, const VersionParts& b) {
  return a > b;
}

}  // namespace

// Running out of memory on a large manifest becomes an ordinary read error here instead of an
// exception for the caller.
std::expected<UiManifest, ReadError> parse_ui_manifest(std::string_view bytes) {
  try {
    Reader reader(bytes);
    auto manifest = read_ui_manifest(reader);
    if (!manifest) return std::unexpected(reader.locate(std::move(manifest).error()));
    MENDLY_TRY(Ok finished, reader.finish());
    (void)finished;
    return manifest;
  } catch (const std::bad_alloc&) {
    return std::unexpected(ReadError{"out of memory"});
  }
}

std::expected<std::string, std::string> read_package_file(const fs::path& path) {
  auto bytes = base::read_whole_file(path);
  if (!bytes) return std::unexpected(os_error_text(bytes.error()));
  return std::move(*bytes);
}

// Accepts exactly three groups of digits joined by dots. "1.20.3" passes; "1.2", "v1.2.3" and
// "1.2.3-beta" do not. Leading zeros are allowed, so two different texts can stand for the same
// version.
bool parse_version_triple(std::string_view text) noexcept {
  for (int part = 0; part < 3; ++part) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Nine digits at most keep each part far below the 64-bit limit in version_parts, where a
    // number that overflows would turn into 0.
    if (digits == 0 || digits > 9) return false;
    text.remove_prefix(digits);
    if (part < 2) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
  }
  return text.empty();
}

// Lenient, unlike parse_version_triple: whatever cannot be read counts as 0 and a suffix after a
// dash is dropped. "2.5.1-beta.3" gives 2, 5, 1 and "4.x" gives 4, 0, 0. Text that has to be a
// real version must pass the strict check first.
VersionParts version_parts(std::string_view text) noexcept {
  text = text.substr(0, text.find('-'));
  VersionParts parts{0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    // from_chars does not take a leading plus sign, so it is removed by hand.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The piece must be a number to its very end: "12x" gives 0, not 12.
    parts[i] = error == std::errc() && end == piece.data() + piece.size() && !piece.empty() ? value : 0;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

bool version_newer(std::string_view candidate, std::string_view current,
                   std::optional<std::string_view> newest_installed) noexcept {
  if (!parse_version_triple(candidate)) return false;
  const VersionParts parts = version_parts(candidate);
  if (!newer(parts, version_parts(current))) return false;
  return !newest_installed || newer(parts, version_parts(*newest_installed));
}

// Accepts relative paths with forward slashes whose pieces are neither empty nor "." or "..".
// "assets/app.js" passes; "a//b", "a/" and "../a" fail. It looks at the text only and never at the
// disk.
bool is_safe_package_path(std::string_view path) noexcept {
  if (path.empty() || path.front() == '/') return false;
  // On Windows a backslash separates folders and a colon can name a drive, so both are refused on
  // every platform.
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) return false;
  while (true) {
    const auto slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

// Returns the manifest only if every check passes, and otherwise the first failure. Files in the
// folder that the manifest does not list are not looked at.
std::expected<UiManifest, UiPackageError> verify_ui_package(const fs::path& folder,
                                                            std::string_view trusted_keys,
                                                            std::string_view app_version) {
  auto manifest_bytes = read_package_file(folder / kUiManifestFile);
  if (!manifest_bytes) return std::unexpected(UiPackageError::io(manifest_bytes.error()));
  auto signature_bytes = read_package_file(folder / kUiManifestSignatureFile);
  if (!signature_bytes) return std::unexpected(UiPackageError::io(signature_bytes.error()));
  if (!base::text::is_valid_utf8(*signature_bytes)) {
    return std::unexpected(UiPackageError::io("stream did not contain valid UTF-8"));
  }
  // The signature covers the raw bytes, so it is checked before they are parsed, and the same
  // buffer is parsed afterwards rather than read again.
  if (auto signed_by = common::verify_catalog_signature(*manifest_bytes, *signature_bytes, trusted_keys);
      !signed_by) {
    return std::unexpected(UiPackageError::signature(signed_by.error()));
  }
  auto manifest = parse_ui_manifest(*manifest_bytes);
  if (!manifest) return std::unexpected(UiPackageError::manifest(manifest.error()));
  if (manifest->format != 1)
    return std::unexpected(UiPackageError::invalid(fmt::format("unknown format {}", manifest->format)));
  // Both must be strict triples, because version_parts below would quietly turn a malformed one
  // into zeros.
  if (!parse_version_triple(manifest->version) || !parse_version_triple(manifest->min_core)) {
    return std::unexpected(UiPackageError::invalid("bad version or min_core"));
  }
  if (std::ranges::none_of(manifest->files, [](const UiFile& f) { return f.path == "index.html"; })) {
    return std::unexpected(UiPackageError::invalid("no index.html"));
  }
  // An app exactly at min_core is new enough; only a higher min_core is refused.
  if (newer(version_parts(manifest->min_core), version_parts(app_version))) {
    return std::unexpected(
        UiPackageError::invalid(fmt::format("needs app version {} or newer", manifest->min_core)));
  }
  for (const UiFile& file : manifest->files) {
    // This must come before the path is joined: an absolute path would replace the folder
    // altogether, and ".." would climb out of it.
    if (!is_safe_package_path(file.path))
      return std::unexpected(UiPackageError::invalid(fmt::format("unsafe path {}", file.path)));
    auto bytes = read_package_file(folder / fs::path(file.path));
    if (!bytes) return std::unexpected(UiPackageError::io(bytes.error()));
    // Comparing sizes first spares the hashing of a file that already differs. The hash is
    // compared as text, so the manifest must write it just as sha256_hex does.
    if (bytes->size() != file.size || base::crypto::sha256_hex(*bytes) != file.sha256) {
      return std::unexpected(UiPackageError::invalid(fmt::format("{} has changed", file.path)));
    }
  }
  return std::move(*manifest);
}

// Gives the version folders, newest first, which the callers rely on. A folder that cannot be
// opened gives an empty list, and entries that are not directories or not named by a strict triple
// are left out. Neither failure markers nor contents are checked.
std::vector<std::string> list_ui_packages(const fs::path& app_data_dir) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(app_data_dir / kUiPackagesFolder, error);
  if (error) return names;
  // A failed step ends the walk without throwing, and the names found so far are kept.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    if (!it->is_directory(entry_error) || entry_error) continue;
    const std::string name = it->path().filename().string();
    // A strict triple is ASCII, so a name that is one converts to Unicode without loss.
    if (parse_version_triple(name)) names.push_back(name);
  }
  // Being stable, the sort leaves names of equal versions, such as 1.2.0 and 1.02.0, in the order
  // the directory gave them.
  std::ranges::stable_sort(names, [](const std::string& a, const std::string& b) {
    return newer(version_parts(a), version_parts(b));
  });
  return names;
}

// A package that is refused is logged and the next older one is tried, so one bad download does
// not hide a good earlier package.
std::optional<UiPackage> load_ui_package(const fs::path& app_data_dir, std::string_view trusted_keys,
                                         std::string_view app_version) {
  const VersionParts app = version_parts(app_version);
  for (const std::string& version : list_ui_packages(app_data_dir)) {
    // A package must be newer than the app itself: once the app reaches 1.5.0, a 1.5.0 package is
    // passed over for the built-in screens.
    if (!newer(version_parts(version), app)) continue;
    const fs::path dir = app_data_dir / kUiPackagesFolder / version;
    if (is_failed(dir)) {
      base::log::warn(kUiPackageLog, "ignoring UI package {}: its screens did not start last time", version);
      continue;
    }
    auto manifest = verify_ui_package(dir, trusted_keys, app_version);
    if (!manifest) {
      base::log::warn(kUiPackageLog, "ignoring UI package {}: {}", version, manifest.error().text());
      continue;
    }
    // The list was sorted by folder name, so the name must be the version that was signed; an
    // older package in a folder with a higher name would otherwise be chosen first.
    if (manifest->version != version) {
      base::log::warn(kUiPackageLog, "ignoring UI package folder {}: it says it is {}", version,
                      manifest->version);
      continue;
    }
    UiPackage package{.version = version, .dir = dir, .files = {}};
    for (UiFile& file : manifest->files) {
      // The first entry of a path is the one the checks read; a later one names the same bytes.
      std::string path = file.path;
      package.files.try_emplace(std::move(path), std::move(file));
    }
    return package;
  }
  return std::nullopt;
}

// Keeps the newest versions up to the given number, plus the one in use if it is older. With
// 1.4.0, 1.3.0, 1.2.0 and 1.1.0, keep 2 and 1.1.0 in use, only 1.2.0 goes. Versions marked as
// failed take up places too. It also removes every staging entry, so it must not run while a
// package is being staged.
std::size_t prune_ui_packages(const fs::path& app_data_dir, std::size_t keep,
                              const std::optional<UiPackage>& in_use) {
  const fs::path root = app_data_dir / kUiPackagesFolder;
  std::size_t removed = 0;
  const std::vector<std::string> versions = list_ui_packages(app_data_dir);
  for (std::size_t i = keep; i < versions.size(); ++i) {
    if (in_use && versions[i] == in_use->version) continue;  // served until the program ends
    // An entry that cannot be removed is left out of the count, and the rest are still tried.
    if (auto done = remove_entry(root / versions[i]); done && *done) ++removed;
  }
  std::error_code error;
  fs::directory_iterator it(root, error);
  if (error) return removed;
  // Paths are gathered first and removed after the walk, because the standard leaves open what an
  // iterator shows once its directory changes.
  std::vector<fs::path> staging;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // The lossy decoding lets a name that is not valid UTF-8 be compared by its ending too.
    if (base::text::decode_utf8_lossy(it->path().filename().native()).ends_with(kUiStagingSuffix)) {
      staging.push_back(it->path());
    }
  }
  for (const auto& path : staging) {
    if (auto done = remove_entry(path); done && *done) ++removed;
  }
  return removed;
}

// The pending version is judged by folder name and failure marker alone, without verification, so
// load_ui_package may still refuse it.
UiStatus ui_package_status(const std::optional<UiPackage>& in_use,
                           const std::optional<fs::path>& app_data_dir, std::string_view app_version) {
  UiStatus status{.active = in_use ? in_use->version : std::string(kBuiltinUi), .pending = std::nullopt};
  if (!app_data_dir) return status;
  // Pending is measured against what is on screen: the package in use or, without one, the app's
  // own version.
  const VersionParts current = version_parts(in_use ? std::string_view(in_use->version) : app_version);
  for (const std::string& version : list_ui_packages(*app_data_dir)) {
    if (is_failed(*app_data_dir / kUiPackagesFolder / version)) continue;
    if (newer(version_parts(version), current)) status.pending = version;
    break;  // only the newest one left decides
  }
  return status;
}

// The pending key is present in either case, with null when nothing waits.
nlohmann::json ui_status_json(const UiStatus& status) {
  return nlohmann::json{
      {"active", status.active},
      {"pending", status.pending ? nlohmann::json(*status.pending) : nlohmann::json(nullptr)}};
}

}  // namespace mendly::app::shell
