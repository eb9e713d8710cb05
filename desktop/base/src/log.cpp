/*
 * Decides which log records to accept, prints accepted ones to stderr and copies records into
 * in-memory captures. A comma-separated spec is parsed into a filter, joined with a colour choice
 * in a Config, and installed once per process; until then nothing is printed. Writers read the
 * installed filter without a lock, while one mutex covers installation, the capture list and
 * output. Captures receive every record whatever the filter says, even when no Config is
 * installed.
 */
#include "mendly/base/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>

#include "mendly/base/text.h"
#include "mendly/base/time.h"

namespace mendly::base::log {

namespace detail {
// Shared by a CaptureSink and the logger state. Its own mutex lets a sink read its records without
// holding the global one; code that needs both takes the global mutex first.
struct CaptureBuffer {
  mutable std::mutex mutex;
  std::vector<Record> records;
};
}  // namespace detail

namespace {

// Ignores ASCII case and folds "trace" into debug. An empty result is not always an error: the
// parser then takes a bare word as a target name.
std::optional<LevelFilter> parse_level(std::string_view word) {
  const auto lower = text::ascii_lowercase(word);
  if (lower == "off") return LevelFilter::off;
  if (lower == "error") return LevelFilter::error;
  if (lower == "warn") return LevelFilter::warn;
  if (lower == "info") return LevelFilter::info;
  if (lower == "debug" || lower == "trace") return LevelFilter::debug;
  return std::nullopt;
}

// Matches whole path segments: "net" covers "net" and "net::http" but not "network", whose rest is
// "work".
bool target_matches(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  const auto rest = target.substr(directive.size());
  return rest.empty() || rest.starts_with("::");
}

// Process-wide logger state. The filter is written once, before `installed` is released, and only
// read afterwards, so readers need no lock.
struct State {
  std::mutex mutex;  // guards captures and keeps lines from interleaving on stderr
  std::unique_ptr<const Config> config;
  // The release store of this flag publishes `config`; a reader must see true through an acquire
  // load before it touches `config`.
  std::atomic<bool> installed{false};
  // Follows the size of `captures`, so that enabled() can tell whether any exist without taking
  // the mutex.
  std::atomic<int> capture_count{0};
  std::vector<std::shared_ptr<detail::CaptureBuffer>> captures;
};

State& state() {
  // Never destroyed, so a static destructor that logs late still finds it.
  static State* const instance = new State;
  return *instance;
}

// A variable that is set but empty gives an empty view, not nullopt. The view points into the
// environment's own storage, so it should be used before anything changes the variable.
std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
  }
  return "DEBUG";
}

// Reads directives such as "info,net=debug": a lone level sets the default, a lone other word
// enables that target at debug, and name=level sets one target. Malformed pairs such as "net=loud"
// or "a=b=c" are collected in `ignored` instead of failing the whole spec.
Filter::Parsed Filter::parse(std::string_view spec) {
  Parsed parsed;
  std::optional<LevelFilter> default_level;
  bool any_directive = false;
  std::vector<std::pair<std::string, LevelFilter>> targets;
  while (true) {
    const auto comma = spec.find(',');
    // Without a comma the position is npos, and substr then takes all that remains. Blank pieces,
    // as in "info,,net", are skipped.
    const auto directive = text::trim_text(spec.substr(0, comma));
    if (!directive.empty()) {
      const auto equals = directive.find('=');
      if (equals == std::string_view::npos) {
        if (auto level = parse_level(directive)) {
          default_level = *level;
        } else {
          targets.emplace_back(std::string(directive), LevelFilter::debug);
        }
        any_directive = true;
      } else {
        const auto name = text::trim_text(directive.substr(0, equals));
        const auto level = parse_level(text::trim_text(directive.substr(equals + 1)));
        if (name.empty() || !level || directive.find('=', equals + 1) != std::string_view::npos) {
          parsed.ignored.emplace_back(directive);
        } else {
          targets.emplace_back(std::string(name), *level);
          any_directive = true;
        }
      }
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }

  // A later directive for the same target replaces the earlier one; then the longest target first,
  // so the first match is the most specific.
  std::vector<std::pair<std::string, LevelFilter>> unique;
  // Walking backwards meets the last directive for a name first, so "net=debug,net=warn" keeps
  // only warn.
  for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
    if (std::ranges::none_of(unique, [&](const auto& kept) { return kept.first == it->first; })) {
      unique.push_back(*it);
    }
  }
  // Order among names of equal length does not matter: two different ones cannot both be a prefix
  // of the same target.
  std::ranges::stable_sort(unique,
                           [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  parsed.filter.targets_ = std::move(unique);
  // Naming only targets silences everything else: "net=debug" gives a default of off. An empty
  // spec, or one whose directives were all ignored, falls back to error.
  parsed.filter.default_level_ =
      default_level.value_or(any_directive ? LevelFilter::off : LevelFilter::error);
  return parsed;
}

// Relies on the longest-first order made by parse(); with "net::http" ahead of "net", the first
// match is the right one.
LevelFilter Filter::level_for(std::string_view target) const noexcept {
  for (const auto& [name, level] : targets_) {
    if (target_matches(name, target)) return level;
  }
  return default_level_;
}

// Only an unset variable selects the default filter. One set to an empty string is parsed as an
// empty spec, which leaves errors only.
std::string_view filter_spec(std::optional<std::string_view> variable) noexcept {
  return variable.value_or(kDefaultFilter);
}

// The comparison is exact and case-sensitive; an unset variable or any other word means automatic.
Style parse_style(std::optional<std::string_view> variable) noexcept {
  if (variable == "always") return Style::always;
  if (variable == "never") return Style::never;
  return Style::automatic;
}

// In automatic mode an unset `term` does not prevent colour, because an empty optional compares
// unequal to "dumb".
bool use_colour(Style style, Terminal stderr_terminal, std::optional<std::string_view> term) noexcept {
  switch (style) {
    case Style::always:
      return true;
    case Style::never:
      return false;
    case Style::automatic:
      return stderr_terminal == Terminal::yes && term != "dumb";
  }
  return false;
}

Config config_from_environment() {
  auto parsed = Filter::parse(filter_spec(environment(kFilterVariable)));
  for (const auto& bad : parsed.ignored) {
    // Goes straight to stderr, since the logger is not installed while its configuration is still
    // being built.
    std::fprintf(stderr, "warning: ignoring log directive \"%.*s\" in %s\n", static_cast<int>(bad.size()),
                 bad.data(), kFilterVariable);
  }
  const auto terminal = ::isatty(STDERR_FILENO) == 1 ? Terminal::yes : Terminal::no;
  return Config{std::move(parsed.filter),
                use_colour(parse_style(environment(kStyleVariable)), terminal, environment("TERM"))};
}

Install install(Config config) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Relaxed order is enough here, as the flag is only stored under this same mutex. The first
  // configuration stays for good: replacing it would pull it from under readers that hold no lock.
  if (s.installed.load(std::memory_order_relaxed)) return Install::already_installed;
  s.config = std::make_unique<const Config>(std::move(config));
  s.installed.store(true, std::memory_order_release);
  return Install::installed;
}

Install install_from_environment() {
  return install(config_from_environment());
}

// A live capture makes this true for every level and target, since write() hands captures
// unfiltered records; a caller that skips disabled messages would otherwise starve them.
bool enabled(Level level, std::string_view target) noexcept {
  auto& s = state();
  if (s.capture_count.load(std::memory_order_acquire) > 0) return true;
  if (!s.installed.load(std::memory_order_acquire)) return false;
  return s.config->filter.enabled(level, target);
}

std::string format_line(std::string_view time, Level level, std::string_view target, std::string_view message,
                        bool colour) {
  const auto name = level_name(level);
  // Level names have four or five letters, so one space lines up the targets: "[time WARN  net]
  // text" under "[time ERROR net] text".
  const std::string_view padding = name.size() < 5 ? " " : "";
  if (!colour) return fmt::format("[{} {}{} {}] {}", time, name, padding, target, message);
  std::string_view code;
  switch (level) {
    case Level::error:
      code = "\x1b[31m";
      break;
    case Level::warn:
      code = "\x1b[33m";
      break;
    case Level::info:
      code = "\x1b[32m";
      break;
    case Level::debug:
      code = "\x1b[34m";
      break;
  }
  return fmt::format("\x1b[2m[\x1b[0m{} {}{}\x1b[0m{} {}\x1b[2m]\x1b[0m {}", time, code, name, padding,
                     target, message);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    auto& s = state();
    // The filter check and the formatting happen before the mutex is taken, so threads wait on
    // each other only for the copying and the output.
    const bool to_stderr =
        s.installed.load(std::memory_order_acquire) && s.config->filter.enabled(level, target);
    std::string line;
    if (to_stderr) {
      line = format_line(format_rfc3339_utc(std::chrono::system_clock::now()), level, target, message,
                         s.config->colour);
      line.push_back('\n');
    }
    std::lock_guard lock(s.mutex);
    for (const auto& capture : s.captures) {
      // The global mutex is already held here, which sets the lock order: global, then buffer.
      std::lock_guard capture_lock(capture->mutex);
      capture->records.push_back(Record{level, std::string(target), std::string(message)});
    }
    if (to_stderr) {
      // The line and its newline go out in one call under the mutex, and the flush makes it
      // visible even if the process dies soon after.
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  } catch (...) {
    // Only allocation can fail; logging never throws into its caller.
  }
}

std::ostream& operator<<(std::ostream& out, Level level) {
  return out << level_name(level);
}

std::ostream& operator<<(std::ostream& out, const Record& record) {
  return out << '{' << record.level << ' ' << record.target << ": " << record.message << '}';
}

CaptureSink::CaptureSink() : buffer_(std::make_shared<detail::CaptureBuffer>()) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.captures.push_back(buffer_);
  s.capture_count.fetch_add(1, std::memory_order_release);
}

// Once this has the mutex no write() is still walking the list, so no record arrives after the
// sink is gone. The entry is found by pointer identity, not by content.
CaptureSink::~CaptureSink() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase(s.captures, buffer_);
  s.capture_count.fetch_sub(1, std::memory_order_release);
}

// Returns a copy, so the caller can walk it while other threads go on logging.
std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(buffer_->mutex);
  return buffer_->records;
}

bool CaptureSink::contains(Level level, std::string_view target, std::string_view message) const {
  std::lock_guard lock(buffer_->mutex);
  return std::ranges::any_of(buffer_->records, [&](const Record& r) {
    return r.level == level && r.target == target && r.message == message;
  });
}

void CaptureSink::clear() {
  std::lock_guard lock(buffer_->mutex);
  buffer_->records.clear();
}

}  // namespace mendly::base::log
