// The HTTPS client of the speed test, against devservice on loopback: the program's user agent,
// answers and bodies in pieces, kept connections per host, and its failures by kind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "mendly/app/core/tls/http_client.h"
#include "mendly/devservice/devservice.h"
#include "mendly/platform/unique_handle.h"

namespace mendly::app::core {
namespace {

// Each test starts a service of its own, so requests() lists only what that test sent, and unused
// forced answers or stalls cannot reach another test.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = devservice::DevService::start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
  }

  // Sets the answer for the next `times` requests with this method and path. The path is given
  // without its query: an answer forced for /__down also serves /__down?bytes=12.
  void force(std::string method, std::string path, std::string body, int times = 1) {
    service_->force_next(devservice::ForcedAnswer{.method = std::move(method),
                                                  .path = std::move(path),
                                                  .status = 200,
                                                  .content_type = "text/plain",
                                                  .body = std::move(body),
                                                  .times = times});
  }
  [[nodiscard]] std::string url(std::string_view path) const {
    return service_->base_url() + std::string(path);
  }

  std::unique_ptr<devservice::DevService> service_;
};

std::string text_of(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST_F(HttpClientTest, GetCarriesTheProgramsUserAgentAndHandsOverHeadAndBody) {
  force("GET", "/__down", "twelve bytes");
  const auto client =
      http_client(HttpClientSettings{.connect_timeout = std::chrono::seconds{5}, .idle_per_host = 4});
  ASSERT_TRUE(client);

  // Left empty until the callback runs, so a client that never hands over the head fails the
  // comparison below.
  std::optional<std::uint16_t> head_status;
  std::string body;
  const auto answer =
      client->send(HttpClientRequest{.method = HttpClientMethod::get,
                                     .url = url("/__down?bytes=12"),
                                     .headers = {{"User-Agent", "someone-else/1.0"}, {"Accept", "*/*"}},
                                     .on_head =
                                         [&](const HttpClientHead& head) {
                                           head_status = head.status;
                                           // Returning true lets the transfer go on; false would
                                           // end it with the kind stopped, as
                                           // FailuresComeBackByKind shows.
                                           return true;
                                         },
                                     .on_body =
                                         [&](std::span<const std::byte> piece) {
                                           // The body may come in several pieces and each span is
                                           // only used during its call, so the text is copied and
                                           // joined here.
                                           body += text_of(piece);
                                           return true;
                                         }});

  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->head.status, 200);
  EXPECT_EQ(head_status, 200);
  // The name is spelled in capitals on purpose: header lookup must not depend on case.
  EXPECT_EQ(answer->head.header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(body, "twelve bytes");
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/__down?bytes=12");
  // The caller's own User-Agent was replaced by the program's, while its Accept header went
  // through unchanged.
  EXPECT_EQ(requests[0].header("user-agent"), "mendly-desktop/0.4.4");
  EXPECT_EQ(requests[0].header("accept"), "*/*");
}

TEST_F(HttpClientTest, PostSendsItsBodyChunkByChunk) {
  force("POST", "/__up", "");
  const auto client = http_client(HttpClientSettings{});
  ASSERT_TRUE(client);
  // Pieces larger than libcurl's upload buffer, so one piece takes several of its reads.
  const std::string first(100'000, 'a');
  const std::string second = "and the end";
  int asked = 0;
  const auto answer = client->send(
      HttpClientRequest{.method = HttpClientMethod::post,
                        .url = url("/__up"),
                        .headers = {{"Content-Type", "application/octet-stream"}},
                        .body = [&]() -> std::span<const std::byte> {
                          // The first call gives the long piece, the second the short one, and an
                          // empty span then ends the body. The spans point into first and second,
                          // which therefore have to outlive send.
                          const std::string* piece = asked == 0 ? &first : asked == 1 ? &second : nullptr;
                          ++asked;
                          if (piece == nullptr) return {};
                          return std::as_bytes(std::span(piece->data(), piece->size()));
                        },
                        .body_size = first.size() + second.size()});

  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The service's record of a body stops at 64 KiB, so of the 100,011 bytes sent only 65,536 can
  // be compared. The full length is checked through the content-length header instead.
  EXPECT_EQ(requests[0].body.size(), std::min<std::size_t>(first.size() + second.size(), 64 * 1024));
  EXPECT_EQ(requests[0].body.substr(0, 10), std::string(10, 'a'));
  EXPECT_EQ(requests[0].header("content-length"), std::to_string(first.size() + second.size()));
  EXPECT_EQ(requests[0].header("user-agent"), "mendly-desktop/0.4.4");
}

TEST_F(HttpClientTest, KeepsAsManyIdleConnectionsPerHostAsItIsTold) {
  struct Case {
    const char* note;
    std::size_t idle_per_host;
    std::uint32_t second_opens;
  };
  const Case cases[] = {
      {"one kept: the second request reuses it", 1, 0},
      {"none kept: every request opens its own", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Two answers, one for each request of the case.
    force("GET", "/__down", "x", 2);
    // A new client for each case starts with no kept connections, so its first request has to open
    // one whatever the setting.
    const auto client =
        http_client(HttpClientSettings{.connect_timeout = std::nullopt, .idle_per_host = c.idle_per_host});
    ASSERT_TRUE(client);
    const auto first = client->send(HttpClientRequest{.url = url("/__down?bytes=1")});
    const auto second = client->send(HttpClientRequest{.url = url("/__down?bytes=1")});
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->new_connections, 1u);
    // With one idle connection allowed the second request opens 0 new ones; with none allowed the
    // first is closed after use and the second opens 1.
    EXPECT_EQ(second->new_connections, c.second_opens);
  }
}

// A loopback port with nobody listening: bound, then let go.
std::uint16_t closed_port() {
  platform::UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still 0, which asks the system to choose a free one. Since listen
  // is never called, a connection to it is refused.
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Overwrites address with the port that was chosen, in network byte order. The socket closes on
  // return, so the caller gets only the number.
  EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  return ntohs(address.sin_port);
}

TEST_F(HttpClientTest, FailuresComeBackByKind) {
  const auto client =
      http_client(HttpClientSettings{.connect_timeout = std::chrono::seconds{5}, .idle_per_host = 4});
  ASSERT_TRUE(client);

  const auto refused =
      client->send(HttpClientRequest{.url = fmt::format("http://127.0.0.1:{}/", closed_port())});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpClientError::Kind::connect_failed) << refused.error().text;

  service_->stall_next(
      devservice::Stall{.method = "GET", .path = "/slow", .delay = std::chrono::seconds{3}, .times = 1});
  // The deadline of 200 ms falls well inside the three-second stall, so the request ends by its
  // deadline and not with an answer.
  const auto slow = client->send(HttpClientRequest{
      .url = url("/slow"), .deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds{200}});
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, HttpClientError::Kind::timed_out) << slow.error().text;

  force("GET", "/__down", "never read");
  // The callback returns false for status 200, so the client gives up at the head and must report
  // the caller's choice as stopped, not as a network failure.
  const auto stopped = client->send(HttpClientRequest{
      .url = url("/__down"), .on_head = [](const HttpClientHead& head) { return head.status != 200; }});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, HttpClientError::Kind::stopped) << stopped.error().text;

  const auto not_a_url = client->send(HttpClientRequest{.url = "no address"});
  ASSERT_FALSE(not_a_url.has_value());
  EXPECT_EQ(not_a_url.error().kind, HttpClientError::Kind::other);
}

// The loop form: requests of one thread move together, each ends by itself, at its deadline, or
// when dropped.
TEST_F(HttpClientTest, ALoopRunsRequestsTogetherOnOneThread) {
  using namespace std::chrono_literals;
  const auto client = http_client(HttpClientSettings{.connect_timeout = 5s, .idle_per_host = 4});
  const auto loop = HttpClientLoop::create();
  ASSERT_TRUE(client && loop);
  service_->stall_next(devservice::Stall{.method = "GET", .path = "/slow", .delay = 300ms, .times = 1});
  force("GET", "/slow", "late");
  force("GET", "/fast", "soon");
  // Stuck far longer than the bound below: only a loop that waited for them reaches it.
  service_->stall_next(devservice::Stall{.method = "GET", .path = "/stuck", .delay = 30s, .times = 2});

  std::vector<std::string> ended;
  // Makes a completion callback that adds one line to ended, such as "fast 200" or "deadline kind
  // 0". The name is captured by value because the callback runs after note has returned.
  const auto note = [&](std::string name) {
    return [&ended, name](HttpClientOutcome outcome) {
      ended.push_back(name + (outcome ? fmt::format(" {}", outcome->head.status)
                                      : fmt::format(" kind {}", static_cast<int>(outcome.error().kind))));
    };
  };
  // Taken once before the starts: it is the base of the 150 ms deadline and of the total time
  // checked at the end.
  const auto started = std::chrono::steady_clock::now();
  (void)loop->start(*client, HttpClientRequest{.url = url("/slow")}, note("slow"));
  (void)loop->start(*client, HttpClientRequest{.url = url("/fast")}, note("fast"));
  (void)loop->start(*client, HttpClientRequest{.url = url("/stuck"), .deadline = started + 150ms}, note("deadline"));
  // The only start whose result is kept, because drop needs it to name the request.
  const auto dropped = loop->start(*client, HttpClientRequest{.url = url("/stuck")}, note("dropped"));
  (void)loop->start(*client, HttpClientRequest{.url = "no address"}, note("not a url"));
  // The turn limit keeps a request that never ends from hanging the test; it would show up in the
  // comparison of ended instead.
  for (int turn = 0; loop->running() > 0 && turn < 10'000; ++turn) {
    // Three have ended once the bad address, the fast answer and the 150 ms deadline are in.
    // Dropping the other stuck request then puts its end before the slow answer, due at 300 ms.
    if (ended.size() == 3) loop->drop(dropped);
    loop->run_once(5ms);
  }
  // Ten seconds lies far above the 300 ms the slow answer needs and far below the 30 s stall, so a
  // busy machine passes and a blocked loop does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "nothing waited for the stuck requests";
  // The order is that of the endings, not of the starts: the bad address was started last and ends
  // first. The kinds are the enum's numeric values, so reordering HttpClientError::Kind changes
  // these strings.
  EXPECT_EQ(ended, (std::vector<std::string>{"not a url kind 3", "fast 200", "deadline kind 0", "dropped kind 2",
                                             "slow 200"}));
  // A body limit is the loop's alone.
  const auto refused = client->send(HttpClientRequest{.url = url("/fast"), .body_limit = 1s});
  ASSERT_FALSE(refused.has_value());
  // send turns the request down rather than ignoring the limit, so a caller cannot believe that
  // one is in force.
  EXPECT_EQ(refused.error().kind, HttpClientError::Kind::other);
}

}  // namespace
}  // namespace mendly::app::core
