// Around closing a browser: the background check over the command lines of its main processes,
// and starting it again with its last session.
#include "mendly/app/functions/windows/browser/reopen.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "mendly/base/text.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/system_info.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using ReopenClock = std::chrono::steady_clock;

// Two jobs around one browser. The background check picks the processes whose path is among the
// running browsers and that belong to the given session, reads their command lines one at a time,
// and stops at the first that is a main process started without a window. The reopening starts the
// browser through the shell on a thread of its own, then polls the process list until its exe
// shows up or the time runs out. A command line that can't be read is skipped, so a process that
// refuses the question doesn't end the check.
constexpr std::size_t kCommandLineHeader = 16;  // UNICODE_STRING in the 64-bit layout
// Matched as a prefix, so a part marks a child process whatever value follows the equals sign.
constexpr std::string_view kChildSwitch = "--type=";
constexpr std::string_view kNoWindowSwitch = "--no-startup-window";
constexpr std::string_view kRestoreSessionSwitch = "--restore-last-session";

// The parts of a line between runs of Unicode white space; quotes mean nothing here.
std::vector<std::string_view> reopen_split_white_space(std::string_view line) {
  // The views point into the caller's line, which has to outlive them.
  std::vector<std::string_view> parts;
  std::size_t start = 0, at = 0;
  bool in_part = false;
  while (at < line.size()) {
    const text::DecodedChar c = text::decode_utf8_char(line.substr(at));
    // A byte that doesn't decode counts as part of the text, not as space, so a damaged line still
    // splits at its real spaces.
    const bool space = c.valid && text::is_white_space(c.value);
    if (space && in_part) {
      parts.push_back(line.substr(start, at - start));
      in_part = false;
    } else if (!space && !in_part) {
      start = at;
      in_part = true;
    }
    // The loop moves on by this length alone, so the decoder has to report at least 1 even for an
    // invalid byte.
    at += c.length;
  }
  if (in_part) parts.push_back(line.substr(start));
  return parts;
}

}  // namespace

// The buffer starts with a header: the text's length in bytes at offset 0 and its absolute address
// at offset 8. The address is turned into an offset by taking away where the buffer itself lies.
// With a buffer of 64 bytes at 0x1000, a length of 20 and an address of 0x1010, the offset is 16,
// 20 fits in the 48 bytes left, and 10 UTF-16 units are read.
std::optional<std::string> command_line_from_buffer(std::span<const std::uint8_t> buffer,
                                                    std::uint64_t buffer_address) {
  // The address field ends at byte 16, so both copies below need a whole header.
  if (buffer.size() < kCommandLineHeader) return std::nullopt;
  std::uint16_t length = 0;
  std::uint64_t address = 0;
  std::memcpy(&length, buffer.data(), sizeof length);
  std::memcpy(&address, buffer.data() + 8, sizeof address);
  // Every sum and difference in 64 bits, each checked before it is used: a text that begins
  // before the buffer, or runs past its end, is refused.
  const std::uint64_t size = buffer.size();
  if (address < buffer_address) return std::nullopt;
  const std::uint64_t offset = address - buffer_address;
  // The order matters: size - offset can't wrap around once offset is known to be at most size.
  if (offset > size || length > size - offset) return std::nullopt;
  // Halving drops an odd last byte: a length of 21 gives 10 units, and the copy below takes 20
  // bytes.
  std::u16string units(length / 2, u'\0');
  std::memcpy(units.data(), buffer.data() + offset, units.size() * 2);
  return text::utf16_to_utf8(units);
}

// Asks twice: first with an empty buffer to learn the size needed, then with a buffer of that
// size. The first answer's status isn't looked at, since just its return length is used.
std::optional<std::string> read_process_command_line(const platform::ProcessTable& table, std::uint32_t pid) {
  auto sized = table.query_command_line(pid, {});
  if (!sized) return std::nullopt;
  const std::uint32_t need = sized->return_length;
  if (need == 0 || need > kCommandLineLimit) return std::nullopt;
  // Rounded up to a multiple of 8, so a need of 61 gives 64 bytes. Zero-filled, so bytes the query
  // leaves alone hold no stray data.
  std::vector<std::uint8_t> buffer((static_cast<std::size_t>(need) + 7) / 8 * 8, 0);
  auto answer = table.query_command_line(pid, buffer);
  if (!answer || answer->status != platform::nt_status::success) return std::nullopt;
  // The address in the header is absolute and points into this very buffer, so the buffer must not
  // be copied or moved between the query and this call.
  return command_line_from_buffer(buffer, reinterpret_cast<std::uint64_t>(buffer.data()));
}

// Gathers the pids without reading a command line yet; next_browser_command_line does that one by
// one. Paths are looked up in lower case, so the entries of running must be in lower case too.
BrowserCommandLines browser_command_lines(const platform::ProcessTable& table,
                                          const std::set<std::string>& running,
                                          std::span<const ProcessSample> processes, std::uint32_t session) {
  BrowserCommandLines walk{.table = table};
  for (const ProcessSample& p : processes) {
    if (p.session_id != session || !p.path) continue;
    if (running.contains(text::to_lowercase(*p.path))) walk.pids.push_back(p.pid);
  }
  return walk;
}

std::optional<std::string> next_browser_command_line(BrowserCommandLines& walk) {
  while (walk.next < walk.pids.size()) {
    // The position moves on before the read, so a process that can't be read is passed over and
    // not tried again.
    if (auto line = read_process_command_line(walk.table, walk.pids[walk.next++])) return line;
  }
  return std::nullopt;
}

// The child switch decides first: a line with both switches is a child's and gives false. A line
// with --no-startup-window and no --type= part gives true.
bool is_background_command_line(std::string_view line) {
  const std::vector<std::string_view> parts = reopen_split_white_space(line);
  if (std::ranges::any_of(parts, [](std::string_view part) { return part.starts_with(kChildSwitch); }))
    return false;
  // The whole part has to be equal, so the switch with quotes around it or a value after it
  // doesn't count.
  return std::ranges::find(parts, kNoWindowSwitch) != parts.end();
}

// Reads no further lines once one matches. False also covers the case where no line could be read.
bool has_background_instance(const platform::ProcessTable& table, const std::set<std::string>& running,
                             std::span<const ProcessSample> processes, std::uint32_t session) {
  BrowserCommandLines walk = browser_command_lines(table, running, processes, session);
  while (auto line = next_browser_command_line(walk)) {
    if (is_background_command_line(*line)) return true;
  }
  return false;
}

// The view points at a constant with static storage, so it stays valid after the return. Other
// browsers are started without an argument.
std::optional<std::string_view> browser_start_argument(Browser browser) noexcept {
  if (is_chromium(browser)) return kRestoreSessionSwitch;
  return std::nullopt;
}

bool browser_open_thread(const platform::Platform& windows, std::string_view path,
                         std::optional<std::string_view> argument) {
  // The shell port's backend joins this thread to a single-threaded COM apartment for the call.
  if (!windows.shell) return false;
  return windows.shell->open_app(path, argument);
}

bool shell_open_on_thread(const platform::Platform& windows, std::string_view path,
                          std::optional<std::string_view> argument) {
  bool opened = false;
  try {
    std::thread opener([&] {
      // An exception that left the thread's function would end the whole program through
      // std::terminate, so each one is turned into a failed start here.
      try {
        opened = browser_open_thread(windows, path, argument);
      } catch (...) {
        opened = false;  // a thread that ends abnormally started nothing for us
      }
    });
    // The thread uses this function's locals by reference, so it has to end before they go. The
    // join also makes its write to opened visible to the return below.
    opener.join();
  } catch (const std::system_error&) {
    return false;  // no thread could be started: the start failed
  }
  return opened;
}

// NotOpened means the start itself failed; NotSeen means the start was reported as done but the
// exe wasn't found in the process list in time.
ReopenOutcome reopen_browser(const platform::Platform& windows, Browser browser, std::string_view exe,
                             const BrowserReopenLimits& limits) {
  if (!shell_open_on_thread(windows, exe, browser_start_argument(browser))) return ReopenOutcome::NotOpened;
  const std::string target = text::to_lowercase(exe);
  // The time counts from the end of the start call, on a steady clock that a change of the system
  // time doesn't move.
  const auto deadline = ReopenClock::now() + limits.limit;
  for (bool first = true;; first = false) {
    // The first look comes at once; the wait comes before each later one.
    if (!first) std::this_thread::sleep_for(limits.poll);
    // A process list that can't be had counts as not seen yet, and the loop tries again until the
    // deadline.
    if (const std::optional<RunningApps> running = running_apps_and_session(windows)) {
      const bool seen = std::ranges::any_of(running->processes, [&](const ProcessSample& p) {
        // The session has to match, so the same exe running for another signed-in user isn't taken
        // for this one.
        return p.session_id == running->session_id && p.path && text::to_lowercase(*p.path) == target;
      });
      if (seen) return ReopenOutcome::Running;
    }
    // Checked after the look, so even a limit of zero gets one look. With a limit of 10 seconds
    // and a poll of 3, the looks come at about 0, 3, 6, 9 and 12 seconds.
    if (ReopenClock::now() >= deadline) return ReopenOutcome::NotSeen;
  }
}

// Both cases carry the same code and differ in the message alone. Both messages say that nothing
// was changed, so this error belongs before the first change to the browser's settings.
ToolError background_error(std::string_view browser_name, bool started_again) {
  if (started_again) {
    return make_tool_error(
        "runs_in_background",
        fmt::format(
            "{} kept running in the background after its windows closed, so its settings can't be changed "
            "now, and nothing was changed. Mendly opened it again: Ctrl+Shift+T in it brings back a window "
            "that didn't come back. Its own settings can block the websites.",
            browser_name));
  }
  return make_tool_error(
      "runs_in_background",
      fmt::format("{} keeps running in the background, even with its windows closed, so its "
                  "settings can't be changed now, and nothing was changed. Its own settings can "
                  "block the websites.",
                  browser_name));
}

}  // namespace mendly::app::functions
