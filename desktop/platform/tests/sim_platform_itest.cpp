// The Platform of a simulated PC speaks the PC's Windows paths: children start from Windows
// program and folder paths, program files and canonical paths come back as Windows paths, and
// nothing outside the PC's drives is started or given a Windows path.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/platform/win_errors.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::TempFolder;

using platform::testing::runner_arguments;

constexpr std::string_view kInstalled = "C:\\Program Files\\Mendly\\mendly.exe";

class SimPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is reached through a link, so the kernel's resolved paths differ from its
    // spelling, as with a temporary folder behind /tmp -> /private/tmp.
    std::filesystem::create_directory(temp_.path() / "real");
    std::filesystem::create_directory_symlink(temp_.path() / "real", temp_.path() / "root");
    auto opened = SimPcBuilder().user("ana").open(temp_.path() / "root");
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    pc_ = *opened;
    platform_ = make_sim_platform(*pc_);
    // A program installed on the PC whose image stays its own once it runs (the stand-in
    // becomes /bin/sh).
    const auto installed = pc_->paths().to_real(kInstalled).value();
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy_file("/bin/cat", installed);
  }

  OsResult<SpawnedProcess> spawn(std::string program, std::vector<std::string> arguments,
                                 std::string folder) {
    auto job = platform_.processes->create_job();
    if (!job) return std::unexpected(job.error());
    jobs_.push_back(*job);
    return (*job)->spawn(ProcessStart{std::move(program),
                                      std::move(arguments),
                                      {{"SystemRoot", "C:\\Windows"}, {"MDY_PARAM_PATH", "C:\\Users\\ana"}},
                                      std::move(folder)});
  }

  void TearDown() override {
    for (auto& job : jobs_) (void)job->end(1);
  }

  TempFolder temp_;
  std::shared_ptr<SimPc> pc_;
  Platform platform_;
  std::vector<std::shared_ptr<Job>> jobs_;
};

TEST_F(SimPlatformTest, StartsPowerShellFromWindowsPaths) {
  const std::string temp = pc_->known_folders()->temp_folder().value();
  ASSERT_EQ(temp, "C:\\Users\\ana\\AppData\\Local\\Temp\\");
  auto child = spawn(pc_->powershell_path(), runner_arguments(), temp);
  ASSERT_TRUE(child) << child.error().rendered();
  ASSERT_TRUE(platform::testing::write_text(*child->input,
                                            "printf '%s|%s|' \"$MDY_PARAM_PATH\" \"$SystemRoot\"\npwd -P\n"));
  child->input->close();
  const auto out = platform::testing::read_pipe(child->output);
  const auto err = platform::testing::read_pipe(child->error);
  EXPECT_EQ(child->process->wait(), 0) << err.value_or("");
  // Arguments (else the stand-in refuses) and values pass unchanged; the folder is the real one.
  const auto real_temp = std::filesystem::canonical(pc_->paths().to_real(temp).value());
  EXPECT_EQ(out, "C:\\Users\\ana|C:\\Windows|" + real_temp.string() + "\n");
}

TEST_F(SimPlatformTest, RefusesPathsThatDoNotTranslate) {
  struct Case {
    const char* note;
    std::string program;
    std::string folder;
    std::uint32_t code;  // 0: it starts
  };
  const std::string ps = pc_->powershell_path();
  const Case cases[] = {
      {"a \"..\" back to the drive's root stays on the PC", ps, "C:\\Windows\\..", 0},
      {"one \"..\" more leaves the drive", ps, "C:\\Windows\\..\\..", win_error::invalid_name},
      {"a program above the drive's root", "C:\\..\\..\\..\\bin\\sh", "C:\\", win_error::invalid_name},
      {"a Linux path", "/bin/sh", "C:\\", win_error::invalid_name},
      {"a share", "\\\\server\\share\\tool.exe", "C:\\", win_error::invalid_name},
      {"a drive-relative program", "C:Windows\\notepad.exe", "C:\\", win_error::invalid_name},
      {"no working folder", ps, "", win_error::invalid_name},
      {"a Linux working folder", ps, "/tmp", win_error::invalid_name},
      {"NUL in the program, as the backend refuses it", ps + std::string(1, '\0') + "x", "C:\\",
       win_error::invalid_parameter},
      {"a missing program on the PC", "C:\\Windows\\System32\\nothing.exe", "C:\\",
       win_error::file_not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto child = spawn(c.program, {}, c.folder);
    if (c.code == 0) {
      ASSERT_TRUE(child) << child.error().rendered();
      child->input->close();
      EXPECT_EQ(child->process->wait(), 1);  // the stand-in refusing an empty command line
      continue;
    }
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().code, c.code) << child.error().rendered();
  }
}

TEST_F(SimPlatformTest, ImagePathsAreWindowsPathsOnThePcOnly) {
  // Any letter case finds the file; the image path has the case stored on disk.
  auto installed = spawn("c:\\PROGRAM FILES\\mendly\\Mendly.exe", {}, "C:\\Users\\ana");
  ASSERT_TRUE(installed) << installed.error().rendered();
  EXPECT_EQ(platform_.processes->image_path(installed->process->id()), std::string(kInstalled));

  // The stand-in runs its script with /bin/sh, a program outside the PC.
  auto shell = spawn(pc_->powershell_path(), runner_arguments(), "C:\\");
  ASSERT_TRUE(shell) << shell.error().rendered();
  ASSERT_TRUE(platform::testing::write_text(*shell->input, "echo ready\nexec sleep 30\n"));
  shell->input->close();
  ASSERT_EQ(platform::testing::read_pipe(shell->output, std::chrono::seconds(10), '\n'), "ready\n");
  const auto outside = platform_.processes->image_path(shell->process->id());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().code, win_error::file_not_found);

  // So does this test program: never its Linux path, which no installed path could equal.
  const auto own = platform_.processes->own_image_path();
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().rendered(), "The system cannot find the file specified. (os error 2)");

  installed->input->close();
  ASSERT_EQ(installed->process->wait(), 0);
  EXPECT_EQ(platform_.processes->image_path(installed->process->id()).error().code,
            win_error::invalid_parameter);
}

TEST_F(SimPlatformTest, CanonicalPathsRoundTrip) {
  FilePaths& paths = *platform_.file_paths;
  const std::string ana = "\\\\?\\C:\\Users\\ana";
  EXPECT_EQ(paths.canonical_path("c:/USERS/Ana/./AppData/..\\"), ana);
  // The canonical form is its own canonical form, with or without the prefix.
  EXPECT_EQ(paths.canonical_path(ana), ana);
  EXPECT_EQ(paths.canonical_path("C:\\Users\\ana"), ana);
  EXPECT_EQ(paths.canonical_path("C:\\"), "\\\\?\\C:\\");
  EXPECT_EQ(paths.canonical_path("c:\\program files\\mendly\\MENDLY.EXE"),
            "\\\\?\\" + std::string(kInstalled));

  // Links are resolved: one inside the PC to its target, one leading off it to nothing.
  const auto home = pc_->paths().to_real("C:\\Users\\ana").value();
  std::filesystem::create_directory_symlink(pc_->paths().to_real("C:\\Windows").value(), home / "win");
  std::filesystem::create_directory_symlink("/usr", home / "usr");
  EXPECT_EQ(paths.canonical_path("C:\\Users\\ana\\win\\System32"), "\\\\?\\C:\\Windows\\System32");

  struct Case {
    const char* note;
    std::string path;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"a link off the PC", "C:\\Users\\ana\\usr", win_error::untrusted_mount_point},
      {"missing", "C:\\Users\\ana\\nothing", win_error::file_not_found},
      {"below a file", "C:\\Program Files\\Mendly\\mendly.exe\\x", win_error::path_not_found},
      {"above the drive's root", "C:\\..\\tmp", win_error::invalid_name},
      {"a Linux path", "/usr", win_error::invalid_name},
      {"relative", "Users\\ana", win_error::invalid_name},
      {"NUL in the text", std::string("C:\\Users\0x", 10), win_error::invalid_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto got = paths.canonical_path(c.path);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().code, c.code) << got.error().rendered();
  }
}

}  // namespace
}  // namespace mendly::platform::sim
