/*
 * Keeps the watch's on/off setting and the cards that were put off in the Core's store, and writes
 * them as JSON for the pages. set_watch_on and put_off_card store first and then build the status
 * from the store again, so their answer reflects what was kept. The caller passes in the time, so
 * one call works with a single now. The rest serves the start at login, a one-time request to show
 * the window, and the attention level of a scan.
 */
#include "mendly/app/neighbours/desktop_shell.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mendly/app/core/core.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"

namespace mendly::app {
namespace {

constexpr std::string_view kDesktopShellLog = "mendly_desktop_lib";
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWeekMs = 604'800'000;
constexpr std::size_t kAppIdMax = 255;

// This bounds what a caller can put into a stored card key: an empty id, one of 256 characters, or
// one with a space or a colon is refused.
bool is_app_id(std::string_view id) {
  if (id.empty() || id.size() > kAppIdMax) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// The stored watch state ({"busy", "put_off", "notified"}); anything unreadable reads as empty.
nlohmann::json load_watch_state(core::Core& core) {
  auto stored = core::get_setting_json(core.store, core::setting_keys::watch);
  if (!stored || !*stored || !(*stored)->is_object()) return nlohmann::json::object();
  return std::move(**stored);
}

// Only times strictly after now are kept, so an expired card drops out of the status although its
// entry stays in the store. Values that are not integers are skipped.
std::map<std::string, std::int64_t> put_off_after(const nlohmann::json& state, std::int64_t now) {
  std::map<std::string, std::int64_t> out;
  const auto put_off = state.find("put_off");
  if (put_off == state.end() || !put_off->is_object()) return out;
  for (const auto& [card, until] : put_off->items()) {
    if (until.is_number_integer() && until.get<std::int64_t>() > now)
      out.emplace(card, until.get<std::int64_t>());
  }
  return out;
}

}  // namespace

// With one card put off and no busy app the text is
// {"on":true,"busy":null,"put_off":{"disk_full":1000}}, the number being the time in milliseconds
// at which the card may come back.
std::string write_watch_status(const WatchStatus& status) {
  std::string out = status.on ? R"({"on":true,"busy":)" : R"({"on":false,"busy":)";
  if (status.busy) {
    base::json::ObjectWriter busy;
    busy.field("app_id", status.busy->app_id)
        .field("name", status.busy->name)
        .field("minutes", status.busy->minutes);
    out += std::move(busy).finish();
  } else {
    out += "null";
  }
  out += R"(,"put_off":{)";
  bool first = true;
  for (const auto& [card, until] : status.put_off) {
    if (!first) out += ',';
    first = false;
    base::json::append_string(out, card);
    out += ':';
    out += std::to_string(until);
  }
  out += "}}";
  return out;
}

WatchStatus build_watch_status(core::Core& core, std::int64_t now) {
  const auto on = core::get_setting_bool(core.store, core::setting_keys::watch_on);
  WatchStatus status;
  // On is the default: only a setting that was read and holds false turns the watch off. A failed
  // read or a missing setting leaves it on.
  status.on = !(on && *on && !**on);
  status.put_off = put_off_after(load_watch_state(core), now);
  return status;
}

std::expected<WatchStatus, std::string> set_watch_on(core::Core& core, bool on, std::int64_t now) {
  if (auto stored = core::set_setting_bool(core.store, core::setting_keys::watch_on, on); !stored) {
    return std::unexpected(stored.error().text());
  }
  return build_watch_status(core, now);
}

std::expected<WatchStatus, std::string> put_off_card(core::Core& core, std::string_view card,
                                                     std::int64_t now) {
  std::int64_t away = 0;
  // A failing disk may be put off for a day, the other cards for a week. The prefix "busy_app:"
  // has nine characters, so "busy_app:editor.exe" leaves "editor.exe" for the id check.
  if (card == "disk_failing") {
    away = kDayMs;
  } else if (card == "disk_full" || card == "battery_service" ||
             (card.starts_with("busy_app:") && is_app_id(card.substr(9)))) {
    away = kWeekMs;
  } else {
    return std::unexpected(fmt::format("unknown card {}", card));
  }
  // The whole state is read, changed and written back, so that its other entries survive. Indexing
  // adds a null "put_off" when there is none, and the next line turns that, or any other value of
  // the wrong type, into an object.
  nlohmann::json state = load_watch_state(core);
  nlohmann::json& put_off = state["put_off"];
  if (!put_off.is_object()) put_off = nlohmann::json::object();
  // With now at 1000, "disk_failing" is stored as 86401000. Putting a card off again replaces its
  // earlier time.
  put_off[std::string(card)] = now + away;
  if (auto stored = core::set_setting_json(core.store, core::setting_keys::watch, state); !stored) {
    return std::unexpected(stored.error().text());
  }
  return build_watch_status(core, now);
}

base::Result<void> emit_watch_event(shell::Shell& app, const WatchStatus& status) {
  return app.emit_text(kWatchEvent, write_watch_status(status));
}

// The doubled braces are fmt's way to write a single one, and its true and false are valid JSON as
// they stand.
std::string write_open_at_login(const OpenAtLogin& state) {
  return fmt::format(R"({{"on":{},"available":{}}})", state.on, state.available);
}

std::optional<std::string> exe_in_program_files() {
  return std::nullopt;
}

bool read_run_entry() {
  return false;
}

std::expected<OpenAtLogin, std::string> set_open_at_login(core::Core& /*core*/, bool /*on*/) {
  if (!exe_in_program_files()) return std::unexpected(std::string(core::ui_texts().login_needs_install));
  return OpenAtLogin{.on = read_run_entry(), .available = true};
}

bool started_at_login(std::span<const std::string> args) {
  return std::ranges::any_of(args, [](const std::string& arg) { return arg == kLoginFlag; });
}

// Reads the request and clears it, so that it counts for one start. A missing or unreadable
// setting is no request. When clearing fails the answer is still true, and the request stays for a
// later start as well.
bool take_show_next_start(core::Store& store) {
  auto stored = core::get_setting_bool(store, core::setting_keys::open_at_login_show_next_start);
  if (!stored || !stored->value_or(false)) return false;
  if (auto cleared = core::set_setting_bool(store, core::setting_keys::open_at_login_show_next_start, false);
      !cleared) {
    base::log::warn(kDesktopShellLog, "could not clear the next start's window: {}", cleared.error().text());
  }
  return true;
}

void sync_open_at_login(core::Store& /*store*/) {}

// 0 means no scan yet, 1 a scan with nothing in its attention list, 2 at least one entry, and 3 at
// least one entry of severity "crit".
int scan_attention_level(const std::optional<nlohmann::json>& scan_result) {
  if (!scan_result) return 0;
  // A result that is not an object gets end() here and so counts as level 1, the same as a missing
  // list.
  const auto attention = scan_result->is_object() ? scan_result->find("attention") : scan_result->end();
  if (attention == scan_result->end() || !attention->is_array() || attention->empty()) return 1;
  for (const auto& entry : *attention) {
    // value() throws on anything but an object, so the type is checked first.
    if (entry.is_object() && entry.value("severity", nlohmann::json()) == "crit") return 3;
  }
  return 2;
}

void watch_loop(const std::shared_ptr<shell::Shell>& /*app*/) {}

}  // namespace mendly::app
