/*
 * Keeps three things in step: the user's Run value in the Windows registry, the approval value
 * that can switch it off, and the wish saved in the store. sync_open_at_login reconciles them at
 * start-up, and set_open_at_login changes them on request. Both act only when the program runs
 * from Program Files and a registry is at hand. The registry decides what is reported as on; the
 * saved wish only guides the next sync. A store that cannot be written is logged and does not stop
 * the work.
 */
#include "mendly/app/core/open_at_login.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "mendly/app/core/settings.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/log.h"
#include "mendly/common/windows_paths.h"
#include "mendly/platform/processes.h"
#include "mendly/platform/registry.h"

namespace mendly::app::core {
namespace {

using platform::Hive;

constexpr std::uint32_t kLoginFileNotFound = 2;  // ERROR_FILE_NOT_FOUND: nothing to delete

// The value "Mendly" under `key` of HKEY_CURRENT_USER; none when the key cannot be opened or
// holds no such value.
std::optional<functions::RegData> find_login_value(const platform::Registry& registry, std::string_view key) {
  auto opened = registry.open_key(Hive::current_user, key);
  if (!opened || !*opened) return std::nullopt;
  return functions::find_reg_value(**opened, kRunValueName);
}

// Only the lowest bit of the first byte counts: 0x03 is disabled, 0x02 is not. A value that is
// absent, empty or not binary does not disable the entry.
bool approval_disabled(const std::optional<functions::RegData>& approval) {
  const auto* bytes = approval ? std::get_if<functions::RegBytes>(&*approval) : nullptr;
  return bytes != nullptr && !bytes->bytes.empty() && (bytes->bytes.front() & 0x01) != 0;
}

// The registry sentence, in the UI language or, at start-up, in English.
std::string refused_sentence(const UiTexts& texts) {
  return std::string(texts.login_change_refused);
}

// A setting read that fails counts as absent.
std::optional<bool> read_flag(Store& store, std::string_view key) {
  auto stored = get_setting_bool(store, key);
  if (!stored) return std::nullopt;
  return *stored;
}

}  // namespace

std::string write_open_at_login(const OpenAtLogin& state) {
  // Doubled braces stand for literal ones in fmt, so the result reads
  // {"on":true,"available":false}.
  return fmt::format(R"({{"on":{},"available":{}}})", state.on, state.available);
}

bool started_at_login(std::span<const std::string> args) {
  // The argument must equal the flag exactly; it is the same constant that run_command_line puts
  // into the Run value.
  return std::ranges::any_of(args, [](const std::string& arg) { return arg == kLoginFlag; });
}

// Reads the mark and clears it, so it serves one start. If clearing fails the answer is still
// true, and the mark stays for the start after that too.
bool take_show_next_start(Store& store) {
  if (read_flag(store, setting_keys::open_at_login_show_next_start) != true) return false;
  if (auto cleared = set_setting_bool(store, setting_keys::open_at_login_show_next_start, false); !cleared) {
    base::log::warn(kOpenAtLoginLog, "could not clear the next start's window: {}", cleared.error().text());
  }
  return true;
}

void set_show_next_start(Store& store) {
  if (auto stored = set_setting_bool(store, setting_keys::open_at_login_show_next_start, true); !stored) {
    base::log::warn(kOpenAtLoginLog, "could not save that the next start shows the window: {}",
                    stored.error().text());
  }
}

// The setting has three states for sync_open_at_login: true, false, and absent when no wish was
// saved yet. A failed save therefore leaves the earlier state in force.
void save_open_at_login_wanted(Store& store, bool wanted) {
  if (auto stored = set_setting_bool(store, setting_keys::open_at_login_wanted, wanted); !stored) {
    base::log::warn(kOpenAtLoginLog, "could not save whether Mendly opens at login: {}", stored.error().text());
  }
}

// The quotes keep a path with spaces, as under Program Files, together as one argument.
// sync_open_at_login compares the stored text with this result exactly, so a change of format here
// rewrites existing entries at the next start.
std::string run_command_line(std::string_view exe) {
  return fmt::format("\"{}\" {}", exe, kLoginFlag);
}

// Answers the program's own path, which goes into the Run value, or none when a needed service is
// missing, the path cannot be read or it lies elsewhere. Callers take none as "not available
// here".
std::optional<std::string> exe_in_program_files(const platform::Platform& windows) {
  if (!windows.processes || !windows.known_folders || !windows.file_paths) return std::nullopt;
  auto own = windows.processes->own_image_path();
  if (!own || own->empty()) return std::nullopt;
  if (!common::is_under_program_files(*windows.known_folders, *windows.file_paths, *own)) return std::nullopt;
  return std::move(*own);
}

// Any text under the Run value counts, even a stale command line; a value of another type counts
// as off.
bool read_run_entry(const platform::Registry& registry) {
  const auto run = find_login_value(registry, kRunKey);
  if (!run || !std::holds_alternative<functions::RegText>(*run)) return false;
  return !approval_disabled(find_login_value(registry, kStartupApprovedKey));
}

// The Run value goes first, so a refusal there leaves the approval value untouched. Deleting the
// approval value then lifts an earlier switch-off. If that deletion fails, the error is returned
// although the Run value is already written.
std::expected<void, RunEntryRefused> write_run_entry(platform::Registry& registry, std::string_view exe) {
  if (auto written = platform::write_string(registry, Hive::current_user, kRunKey, kRunValueName,
                                            run_command_line(exe));
      !written) {
    return std::unexpected(RunEntryRefused{written.error().code});
  }
  return delete_run_entry(registry, kStartupApprovedKey);
}

std::expected<void, RunEntryRefused> delete_run_entry(platform::Registry& registry, std::string_view key) {
  // A value that is not there counts as deleted, so the call can be repeated.
  if (auto deleted = registry.delete_value(Hive::current_user, key, kRunValueName);
      !deleted && deleted.error().code != kLoginFileNotFound) {
    return std::unexpected(RunEntryRefused{deleted.error().code});
  }
  return {};
}

void sync_open_at_login(const platform::Platform& windows, Store& store) {
  const auto exe = exe_in_program_files(windows);
  if (!exe || !windows.registry) return;
  platform::Registry& registry = *windows.registry;
  const UiTexts& english = ui_texts_for(UiLanguage::en);  // the UI language is not chosen yet
  const std::optional<bool> wanted = read_flag(store, setting_keys::open_at_login_wanted);

  // A stale command line (a copy that moved, another letter case) is brought up to date, whatever
  // the setting. Only the text changes: the approval value stays, so a switch-off the user made
  // in Windows' own startup settings is not undone by an update that moved the program.
  {
    // A missing value is not created here and one of another type is not replaced; the steps below
    // deal with those.
    const auto run = find_login_value(registry, kRunKey);
    const auto* text = run ? std::get_if<functions::RegText>(&*run) : nullptr;
    if (text != nullptr && text->text != run_command_line(*exe)) {
      if (auto written = platform::write_string(registry, Hive::current_user, kRunKey, kRunValueName,
                                                run_command_line(*exe));
          !written) {
        base::log::warn(kOpenAtLoginPlatformLog, "could not update Mendly's startup entry: {}",
                        refused_sentence(english));
      }
    }
  }

  const bool on = read_run_entry(registry);
  const auto write_entry = [&] {
    if (auto written = write_run_entry(registry, *exe); !written) {
      base::log::warn(kOpenAtLoginLog, "could not set Mendly to open at login: {}", refused_sentence(english));
    }
  };
  // An entry that is on stays on, and a wish is saved only where none was stored.
  if (on) {
    if (!wanted) save_open_at_login_wanted(store, true);
    return;
  }
  // With no wish stored, the entry is switched on by default. The wish is saved even when the
  // registry refuses, so the next start finds true and, with no Run value present, tries again.
  if (!wanted) {
    write_entry();
    save_open_at_login_wanted(store, true);
  } else if (*wanted) {
    // Off while wanted: switched off in Windows (a Run value is still there, of whatever type)
    // is adopted as the user's choice; a Run value gone altogether is written again.
    if (find_login_value(registry, kRunKey)) {
      save_open_at_login_wanted(store, false);
    } else {
      write_entry();
    }
  }
}

// Reads the registry each time instead of the saved wish, so a switch-off made in Windows shows
// up.
OpenAtLogin open_at_login_state(const platform::Platform& windows) {
  if (!exe_in_program_files(windows) || !windows.registry) return {};
  return OpenAtLogin{.on = read_run_entry(*windows.registry), .available = true};
}

std::expected<OpenAtLogin, std::string> set_open_at_login(const platform::Platform& windows, Store& store,
                                                          bool on) {
  const auto exe = exe_in_program_files(windows);
  if (!exe || !windows.registry) return std::unexpected(std::string(ui_texts().login_needs_install));
  platform::Registry& registry = *windows.registry;
  if (on) {
    if (!write_run_entry(registry, *exe)) return std::unexpected(refused_sentence(ui_texts()));
  } else {
    // The Run value goes first; if that is refused, the approval value is left alone and an
    // existing switch-off keeps its effect.
    if (!delete_run_entry(registry, kRunKey) || !delete_run_entry(registry, kStartupApprovedKey)) {
      return std::unexpected(refused_sentence(ui_texts()));
    }
  }
  // Saved only once the registry has accepted the change, so a refusal leaves the earlier wish in
  // place.
  save_open_at_login_wanted(store, on);
  return open_at_login_state(windows);
}

}  // namespace mendly::app::core
