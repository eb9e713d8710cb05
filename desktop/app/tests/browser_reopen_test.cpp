// Around closing a browser: the command lines of its processes, read with every check on the
// kernel's answer; the background check over them; and starting the browser again, on small
// simulated PCs.
#include <gtest/gtest.h>

#include <cstring>

#include "browser_pc_fixture.h"
#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/app/functions/windows/browser/reopen.h"
#include "mendly/base/text.h"
#include "mendly/platform/sim/sim_shell.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using functions::Browser;
using functions::ReopenOutcome;
using namespace std::chrono_literals;

// A UNICODE_STRING header (Length, MaximumLength, padding, address) followed by room for text.
std::vector<std::uint8_t> reopen_answer(std::uint16_t length, std::uint64_t address, std::u16string_view text,
                                        std::size_t size) {
  // Size must be at least 16, because the header is copied unconditionally and size - 16 would
  // wrap for less. Zero filling also settles the padding in bytes 4 to 7.
  std::vector<std::uint8_t> buffer(size, 0);
  std::memcpy(buffer.data(), &length, 2);
  const std::uint16_t maximum = length + 2;
  std::memcpy(buffer.data() + 2, &maximum, 2);
  std::memcpy(buffer.data() + 8, &address, 8);
  // The copy stops at the end of the buffer, so a case may claim more text than it holds: with a
  // size one byte short, the last byte is dropped while Length still counts it.
  std::memcpy(buffer.data() + 16, text.data(), std::min(text.size() * 2, size - 16));
  return buffer;
}

// The buffer's address is passed apart from its bytes, so the cases can place the text anywhere in
// a 64-bit address space without owning such memory.
TEST(BrowserCommandLine, TheTextMustLieWhollyInsideTheBuffer) {
  constexpr std::uint64_t kAt = 0x7ff6'0000'1000;  // where the buffer lay
  const std::u16string line = u"chrome.exe --no-startup-window";
  // Length counts bytes, not characters: the 30 characters make 60 bytes, and with the 16-byte
  // header the smallest buffer that holds them has 76.
  const auto bytes = static_cast<std::uint16_t>(line.size() * 2);
  const std::size_t whole = 16 + std::size_t{bytes};
  struct Case {
    const char* note;
    std::uint16_t length;
    std::uint64_t address;
    std::size_t size;
    // An empty string is a valid answer for a process with an empty command line; std::nullopt
    // means that the answer was rejected.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"right after the header", bytes, kAt + 16, whole + 2, "chrome.exe --no-startup-window"},
      {"ending exactly at the buffer's end", bytes, kAt + 16, whole, "chrome.exe --no-startup-window"},
      {"an empty text", 0, kAt + 16, 24, ""},
      {"one byte past the end", bytes, kAt + 16, whole - 1, std::nullopt},
      {"beginning before the buffer", bytes, kAt - 2, whole + 2, std::nullopt},
      {"beginning past its end", 2, kAt + 4096, 64, std::nullopt},
      // A 32-bit sum would wrap here and look inside; 64-bit differences never do.
      {"an address near the top of the address space", bytes, ~std::uint64_t{0} - 4, whole + 2, std::nullopt},
      {"an address far below", bytes, 0, whole + 2, std::nullopt},
      {"a buffer without a whole header", 0, kAt + 16, 15, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // The helper needs 16 bytes for its header, so the 15-byte case builds a full header and then
    // shows one byte less through the span.
    const auto buffer = reopen_answer(c.length, c.address, line, std::max<std::size_t>(c.size, 16));
    const std::span<const std::uint8_t> shown(buffer.data(), c.size);
    EXPECT_EQ(functions::command_line_from_buffer(shown, kAt), c.want);
  }
  // Unpaired surrogates are replaced, not passed on.
  const std::u16string broken = u"a\xD800z";
  // Three UTF-16 units give a length of 6. The lone high surrogate in the middle becomes U+FFFD,
  // which is EF BF BD in UTF-8, and its neighbours stay as they are.
  const auto buffer = reopen_answer(6, kAt + 16, broken, 24);
  EXPECT_EQ(functions::command_line_from_buffer(buffer, kAt), "a\xEF\xBF\xBDz");
}

// A process table whose command-line answers a test scripts.
class ScriptedCommandLines final : public platform::ProcessTable {
 public:
  // Must be set before the first query: calling an empty std::function throws
  // std::bad_function_call.
  std::function<platform::OsResult<platform::NtQueryAnswer>(std::span<std::uint8_t>)> answer;
  // Keeps the buffer size of each query in order, so a test can see how often the reader asked and
  // how much it allocated. It is mutable because the query is const.
  mutable std::vector<std::size_t> asked_sizes;

  platform::OsResult<platform::NtQueryAnswer> query_command_line(
      std::uint32_t, std::span<std::uint8_t> buffer) const override {
    asked_sizes.push_back(buffer.size());
    return answer(buffer);
  }
  // The remaining overrides give fixed answers, since these tests go through query_command_line
  // alone.
  platform::NtQueryAnswer query_processes(std::span<std::uint8_t>) const override { return {}; }
  platform::OsResult<std::string> image_path(std::uint32_t) const override { return std::string(); }
  platform::ImageNameAnswer image_device_path(std::uint32_t) const override { return {}; }
  platform::OsResult<std::string> dos_device(std::string_view) const override { return std::string(); }
  std::uint32_t own_process_id() const override { return 1; }
  platform::OsResult<platform::ModelIdAnswer> app_user_model_id(std::uint32_t) const override { return {}; }
  std::uint32_t active_processor_count() const override { return 1; }
  std::uint32_t system_processor_count() const override { return 1; }
};

// The reader asks twice: first with an empty buffer to learn the size, then with a buffer of that
// size. The reported number comes from outside, so it has to pass the limits before it may decide
// an allocation.
TEST(BrowserCommandLine, TheReportedSizeIsCheckedBeforeAnythingIsAllocated) {
  struct Case {
    const char* note;
    std::uint32_t reported;
    bool found;
    std::size_t second_size;  // 0: no second query
  };
  const Case cases[] = {
      {"a size of 0 skips the process", 0, false, 0},
      {"above 1 MiB skips it", functions::kCommandLineLimit + 1, false, 0},
      {"1 MiB exactly is read", functions::kCommandLineLimit, true, functions::kCommandLineLimit},
      {"the size is rounded up to a multiple of 8", 61, true, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ScriptedCommandLines table;
    table.answer = [&](std::span<std::uint8_t> buffer) -> platform::OsResult<platform::NtQueryAnswer> {
      // The test for an empty buffer comes first because a reported size of 0 would slip past the
      // comparison, and the code below would then copy into a buffer without room.
      if (buffer.empty() || buffer.size() < c.reported)
        return platform::NtQueryAnswer{platform::nt_status::info_length_mismatch, c.reported};
      const std::u16string text = u"x --no-startup-window";
      // The text's address has to point into the caller's real buffer, 16 bytes in, or the reader
      // would reject it as lying outside. The 21 characters need 16 + 42 = 58 bytes, which fit
      // into the smallest accepted case of 61.
      const auto filled =
          reopen_answer(static_cast<std::uint16_t>(text.size() * 2),
                        reinterpret_cast<std::uint64_t>(buffer.data()) + 16, text, 16 + text.size() * 2);
      std::memcpy(buffer.data(), filled.data(), filled.size());
      return platform::NtQueryAnswer{platform::nt_status::success, c.reported};
    };
    const auto line = functions::read_process_command_line(table, 42);
    EXPECT_EQ(line.has_value(), c.found);
    // A single recorded size of 0 shows that the reader gave up after the first answer, before it
    // made a buffer.
    if (c.second_size == 0) {
      EXPECT_EQ(table.asked_sizes, std::vector<std::size_t>{0});
    } else {
      // For a reported 61 the second buffer has 64 bytes; 1 MiB is a multiple of 8 already and
      // stays unchanged.
      EXPECT_EQ(table.asked_sizes, (std::vector<std::size_t>{0, c.second_size}));
    }
  }
  // A process that cannot be opened, or fails the second query, is skipped.
  ScriptedCommandLines closed;
  // Here the call itself fails, as when the process cannot be opened, so there is no status or
  // size to look at.
  closed.answer = [](std::span<std::uint8_t>) -> platform::OsResult<platform::NtQueryAnswer> {
    return std::unexpected(platform::os_error("OpenProcess", 5));
  };
  EXPECT_EQ(functions::read_process_command_line(closed, 42), std::nullopt);
  ScriptedCommandLines denied;
  denied.answer = [](std::span<std::uint8_t> buffer) -> platform::OsResult<platform::NtQueryAnswer> {
    // The first answer is in order, so the refusal arrives in the second query, after the buffer
    // was made.
    if (buffer.empty()) return platform::NtQueryAnswer{platform::nt_status::info_length_mismatch, 64};
    return platform::NtQueryAnswer{platform::nt_status::access_denied, 0};
  };
  EXPECT_EQ(functions::read_process_command_line(denied, 42), std::nullopt);
}

// The line is split at white space and each piece is compared whole, which is why
// "--no-startup-window=1" and the quoted form do not count. A piece beginning with "--type=" marks
// a child process and outweighs the flag, whichever of the two comes first.
TEST(BrowserCommandLine, OnlyAMainProcessStartedWithoutAWindowRunsInTheBackground) {
  struct Case {
    const char* line;
    bool want;
  };
  const Case cases[] = {
      {"\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" --no-startup-window", true},
      {"chrome.exe\t--no-startup-window --flag-switches-begin", true},
      {"chrome.exe\xE3\x80\x80--no-startup-window", true},  // an ideographic space is white space too
      {"chrome.exe --type=renderer --no-startup-window", false},
      {"chrome.exe --no-startup-window --type=gpu-process", false},
      {"chrome.exe --type --no-startup-window", true},  // not a child: "--type" without "="
      {"chrome.exe \"--no-startup-window\"", false},    // quotes are not interpreted
      {"chrome.exe --no-startup-window=1", false},
      {"chrome.exe --restore-last-session", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(functions::is_background_command_line(c.line), c.want);
  }
}

// Runs the background check the way a caller would: take the process list and session first, then
// hand both over with the paths to look for.
class BrowserReopen : public SimPcTest {
 protected:
  bool background(const platform::Platform& windows) {
    const auto running = functions::running_apps_and_session(windows);
    if (!running) {
      // The failure is recorded before false is returned, so a test that expects false cannot pass
      // for want of a process list.
      ADD_FAILURE() << "no process list";
      return false;
    }
    // The paths in the set are in lower case, so an entry added here has to be lowered as well.
    const std::set<std::string> set{base::text::to_lowercase(kBrowserChromeExe)};
    return functions::has_background_instance(*windows.process_table, set, running->processes,
                                              running->session_id);
  }
};

TEST_F(BrowserReopen, TheBackgroundCheckReadsTheMainProcessesOfThisSession) {
  const std::string exe = std::string("\"") + kBrowserChromeExe + "\"";
  // The child process and the other session's Chrome both say --no-startup-window: neither counts.
  EXPECT_FALSE(background(open_pc(browser_pc({}))));
  // A main process with another flag is an ordinary running browser, even while its child carries
  // --no-startup-window.
  EXPECT_FALSE(background(open_pc(browser_pc({.main_command_line = exe + " --restore-last-session"}))));
  // Compared with the cases above, the main process now has the flag itself and no window, and
  // that turns the answer to true.
  EXPECT_TRUE(background(
      open_pc(browser_pc({.chrome_window = false, .main_command_line = exe + " --no-startup-window"}))));
  // Now the one Chrome left belongs to session 2 and does carry the flag, so the answer false
  // rests on the session comparison.
  EXPECT_FALSE(background(open_pc(browser_pc({.chrome_runs = false}))));
}

TEST_F(BrowserReopen, ChromiumStartsWithItsLastSessionAndFirefoxWithoutArguments) {
  EXPECT_EQ(functions::browser_start_argument(Browser::chrome), "--restore-last-session");
  EXPECT_EQ(functions::browser_start_argument(Browser::edge), "--restore-last-session");
  EXPECT_EQ(functions::browser_start_argument(Browser::brave), "--restore-last-session");
  EXPECT_EQ(functions::browser_start_argument(Browser::firefox), std::nullopt);

  // The PC is kept in a variable because the shell log is read from its root folder further down.
  auto pc = open_sim(browser_pc({}));
  ASSERT_TRUE(pc);
  const platform::Platform windows = platform::sim::make_sim_platform(*pc);
  platform::sim::sim_end_process(windows, kChromeMainPid);
  // Ending the main process takes its child along. This is asserted first because a chrome.exe
  // left over in session 1 could pass for the newly started one.
  ASSERT_FALSE(browser_sim_runs(windows, kChromeChildPid));
  EXPECT_EQ(functions::reopen_browser(windows, Browser::chrome, kBrowserChromeExe, kBrowserFastReopen),
            ReopenOutcome::Running);
  // Firefox is no program of this PC's table: the shell refuses it, and it was asked without arguments.
  EXPECT_EQ(functions::reopen_browser(windows, Browser::firefox, kBrowserFirefoxExe, kBrowserFastReopen),
            ReopenOutcome::NotOpened);
  const auto log = platform::sim::read_shell_log(pc->root());
  // The refused Firefox start is logged too, so two entries are expected. The assertion guards the
  // indexing below.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].verb, "open_app");
  EXPECT_EQ(log[0].target, kBrowserChromeExe);
  EXPECT_EQ(log[0].parameters, "--restore-last-session");
  EXPECT_EQ(log[1].target, kBrowserFirefoxExe);
  // A browser without a start argument shows up as empty parameters in the log.
  EXPECT_EQ(log[1].parameters, "");
  // The new main process carries the start's command line.
  const auto running = functions::running_apps_and_session(windows);
  ASSERT_TRUE(running);
  // The session has to be compared as well as the name, since the Chrome of session 2 is also
  // called chrome.exe.
  const auto chrome = std::ranges::find_if(running->processes, [](const functions::ProcessSample& p) {
    return p.session_id == 1 && p.name == "chrome.exe";
  });
  ASSERT_NE(chrome, running->processes.end());
  // The command line is the quoted path followed by the argument, so the flag given to the shell
  // really reached the new process.
  EXPECT_EQ(functions::read_process_command_line(*windows.process_table, chrome->pid),
            std::string("\"") + kBrowserChromeExe + "\" --restore-last-session");
}

TEST_F(BrowserReopen, TheWaitEndsAsTheStartWent) {
  struct Case {
    const char* note;
    bool refuse;
    std::chrono::milliseconds delay;
    ReopenOutcome want;
  };
  const Case cases[] = {
      {"seen at the first look", false, 0ms, ReopenOutcome::Running},
      {"seen after a few polls", false, 100ms, ReopenOutcome::Running},
      // Another session's Chrome runs all along: it never counts as this one.
      {"never shows up", false, 1h, ReopenOutcome::NotSeen},
      {"Windows refuses the start", true, 0ms, ReopenOutcome::NotOpened},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Each case gets a new PC, so a refusal or a delay set for one cannot reach the next.
    const platform::Platform windows = open_pc(browser_pc({}));
    // The old Chrome has to be gone before the start, or the first look would find it and report
    // Running in each case.
    platform::sim::sim_end_process(windows, kChromeMainPid);
    platform::sim::sim_refuse_app_opens(windows, c.refuse);
    // The delay is the time until the started process appears: 100 ms passes after about seven
    // polls of 15 ms, while an hour lies far beyond the 400 ms limit.
    platform::sim::sim_app_open_delay(windows, c.delay);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(functions::reopen_browser(windows, Browser::chrome, kBrowserChromeExe, kBrowserFastReopen),
              c.want);
    // NotSeen may be reported only after the full limit has passed. No upper bound is checked,
    // because a busy machine can take longer.
    if (c.want == ReopenOutcome::NotSeen) {
      EXPECT_GE(std::chrono::steady_clock::now() - started, kBrowserFastReopen.limit);
    }
    // A chrome.exe was in the process list the whole time, so NotSeen shows that the wait tells
    // the sessions apart.
    EXPECT_TRUE(browser_sim_runs(windows, kChromeOtherSessionPid));
  }
}

// Both cases share one code, so callers can treat them alike; the flag changes the wording, and
// the hint about bringing back windows appears just when the browser was started again.
TEST(BrowserReopenErrors, TheBackgroundErrorSaysWhetherTheBrowserWasStartedAgain) {
  const auto again = functions::background_error("Brave", true);
  EXPECT_EQ(again.code, "runs_in_background");
  EXPECT_EQ(
      again.message,
      "Brave kept running in the background after its windows closed, so its settings can't be changed now, "
      "and nothing was changed. Mendly opened it again: Ctrl+Shift+T in it brings back a window that didn't "
      "come back. Its own settings can block the websites.");
  const auto not_again = functions::background_error("Firefox", false);
  EXPECT_EQ(not_again.code, "runs_in_background");
  EXPECT_EQ(not_again.message,
            "Firefox keeps running in the background, even with its windows closed, so its settings can't be "
            "changed now, and nothing was changed. Its own settings can block the websites.");
}

}  // namespace
}  // namespace mendly::app::core::testing
