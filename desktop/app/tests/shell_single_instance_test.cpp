/*
 * Checks how several shells that share a runtime folder agree on which one is the instance. The
 * first to claim becomes primary and owns a socket named after the application's identifier; a
 * later claim connects there, hands over its arguments and working folder, and becomes secondary.
 * The start then waits as a task on the primary's loop, so a test must call run_pending() on the
 * first shell before it looks at starts_.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "mendly/app/shell/headless_shell.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::app::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Shells made with the same folder compete for one socket, as the identifier is fixed here. That
// is how one process can play several starts.
HeadlessOptions options(const fs::path& runtime_dir) {
  HeadlessOptions out;
  out.config.identity = {"Mendly", "0.4.4", "app.mendly.desktop"};
  out.runtime_dir = runtime_dir;
  return out;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // The first instance's handler: records each later start it is handed.
  SecondInstanceHandler recorder() {
    // Holds the fixture by pointer, and the fixture outlives the shells that the test bodies
    // create.
    return [this](Shell& shell, const Invocation& start) {
      EXPECT_TRUE(shell.on_loop_thread());
      starts_.push_back(start);
    };
  }

  // A private runtime folder per test, as XDG_RUNTIME_DIR is (short, since socket paths are).
  mendly::test_support::TempFolder dir_{"mendly-si"};
  std::vector<Invocation> starts_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheFirst) {
  HeadlessShell first(options(dir_.path()));
  ASSERT_EQ(first.claim_single_instance({{}, "/"}, recorder()), InstanceRole::primary);

  HeadlessShell second(options(dir_.path()));
  const Invocation login{{"--login", "caf\xc3\xa9 \"quoted\""}, "/home/ana"};
  ASSERT_EQ(second.claim_single_instance(login, {}), InstanceRole::secondary);
  HeadlessShell third(options(dir_.path()));
  ASSERT_EQ(third.claim_single_instance({{}, "/tmp"}, {}), InstanceRole::secondary);

  // The starts wait on the first instance's loop and arrive in order.
  EXPECT_TRUE(starts_.empty());
  // Counts the tasks that ran, one for each of the two later starts. The claims had returned
  // before that, so a secondary does not wait for the handler.
  EXPECT_EQ(first.run_pending(), 2u);
  EXPECT_THAT(starts_, ElementsAre(login, Invocation{{}, "/tmp"}));
}

TEST_F(SingleInstanceTest, TheNextStartAfterTheFirstEndedIsTheInstance) {
  {
    HeadlessShell first(options(dir_.path()));
    ASSERT_EQ(first.claim_single_instance({}, recorder()), InstanceRole::primary);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "app.mendly.desktop.sock"));
  HeadlessShell next(options(dir_.path()));
  EXPECT_EQ(next.claim_single_instance({}, recorder()), InstanceRole::primary);
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadInstanceIsReplaced) {
  // The temporary stream closes at the end of the statement, leaving an ordinary file that nobody
  // listens on.
  std::ofstream(dir_.path() / "app.mendly.desktop.sock") << "left over";
  HeadlessShell first(options(dir_.path()));
  ASSERT_EQ(first.claim_single_instance({}, recorder()), InstanceRole::primary);
  HeadlessShell second(options(dir_.path()));
  ASSERT_EQ(second.claim_single_instance({{"again"}, "/"}, {}), InstanceRole::secondary);
  first.run_pending();
  EXPECT_THAT(starts_, ElementsAre(Invocation{{"again"}, "/"}));
}

TEST_F(SingleInstanceTest, AnInstanceWhoseLoopEndedTurnsTheStartAway) {
  HeadlessShell first(options(dir_.path()));
  ASSERT_EQ(first.claim_single_instance({}, recorder()), InstanceRole::primary);
  // Quitting beforehand makes run() return at once. The shell object is still alive, so the second
  // start finds an instance that can take no more tasks and gets an error instead of either role.
  first.quit(0);
  ASSERT_EQ(first.run({}), 0);

  HeadlessShell second(options(dir_.path()));
  const auto refused = second.claim_single_instance({}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "single_instance_failed");
  EXPECT_THAT(refused.error().message, HasSubstr("is ending"));
}

TEST_F(SingleInstanceTest, AMessageThatIsNotAStartChangesNothing) {
  HeadlessShell first(options(dir_.path()));
  ASSERT_EQ(first.claim_single_instance({}, recorder()), InstanceRole::primary);

  // A peer that sends something else: wrong shape, then bytes that are not JSON at all.
  for (const std::string& junk :
       std::vector<std::string>{R"({"args":"--login","working_dir":"/"})", "\xff\xfe{"}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_.path() / "app.mendly.desktop.sock").string();
    // The extra byte is the terminating NUL, and the path together with it must fit into sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    const std::string line = junk + "\n";
    // MSG_NOSIGNAL makes a send to a closed peer return an error rather than raise SIGPIPE, which
    // would end the test program.
    ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    char answer[16];
    // A result of 0 means that the peer closed the connection. This call blocks the test thread,
    // which is also the loop thread of first, so the socket has to be served from outside that
    // loop.
    EXPECT_EQ(::recv(fd, answer, sizeof(answer), 0), 0);  // closed without an "ok"
    ::close(fd);
  }

  // A proper start afterwards shows that the junk neither stopped the listener nor queued
  // anything.
  HeadlessShell second(options(dir_.path()));
  ASSERT_EQ(second.claim_single_instance({{"real"}, "/"}, {}), InstanceRole::secondary);
  first.run_pending();
  EXPECT_THAT(starts_, ElementsAre(Invocation{{"real"}, "/"}));
}

TEST_F(SingleInstanceTest, RefusesARuntimeFolderOthersMayWriteOrNoneAtAll) {
  // Mode 0770 gives the group write access, which is enough for the folder to be refused before
  // any role is given.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0770), 0);
  HeadlessShell shared(options(dir_.path()));
  const auto refused = shared.claim_single_instance({}, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            (base::Error{"single_instance_failed", "the runtime folder may be written by other users"}));

  HeadlessOptions without = options(dir_.path());
  without.runtime_dir.reset();
  HeadlessShell none(without);
  EXPECT_EQ(none.claim_single_instance({}, {}).error().code, "single_instance_failed");
}

}  // namespace
}  // namespace mendly::app::shell
