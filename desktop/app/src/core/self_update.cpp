/*
 * Looks for a newer version of the program at a configured endpoint and installs it.
 * check_for_update asks the endpoint and validates its answer; update_check reduces that to what
 * is shown to the user, while update_install asks again, downloads the package, verifies its
 * signature and signed version, writes it to a new folder, starts it and quits the program.
 * Nothing is written to disk before both signature checks pass. One process-wide flag keeps two
 * installs from running at once.
 */
#include "mendly/app/core/self_update.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mendly/app/core/core.h"
#include "mendly/app/core/download_files.h"
#include "mendly/app/core/minisign.h"
#include "mendly/app/core/open_at_login.h"
#include "mendly/app/core/program_version.h"
#include "mendly/app/core/tls/limited_get.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/shell/shell.h"
#include "mendly/app/shell/ui_package.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "mendly/platform/shell.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kUpdateTarget = "windows";
constexpr std::string_view kUpdateArch = "x86_64";
constexpr std::string_view kUpdatesFolder = "updates";
constexpr std::string_view kInstallerParameters = "/UPDATE";

// Set by update_install for the length of an install and cleared only when that install fails.
std::atomic<bool> g_install_in_progress{false};

// A missing member and a null one both count as absent. A value of another type sets bad, which is
// never cleared here, so a caller can read several members and test bad once at the end.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key, bool& bad) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Empty text is refused too, so a caller need not test for it separately.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "version:<v>" among the words of the trusted comment, tabs and blanks between them.
std::optional<std::string_view> signed_version(std::string_view comment) {
  // With "timestamp:5 version:1.2.0" the first word is skipped and 1.2.0 is returned. The first
  // matching word wins. The result is a view into the comment, so the comment must outlive it.
  constexpr std::string_view kKey = "version:";
  while (!comment.empty()) {
    const auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    const auto end = comment.find_first_of(" \t");
    // For the last word end is npos, and substr then takes all that remains.
    const std::string_view word = comment.substr(0, end);
    if (word.starts_with(kKey)) return word.substr(kKey.size());
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return std::nullopt;
}

}  // namespace

// Absent notes or date are written as null, so all three members are present in the output.
std::string write_update_info(const UpdateInfo& info) {
  base::json::ObjectWriter out;
  out.field("version", info.version)
      .field("notes", info.notes ? nlohmann::json(*info.notes) : nlohmann::json(nullptr))
      .field("date", info.date ? nlohmann::json(*info.date) : nlohmann::json(nullptr));
  return std::move(out).finish();
}

std::optional<std::string> format_update_date(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' ||
      t[16] != ':') {
    return std::nullopt;
  }
  for (const auto& [at, count] : {std::pair{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}) {
    if (!all_digits(t.substr(at, count))) return std::nullopt;
  }
  std::string_view rest = t.substr(19);
  std::string fraction = "0";
  if (rest.starts_with('.')) {
    const auto end = rest.find_first_not_of("0123456789", 1);
    // The digits start at index 1, so end == 1 means a dot with no digit, npos means no zone
    // follows, and end > 10 means more than nine digits.
    if (end == 1 || end == std::string_view::npos || end > 10) return std::nullopt;
    // Trailing zeros go but one digit always stays: 120 becomes 12, and 000 becomes 0.
    fraction = std::string(rest.substr(1, end - 1));
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    rest.remove_prefix(end);
  }
  std::string offset;
  if (rest == "Z" || rest == "z") {
    offset = "+00:00:00";
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
             all_digits(rest.substr(1, 2)) && all_digits(rest.substr(4, 2))) {
    // Seconds are added to the offset, so +05:30 becomes +05:30:00.
    offset = fmt::format("{}{}:{}:00", rest[0], rest.substr(1, 2), rest.substr(4, 2));
  } else {
    return std::nullopt;
  }
  // Going through a number drops the leading zero, so 08 is written as 8. Both characters are
  // known to be digits from the loop above.
  const int hour = (t[11] - '0') * 10 + (t[12] - '0');
  return fmt::format("{} {}:{}:{}.{} {}", t.substr(0, 10), hour, t.substr(14, 2), t.substr(17, 2), fraction,
                     offset);
}

// Three results are possible: an error text, an empty optional when there is nothing newer, or the
// update. Only the first endpoint is asked.
std::expected<std::optional<AvailableUpdate>, std::string> check_for_update(
    const shell::UpdaterSettings& settings, std::string_view current_version,
    const SelfUpdateLimits& limits) {
  if (settings.endpoints.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  std::string url = settings.endpoints.front();
  // The placeholders may stand anywhere in the address: a path of /{{target}}/{{arch}} becomes
  // /windows/x86_64.
  base::text::replace_all(url, "{{target}}", kUpdateTarget);
  base::text::replace_all(url, "{{arch}}", kUpdateArch);
  base::text::replace_all(url, "{{current_version}}", current_version);
  const auto client = http_client(HttpClientSettings{});
  if (!client) return std::unexpected(std::string("the HTTP client could not be set up"));
  auto answer = limited_get(
      *client,
      LimitedGet{.url = url, .limit = limits.answer, .headers = {}, .timeout = limits.request_timeout});
  if (!answer) return std::unexpected(std::move(answer).error().text);
  // 204 has no body to parse and means no update is on offer, so it must be handled before the
  // general 2xx test lets it through.
  if (answer->status == 204) return std::optional<AvailableUpdate>();
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(fmt::format("the update endpoint answered {}", http_status_text(answer->status)));
  }
  auto document = base::json::parse_strict(answer->body);
  if (!document || !document->is_object()) {
    return std::unexpected(std::string("the update endpoint's answer is not an update"));
  }
  bool bad = false;
  const auto version = optional_text(*document, "version", bad);
  const auto package = optional_text(*document, "url", bad);
  const auto signature = optional_text(*document, "signature", bad);
  // Missing required members become empty text only for the moment: the check below refuses the
  // answer before the update is used.
  AvailableUpdate update{.version = version.value_or(""),
                         .notes = optional_text(*document, "notes", bad),
                         .date = optional_text(*document, "date", bad),
                         .url = package.value_or(""),
                         .signature = signature.value_or("")};
  // Tested after all five reads, so a notes or date of the wrong type refuses the answer as well,
  // though both may be absent.
  if (bad || !version || !package || !signature) {
    return std::unexpected(std::string("the update endpoint's answer is not an update"));
  }
  // An answer that offers the running version or an older one offers nothing.
  if (!shell::version_newer(update.version, current_version, std::nullopt))
    return std::optional<AvailableUpdate>();
  return std::optional<AvailableUpdate>(std::move(update));
}

// Hands out the flag itself, not a copy: a store through this reference changes what
// update_install sees.
std::atomic<bool>& install_in_progress() noexcept {
  return g_install_in_progress;
}

std::expected<std::optional<UpdateInfo>, std::string> update_check(shell::Shell& app,
                                                                   const SelfUpdateLimits& limits) {
  MENDLY_TRY(auto update, check_for_update(app.updater_settings(), kProgramVersion, limits));
  if (!update) return std::optional<UpdateInfo>();
  // A date that format_update_date cannot read is left out; the update is still reported.
  return std::optional<UpdateInfo>(
      UpdateInfo{.version = update->version,
                 .notes = update->notes,
                 .date = update->date ? format_update_date(*update->date) : std::nullopt});
}

namespace {

std::expected<void, std::string> download_and_install(shell::Shell& app, Core& core,
                                                      const SelfUpdateLimits& limits) {
  const shell::UpdaterSettings& settings = app.updater_settings();
  // The key is parsed before any request, so an unusable key setting ends the install without a
  // download.
  MENDLY_TRY(const MinisignPublicKey key, parse_minisign_key_setting(settings.pubkey));
  // The endpoint is asked afresh, so the version, address and signature used below come from one
  // and the same answer.
  MENDLY_TRY(auto update, check_for_update(settings, kProgramVersion, limits));
  if (!update) return std::unexpected(std::string(ui_texts().update_newest));

  const auto client = http_client(HttpClientSettings{});
  if (!client) return std::unexpected(std::string("the HTTP client could not be set up"));
  auto package = limited_get(*client, LimitedGet{.url = update->url,
                                                 .limit = limits.package,
                                                 .headers = {{"Accept", "application/octet-stream"}},
                                                 .timeout = limits.request_timeout});
  if (!package) return std::unexpected(std::move(package).error().text);
  if (package->status < 200 || package->status > 299) {
    return std::unexpected(
        fmt::format("Download request failed with status: {}", http_status_text(package->status)));
  }
  // The signature covers the downloaded bytes, so this has to come before they are written or
  // started.
  MENDLY_TRY(const std::string comment,
             minisign_verify(key, update->signature, base::crypto::as_bytes(package->body)));
  // A valid signature alone does not say which version was signed. If the answer offers 1.3.0 but
  // the comment says version:1.2.0, or names no version, the install ends here; otherwise an older
  // signed package could pass as the newer one.
  if (signed_version(comment) != std::optional<std::string_view>(update->version)) {
    return std::unexpected(fmt::format("the package's signature does not name version {}", update->version));
  }

  const auto data = app.app_data_dir();
  if (!data) return std::unexpected(data.error().message);
  // A folder of its own for each install, under a name nobody can guess beforehand.
  const auto nonce = base::crypto::random_bytes(8);
  if (!nonce) return std::unexpected(nonce.error().message);
  // The eight random bytes give a folder name of sixteen hex digits under updates.
  const std::filesystem::path folder = *data / kUpdatesFolder / base::crypto::hex_encode(*nonce);
  MENDLY_TRY_VOID(make_fresh_folder(folder));
  const std::string name = fmt::format("mendly-desktop-setup-{}.exe", update->version);
  MENDLY_TRY_VOID(write_download_file(folder, name, package->body));
  if (!core.runner.ports.shell)
    return std::unexpected(std::string("this PC has no shell to start the installer"));
  // The file is complete on disk by now. If the start fails, the error goes back and the program
  // keeps running; quit is reached only after a successful start.
  if (auto started = core.runner.ports.shell->start((folder / name).string(), kInstallerParameters);
      !started) {
    return std::unexpected(fmt::format("the installer could not be started: {}", started.error().rendered()));
  }
  base::log::info(kSelfUpdateLog, "installing version {}; the program ends for the installer",
                  update->version);
  app.quit(0);
  return {};
}

}  // namespace

std::expected<void, std::string> update_install(shell::Shell& app, Core& core,
                                                const SelfUpdateLimits& limits) {
  set_show_next_start(core.store);
  // exchange sets the flag and returns its old value in one step, so of two simultaneous calls
  // only one sees false. The other returns at once and must leave the flag alone, since it belongs
  // to the running install.
  if (g_install_in_progress.exchange(true))
    return std::unexpected(std::string(ui_texts().update_in_progress));
  auto installed = download_and_install(app, core, limits);
  // The flag stays set once the installer runs: the program is ending.
  if (!installed) g_install_in_progress = false;
  return installed;
}

}  // namespace mendly::app::core
