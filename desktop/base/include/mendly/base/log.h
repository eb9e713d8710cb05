#pragma once
// The one logger of every program: levels, a target per module ("mendly_common::catalog_loader"),
// a filter in the form env_logger and tracing use, one line per record on standard error.
//
//   log::info("mendly_common::catalog_loader", "loaded {} functions", count);
//
// Nothing is written until a program calls install() (or install_from_environment()) once at
// start; until then, and for filtered-out records, the message is not even formatted. Tests see
// records through CaptureSink whatever the filter says. Secrets are never passed to the logger.
#include <fmt/format.h>

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mendly::base::log {

enum class Level { error = 1, warn = 2, info = 3, debug = 4 };

// The most verbose level a filter lets through for a target.
enum class LevelFilter { off = 0, error = 1, warn = 2, info = 3, debug = 4 };

// "ERROR", "WARN", "INFO", "DEBUG".
[[nodiscard]] std::string_view level_name(Level level) noexcept;

inline constexpr std::string_view kDefaultFilter = "warn,mendly_desktop_lib=info,mendly_common=info";
inline constexpr const char* kFilterVariable = "MENDLY_LOG";
inline constexpr const char* kStyleVariable = "MENDLY_LOG_STYLE";

// A filter made of comma-separated directives:
//   "info"                 a level alone sets the level of every target no directive names;
//   "mendly_common=debug"  a target and everything below it on "::" boundaries
//                          (mendly_common::catalog_loader, not mendly_commons);
//   "mendly_common"        a target alone lets everything of it through.
// The directive with the longest matching target wins; of two naming the same target, the later.
// Level names are off, error, warn, info, debug and trace (as verbose as debug), in any case.
// Without any bare level, targets no directive names are off; an empty filter lets errors through.
class Filter {
 public:
  struct Parsed;

  // Never fails: directives that do not parse are skipped and listed in Parsed::ignored.
  [[nodiscard]] static Parsed parse(std::string_view spec);

  [[nodiscard]] LevelFilter level_for(std::string_view target) const noexcept;
  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept {
    return static_cast<int>(level) <= static_cast<int>(level_for(target));
  }

 private:
  LevelFilter default_level_ = LevelFilter::error;
  std::vector<std::pair<std::string, LevelFilter>> targets_;  // longest first
};

struct Filter::Parsed {
  Filter filter;
  std::vector<std::string> ignored;
};

// The filter text in force: the variable's value when it is set (replacing the default whole,
// even when empty), the default filter otherwise.
[[nodiscard]] std::string_view filter_spec(std::optional<std::string_view> variable) noexcept;

enum class Style { automatic, always, never };

// Exactly "always" or "never" (case-sensitive); anything else, or no variable, is automatic.
[[nodiscard]] Style parse_style(std::optional<std::string_view> variable) noexcept;

enum class Terminal { yes, no };
// Automatic colour means colour only on a terminal that is not "dumb".
[[nodiscard]] bool use_colour(Style style, Terminal stderr_terminal,
                              std::optional<std::string_view> term) noexcept;

struct Config {
  Filter filter;
  bool colour = false;
};

// Reads MENDLY_LOG and MENDLY_LOG_STYLE; looks at whether standard error is a terminal.
[[nodiscard]] Config config_from_environment();

enum class Install { installed, already_installed };
// The first call wins; later ones change nothing (callers may ignore that).
Install install(Config config);
Install install_from_environment();

// Whether a record would go anywhere (the installed filter, or a capture).
[[nodiscard]] bool enabled(Level level, std::string_view target) noexcept;
// Sends a finished record; callers normally use the functions below.
void write(Level level, std::string_view target, std::string_view message) noexcept;

// The line written for a record, without its line feed: "[time LEVEL target] message".
[[nodiscard]] std::string format_line(std::string_view time, Level level, std::string_view target,
                                      std::string_view message, bool colour);

template <typename... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  try {
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // Only allocation can fail here; a lost log line must not take its caller down.
  }
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  emit(Level::debug, target, format, std::forward<Args>(args)...);
}

// One record as a capture holds it.
struct Record {
  Level level;
  std::string target;
  std::string message;

  friend bool operator==(const Record&, const Record&) = default;
};
std::ostream& operator<<(std::ostream& out, const Record& record);
std::ostream& operator<<(std::ostream& out, Level level);

namespace detail {
struct CaptureBuffer;
}

// For tests: while it lives, every record of every level and target, from every thread, is kept
// in it (besides going wherever it would go anyway). Several may live at once.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  [[nodiscard]] std::vector<Record> records() const;
  [[nodiscard]] bool contains(Level level, std::string_view target, std::string_view message) const;
  void clear();

 private:
  std::shared_ptr<detail::CaptureBuffer> buffer_;
};

}  // namespace mendly::base::log
