#pragma once
// The program's own texts outside the web front end, in six languages. Each language is one
// constant table with every text; ui_texts() gives the table of the current UI language.
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mendly::app::core {

enum class UiLanguage { en, de, fr, es, it, pt };

inline constexpr UiLanguage kUiLanguages[] = {UiLanguage::en, UiLanguage::de, UiLanguage::fr,
                                              UiLanguage::es, UiLanguage::it, UiLanguage::pt};

// "en", "de", "fr", "es", "it" or "pt".
[[nodiscard]] std::string_view ui_language_code(UiLanguage language) noexcept;
// Exact, case-sensitive match of one of the six codes.
[[nodiscard]] std::optional<UiLanguage> ui_language_from_code(std::string_view code) noexcept;

// Every text id, declared once; the tables and the tests go through this list.
#define MENDLY_UI_TEXT_IDS(X)   \
  X(tray_open)                  \
  X(tray_quick_bar)             \
  X(tray_quit)                  \
  X(tray_contact)               \
  X(keychain_error)             \
  X(server_unreachable)         \
  X(reason_timed_out)           \
  X(reason_no_connection)       \
  X(reason_request_failed)      \
  X(sign_in_again)              \
  X(device_key_broken)          \
  X(browser_not_ready)          \
  X(server_trouble)             \
  X(server_status)              \
  X(answer_missing)             \
  X(sign_in_way_unavailable)    \
  X(not_a_sign_in_page)         \
  X(sign_in_way_unknown)        \
  X(no_sign_in_waiting)         \
  X(provider_sign_in_failed)    \
  X(browser_not_opened)         \
  X(browser_open_failed)        \
  X(conversation_gone)          \
  X(catalog_not_loaded)         \
  X(nothing_to_undo)            \
  X(undo_expired)               \
  X(undo_impossible)            \
  X(scan_failed)                \
  X(update_in_progress)         \
  X(update_newest)              \
  X(settings_open_failed)       \
  X(snip_failed)                \
  X(helper_needs_program_files) \
  X(helper_missing)             \
  X(helper_declined)            \
  X(helper_start_failed)        \
  X(helper_no_result)           \
  X(helper_too_slow)            \
  X(helper_setup_failed)        \
  X(login_needs_install)        \
  X(login_change_refused)       \
  X(page_not_found_title)       \
  X(page_not_found_text)        \
  X(page_expired_title)         \
  X(page_expired_text)          \
  X(page_signed_in_title)       \
  X(page_signed_in_text)        \
  X(page_cancelled_title)       \
  X(page_cancelled_text)        \
  X(page_failed_title)          \
  X(page_failed_text)           \
  X(connection_lost_long)       \
  X(control_working)            \
  X(control_needs_permissions)  \
  X(control_done)               \
  X(control_needs_user)         \
  X(control_cannot)             \
  X(control_took_over)          \
  X(control_stopped)            \
  X(control_failed)             \
  X(disk_failing_title)         \
  X(disk_failing_text)          \
  X(disk_full_title)            \
  X(disk_full_text)             \
  X(rescue_title)               \
  X(rescue_intro)               \
  X(rescue_no_address)          \
  X(rescue_checking_names)      \
  X(rescue_fixed)               \
  X(rescue_wifi_still_off)      \
  X(rescue_router_silent)       \
  X(rescue_dns_down)            \
  X(rescue_still_no_address)    \
  X(rescue_nothing_wrong)       \
  X(rescue_checking_connection) \
  X(rescue_checking_wifi)       \
  X(rescue_wifi_off)            \
  X(rescue_checking_router)     \
  X(rescue_router_down)         \
  X(rescue_checking_internet)   \
  X(rescue_names_fail)          \
  X(rescue_provider_down)       \
  X(rescue_restart_router)      \
  X(rescue_step_unplug)         \
  X(rescue_step_plug_in)        \
  X(rescue_step_cable)

struct UiTexts {
#define MENDLY_UI_TEXT_FIELD(id) std::string_view id;
  MENDLY_UI_TEXT_IDS(MENDLY_UI_TEXT_FIELD)
#undef MENDLY_UI_TEXT_FIELD
};

// The table of one language; the tables live as long as the process.
[[nodiscard]] const UiTexts& ui_texts_for(UiLanguage language) noexcept;

// The current UI language; "en" until set_ui_language is called.
[[nodiscard]] UiLanguage current_ui_language() noexcept;
void set_ui_language(UiLanguage language) noexcept;

// The table of the current UI language. Never fails, never allocates.
[[nodiscard]] const UiTexts& ui_texts() noexcept;

// Replaces "{0}" with the first value, then "{1}" with the second, and so on, one pass per
// value over the text made so far. Places without a value stay as they are.
[[nodiscard]] std::string fill_text(std::string_view text, std::span<const std::string> values);
[[nodiscard]] std::string fill_text(std::string_view text, std::initializer_list<std::string> values);

}  // namespace mendly::app::core
