// powershell.exe of the simulated PC, started as the script runner starts Windows PowerShell:
// the right command line runs standard input with /bin/sh; anything else is refused. Its scripts
// find the PC's own commands on their search path: Remove-PrintJob empties a print queue in the
// PC's record, which its spooler answers from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/platform/posix_backends.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/spooler.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::TempFolder;
using ::testing::HasSubstr;

using platform::testing::runner_arguments;

// Starts the simulated PC's powershell.exe as a real child process, feeds it a script through a
// pipe and checks its exit code and both output streams. The first fixture opens a small built PC,
// and its run() does the whole exchange: spawn, write, close the input, read both pipes, wait. The
// second fixture reuses run() on the laptop profile and compares what Remove-PrintJob prints with
// what the PC's spooler reports afterwards. The PC object stays open while the child changes the
// queue, so those tests also show that the two agree on one record.
struct Ran {
  int exit_code = -1;
  std::string out, err;
};

class SimPowerShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so tests of this fixture may use pc_
    // without checking it.
    auto opened = SimPcBuilder().user("ana").open(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    pc_ = *opened;
  }

  // Takes the PC's Windows paths to the real files behind them, since the host can only start a
  // program by its real path. The variables are given in Windows form because the script sees them
  // as they are.
  Ran run(std::vector<std::string> arguments, std::string_view script) {
    auto program = pc_->paths().to_real(pc_->powershell_path());
    auto folder = pc_->paths().to_real("C:\\Windows\\System32");
    EXPECT_TRUE(program && folder);
    auto job = processes_->create_job();
    EXPECT_TRUE(job.has_value());
    ProcessStart start{program->string(),
                       std::move(arguments),
                       {{"SystemRoot", "C:\\Windows"},
                        {"PATH", "C:\\Windows\\System32;C:\\Windows"},
                        {"MDY_PARAM_DRIVE", "C:"}},
                       folder->string()};
    auto spawned = (*job)->spawn(start);
    EXPECT_TRUE(spawned.has_value()) << (spawned ? "" : spawned.error().rendered());
    // The default exit code of -1 matches none of the codes the tests expect, so a failed start
    // cannot pass as a result.
    if (!spawned) return {};
    // Like the runner's writer: a refused start may end before it reads, so a failed write is
    // no failure here.
    (void)platform::testing::write_text(*spawned->input, script);
    // Closing the input gives the child its end of file; without it a reader of standard input
    // would wait for more and the reads below would not end.
    spawned->input->close();
    Ran ran;
    // Each pipe is read to its end before the wait, because a child with a full pipe would block
    // and not exit.
    ran.out = platform::testing::read_pipe(spawned->output).value_or("<no end of output>");
    ran.err = platform::testing::read_pipe(spawned->error).value_or("<no end of error>");
    ran.exit_code = spawned->process->wait().value_or(-1);
    return ran;
  }

  TempFolder temp_;
  std::shared_ptr<SimPc> pc_;
  std::shared_ptr<Processes> processes_ = make_posix_processes();
};

TEST_F(SimPowerShell, RunsStandardInputAsAShellScript) {
  // The cat checks that the script text and the script's input are separate: if both came from one
  // stream, cat could swallow the lines after it, and the warning and exit code 3 would be
  // missing.
  const Ran ran = run(runner_arguments(),
                      "printf '{\"drive\":\"%s\",\"root\":\"%s\"}' \"$MDY_PARAM_DRIVE\" \"$SystemRoot\"\n"
                      "cat\n"  // the script's own standard input is already at its end
                      "echo warned >&2\n"
                      "exit 3\n");
  EXPECT_EQ(ran.exit_code, 3);
  EXPECT_EQ(ran.out, R"({"drive":"C:","root":"C:\Windows"})");
  EXPECT_EQ(ran.err, "warned\n");
}

TEST_F(SimPowerShell, RunsLongScriptsWhole) {
  // 20000 lines of 40 bytes make 800,000 bytes, far more than a pipe usually holds, so the child
  // has to keep reading while run() is still writing. The final echo shows that the end arrived
  // too.
  std::string script;
  for (int i = 0; i < 20000; ++i) script += ": padding line to make the script large\n";
  script += "echo done\n";
  const Ran ran = run(runner_arguments(), script);
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out, "done\n");
}

TEST_F(SimPowerShell, RefusesAnyOtherCommandLine) {
  struct Case {
    const char* note;
    std::vector<std::string> arguments;
    const char* says;
  };
  // Each case changes one thing in the seven correct arguments, apart from the first, which passes
  // none. Messages count arguments from one, so index 4 is reported as argument 5, but count bytes
  // from zero, so index 100 is byte 100.
  std::vector<Case> cases;
  cases.push_back({"no arguments", {}, "started with 0 arguments"});
  auto missing = runner_arguments();
  missing.erase(missing.begin() + 1);
  cases.push_back({"-NoProfile missing", missing, "started with 6 arguments"});
  auto extra = runner_arguments();
  extra.push_back("-File");
  cases.push_back({"an argument more", extra, "started with 8 arguments"});
  auto policy = runner_arguments();
  policy[4] = "Unrestricted";
  cases.push_back({"another execution policy", policy, "argument 5 is \"Unrestricted\""});
  auto swapped = runner_arguments();
  std::swap(swapped[0], swapped[1]);
  cases.push_back({"two flags swapped", swapped, "argument 1 is \"-NoProfile\""});
  auto changed = runner_arguments();
  changed[6][100] = 'X';
  cases.push_back({"one byte of the bootstrap changed", changed, "differs at byte 100 of 528"});
  auto cut = runner_arguments();
  // The remaining 527 bytes are all right, so the first difference is at index 527, where the text
  // ends too early.
  cut[6].pop_back();
  cases.push_back({"the bootstrap's last byte missing", cut, "differs at byte 527 of 528"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.note);
    const Ran ran = run(c.arguments, "echo ran\n");
    EXPECT_EQ(ran.exit_code, 1);
    EXPECT_EQ(ran.out, "");  // the script never ran
    EXPECT_THAT(ran.err, HasSubstr(c.says));
    EXPECT_THAT(ran.err, ::testing::StartsWith("sim-powershell: "));
  }
}

// The laptop, whose Office Printer holds one stuck job.
class SimPrintQueues : public SimPowerShell {
 protected:
  // Replaces the base fixture's small PC. The failure in open() is not fatal, so tests here must
  // check pc_ for null first.
  void SetUp() override { pc_ = open(); }

  std::shared_ptr<SimPc> open() {
    auto opened = SimPc::open_file(platform::testing::kProfiles / "laptop.json", temp_.path() / "laptop");
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    return opened.value_or(nullptr);
  }

  // The 1 MiB buffer spares the usual size query. A printer that cannot be opened records a
  // failure and counts as 0.
  static std::size_t waiting(const SimPc& pc, std::string_view printer) {
    auto handle = pc.spooler()->open_printer(printer);
    EXPECT_TRUE(handle.has_value());
    return handle ? (*handle)->enum_jobs(0, 255, 1 << 20).entries.size() : 0;
  }
};

TEST_F(SimPrintQueues, RemovePrintJobEmptiesOneQueueAndTheSpoolerAnswersSo) {
  ASSERT_NE(pc_, nullptr);
  ASSERT_EQ(waiting(*pc_, "Office Printer"), 1u);

  struct Case {
    const char* note;
    std::string script;
    int exit_code;
    std::string out;
    std::size_t left;  // jobs of Office Printer afterwards
  };
  // The order matters, as the cases share one queue: the first three must leave the job, the
  // fourth removes it and the fifth finds nothing left. The fourth also shows that the answer
  // gives the printer's own spelling, not the one typed.
  const Case cases[] = {
      {"another printer's queue", "Remove-PrintJob -PrinterName 'Upstairs Printer'\n", 0,
       "{\"printer\":\"Upstairs Printer\",\"removed\":0}\n", 1},
      {"a printer this PC lacks", "Remove-PrintJob -PrinterName 'Attic'\n", 1,
       "{\"error\":\"unknown_printer\"}\n", 1},
      {"any other command line", "Remove-PrintJob -Name 'Office Printer'\n", 1, "", 1},
      {"the name in any case", "Remove-PrintJob -PrinterName 'office printer'\n", 0,
       "{\"printer\":\"Office Printer\",\"removed\":1}\n", 0},
      {"an empty queue again", "Remove-PrintJob -PrinterName 'Office Printer'\n", 0,
       "{\"printer\":\"Office Printer\",\"removed\":0}\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const Ran ran = run(runner_arguments(), c.script);
    EXPECT_EQ(ran.exit_code, c.exit_code) << ran.err;
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(waiting(*pc_, "Office Printer"), c.left);
  }
  // The listing counts what waits, and the PC opened again keeps the emptied queue.
  const auto listed = pc_->spooler()->enum_printers_2(kPrinterEnumLocal, 1 << 20);
  ASSERT_FALSE(listed.entries.empty());
  EXPECT_EQ(listed.entries[0].printer_name, "Office Printer");
  EXPECT_EQ(listed.entries[0].jobs, 0u);
  // The first PC is let go before the same folder is opened again, so the last count comes from
  // what was stored.
  pc_.reset();
  const auto again = open();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(waiting(*again, "Office Printer"), 0u);
}

}  // namespace
}  // namespace mendly::platform::sim
