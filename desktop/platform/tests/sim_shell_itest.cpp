// The simulated PC's shell: its elevation prompt answers as the test sets it, starts real
// elevated processes, and records what it was asked to start and open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "mendly/platform/processes.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_shell.h"
#include "mendly/platform/win_errors.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

using platform::testing::kTestProgram;

// Checks the simulated shell by comparing what a call returns with the shell log under the PC's
// root and the log file the elevated program writes. run_elevated accepts unless
// set_elevation_prompt has stored another answer for that PC. The fixture copies the test program
// into the PC first, since an accepted prompt starts it for real. read_file gives an empty string
// for a missing file, so a program that never ran shows up as a text mismatch.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class SimShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pc = SimPc::open_file(MENDLY_SOURCE_ROOT "/sim/profiles/tiny.json", folder_.path() / "pc");
    ASSERT_TRUE(pc) << pc.error().message;
    pc_ = *pc;
    const auto installed = pc_->paths().to_real(kTestProgram).value();
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy_file(MENDLY_SIM_PROGRAM, installed);
  }

  TempFolder folder_;
  std::shared_ptr<SimPc> pc_;
};

TEST_F(SimShellTest, AnAcceptedPromptStartsTheProgramElevated) {
  auto started = pc_->shell()->run_elevated(kTestProgram, "--elevated 3");
  ASSERT_TRUE(started) << started.error().rendered();
  ASSERT_TRUE(*started);
  EXPECT_EQ((*started)->wait(10s), true);
  // The 3 comes from the argument "--elevated 3", so it proves that the parameters reached the
  // program.
  EXPECT_EQ((*started)->exit_code(), 3u);
  EXPECT_EQ(read_file(pc_->state_folder() / "logs" / "elevated.log"), "elevated\n");
  // This process was not elevated by it.
  EXPECT_EQ(pc_->processes()->is_elevated(), false);

  const auto log = read_shell_log(pc_->root());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].verb, "runas");
  EXPECT_EQ(log[0].target, kTestProgram);
  EXPECT_EQ(log[0].parameters, "--elevated 3");
  EXPECT_EQ(log[0].answer, "accept");
  EXPECT_TRUE(log[0].process_id);
}

TEST_F(SimShellTest, ThePromptAnswersAsItsFileSays) {
  struct Case {
    const char* note;
    ElevationPrompt prompt;
    std::optional<std::uint32_t> error;
    bool process;
  };
  // error is empty where the call succeeds, and process tells whether a handle comes with it.
  // no_handle is the case to watch: success with a null pointer.
  const Case cases[] = {
      {"the user says No", {PromptAnswer::decline}, win_error::cancelled, false},
      {"Windows fails with its own number", {PromptAnswer::fail, 1155}, 1155, false},
      {"started, but no process handle", {PromptAnswer::no_handle}, std::nullopt, false},
      {"a process that never ends", {PromptAnswer::hang}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // All rounds share one PC, so each answer replaces the last while the shell log keeps growing
    // until it is read after the loop.
    ASSERT_TRUE(set_elevation_prompt(pc_->root(), c.prompt));
    auto started = pc_->shell()->run_elevated(kTestProgram, "--elevated 0");
    if (c.error) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().code, *c.error);
      continue;
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(*started != nullptr, c.process);
    if (*started) {
      EXPECT_EQ((*started)->wait(20ms), false);
      // 259 is STILL_ACTIVE, which Windows gives as the exit code of a process that has not ended.
      // It agrees with the wait above, which times out after 20 ms.
      EXPECT_EQ((*started)->exit_code(), 259u);
    }
  }
  // Nothing was started by any of them.
  for (const auto& record : read_shell_log(pc_->root())) EXPECT_FALSE(record.process_id);
  // The program writes this file when it runs, so its absence confirms what the log says.
  EXPECT_FALSE(std::filesystem::exists(pc_->state_folder() / "logs" / "elevated.log"));
}

TEST_F(SimShellTest, OpenRecordsItsTarget) {
  EXPECT_GT(pc_->shell()->open("https://mendly.example/"), 32);
  const auto log = read_shell_log(pc_->root());
  ASSERT_EQ(log.size(), 1u);
  // Compares the whole record, so the fields not named here must have their default values.
  EXPECT_EQ(log[0], (ShellRecord{.verb = "open", .target = "https://mendly.example/"}));
}

TEST(SimShellBuiltPcTest, APcWithoutAProfileFileCannotStartPrograms) {
  TempFolder folder;
  auto pc = SimPcBuilder().open(folder.path());
  ASSERT_TRUE(pc);
  auto started =
      (*pc)->shell()->run_elevated("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", "");
  ASSERT_FALSE(started);
  // No prompt answer was set, so this error comes from the PC having no profile file, not from a
  // refusal.
  EXPECT_EQ(started.error().code, 10u);
}

}  // namespace
}  // namespace mendly::platform::sim
