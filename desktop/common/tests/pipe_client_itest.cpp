// The helper pipe client against a test server on the posix named-pipe backend.
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "mendly/common/pipe_client.h"
#include "mendly/platform/posix_backends.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::common {
namespace {

using namespace std::chrono_literals;
// The name follows the Windows form for a pipe of this computer, which connect_pipe demands even
// though a posix backend serves it here.
constexpr std::string_view kName = "\\\\.\\pipe\\mendly-helper-test";

// GoogleTest builds a new fixture for each test, so each one gets its own folder_ and its own
// pipes_ on top of it, and they can all serve the same kName.
class PipeClient : public ::testing::Test {
 protected:
  // waiting_clients is how many clients may be connected but not yet accepted; with 1, a second
  // connect finds the pipe busy until accept takes the first. If listening fails, the test is
  // marked failed but goes on with a null listener.
  std::unique_ptr<platform::PipeListener> serve(std::uint32_t waiting_clients = 16) {
    auto listener = pipes_->listen(kName, {waiting_clients});
    EXPECT_TRUE(listener.has_value());
    return listener ? std::move(*listener) : nullptr;
  }

  // A connected pair: our client end and the test server's end.
  std::pair<PipeConnection, PipeConnection> connected(platform::PipeListener& listener) {
    // The connect can finish before accept runs because the client takes a waiting place, so one
    // thread can make both ends.
    auto client = connect_pipe(*pipes_, kName, 5s);
    EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().text());
    auto server = listener.accept(1s);
    EXPECT_TRUE(server.has_value());
    return {std::move(*client), PipeConnection(std::move(*server))};
  }

  // Must stay above pipes_: members are built in declaration order and pipes_ needs this folder's
  // path, and in teardown pipes_ lets go before the folder does.
  mendly::test_support::TempFolder folder_{"mendly-pipe"};
  std::shared_ptr<platform::NamedPipes> pipes_ = platform::make_posix_named_pipes(folder_.path());
};

TEST_F(PipeClient, AbsentPipeFailsAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  // A missing pipe is reported at once with error 2; only a busy one is waited for. A connect that
  // used up the 30 s would break the 10 s bound below.
  auto connection = connect_pipe(*pipes_, kName, 30s);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().text(), "The system cannot find the file specified. (os error 2)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "far within the wait's limit";
}

TEST_F(PipeClient, NamesOffThisComputerAreNeverOpened) {
  // A listener is running, so error 123, the Windows code for an invalid name, shows that the name
  // itself was refused. Without a name check the result could be error 2, for a pipe not found.
  auto listener = serve();
  for (const char* name : {"\\\\server\\pipe\\mendly-helper-test", "", "\\\\.\\pipe\\..\\x"}) {
    SCOPED_TRACE(name);
    auto connection = connect_pipe(*pipes_, name, 1s);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().os_code, 123u);
  }
}

TEST_F(PipeClient, BusyPipeIsWaitedForUntilTheDeadline) {
  auto listener = serve(1);
  auto first = connect_pipe(*pipes_, kName, 1s);  // takes the only waiting place
  ASSERT_TRUE(first.has_value());

  const auto started = std::chrono::steady_clock::now();
  auto busy = connect_pipe(*pipes_, kName, 300ms);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().os_code, 231u);
  EXPECT_EQ(busy.error().text(), "All pipe instances are busy. (os error 231)");
  // Proves that the client waited before it gave up; the 50 ms below the 300 ms limit allow for
  // coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);

  // Once the server takes the first client, the waiting one gets in.
  std::thread server([&] {
    // Gives the second connect time to find the pipe busy first; its place comes free after about
    // 200 ms, well inside its 5 s.
    std::this_thread::sleep_for(200ms);
    (void)listener->accept(1s);
  });
  auto second = connect_pipe(*pipes_, kName, 5s);
  server.join();
  EXPECT_TRUE(second.has_value()) << (second ? "" : second.error().text());
}

TEST_F(PipeClient, PeerIsTheServingProcess) {
  auto listener = serve();
  auto [client, server] = connected(*listener);
  EXPECT_EQ(pipe_peer_process_id(client), static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(client.is_server_end());
  EXPECT_TRUE(server.is_server_end());
}

TEST_F(PipeClient, LineFramingAndTheSizeLimit) {
  struct Case {
    const char* note;
    std::string sent;  // then the server closes
    // Not an exact cut: ten bytes pass with a maximum of 8 when their line feed comes in the same
    // read. The error is for having passed the maximum with no line feed seen.
    std::size_t max;
    std::optional<std::string> line;
    const char* error = "";
  };
  const std::string at_max(kHelperReplyMaxBytes, 'a');
  const Case cases[] = {
      {"a 4 MiB reply and its line feed", at_max + "\n", kHelperReplyMaxBytes, at_max},
      {"a reply that grows past 4 MiB without a line feed", at_max + std::string(5000, 'b'),
       kHelperReplyMaxBytes, std::nullopt, "the line is too long"},
      {"line feed in the read that passes the maximum", std::string(10, 'a') + "\n", 8, std::string(10, 'a')},
      {"closed without a line feed", "{\"type\":\"outcome\"}", 100, std::string("{\"type\":\"outcome\"}")},
      {"empty stream", "", 100, std::string()},
      {"bytes after the line feed are dropped", "one\ntwo\n", 100, std::string("one")},
      {"carriage return stays", "one\r\n", 100, std::string("one\r")},
      {"invalid UTF-8", "bad \xff\n", 100, std::nullopt, "not UTF-8"},
      {"invalid UTF-8 at end of stream", "bad \xc3", 100, std::nullopt, "not UTF-8"},
  };
  auto listener = serve();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto [client, server] = connected(*listener);
    // Writing needs its own thread, since a reply of 4 MiB can fill the pipe and block until the
    // client reads.
    std::thread writer([&server = server, &c] {
      (void)write_pipe_all(server, c.sent, 10s);
      // The close is what ends the stream in the cases without a line feed; otherwise the read
      // would wait out its 10 s.
      server = PipeConnection(nullptr);  // closes the server end
    });
    auto line = read_pipe_line(client, c.max, 10s);
    // Joined before the ASSERT lines, which return from the test: destroying a thread that is
    // still joinable ends the whole program.
    writer.join();
    if (c.line) {
      ASSERT_TRUE(line.has_value()) << line.error().text();
      EXPECT_EQ(line->size(), c.line->size());
      // Compared as a bool so that a mismatch does not print 4 MiB of text; the size check above
      // gives the useful number.
      EXPECT_TRUE(*line == *c.line);
    } else {
      ASSERT_FALSE(line.has_value());
      EXPECT_EQ(line.error().text(), c.error);
    }
  }
}

TEST_F(PipeClient, ReadAndWriteStopAtTheDeadline) {
  auto listener = serve();
  auto [client, server] = connected(*listener);
  auto started = std::chrono::steady_clock::now();
  auto line = read_pipe_line(client, 100, 200ms);  // the server sends nothing
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().text(), "the pipe timed out");
  // Bounds far above the deadlines: only a read or write that waits on past them fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // Far more than a pipe holds unread, so the write has to block and run into its deadline.
  const std::string flood(64 * 1024 * 1024, 'x');  // the server reads none of it
  started = std::chrono::steady_clock::now();  // after the 64 MiB are made: slow under a sanitizer
  auto wrote = write_pipe_all(client, flood, 300ms);
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().kind, PipeErrorKind::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(PipeClient, LongRequestArrivesWholeUnderOneDeadline) {
  auto listener = serve();
  auto [client, server] = connected(*listener);
  std::string request(200'000, 'r');
  request += "\n";
  std::optional<std::string> received;
  std::thread reader([&server = server, &received] {
    auto line = read_pipe_line(server, kHelperReplyMaxBytes, 10s);
    if (line) received = *line;
  });
  EXPECT_TRUE(write_pipe_all(client, request, 5s).has_value());
  reader.join();
  ASSERT_TRUE(received.has_value());
  // The request is 200,001 bytes with its line feed, which the reader strips. received needs no
  // lock because it is read after the join.
  EXPECT_EQ(received->size(), 200'000u);
}

}  // namespace
}  // namespace mendly::common
