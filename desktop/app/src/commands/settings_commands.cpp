// The commands behind the Settings screens and the history of changes: permission modes, the
// activity log, the UI language, opening at login, and two facts about the system's settings app.
#include "command_table.h"
#include "mendly/app/core/activity.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/open_at_login.h"
#include "mendly/app/core/session/permission_modes.h"
#include "mendly/app/core/session/session_words.h"
#include "mendly/app/core/ui_language.h"
#include "mendly/app/core/undo_records.h"
#include "mendly/app/shell/tray/tray_icon.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"

namespace mendly::app::commands {
namespace {

constexpr std::string_view kSettingsCommandsLog = "mendly_desktop_lib";
constexpr std::string_view kLanguageEvent = "language";

// An absent value becomes an explicit null, so its key stays in the row: no problem_id gives
// "problem_id":null.
nlohmann::json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// Answers an array of two-word arrays, [[group,mode],...], in the order the store lists them; no
// entries give [].
Answer permissions_get(Call& call) {
  auto modes = core::list_permission_modes(call.core->store);
  if (!modes) return reject(modes.error().text());
  std::string out = "[";
  for (const auto& [group, mode] : *modes) {
    // The opening bracket makes the size 1, so the first entry gets no comma and each later one
    // does.
    if (out.size() > 1) out += ',';
    out += '[';
    base::json::append_string(out, core::name_of(group));
    out += ',';
    base::json::append_string(out, core::name_of(mode));
    out += ']';
  }
  out += ']';
  return answer_text(std::move(out));
}

Answer permissions_set(Call& call) {
  // word() casts the index in the row's value set straight to the enum, so index 0 becomes the
  // enumerator with value 0: the words must stand in the enum's order. Both arguments must also be
  // required ones, because an omitted optional word would leave nothing to dereference.
  return answer_void(core::set_permission_mode(call.core->store, *call.word<core::PermissionGroup>(0),
                                               *call.word<core::PermissionMode>(1)));
}

Answer activity_list(Call& call) {
  // The count is nullopt when the page gave none; activity_list_limit turns either case into the
  // limit used for the query.
  auto rows = core::store_list_activity(call.core->store, core::activity_list_limit(call.count(0)));
  if (!rows) return reject(rows.error().text());
  std::string out = "[";
  for (const auto& row : *rows) {
    if (out.size() > 1) out += ',';
    base::json::ObjectWriter line;
    // Absent optional fields are written as null, so every row carries the same nine keys. The
    // detail is embedded as JSON, not as text holding JSON.
    line.field("id", row.id)
        .field("at", row.at)
        .field("problem_id", optional_json(row.problem_id))
        .field("kind", core::activity_kind_word(row.kind))
        .field("function", optional_json(row.function))
        .field("title", row.title)
        .field("status", row.status)
        .field("detail", row.detail ? *row.detail : nlohmann::json(nullptr))
        .field("undo_id", optional_json(row.undo_id));
    out += std::move(line).finish();
  }
  out += ']';
  return answer_text(std::move(out));
}

Answer undo_available(Call& call) {
  // A failed lookup is rejected with its text, so the page can tell it from an answer about the
  // change.
  auto available = core::undo_available(call.core->store, call.integer(0));
  if (!available) return reject(available.error().text());
  return answer_json(*available);
}

Answer language_get(Call& call) {
  // Takes both the store and the system's languages, so the info is worked out anew on each call.
  auto info = core::language_get(call.core->store, core::system_ui_languages(call.core->runner.ports));
  if (!info) return reject(info.error().text());
  return answer_text(core::write_language_info(*info));
}

Answer language_set(Call& call) {
  // Storing comes first: when it fails, the running language, the tray menu and the windows are
  // left as they were.
  if (auto stored = core::language_set(call.core->store, call.text(0)); !stored) {
    return reject(std::move(stored).error());
  }
  // Read back through the same path as language_get, so the page and the event get the resulting
  // info and not an echo of the argument.
  auto info = core::language_get(call.core->store, core::system_ui_languages(call.core->runner.ports));
  if (!info) return reject(info.error().text());
  // Done before the tray menu is rebuilt, so that the rebuild runs under the new language. A code
  // that is not recognised leaves the current language in place.
  if (const auto language = core::ui_language_from_code(info->language)) core::set_ui_language(*language);
  shell::rebuild_tray_menu(*call.app);
  std::string written = core::write_language_info(*info);
  // Sent also when the choice stayed the same, so that every window is sure of it.
  if (auto sent = call.app->emit_text(kLanguageEvent, written); !sent) {
    // Only logged: the choice is already stored, and the caller still gets the info as its answer.
    // The text is moved into that answer only after the event has used it.
    base::log::warn(kSettingsCommandsLog, "could not send the language to the windows: {}",
                    sent.error().message);
  }
  return answer_text(std::move(written));
}

// Core only for the ports: the answer reads no setting.
Answer open_at_login_get(Call& call) {
  return answer_text(core::write_open_at_login(core::open_at_login_state(call.core->runner.ports)));
}

Answer open_at_login_set(Call& call) {
  auto state = core::set_open_at_login(call.core->runner.ports, call.core->store, call.flag(0));
  if (!state) return reject(std::move(state).error());
  // Answers the state the setter returned, not the requested flag.
  return answer_text(core::write_open_at_login(*state));
}

Answer settings_app_name(Call&) {
  // Goes out as a JSON value, so the writer adds the quotes; answer_text would send the bare word,
  // which is not valid JSON.
  return answer_json("Settings");
}

Answer macos_major(Call&) {
  // The front end picks the settings pages' names by this number; here it never changes.
  static const int major = 13;
  return answer_json(major);
}

}  // namespace mendly::app::commands
