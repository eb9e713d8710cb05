// devservice's share of a session, beside a bare Beast server in the same run: a scenario sends
// 1,000 assistant_text frames to a Beast client after the hello, against a server that only
// reads the same hello and writes the same bytes (target: at most 1.5 times). Each iteration
// is one connection: connect, upgrade, hello, hello_ok and the 1,000 frames.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/base/json_writer.h"
#include "mendly/devservice/devservice.h"
#include "mendly/devservice/loopback_client.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace mendly;

constexpr int kFrames = 1'000;
constexpr std::string_view kDeviceId = "0d6c5c8e-3b7e-4a65-9a1f-6f7d2f2f0a11";

// A device signed in by e-mail code, as the program would be; the hello it sends.
std::string sign_in(devservice::DevService& service) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(3);
  const auto key = base::crypto::Ed25519KeyPair::from_seed(seed).value();
  const std::string base = service.base_url();
  (void)devservice::http_post_json(base + "/api/auth/request-code", R"({"email":"ana@example.com"})");
  const json verify = {{"code", service.last_email_code("ana@example.com").value_or("")},
                       {"device",
                        {{"app_version", "0.4.4"},
                         {"id", kDeviceId},
                         {"platform", "windows"},
                         {"public_key", base::crypto::base64_encode(key.public_key())}}},
                       {"email", "ana@example.com"}};
  const auto answer = devservice::http_post_json(base + "/api/auth/verify-code", verify.dump());
  const json token = answer ? json::parse(answer->body, nullptr, false) : json{};
  return base::json::write_compact(json{{"app_version", "0.4.4"},
                                        {"catalog_version", "1.0.0"},
                                        {"device_id", kDeviceId},
                                        {"locale", "en"},
                                        {"os_version", "10.0.22631"},
                                        {"platform", "windows"},
                                        {"protocol", 1},
                                        {"token", token.is_object() ? token.value("token", "") : ""},
                                        {"type", "hello"}});
}

json scenario() {
  json steps = json::array({{{"step", "await_connection"}}});
  for (int i = 0; i < kFrames; ++i) {
    steps.push_back({{"step", "send"},
                     {"message",
                      {{"delta", fmt::format("Part {} of the answer, as the model streams it. ", i)},
                       {"done", i + 1 == kFrames},
                       {"message_id", "a1"},
                       {"problem_id", "p1"},
                       {"type", "assistant_text"}}}});
  }
  return json{{"name", "bench"}, {"steps", steps}};
}

// One connection as the program makes it; the frames received after the hello, hello_ok first.
std::vector<std::string> run_client(std::uint16_t port, const std::string& hello, std::size_t expected) {
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::user_agent, "mendly-desktop/0.4.4");
  }));
  ws.handshake("127.0.0.1", "/ws");
  ws.write(asio::buffer(hello));
  std::vector<std::string> frames;
  beast::flat_buffer buffer;
  beast::error_code error;
  while (frames.size() < expected) {
    ws.read(buffer, error);
    if (error) break;
    frames.push_back(beast::buffers_to_string(buffer.data()));
    buffer.consume(buffer.size());
  }
  ws.next_layer().close(error);
  return frames;
}

// The baseline server, built as devservice's own socket side is (one io thread, a coroutine per
// connection, TCP_NODELAY): each connection upgrades, reads one frame and writes the frames given.
class BareServer {
 public:
  explicit BareServer(std::vector<std::string> frames) : frames_(std::move(frames)), acceptor_(io_) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~BareServer() {
    io_.stop();
    thread_.join();
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  static constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(kTuple);
      if (error) co_return;
      socket.set_option(tcp::no_delay(true), error);
      asio::co_spawn(io_, serve(websocket::stream<beast::tcp_stream>(std::move(socket))), asio::detached);
    }
  }

  asio::awaitable<void> serve(websocket::stream<beast::tcp_stream> ws) {
    auto [accept_error] = co_await ws.async_accept(kTuple);
    if (accept_error) co_return;
    beast::flat_buffer buffer;
    auto [read_error, read] = co_await ws.async_read(buffer, kTuple);
    (void)read;
    if (read_error) co_return;
    for (const auto& frame : frames_) {
      ws.text(true);
      auto [write_error, written] = co_await ws.async_write(asio::buffer(frame), kTuple);
      (void)written;
      if (write_error) co_return;
    }
    auto [until_closed, more] = co_await ws.async_read(buffer, kTuple);  // until the client goes
    (void)until_closed;
    (void)more;
  }

  std::vector<std::string> frames_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  std::thread thread_;
};

struct Setup {
  std::unique_ptr<devservice::DevService> service;
  std::string hello;
  json steps;
};

Setup start() {
  devservice::DevServiceOptions options;
  auto started = devservice::DevService::start(std::move(options));
  if (!started) return {};
  Setup setup{.service = std::move(*started), .hello = {}, .steps = scenario()};
  setup.service->ws_set_ping_interval(std::chrono::milliseconds{0});
  setup.hello = sign_in(*setup.service);
  return setup;
}

void BM_DevserviceScenarioFrames(benchmark::State& state) {
  Setup setup = start();
  if (!setup.service) {
    state.SkipWithError("devservice did not start");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    if (setup.service->ws_choose_scenario(setup.steps)) state.SkipWithError("the scenario was refused");
    state.ResumeTiming();
    const auto frames = run_client(setup.service->port(), setup.hello, kFrames + 1);
    if (frames.size() != kFrames + 1) state.SkipWithError("frames were missing");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_DevserviceScenarioFrames)->Unit(benchmark::kMillisecond);

// The same bytes from a server that does nothing else: hello_ok and the frames devservice sent.
void BM_BareBeastServerSameFrames(benchmark::State& state) {
  Setup setup = start();
  if (!setup.service || setup.service->ws_choose_scenario(setup.steps)) {
    state.SkipWithError("devservice did not start");
    return;
  }
  const auto frames = run_client(setup.service->port(), setup.hello, kFrames + 1);
  if (frames.size() != kFrames + 1) {
    state.SkipWithError("devservice sent too few frames to copy");
    return;
  }
  const BareServer server(frames);
  for (auto _ : state) {
    // The same untimed work as the other benchmark, so both servers meet each connection after
    // the same pause (a server thread woken from idle answers later on a busy machine).
    state.PauseTiming();
    if (setup.service->ws_choose_scenario(setup.steps)) state.SkipWithError("the scenario was refused");
    state.ResumeTiming();
    const auto received = run_client(server.port(), setup.hello, kFrames + 1);
    if (received.size() != kFrames + 1) state.SkipWithError("frames were missing");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_BareBeastServerSameFrames)->Unit(benchmark::kMillisecond);

}  // namespace
