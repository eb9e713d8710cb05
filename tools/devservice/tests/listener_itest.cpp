// The listener under trouble: accept failing because the process is out of descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "mendly/base/log.h"
#include "mendly/testing/sanitizers.h"
#include "tests/api_fixture.h"

namespace mendly::devservice::testing {
namespace {

using namespace std::chrono_literals;

int highest_open_fd() {
  int highest = 2;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  return highest;
}

std::size_t accept_warnings(const base::log::CaptureSink& capture) {
  std::size_t count = 0;
  for (const auto& record : capture.records()) {
    if (record.level == base::log::Level::warn && record.message.starts_with("accept failed")) ++count;
  }
  return count;
}

class ListenerTest : public ApiTest {};

TEST_F(ListenerTest, FailingAcceptBacksOffAndWarnsRarely) {
  // The sanitizers' runtime needs descriptors of its own (UBSan's type check opens a pipe to probe
  // memory) and reports false errors once none is left.
  if (::mendly::testing::kUnderAddressSanitizer)
    GTEST_SKIP() << "uses up every descriptor, which the sanitizers need";
  base::log::CaptureSink capture;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  // Use up every descriptor but one, and spend that one on a connection the service cannot accept.
  std::vector<int> fillers;
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
       fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    fillers.push_back(fd);
  }
  ASSERT_FALSE(fillers.empty());
  ::close(fillers.back());
  fillers.pop_back();
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(service_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  std::this_thread::sleep_for(700ms);
  const std::size_t warned = accept_warnings(capture);

  for (const int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(warned, 1U) << "the failure is reported";
  EXPECT_LE(warned, 1U) << "and not once per retry";

  // Once descriptors are free again the service answers as before.
  EXPECT_EQ(get("/api/auth/providers").status, 200);
  ::close(client);
}

}  // namespace
}  // namespace mendly::devservice::testing
