// The simulated PC's command lines: what the process table answers a query of one, as Windows
// lays the answer out, and the command line of a program the shell starts again.
#include <gtest/gtest.h>

#include <cstring>

#include "mendly/base/text.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/platform/sim/sim_process_table.h"
#include "mendly/platform/sim/sim_profile.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::TempFolder;

constexpr const char* kCommandLinesProfile = R"({"format": 1, "user": {"name": "ana"}, "processes": [
  {"pid": 700, "parent": 600, "name": "mendly-desktop.exe", "session": 1,
   "path": "C:\\Users\\ana\\AppData\\Local\\Programs\\Mendly\\mendly-desktop.exe", "own": true},
  {"pid": 3300, "parent": 600, "name": "chrome.exe", "session": 1,
   "path": "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
   "command_line": "\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" --no-startup-window"},
  {"pid": 3400, "parent": 600, "name": "notepad.exe", "session": 1, "path": "C:\\Windows\\notepad.exe"},
  {"pid": 3500, "parent": 600, "name": "secret.exe", "session": 1, "path_access": "none"}]})";

// The text of the UNICODE_STRING at the start of a successful answer.
std::string command_line_text(std::span<const std::uint8_t> buffer) {
  std::uint16_t length = 0;
  std::uint64_t address = 0;
  std::memcpy(&length, buffer.data(), 2);
  std::memcpy(&address, buffer.data() + 8, 8);
  EXPECT_EQ(address, reinterpret_cast<std::uint64_t>(buffer.data()) + 16);
  std::u16string units(length / 2, u'\0');
  std::memcpy(units.data(), buffer.data() + 16, length);
  return base::text::utf16_to_utf8(units);
}

std::string query(const ProcessTable& table, std::uint32_t pid) {
  const auto sized = table.query_command_line(pid, {});
  if (!sized) return "error " + std::to_string(sized.error().code);
  EXPECT_EQ(sized->status, nt_status::info_length_mismatch);
  std::vector<std::uint8_t> buffer(sized->return_length);
  const auto answer = table.query_command_line(pid, buffer);
  if (!answer || answer->status != nt_status::success) return "failed";
  return command_line_text(buffer);
}

TEST(SimCommandLines, TheTableAnswersAsWindowsLaysOutTheCommandLine) {
  auto profile = parse_sim_profile(kCommandLinesProfile);
  ASSERT_TRUE(profile) << profile.error().message;
  TempFolder folder;
  auto pc = SimPc::open(std::move(*profile), folder.path());
  ASSERT_TRUE(pc) << pc.error().message;
  const Platform ports = make_sim_platform(**pc);
  const ProcessTable& table = *ports.process_table;
  EXPECT_EQ(query(table, 3300),
            "\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" --no-startup-window");
  EXPECT_EQ(query(table, 3400), "\"C:\\Windows\\notepad.exe\"");  // none given: the quoted path
  EXPECT_EQ(query(table, 3500), "error 5");                       // it does not open
  EXPECT_EQ(query(table, 9999), "error 87");                      // no such process
  // A buffer one byte short is refused with the size it needs.
  const auto sized = table.query_command_line(3400, {});
  ASSERT_TRUE(sized);
  std::vector<std::uint8_t> short_buffer(sized->return_length - 1);
  const auto refused = table.query_command_line(3400, short_buffer);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (NtQueryAnswer{nt_status::info_length_mismatch, sized->return_length}));

  // Started again by the shell, the program's command line is its quoted path and the parameters.
  sim_end_process(ports, 3300);
  ASSERT_TRUE(ports.shell->open_app("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
                                    "--restore-last-session"));
  const auto running = sim_running_processes(ports);
  ASSERT_EQ(running.size(), 4u);
  EXPECT_EQ(query(table, running.back()),
            "\"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe\" --restore-last-session");
  sim_end_process(ports, 3400);
  ASSERT_TRUE(ports.shell->open_app("C:\\Windows\\notepad.exe", std::nullopt));
  EXPECT_EQ(query(table, sim_running_processes(ports).back()), "\"C:\\Windows\\notepad.exe\"");
}

}  // namespace
}  // namespace mendly::platform::sim
