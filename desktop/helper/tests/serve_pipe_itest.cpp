// The helper's pipe server on a tiny simulated PC: clients served side by side, the stop event
// with and without connections still open, and a name another server already holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "helper_fixture.h"
#include "mendly/common/trusted_keys.h"
#include "mendly/helper/pipe_server.h"
#include "mendly/platform/win_errors.h"

namespace mendly::helper {
namespace {

using namespace std::chrono_literals;

using testing::kPipe;

std::string pipe_request(std::string_view function, std::string_view params = "{}") {
  std::string line = R"({"version":2,"catalog_dir":)";
  base::json::append_string(line, testing::kCatalogFolder);
  line += R"(,"scripts_base":)";
  base::json::append_string(line, testing::kCatalogFolder);
  line += R"(,"function":)";
  base::json::append_string(line, function);
  line += R"(,"params":)" + std::string(params) + "}\n";
  return line;
}

class ServePipe : public testing::HelperPcTest {
 protected:
  void SetUp() override {
    open_pc();
    const std::string meeting = (folder_.path() / "meeting").string();
    std::filesystem::create_directories(meeting);
    // Each waits up to 10 s for the other to arrive: only side by side do both meet.
    const std::string meet =
        "touch '" + meeting +
        "'/\"$MDY_PARAM_ME\"; i=0; while [ $i -lt 200 ]; do "
        "[ -e '" +
        meeting +
        "'/\"$MDY_PARAM_OTHER\" ] && break; sleep 0.05; i=$((i+1)); done; "
        "[ -e '" +
        meeting + "'/\"$MDY_PARAM_OTHER\" ] && printf '{\"met\":true}' || printf '{\"met\":false}'";
    write_dev_catalog(
        {{.id = "admin.meet", .script = meet}, {.id = "admin.slow", .script = "sleep 2; printf '{}'"}});
  }

  // serve_pipe on a thread of its own; its result once it has returned.
  void start(StopEvent* stop, ServerLimits limits = {}) {
    server_ = std::thread([this, stop, limits] {
      const ConnectionContext context{.windows = windows_, .limits = {}, .error_line = nullptr};
      result_ = serve_pipe(kPipe, Development{}, state_, stop, context, limits);
      returned_at_ = std::chrono::steady_clock::now();
    });
    // Until the pipe is served.
    for (int i = 0; i < 500 && !windows_.named_pipes->wait_for_room(kPipe, 1ms); ++i)
      std::this_thread::sleep_for(10ms);
  }

  void TearDown() override {
    if (server_.joinable()) server_.join();
  }

  std::shared_ptr<HelperServerState> state_ =
      std::make_shared<HelperServerState>(std::string(common::builtin_trusted_keys()));
  std::thread server_;
  std::expected<void, ServeError> result_;
  std::chrono::steady_clock::time_point returned_at_;
};

TEST_F(ServePipe, ClientsAreServedSideBySide) {
  StopEvent stop;
  start(&stop);
  std::string first;
  std::string second;
  std::thread a([&] { first = exchange(kPipe, pipe_request("admin.meet", R"({"me":"a","other":"b"})")); });
  std::thread b([&] { second = exchange(kPipe, pipe_request("admin.meet", R"({"me":"b","other":"a"})")); });
  a.join();
  b.join();
  EXPECT_THAT(first, ::testing::HasSubstr(R"("result":{"met":true})"));
  EXPECT_THAT(second, ::testing::HasSubstr(R"("result":{"met":true})"));
  stop.signal();
  server_.join();
  EXPECT_TRUE(result_);
}

TEST_F(ServePipe, AStopWithNothingOpenReturnsAtOnce) {
  StopEvent stop;
  start(&stop, {.stop_grace = 60s, .grace_poll = 100ms});
  const auto stopped_at = std::chrono::steady_clock::now();
  stop.signal();
  server_.join();
  EXPECT_TRUE(result_);
  EXPECT_LT(returned_at_ - stopped_at, 30s);  // far below the grace: it did not wait
  EXPECT_EQ(windows_.named_pipes->open(kPipe).error().code, platform::win_error::file_not_found);
}

TEST_F(ServePipe, AStopGivesARunningConnectionTheGraceAndLeavesItRunning) {
  StopEvent stop;
  start(&stop, {.stop_grace = 200ms, .grace_poll = 20ms});
  std::string reply;
  std::atomic<bool> answered{false};
  std::thread client([&] {
    reply = exchange(kPipe, pipe_request("admin.slow"));
    answered.store(true);
  });
  // Until the connection is handed over.
  for (int i = 0; i < 500 && state_.use_count() < 3; ++i) std::this_thread::sleep_for(5ms);
  const auto stopped_at = std::chrono::steady_clock::now();
  stop.signal();
  server_.join();
  EXPECT_TRUE(result_);
  EXPECT_GE(returned_at_ - stopped_at, 200ms);
  EXPECT_FALSE(answered.load());  // the server is back before the connection has its answer
  client.join();
  EXPECT_THAT(reply, ::testing::HasSubstr(R"("status":"ok")"));
}

TEST_F(ServePipe, ANameAlreadyServedEndsTheSecondServerWithAccessDenied) {
  StopEvent stop;
  start(&stop);
  const ConnectionContext context{.windows = windows_, .limits = {}, .error_line = nullptr};
  auto second = serve_pipe(kPipe, Development{}, state_, nullptr, context);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().windows_code, platform::win_error::access_denied);
  EXPECT_EQ(second.error().text, "Access is denied. (os error 5)");
  // The first goes on serving.
  EXPECT_EQ(exchange(kPipe, "\n"), R"({"type":"refused","code":"bad_request","message":"empty request"})");
  stop.signal();
  server_.join();

  // A stop event signalled before the server starts stops it at once.
  StopEvent early;
  early.signal();
  EXPECT_TRUE(serve_pipe(kPipe, Development{}, state_, &early, context));
}

}  // namespace
}  // namespace mendly::helper
