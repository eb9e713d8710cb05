// mendly-catalog-tool as the build and a release run it: a child process, its streams and its
// exit code.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tool_fixture.h"

// POSIX leaves the declaration of environ to the program. It is handed to the child, which so runs
// in the test's own environment.
extern char** environ;

namespace mendly::catalog_tool {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::kRfcPublicKeyBase64;
using testing::kRfcSeedHex;
using testing::read_file;
using testing::small_catalog;
using testing::write_file;

// What a finished child left behind. An exit code of -1 means that it did not start or did not
// exit by itself, for example because a signal ended it.
struct ChildRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class ProgramTest : public ::testing::Test {
 protected:
  // Runs the tool with its streams in files, so neither can fill up and stall it.
  ChildRun run(const std::vector<std::string>& args) {
    const fs::path out_path = temp_.path() / "stdout";
    const fs::path err_path = temp_.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a tool that tried to read it would get end of file and not wait
    // for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncating matters because each run in a test uses the same two files; a shorter output
    // would otherwise keep the tail of the last one.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{MENDLY_CATALOG_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must not change until the child has
    // been started. The null pointer added next ends the list.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the result is compared with 0 and errno is
    // not consulted.
    const int spawned = posix_spawn(&pid, MENDLY_CATALOG_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ChildRun result;
    if (spawned != 0) {
      ADD_FAILURE() << "could not start " << MENDLY_CATALOG_TOOL;
      return result;
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated. Only once the child has ended are its
    // output files complete and ready to read.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
  }

  testing::TempDir temp_;
};

TEST_F(ProgramTest, KeygenSignAndCheckFromTheCommandLine) {
  const fs::path keys = temp_.path() / "keys";
  const fs::path catalog = temp_.path() / "catalog";
  write_file(temp_.path() / "seed", kRfcSeedHex);
  write_file(catalog / "catalog.json", small_catalog());

  const auto made = run({"keygen", keys.string(), "--seed-file", (temp_.path() / "seed").string()});
  EXPECT_EQ(made.exit_code, 0);
  EXPECT_EQ(made.out, "{\n  \"dev\": \"" + std::string(kRfcPublicKeyBase64) + "\"\n}\n");

  const auto signed_run =
      run({"sign", catalog.string(), "--key", (keys / "signing.key").string(), "--key-id", "dev"});
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;

  // Kept in a variable so that the same command runs before and after the change, and only the
  // catalog differs.
  const std::vector<std::string> check{"check", catalog.string(), "--trusted-keys",
                                       (keys / "trusted_keys.json").string()};
  const auto loaded = run(check);
  EXPECT_EQ(loaded.exit_code, 0);
  EXPECT_THAT(loaded.out, HasSubstr(R"("state":"loaded")"));

  // One more newline leaves the JSON value the same but changes the bytes, and the signature
  // covers the bytes.
  write_file(catalog / "catalog.json", small_catalog() + "\n");
  const auto refused = run(check);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "mendly-catalog-tool: catalog.json has changed since it was signed\n");
}

TEST_F(ProgramTest, UsageErrorsExitWithTwo) {
  // No arguments is a usage error, told on the error stream with code 2. Help that was asked for
  // goes to standard output with code 0.
  const auto bare = run({});
  EXPECT_EQ(bare.exit_code, 2);
  EXPECT_THAT(bare.err, HasSubstr("usage: mendly-catalog-tool keygen DIR"));
  const auto help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, HasSubstr("mendly-catalog-tool check DIR --trusted-keys FILE"));
}

}  // namespace
}  // namespace mendly::catalog_tool
