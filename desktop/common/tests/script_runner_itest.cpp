// The script runner end to end: real processes through the simulated PC's powershell.exe
// stand-in, which runs the script it reads on standard input with /bin/sh.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "mendly/base/crypto.h"
#include "mendly/base/json_reader.h"
#include "mendly/common/script_runner.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/temp_folder.h"
#include "runtime_catalog.h"

namespace mendly::common {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::error_code;
using testing_support::error_message;
using namespace std::chrono_literals;

// The simulated PC's own processes port (Windows paths in, real processes out), counting the
// jobs it was asked for so a refusal can be shown to start nothing.
class CountingProcesses final : public platform::Processes {
 public:
  explicit CountingProcesses(std::shared_ptr<platform::Processes> inner) : inner_(std::move(inner)) {}

  platform::OsResult<std::shared_ptr<platform::Job>> create_job() override {
    // The count goes up before the inner call, so an attempt that fails still counts. A count of 0
    // therefore means the runner never asked for a job at all.
    ++jobs;
    return inner_->create_job();
  }
  platform::OsResult<std::string> image_path(std::uint32_t id) override { return inner_->image_path(id); }
  platform::OsResult<std::string> own_image_path() override { return inner_->own_image_path(); }
  std::uint32_t own_id() const noexcept override { return inner_->own_id(); }
  platform::OsResult<std::vector<std::uint8_t>> user_sid(std::uint32_t id) override {
    return inner_->user_sid(id);
  }
  platform::OsResult<std::vector<std::uint8_t>> own_user_sid() override { return inner_->own_user_sid(); }

  // Atomic because the concurrent test calls create_job from several threads through the one
  // object the fixture holds.
  std::atomic<int> jobs{0};

 private:
  std::shared_ptr<platform::Processes> inner_;
};

// Signal 0 delivers nothing and only asks whether the pid exists. A process that has ended but was
// not yet reaped still answers, so the state in /proc is read as well and a zombie counts as gone.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) == -1) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name sits in parentheses and may itself hold spaces or a ')', so the search runs
  // from the end. In "4242 (sleep) Z 1" the last ')' is at index 11 and the state letter at 13. If
  // the process vanishes before the read, the text is empty and the answer is false; a caller that
  // polls sees it gone on the next round.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class ScriptRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are planted in the simulated PC's own environment to show that they do not
    // leak into a script: one is an ordinary setting, the other has the very name and value a real
    // undo run sets.
    auto opened = platform::sim::SimPcBuilder()
                      .user("ana")
                      .env("HTTP_PROXY", std::string("http://proxy.example:3128"))
                      .env("MDY_UNDO", std::string("1"))
                      .open(temp_.path() / "pc");
    // A fatal failure here makes GoogleTest skip the test body, and it returns before the
    // dereference below, which would be invalid on an error.
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    pc_ = *opened;
    processes_ = std::make_shared<CountingProcesses>(platform::sim::make_sim_platform(*pc_).processes);
    host_ = ScriptHost{processes_, pc_->known_folders(), pc_->environment()};
    std::filesystem::create_directories(scripts());
  }

  std::filesystem::path scripts() const { return temp_.path() / "catalog" / "scripts"; }
  std::filesystem::path scratch(std::string_view name) const { return temp_.path() / name; }

  // The digest is taken from the text in memory, so the file must hold exactly those bytes, hence
  // binary mode. The temporary stream closes at the end of its statement, so the script is
  // complete on disk before a run reads it. Writing the same name again replaces the old content.
  ScriptRef write_script(std::string_view name, std::string_view text) {
    const auto path = scripts() / name;
    std::ofstream(path, std::ios::binary) << text;
    return ScriptRef{path, base::crypto::sha256_hex(text)};
  }

  FunctionOutcome run(const ScriptRef& script, const nlohmann::json& params = nlohmann::json::object(),
                      std::chrono::nanoseconds timeout = 10s,
                      const std::optional<nlohmann::json>& undo = std::nullopt) {
    return run_script(host_, script, params, undo, timeout, std::chrono::steady_clock::now());
  }

  // Declared first and so destroyed last: the simulated PC and the host built on this folder are
  // gone before the folder object is.
  mendly::test_support::TempFolder temp_{"mendly-runner"};
  std::shared_ptr<platform::sim::SimPc> pc_;
  std::shared_ptr<CountingProcesses> processes_;
  ScriptHost host_;
};

TEST_F(ScriptRunner, ObjectOnStandardOutputIsTheResult) {
  // The script prints a blank line, two spaces, the object and two line ends, so white space
  // around the object must be tolerated. The count is printed without quotes, which turns the
  // variable's text "2" back into the number 2 that the test expects.
  const auto script = write_script(
      "ok.ps1",
      "printf '\\n  {\"drive\":\"%s\",\"count\":%s}\\n\\n' \"$MDY_PARAM_DRIVE\" \"$MDY_PARAM_COUNT\"\n");
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run(script, {{"drive", "C:"}, {"count", 2}});
  // Measured around the whole call, so it cannot be shorter than the run itself. The cast drops
  // fractions: 12.9 ms becomes 12, and the 1 added below still admits a runner that reports 13.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(outcome.is_ok()) << outcome_debug_text(outcome);
  EXPECT_EQ(outcome.ok()->result, (nlohmann::json{{"count", 2}, {"drive", "C:"}}));
  EXPECT_LE(outcome.ok()->duration_ms, static_cast<std::uint64_t>(took.count()) + 1) << "whole milliseconds of the run";
}

TEST_F(ScriptRunner, ScriptSeesExactlyItsEnvironment) {
  const auto dump = scratch("env.txt");
  // The dump goes to a file because standard output may hold nothing but the result object.
  const auto script = write_script("env.ps1", "env > '" + dump.string() + "'\necho '{}'\n");
  const auto outcome = run(script, {{"drive", "C:"}}, 10s, nlohmann::json{{"params", {{"drive", "C:"}}}});
  ASSERT_TRUE(outcome.is_ok()) << outcome_debug_text(outcome);
  std::ifstream in(dump);
  std::map<std::string, std::string> env;
  for (std::string line; std::getline(in, line);) {
    // Only the first '=' splits the line, so a value that contains '=' stays whole, as JSON text
    // may. Lines without one are skipped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(env["SystemRoot"], "C:\\Windows");
  EXPECT_EQ(env["MDY_PARAM_DRIVE"], "C:");
  EXPECT_EQ(env["MDY_PARAMS_JSON"], R"({"drive":"C:"})");
  EXPECT_EQ(env["MDY_UNDO"], "1");
  EXPECT_EQ(env["MDY_UNDO_DATA"], R"({"params":{"drive":"C:"}})");
  EXPECT_EQ(env.count("HTTP_PROXY"), 0u);  // never copied from the program's own environment
  // The fallback differs from the empty string that env[] yields for an absent name, so the check
  // fails if the variable is missing on both sides instead of passing by accident.
  EXPECT_EQ(env["USERPROFILE"], pc_->environment()->get("USERPROFILE").value_or("<unset>"));
}

TEST_F(ScriptRunner, NoUndoMeansNoUndoVariablesWhateverTheProgramHas) {
  // The form without a colon substitutes "unset" only when the variable does not exist. One that
  // was set but empty would print "" and fail the test.
  const auto script = write_script("undo.ps1", "printf '{\"undo\":\"%s\"}' \"${MDY_UNDO-unset}\"\n");
  const auto outcome = run(script);
  ASSERT_TRUE(outcome.is_ok()) << outcome_debug_text(outcome);
  EXPECT_EQ(outcome.ok()->result, (nlohmann::json{{"undo", "unset"}}));
}

TEST_F(ScriptRunner, FailedScriptNamesItsCodeAndMessage) {
  // The code comes from the `error` member on standard output, the message from standard error.
  // There the empty line and the line of blanks are passed over, "Disk is full" is taken without
  // its carriage return, and "more" is ignored.
  const auto script = write_script("fail.ps1",
                                   "echo '{\"error\":\"disk_full\"}'\n"
                                   "printf '\\r\\n   \\r\\nDisk is full\\r\\nmore\\r\\n' >&2\n"
                                   "exit 3\n");
  const auto outcome = run(script);
  EXPECT_EQ(error_code(outcome), "disk_full");
  EXPECT_EQ(error_message(outcome), "Disk is full");
}

TEST_F(ScriptRunner, WhatIsNotOneObjectIsABadResult) {
  // The scripts exit with 0, so only the output can cause the failure. The last case repeats a
  // key, which nlohmann's parser accepts by default, so refusing it takes a check of its own.
  const char* outputs[] = {"", "[]", "5", "\"x\"", "{} trailing", "{\"a\":1,\"a\":2}"};
  for (const char* output : outputs) {
    SCOPED_TRACE(output);
    const auto script = write_script("bad.ps1", std::string("printf '%s' '") + output + "'\n");
    const auto outcome = run(script);
    EXPECT_EQ(error_code(outcome), "bad_result");
    EXPECT_EQ(error_message(outcome), "The script did not return a JSON object.");
  }
}

TEST_F(ScriptRunner, ChangedOrMissingScriptNeverStarts) {
  auto script = write_script("changed.ps1", "echo '{}'\n");
  // One space after the digest was taken leaves the script's behaviour the same but not its bytes,
  // and that is enough to refuse it.
  std::ofstream(script.path, std::ios::app) << " ";
  auto outcome = run(script);
  EXPECT_EQ(error_code(outcome), "script_changed");
  EXPECT_EQ(error_message(outcome),
            "The script for this changed after Mendly checked it, so it did not run.");

  // The right digest in capitals is refused too: digests must match letter for letter, in lower
  // case.
  auto upper = write_script("upper.ps1", "echo '{}'\n");
  std::ranges::transform(upper.sha256, upper.sha256.begin(),
                         [](char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(error_code(run(upper)), "script_changed");

  // An unreadable file is reported as a failed start and not as a changed script, so the digest
  // "00" plays no part in the answer.
  const auto missing = run(ScriptRef{scripts() / "missing.ps1", "00"});
  EXPECT_EQ(error_code(missing), "spawn_failed");
  EXPECT_EQ(error_message(missing),
            "could not read the script: The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(processes_->jobs.load(), 0);  // nothing was started for any of them
}

TEST_F(ScriptRunner, ArgumentsTheEnvironmentCannotCarryAreRefusedBeforeAnythingStarts) {
  const auto marker = scratch("ran");
  const auto script = write_script("marker.ps1", "touch '" + marker.string() + "'\necho '{}'\n");
  using namespace std::string_literals;
  // An environment entry is name=value ended by a zero byte. A name holding '=' would be split in
  // the wrong place, and a zero byte in a value would end it early and let "MDY_UNDO=1" pass as an
  // entry of its own. The s suffix keeps the bytes after the zero, which a plain literal would
  // lose.
  for (const nlohmann::json& params : {nlohmann::json{{"a=b", 1}}, nlohmann::json{{"p", "x\0MDY_UNDO=1"s}}}) {
    const auto outcome = run(script, params);
    EXPECT_EQ(error_code(outcome), "bad_params") << params.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(processes_->jobs.load(), 0);
}

TEST_F(ScriptRunner, TimeOutEndsTheScriptAndWhatItStarted) {
  const auto pid_file = scratch("pid");
  // The grandchild keeps standard output open, so the run cannot end before the deadline.
  const auto script =
      write_script("linger.ps1", "sleep 60 &\necho $! > '" + pid_file.string() + "'\necho '{}'\nexit 0\n");
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run(script, nlohmann::json::object(), 1s);
  EXPECT_TRUE(outcome.is_timeout()) << outcome_debug_text(outcome);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "far below the grandchild's minute";
  std::ifstream in(pid_file);
  // Stays 0 if the file is missing or holds no number. The assertion below then stops the test,
  // since kill() takes 0 or a negative pid to mean a group of processes.
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  // The end of a process may become visible a little after the run returns, so this polls up to
  // 200 times 10 ms, about 2 seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = process_gone(grandchild);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the script's child outlived the job";
}

TEST_F(ScriptRunner, ZeroTimeOutEndsAtTheFirstCheck) {
  const auto script = write_script("slow.ps1", "sleep 60\necho '{}'\n");
  const auto started = std::chrono::steady_clock::now();
  // Zero means a deadline that has already passed, not a run without a limit.
  EXPECT_TRUE(run(script, nlohmann::json::object(), 0s).is_timeout());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "far below the script's minute";
}

TEST_F(ScriptRunner, BackgroundProcessThatLetGoOfTheOutputKeepsRunning) {
  const auto pid_file = scratch("bg");
  // All three standard streams are redirected, so the child holds none of the runner's pipes and
  // the run can end with the script. This is the counterpart of the time-out test, where the child
  // keeps standard output open.
  const auto script = write_script(
      "bg.ps1", "sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > '" + pid_file.string() + "'\necho '{}'\n");
  const auto outcome = run(script);
  ASSERT_TRUE(outcome.is_ok()) << outcome_debug_text(outcome);
  pid_t background = 0;
  std::ifstream(pid_file) >> background;
  ASSERT_GT(background, 0);
  // Success must not take the background process down with the job. The test ends it by hand
  // afterwards so that it does not linger for its 30 seconds.
  EXPECT_FALSE(process_gone(background));
  ::kill(background, SIGKILL);
}

TEST_F(ScriptRunner, OutputBeyondTheCapsIsReadAndDropped) {
  // 200,000 bytes on each stream: far beyond what a pipe buffers, so a runner that stopped
  // reading at its cap would leave the script blocked until the time-out.
  const auto chatty = write_script("chatty.ps1",
                                   "head -c 200000 /dev/zero | tr '\\0' 'o'\n"
                                   "head -c 200000 /dev/zero | tr '\\0' 'e' >&2\n"
                                   "exit 1\n");
  const auto outcome = run(chatty, nlohmann::json::object(), 20s);
  EXPECT_EQ(error_code(outcome), "script_failed");
  // Standard error is one line of 200,000 letters, of which the message keeps the first 300.
  // Standard output is not JSON and names no code, so the general one is used.
  EXPECT_EQ(error_message(outcome), std::string(300, 'e'));

  // A result cut at 32,768 bytes no longer parses.
  const auto big =
      write_script("big.ps1", "printf '{\"a\":\"'\nhead -c 40000 /dev/zero | tr '\\0' 'x'\nprintf '\"}'\n");
  // The object is 40,008 bytes long, so the cut takes away its closing quote and brace.
  EXPECT_EQ(error_code(run(big)), "bad_result");

  // One that fits the cap but not the size rule is previewed.
  const auto large =
      write_script("large.ps1", "printf '{\"a\":\"'\nhead -c 20000 /dev/zero | tr '\\0' 'x'\nprintf '\"}'\n");
  // At 20,008 bytes the object is read whole and parses, and the run succeeds with a marked
  // preview in its place.
  const auto previewed = run(large);
  ASSERT_TRUE(previewed.is_ok()) << outcome_debug_text(previewed);
  EXPECT_EQ(previewed.ok()->result.at("truncated"), true);
}

TEST_F(ScriptRunner, ConcurrentRunsDoNotHoldEachOthersPipes) {
  // The slow runs end only once the quick ones are all back: a quick run whose pipe ends leaked
  // into a slow child would wait for that child, and so run into its own time limit.
  const auto gate = scratch("gate");
  const auto slow = write_script(
      "slow.ps1", "while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\necho '{}'\n");
  const auto quick = write_script("quick.ps1", "echo '{\"quick\":true}'\n");
  std::vector<std::thread> slow_runs;
  std::atomic<int> slow_ok{0};
  for (int i = 0; i < 2; ++i) {
    slow_runs.emplace_back([&] {
      // The limit outlasts the worst case of the quick threads, three runs of 30 s each, so a slow
      // run does not time out while it waits for the gate.
      if (run(slow, nlohmann::json::object(), 120s).is_ok()) ++slow_ok;
    });
  }
  std::vector<std::thread> quick_runs;
  std::atomic<int> quick_ok{0};
  for (int i = 0; i < 4; ++i) {
    quick_runs.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        if (run(quick, nlohmann::json::object(), 30s).is_ok()) ++quick_ok;
      }
    });
  }
  for (auto& t : quick_runs) t.join();
  // Four threads with three runs each. The check must not be fatal: returning here would leave the
  // gate shut and destroy threads that were not joined, which ends the whole program.
  EXPECT_EQ(quick_ok.load(), 12);
  std::ofstream(gate) << "open";
  for (auto& t : slow_runs) t.join();
  EXPECT_EQ(slow_ok.load(), 2);
}

TEST_F(ScriptRunner, MissingPowerShellFailsToStart) {
  // The Windows path is mapped to the real file behind it. The script itself is intact, so the
  // failure can only come from starting the shell; the message prefix tells it from an unreadable
  // script, which shares the same code.
  std::filesystem::remove(*pc_->paths().to_real(pc_->powershell_path()));
  const auto outcome = run(write_script("ok.ps1", "echo '{}'\n"));
  EXPECT_EQ(error_code(outcome), "spawn_failed");
  EXPECT_THAT(error_message(outcome), StartsWith("could not start the script: "));
  EXPECT_THAT(error_message(outcome), HasSubstr("(os error 2)"));
}

}  // namespace
}  // namespace mendly::common
