// The real mendly-desktop on the tiny simulated PC in a temporary sim root: it comes up, hands a
// second start over to itself, and ends cleanly on SIGTERM and SIGINT.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "mendly/testing/child_program.h"
#include "store_fixture.h"

namespace mendly::app {
namespace {

using namespace std::chrono_literals;

// The real program on the tiny simulated PC, with colourless default logging.
class Program : public test_support::ChildProgram {
 public:
  explicit Program(const std::filesystem::path& sim_root)
      : ChildProgram(MENDLY_DESKTOP_PROGRAM,
                     {{"MENDLY_SIM_PROFILE", MENDLY_SOURCE_ROOT "/sim/profiles/tiny.json"},
                      {"MENDLY_SIM_ROOT", sim_root.string()},
                      {"MENDLY_LOG_STYLE", "never"}},
                     {"MENDLY_LOG"}) {}

  bool wait_for(std::string_view text) { return ChildProgram::wait_for(text, 20s); }
  std::optional<int> wait_exit() { return ChildProgram::wait_exit(10s, 20ms); }
};

TEST(ProgramTest, ComesUpOnTheSimulatedPcAndEndsOnSigterm) {
  core::testing::TempDir root;
  Program program(root.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for("INFO  mendly_desktop_lib] catalog: Loaded { version: ")) << program.output();
  EXPECT_NE(program.output().find("source: \"builtin\" }"), std::string::npos) << program.output();
  EXPECT_TRUE(std::filesystem::exists(root.path() /
                                      "C/Users/tester/AppData/Roaming/app.mendly.desktop/mendly.sqlite"));

  // A second start hands over to the running one and ends at once.
  Program second(root.path());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(), 0) << second.output();

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << program.output();
}

TEST(ProgramTest, EndsOnSigint) {
  core::testing::TempDir root;
  Program program(root.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for("catalog: ")) << program.output();
  program.signal(SIGINT);
  EXPECT_EQ(program.wait_exit(), 0) << program.output();
}

}  // namespace
}  // namespace mendly::app
