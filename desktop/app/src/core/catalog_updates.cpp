// The bookkeeping of downloaded catalogs: verdicts, names, pruning and catalog_status.
#include "mendly/app/core/catalog_updates.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "mendly/app/core/core.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"
#include "mendly/common/catalog_choice.h"
#include "mendly/common/catalog_loader.h"

namespace mendly::app::core {
namespace {

// A folder whose name ends this way counts as an unfinished download, and prune_catalog_downloads
// removes it without regard to the keep count.
constexpr std::string_view kCatalogStagingSuffix = ".tmp";
// Both limits are inclusive byte counts. offer_verdict checks them before the two strings are
// joined into a folder name.
constexpr std::size_t kOfferVersionMax = 32;
constexpr std::size_t kOfferSignedAtMax = 40;

// The ranges are compared directly, so the answer does not depend on the locale and a byte of a
// multi-byte UTF-8 character gives false.
bool is_ascii_alnum(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::mutex g_last_update_mutex;
// Held in memory only: empty until the first set_last_catalog_update, and read or written under
// g_last_update_mutex.
std::optional<CatalogUpdateOutcome> g_last_update;

std::string_view outcome_state_word(CatalogUpdateOutcome::State state) noexcept {
  switch (state) {
    case CatalogUpdateOutcome::State::downloaded:
      return "downloaded";
    case CatalogUpdateOutcome::State::refused:
      return "refused";
    case CatalogUpdateOutcome::State::failed:
      return "failed";
  }
  // Reached only by a value that is none of the enumerators.
  return "failed";
}

// Reads the two fields in either order. Unknown fields are skipped, so an offer may gain new ones,
// while a repeated or missing known field is an error.
base::json::ReadResult<Offer> read_offer(base::json::Reader& r) {
  if (r.peek() != '{') return std::unexpected(r.invalid_type("struct Offer"));
  MENDLY_TRY(auto begun, r.begin_object());
  (void)begun;
  std::optional<std::string> version;
  std::optional<std::string> signed_at;
  for (;;) {
    MENDLY_TRY(auto key, r.next_key());
    if (!key) break;
    MENDLY_TRY(auto colon, r.colon());
    (void)colon;
    if (*key == "version" || *key == "signed_at") {
      // One branch serves both fields through this reference. A slot that is already filled means
      // the key came twice, and the second value must not silently replace the first.
      auto& slot = *key == "version" ? version : signed_at;
      if (slot) return std::unexpected(r.error(fmt::format("duplicate field `{}`", *key)));
      MENDLY_TRY(slot, r.read_string());
    } else {
      MENDLY_TRY(auto skipped, r.skip_value());
      (void)skipped;
    }
  }
  // The version is looked at first, so an empty object is reported as lacking `version`, not
  // `signed_at`.
  if (!version)
    return std::unexpected(r.locate_in_object(base::json::ReadError{.message = "missing field `version`"}));
  if (!signed_at) {
    return std::unexpected(r.locate_in_object(base::json::ReadError{.message = "missing field `signed_at`"}));
  }
  MENDLY_TRY(auto ended, r.end_object());
  (void)ended;
  return Offer{.version = std::move(*version), .signed_at = std::move(*signed_at)};
}

}  // namespace

// An offer is returned only when both the object and the reader's closing finish() check succeed;
// either error comes back as text.
std::expected<Offer, std::string> parse_offer(std::string_view bytes) {
  base::json::Reader r(bytes);
  auto offer = read_offer(r);
  if (!offer) return std::unexpected(offer.error().to_text());
  if (auto done = r.finish(); !done) return std::unexpected(done.error().to_text());
  return std::move(*offer);
}

// No value means the offer is worth downloading; a string is the reason it is not. The form check
// must stay first, because the last check builds a path from the offer's own strings.
std::optional<std::string> offer_verdict(const Offer& offer, std::string_view current_version,
                                         std::string_view current_signed_at,
                                         const std::filesystem::path& downloads) {
  // Letters, digits and dots only: "1.4" passes, "1/4" and "1-4" do not. The version goes into the
  // folder name unchanged, so this keeps path separators out of it.
  const bool version_ok =
      !offer.version.empty() && offer.version.size() <= kOfferVersionMax &&
      std::ranges::all_of(offer.version, [](char c) { return is_ascii_alnum(c) || c == '.'; });
  const bool time_ok = !offer.signed_at.empty() && offer.signed_at.size() <= kOfferSignedAtMax;
  if (!version_ok || !time_ok) return std::string("the offer is malformed");
  if (offer.version == current_version) return std::string("it is the catalog in use");
  // The stamps are compared as text, which follows time only while both use the same layout and
  // zone. An equal stamp is refused as well.
  if (!(std::string_view(offer.signed_at) > current_signed_at)) {
    return fmt::format("it was signed at {}, not after the catalog in use ({})", offer.signed_at,
                       current_signed_at);
  }
  // When the status cannot be read, the folder counts as not downloaded and the offer is accepted.
  std::error_code error;
  const auto status =
      std::filesystem::status(downloads / catalog_update_dir_name(offer.signed_at, offer.version), error);
  if (!error && std::filesystem::exists(status)) {
    return std::string("it is already downloaded and waits for the next launch");
  }
  return std::nullopt;
}

// Keeps the letters and digits of the time, then adds a dash and the version:
// "2025-03-01T10:00:00Z" with "1.4" gives "20250301T100000Z-1.4". With the time in front, names
// sort by signing time, and the first dash marks where the version begins; read_catalog_status
// relies on both.
std::string catalog_update_dir_name(std::string_view signed_at, std::string_view version) {
  std::string name;
  for (const char c : signed_at) {
    if (is_ascii_alnum(c)) name += c;
  }
  name += '-';
  name += version;
  return name;
}

// Lists, in catalog order, the ids whose implementation for this platform is a builtin that
// has_builtin does not know. Functions with no implementation for the platform, or one of another
// kind, are passed over.
std::vector<std::string> missing_builtins(const common::Catalog& catalog, common::Platform platform,
                                          const std::function<bool(std::string_view)>& has_builtin) {
  std::vector<std::string> missing;
  for (const auto& function : catalog.functions) {
    const common::Impl* impl = common::impl_for(function, platform);
    if (impl == nullptr || !std::holds_alternative<common::BuiltinImpl>(*impl)) continue;
    if (!has_builtin(function.id)) missing.push_back(function.id);
  }
  return missing;
}

// Judges the text alone and touches no file. "functions/net/reset.ps1" passes; "functions/../a",
// "functions//a" and a path with a backslash do not.
bool is_safe_script_path(std::string_view path) noexcept {
  constexpr std::string_view kPrefix = "functions/";
  if (!path.starts_with(kPrefix) || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // Without a further slash the rest of the path is the last part, so "functions/" ends in an
    // empty part and is refused.
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Keeps the first `keep` folders in the order list_catalog_dirs gives them, plus the one named by
// `spare`, which is a folder name and not a path. With keep 2, five folders and the fourth spared,
// the third and fifth go. The result counts staging folders too.
std::size_t prune_catalog_downloads(const std::filesystem::path& downloads, std::size_t keep,
                                    std::optional<std::string_view> spare) {
  std::size_t removed = 0;
  const auto finished = common::list_catalog_dirs(downloads);
  for (std::size_t i = keep; i < finished.size(); ++i) {
    if (spare && common::path_text(finished[i].filename()) == *spare) continue;
    std::error_code error;
    // A folder that cannot be removed is left out of the count and does not stop the others.
    std::filesystem::remove_all(finished[i], error);
    if (!error) ++removed;
  }
  std::error_code error;
  std::filesystem::directory_iterator entries(downloads, error);
  if (error) return removed;
  // The folders are collected first and removed after the walk, because removing entries during a
  // directory walk leaves it unspecified what the iterator still returns.
  std::vector<std::filesystem::path> staging;
  for (const auto& entry : entries) {
    if (!common::path_text(entry.path().filename()).ends_with(kCatalogStagingSuffix)) continue;
    std::error_code kind_error;
    // A plain file of that name is not a staging folder and stays.
    if (!entry.is_directory(kind_error) || kind_error || entry.is_symlink(kind_error)) continue;
    staging.push_back(entry.path());
  }
  for (const auto& folder : staging) {
    std::error_code remove_error;
    std::filesystem::remove_all(folder, remove_error);
    if (!remove_error) ++removed;
  }
  return removed;
}

// Gives what follows "update:" in the source, so "update:20250301T100000Z-1.4" yields
// "20250301T100000Z-1.4". There is no value when no catalog is loaded or it has another source.
std::optional<std::string> catalog_in_use_folder(const Core& core) {
  const auto* loaded = std::get_if<common::CatalogStatusLoaded>(&core.catalog_status);
  constexpr std::string_view kUpdate = "update:";
  if (loaded == nullptr || !loaded->source.starts_with(kUpdate)) return std::nullopt;
  return loaded->source.substr(kUpdate.size());
}

// Returns a copy, so the caller holds nothing that a later set could change.
std::optional<CatalogUpdateOutcome> last_catalog_update() {
  const std::lock_guard lock(g_last_update_mutex);
  return g_last_update;
}

void set_last_catalog_update(std::optional<CatalogUpdateOutcome> outcome) {
  const std::lock_guard lock(g_last_update_mutex);
  g_last_update = std::move(outcome);
}

CatalogInfo read_catalog_status(const Core& core, const std::filesystem::path& app_data_dir) {
  CatalogInfo info;
  std::string signed_at;
  const auto* loaded = std::get_if<common::CatalogStatusLoaded>(&core.catalog_status);
  if (loaded != nullptr && core.catalog) {
    info.version = core.catalog->catalog.version;
    info.functions = core.catalog->catalog.functions.size();
    info.signed_by = core.catalog->signed_by;
    info.source = loaded->source.starts_with("update:") ? "downloaded" : "built-in";
    signed_at = core.catalog->signed_at;
  }
  // With no catalog loaded both parts are empty and the name is "-". A dash sorts before digits
  // and letters, so a download named by its signing time then counts as newer.
  const std::string in_use_name = catalog_update_dir_name(signed_at, info.version);
  // Without the application-data folder there is no downloads folder to speak of: the current
  // folder holds nothing a start would take.
  if (!app_data_dir.empty()) {
    for (const auto& folder : common::list_catalog_dirs(app_data_dir / kCatalogDownloadsFolder)) {
      const std::string name = common::path_text(folder.filename());
      if (!(name > in_use_name)) continue;
      // The folder is really loaded against the trusted keys, so one that fails to load is not
      // announced as pending; the search goes on to the next.
      if (!common::load_catalog_dir(common::catalog_location_same(folder), common::Platform::windows,
                                    core.trusted_keys)) {
        continue;
      }
      // The signing time has lost its own dashes, so the first dash is the separator:
      // "20250301T100000Z-1.4" shows as "1.4".
      const auto dash = name.find('-');
      info.pending = dash == std::string::npos ? name : name.substr(dash + 1);
      break;
    }
  }
  info.last = last_catalog_update();
  return info;
}

// `pending` and `last` are written even when empty, as null. Within `last`, a reason appears only
// when the update was not downloaded.
std::string write_catalog_info(const CatalogInfo& info) {
  base::json::ObjectWriter out;
  out.field("version", info.version)
      .field("functions", info.functions)
      .field("signed_by", info.signed_by)
      .field("source", info.source)
      .field("pending", info.pending ? nlohmann::json(*info.pending) : nlohmann::json(nullptr));
  if (info.last) {
    base::json::ObjectWriter last;
    last.field("state", outcome_state_word(info.last->state)).field("version", info.last->version);
    if (info.last->state != CatalogUpdateOutcome::State::downloaded) last.field("reason", info.last->reason);
    // The inner object is finished JSON text already, so it goes in raw; as an ordinary field it
    // would become a quoted string.
    out.raw_field("last", std::move(last).finish());
  } else {
    out.field("last", nlohmann::json(nullptr));
  }
  return std::move(out).finish();
}

}  // namespace mendly::app::core
