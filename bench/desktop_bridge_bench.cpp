// The browser shell's command bridge, each beside a baseline of the same run:
// - app_info round trips from a Beast client over loopback through the shell (strict frame
//   reading, the permission set, the loop thread, the answer's frame and the page's queue),
//   beside a bare Beast WebSocket echo of the same frame bytes (target: at most 2 times).
// - A start_problem with four 2,000,000-character attachments through the shell, beside a bare
//   Beast echo of the same bytes that also reads and writes that JSON once (target: at most 2
//   times).
// - The reading of one 3 MiB frame whose args hold small members, beside base's strict reader
//   reading the same bytes into a tree (target: at most 1.5 times).
// The dispatcher answers at once with a copy of a value made once: what is measured is the
// bridge (which writes the value into its answer frame), not the commands.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "mendly/app/shell/bridge_frame.h"
#include "mendly/app/shell/browser_shell.h"
#include "mendly/base/json_reader.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace mendly::app::shell;

constexpr std::size_t kAttachmentChars = 2'000'000;

const std::string kAppInfoFrame = R"({"args":{},"cmd":"app_info","id":1})";

std::string start_problem_frame() {
  json attachments = json::array();
  for (int i = 0; i < 4; ++i) {
    attachments.push_back({{"data", std::string(kAttachmentChars, static_cast<char>('a' + i))},
                           {"mime", "image/png"},
                           {"name", "screen" + std::to_string(i) + ".png"}});
  }
  return json{{"args", {{"attachments", attachments}, {"source", "bar"}, {"text", "My screen flickers"}}},
              {"cmd", "start_problem"},
              {"id", 1}}
      .dump();
}

// {"args":{"m0000000":1,...},"cmd":"app_info","id":1}, about 3 MiB of members of 13 bytes.
std::string small_members_frame() {
  constexpr std::size_t kBytes = 3U << 20;
  std::string frame = R"({"args":{)";
  for (std::size_t i = 0; frame.size() < kBytes; ++i) {
    if (i > 0) frame.push_back(',');
    frame += fmt::format(R"("m{:07}":1)", i);
  }
  frame += R"(},"cmd":"app_info","id":1})";
  return frame;
}

ShellConfig one_window() {
  ShellConfig config;
  config.identity = {"Mendly", "0.4.4", "app.mendly.desktop"};
  config.windows = {
      WindowConfig{.label = "main", .url = "http://mendui.localhost/index.html", .size = {760, 560}}};
  config.authority = std::make_shared<const CommandAuthority>(program_command_authority());
  return config;
}

// The shell with its loop on a thread of its own (run() belongs to the thread that made it).
class Program {
 public:
  Program() {
    std::promise<std::shared_ptr<BrowserShell>> made;
    auto ready = made.get_future();
    loop_ = std::thread([&made] {
      auto started = BrowserShell::start({.headless = {.config = one_window()}, .port = 0, .limits = {}});
      if (!started) {
        made.set_value(nullptr);
        return;
      }
      auto shell = *started;
      shell->set_command_dispatcher([](Shell&, const CommandCall& call, CommandResponder respond) {
        // The answers are made once: each call hands the bridge a copy of its value to write.
        static const json app_info = {{"name", "Mendly"}, {"platform", "windows"}, {"version", "0.4.4"}};
        static const json problem_id = "p_1";
        respond(CommandValue(call.name == "app_info" ? app_info : problem_id));
      });
      made.set_value(shell);
      (void)shell->run({});
    });
    shell_ = ready.get();
  }
  ~Program() {
    if (shell_) shell_->quit(0);
    loop_.join();
  }
  [[nodiscard]] BrowserShell* shell() const { return shell_.get(); }

 private:
  std::shared_ptr<BrowserShell> shell_;
  std::thread loop_;
};

// A bare Beast WebSocket server on loopback for one client: it echoes every frame, after
// reading and writing it as JSON once when asked to.
class BareEcho {
 public:
  explicit BareEcho(bool through_json) : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, through_json] {
      beast::error_code error;
      tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      if (error) return;
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.read_message_max(64ULL << 20);
      ws.accept(error);
      beast::flat_buffer buffer;
      while (!error) {
        ws.read(buffer, error);
        if (error) break;
        ws.text(true);
        if (through_json) {
          const auto value = json::parse(beast::buffers_to_string(buffer.cdata()));
          ws.write(asio::buffer(value.dump()), error);
        } else {
          ws.write(buffer.cdata(), error);
        }
        buffer.consume(buffer.size());
      }
    });
  }
  ~BareEcho() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

class Client {
 public:
  // The bridge of `shell` with its cookie and Origin, or a bare server at `port`.
  Client(std::uint16_t port, const BrowserShell* shell) : ws_(io_) {
    asio::connect(ws_.next_layer(), std::vector<tcp::endpoint>{{asio::ip::address_v4::loopback(), port}});
    ws_.read_message_max(64ULL << 20);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::string cookie;
    if (shell != nullptr) {
      const auto url = shell->open_url();
      cookie = "mendly_bridge=" + url.substr(url.find("token=") + 6);
    }
    ws_.set_option(websocket::stream_base::decorator([cookie, host](websocket::request_type& request) {
      if (cookie.empty()) return;
      request.set(http::field::cookie, cookie);
      request.set(http::field::origin, "http://" + host);
    }));
    ws_.handshake(host, shell != nullptr ? "/__bridge?label=main" : "/", error_);
  }
  [[nodiscard]] bool ok() const { return !error_; }

  // One frame out, one back; false on a failure.
  bool round_trip(const std::string& frame) {
    ws_.text(true);
    ws_.write(asio::buffer(frame), error_);
    if (error_) return false;
    buffer_.consume(buffer_.size());
    ws_.read(buffer_, error_);
    return !error_;
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  beast::error_code error_;
};

// The timed part, the same for the bridge and the echo.
void round_trips(benchmark::State& state, Client& client, const std::string& frame) {
  for (auto _ : state) {
    if (!client.round_trip(frame)) {
      state.SkipWithError("the round trip failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void run_through_bridge(benchmark::State& state, const std::string& frame) {
  Program program;
  if (program.shell() == nullptr) {
    state.SkipWithError("the browser shell did not start");
    return;
  }
  Client client(program.shell()->port(), program.shell());
  if (!client.ok()) {
    state.SkipWithError("the bridge refused the client");
    return;
  }
  round_trips(state, client, frame);
}

void run_through_echo(benchmark::State& state, const std::string& frame, bool through_json) {
  BareEcho echo(through_json);
  Client client(echo.port(), nullptr);
  if (!client.ok()) {
    state.SkipWithError("the echo server refused the client");
    return;
  }
  round_trips(state, client, frame);
}

void BM_BridgeAppInfo(benchmark::State& state) {
  run_through_bridge(state, kAppInfoFrame);
}
BENCHMARK(BM_BridgeAppInfo)->UseRealTime();

// The shell's own drag command, answered by the shell itself: the bridge without the dispatcher.
void BM_BridgeShellCommand(benchmark::State& state) {
  run_through_bridge(state, R"({"args":{},"cmd":"plugin:window|start_dragging","id":1})");
}
BENCHMARK(BM_BridgeShellCommand)->UseRealTime();

void BM_BareEchoAppInfo(benchmark::State& state) {
  run_through_echo(state, kAppInfoFrame, false);
}
BENCHMARK(BM_BareEchoAppInfo)->UseRealTime();

void BM_BridgeStartProblemFourAttachments(benchmark::State& state) {
  run_through_bridge(state, start_problem_frame());
}
BENCHMARK(BM_BridgeStartProblemFourAttachments)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareEchoStartProblemThroughJson(benchmark::State& state) {
  run_through_echo(state, start_problem_frame(), true);
}
BENCHMARK(BM_BareEchoStartProblemThroughJson)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadBridgeFrameSmallMembers(benchmark::State& state) {
  const std::string frame = small_members_frame();
  for (auto _ : state) {
    auto call = browser::read_bridge_frame(frame);
    if (!call) {
      state.SkipWithError("the frame was not read");
      return;
    }
    benchmark::DoNotOptimize(call);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ReadBridgeFrameSmallMembers)->Unit(benchmark::kMillisecond);

void BM_StrictReaderSmallMembers(benchmark::State& state) {
  const std::string frame = small_members_frame();
  for (auto _ : state) {
    auto value = mendly::base::json::parse_strict(frame);
    if (!value) {
      state.SkipWithError("the frame was not read");
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_StrictReaderSmallMembers)->Unit(benchmark::kMillisecond);

}  // namespace
