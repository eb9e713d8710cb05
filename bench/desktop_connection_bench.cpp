// The connection's share of a session, each beside a baseline of the same run:
// - 50 function_calls from devservice for a built-in check that answers at once, each with its
//   function_result back, through the real loop, session, effects, blocking pool and activity
//   log, beside a bare Beast server and client trading the same two frames over loopback
//   (target: at most 3 times). BM_CheckRunsAlone is the run itself (the call gate, the tool,
//   the activity row) on one thread: its share of the first.
// - 1,000 assistant_text deltas streamed by devservice until the last entry event reaches the
//   event sink, beside a bare Beast client that reads the same frames from the same scenario and
//   writes each accumulated text once as the same JSON event (target: at most 2 times).
// Each iteration is one connection: connect, upgrade, hello, hello_ok and the frames.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/auth_commands.h"
#include "mendly/app/core/auth/credential_store.h"
#include "mendly/app/core/auth/service_transport.h"
#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/connection/connection.h"
#include "mendly/app/core/control/control_actions.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/runtime.h"
#include "mendly/app/core/session/core_event.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/json_writer.h"
#include "mendly/common/catalog.h"
#include "mendly/devservice/devservice.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/temp_folder.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using namespace mendly;
using namespace mendly::app::core;

// Used by the scripted scenario, the bare server, the bare client and the lone-check loop alike.
// Each of them counts its frames or runs by it, so changing the number here keeps the compared
// iterations equal.
constexpr int kCalls = 50;
// The scenario sends this many frames and the bare client reads exactly as many. A client that
// read more would block, because after the last delta it is the client that closes.
constexpr int kDeltas = 1'000;

// Ignores both arguments and does no work, so the time measured around it belongs to the call path
// and not to the tool. It is reached by the name it is registered under, which has to equal the
// catalog id and the "function" of the frames.
class InstantCheck final : public app::functions::BuiltinFunction {
 public:
  app::functions::ToolResult run(const platform::Platform&, const json&) const override {
    return json{{"healthy", true}};
  }
};

// Signing in needs a SessionControl, but at that point in the Program constructor there is no
// client or connection to act on, so every request is answered by doing nothing.
class NoSession final : public auth::SessionControl {
 public:
  void start_connection() override {}
  void stop_connection() override {}
  void end_current_problem() override {}
  void clear_session_state() override {}
};

// Number 7 gives call_id "c7", the same form the scenario compares the result with. Both the
// scenario and the bare server take their frames from here, so the two sides carry the same call.
std::string function_call(int i) {
  return base::json::write_compact(json{{"approval", {{"required", false}}},
                                        {"call_id", fmt::format("c{}", i)},
                                        {"function", "check.instant"},
                                        {"params", json::object()},
                                        {"type", "function_call"},
                                        {"why", "To look."}});
}

// devservice, a signed-in Core with one built-in check, the runtime and an AgentClient whose sink
// tells when the last entry of a run arrived.
struct Program {
  // Members are destroyed in reverse order, so the folder comes first in order to go last: the
  // database and the simulated PC both live inside it.
  test_support::TempFolder folder{"mendly-bench"};
  std::unique_ptr<devservice::DevService> service;
  std::shared_ptr<platform::sim::SimPc> pc;
  // The owner of the Core. The client gets only a non-owning pointer to it, so this has to outlive
  // the client and whatever still runs on the runtime.
  std::unique_ptr<Core> core;
  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<AgentClient> client;
  std::mutex mutex;
  std::condition_variable changed;
  std::string awaited_entry;  // under mutex: the assistant line whose done entry ends a run
  // Cleared by run() before it connects and set by the sink, both under the mutex.
  bool arrived = false;
  // Empty means that setup succeeded. Otherwise the constructor may have returned early with
  // client and runtime still null, so a benchmark has to look here before it touches anything
  // else.
  std::string failure;

  // Builds in order of need: the service and PC, the Core on their database and platform, sign-in
  // against the service, then the runtime and the client. An early return leaves the later members
  // null, which the destructor allows for.
  Program() {
    set_ui_language(UiLanguage::en);
    auto started = devservice::DevService::start();
    auto opened_pc = platform::sim::SimPcBuilder().user("ana").open(folder.path() / "pc");
    if (!started || !opened_pc) {
      failure = "devservice or the simulated PC did not start";
      return;
    }
    service = std::move(*started);
    pc = *opened_pc;
    const platform::Platform windows = platform::sim::make_sim_platform(*pc);
    auto opened = open_core((folder.path() / "mendly.sqlite").string(), windows);
    if (!opened) {
      failure = "the core did not open";
      return;
    }
    core = std::make_unique<Core>(std::move(*opened));
    // The transport is given the service's address, so the service has to be running by now.
    // Credentials go through the simulated platform's port.
    core->auth =
        std::make_shared<auth::AuthClient>(std::make_unique<auth::SystemCredentialStore>(windows.credentials),
                                           auth::new_http_transport(service->base_url()), base::real_clock());
    // The one function has the "builtin" implementation type and no script, so it can only be
    // served by the object registered below under the same id.
    auto catalog = common::parse_catalog(
        R"({"format":1,"version":"7","functions":[{"id":"check.instant","kind":"check","title":"Instant",)"
        R"("summary":"Answers at once.","platforms":["windows"],"risk":"none","params":{},"returns":{},)"
        R"("timeout_sec":5,"impl":{"windows":{"type":"builtin"}}}]})");
    if (!catalog) {
      failure = "the catalog did not parse";
      return;
    }
    // The catalog is stored first because the status on the next statement is computed from the
    // stored copy.
    core->catalog = common::LoadedCatalog{.catalog = std::move(*catalog), .signed_by = "bench"};
    core->catalog_status = common::catalog_status_loaded(*core->catalog, "builtin");
    app::functions::register_builtin(core->runner.builtins, "check.instant",
                                     std::make_unique<InstantCheck>());
    NoSession session;
    if (!auth::auth_request_code(*core->auth, "ana@example.com")) failure = "no e-mail code";
    // The code that would be mailed is read back from devservice, which lets the ordinary
    // request-and-verify sign-in run unattended. The request has to come first, since it is what
    // makes a code exist.
    const auto code = service->last_email_code("ana@example.com");
    if (!code || !auth::auth_verify_code(*core->auth, session, DeviceFacts{}, "ana@example.com", *code)) {
      failure = "the sign-in failed";
      return;
    }
    runtime = std::make_unique<Runtime>();
    // The deleter does nothing, so dropping the last copy of this pointer leaves the Core alone.
    // With an ordinary deleter the Core would be destroyed twice, once here and once by the
    // unique_ptr.
    const std::shared_ptr<Core> shared(core.get(), [](Core*) {});
    // Events pass through cheap tests first, and the mutex is taken only for a finished assistant
    // entry. In the delta run the unfinished updates therefore return without locking or waking
    // the waiting thread.
    auto sink = std::make_shared<const std::function<void(const CoreEvent&)>>([this](const CoreEvent& event) {
      const auto* changed_entry = std::get_if<CoreEvent::EntryChanged>(&event.value);
      if (changed_entry == nullptr) return;
      const auto* assistant = std::get_if<Entry::Assistant>(&changed_entry->entry.value);
      if (assistant == nullptr || !assistant->done) return;
      // The flag changes under the mutex that run() holds while testing it, so the wake-up cannot
      // fall between its test and its sleep.
      std::lock_guard lock(mutex);
      if (assistant->id != awaited_entry) return;
      arrived = true;
      changed.notify_all();
    });
    // Retry delays of 1 to 10 ms keep a reconnect from dominating an iteration, and the 90 s
    // silence timeout is longer than the 60 s that run() waits for its entry. The address is plain
    // ws, so no TLS settings are given.
    client = new_agent_client(shared, std::move(sink),
                              ConnectionConfig{.ws_url = fmt::format("ws://127.0.0.1:{}/ws", service->port()),
                                               .app_version = "0.4.4",
                                               .app_data_dir = std::nullopt,
                                               .hello_timeout = std::chrono::seconds{10},
                                               .first_retry_delay = std::chrono::milliseconds{1},
                                               .max_retry_delay = std::chrono::milliseconds{10},
                                               .silence_timeout = std::chrono::seconds{90},
                                               .socket_tls = std::nullopt},
                              runtime->handle(), control_actions(core->runner.ports, core->runner.clock));
  }

  // The client is taken down before the members it uses. The sink captures `this` and uses the
  // mutex and condition variable, which are declared after the client and would by default be
  // destroyed before it, so the client is dropped here by hand.
  ~Program() {
    if (client) {
      disconnect(*client);
      // Gives the connection at least five seconds, 5000 sleeps of 1 ms or more, to end by itself,
      // and then goes on to shut down even if it is still running.
      for (int i = 0; i < 5000 && client->running().load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
      client->shut_down();
    }
    // The runtime stops while the client object still exists, so work still running on it does not
    // lose the client early.
    if (runtime) runtime->stop();
    client.reset();
  }

  // One connection that plays `scenario` for a new problem, until the assistant line `entry` is done.
  bool run(const json& scenario, const std::string& entry) {
    {
      // The awaited id is set and the flag cleared before anything is started. Done later, this
      // could wipe out an arrival that had already been signalled, and the wait would then run to
      // its limit.
      std::lock_guard lock(mutex);
      awaited_entry = entry;
      arrived = false;
    }
    // A value here means that the scenario was refused, hence the seemingly reversed test. The
    // choice comes before the connection because the script's first step waits for one.
    if (service->ws_choose_scenario(scenario)) return false;
    // The connection is started first and the problem right after it, without waiting for
    // hello_ok. The script expects start_problem as the first message once connected.
    start_connection(*client);
    (void)client->start_new_problem("Is my PC healthy?", ProblemSource::bar, {});
    bool done = false;
    {
      // The predicate is tested before sleeping, so an entry that has already arrived ends the
      // wait at once, and a spurious wake-up does not end it. After 60 seconds without the entry
      // the result is false.
      std::unique_lock lock(mutex);
      done = changed.wait_for(lock, std::chrono::seconds{60}, [&] { return arrived; });
    }
    // Runs after success and timeout alike. Waiting until the client is no longer running keeps
    // the next iteration from choosing its scenario while the old connection still exists. The
    // disconnect is part of the measured time.
    disconnect(*client);
    while (client->running().load()) std::this_thread::sleep_for(std::chrono::microseconds{200});
    return done;
  }
};

// Makes a strict exchange of 104 steps: three to open the problem, a send and an expect for each
// of the 50 calls, and one closing line.
json calls_scenario() {
  json steps =
      json::array({{{"step", "await_connection"}},
                   // Each run starts a new problem while the last one is open, so
                   // the program may first end that one, as a new problem does.
                   {{"step", "expect"}, {"type", "start_problem"}, {"allow", json::array({"end_problem"})}},
                   {{"step", "send"}, {"message", {{"type", "problem_started"}}}}});
  // Each send is followed by its own expect, so call c1 goes out only after the result of c0 is
  // back. The calls are never in flight together, which matches the bare server's write-then-read
  // loop.
  for (int i = 0; i < kCalls; ++i) {
    steps.push_back({{"step", "send"}, {"message", json::parse(function_call(i))}});
    // The type alone would accept any result. The pointer also ties it to this call: after "c3" is
    // sent, only a result whose /call_id is "c3" meets the step.
    steps.push_back({{"step", "expect"},
                     {"type", "function_result"},
                     {"where", json::array({{{"pointer", "/call_id"}, {"equals", fmt::format("c{}", i)}}})}});
  }
  // This line follows the last expect, so its arrival at the sink also proves that all 50 results
  // came back. That is why the benchmark waits for the entry "end" and checks no results itself.
  steps.push_back(
      {{"step", "send"},
       {"message", {{"type", "assistant_text"}, {"message_id", "end"}, {"delta", "Done."}, {"done", true}}}});
  return json{{"name", "calls"}, {"steps", steps}};
}

// After the opening steps this only sends, with no expect between the deltas, so the service can
// stream without waiting for the program.
json deltas_scenario() {
  json steps =
      json::array({{{"step", "await_connection"}},
                   // Each run starts a new problem while the last one is open, so
                   // the program may first end that one, as a new problem does.
                   {{"step", "expect"}, {"type", "start_problem"}, {"allow", json::array({"end_problem"})}},
                   {{"step", "send"}, {"message", {{"type", "problem_started"}}}}});
  // All frames share one message_id and so build one entry, and only i = 999 carries done. Each
  // delta is 46 characters plus the digits of its number, which makes a finished text of 48,890
  // characters.
  for (int i = 0; i < kDeltas; ++i) {
    steps.push_back({{"step", "send"},
                     {"message",
                      {{"type", "assistant_text"},
                       {"message_id", "a1"},
                       {"done", i + 1 == kDeltas},
                       {"delta", fmt::format("Part {} of the answer, as the model streams it. ", i)}}}});
  }
  return json{{"name", "deltas"}, {"steps", steps}};
}

// The Program is built once, before the timed loop, so starting the service and signing in are not
// counted. An iteration covers connecting, the 50 exchanges and disconnecting.
void BM_CallsThroughTheProgram(benchmark::State& state) {
  Program program;
  if (!program.failure.empty()) {
    state.SkipWithError(program.failure.c_str());
    return;
  }
  const json scenario = calls_scenario();
  for (auto _ : state) {
    if (!program.run(scenario, "end")) {
      state.SkipWithError("the calls did not all come back");
      return;
    }
  }
  // A rate counter is divided by the elapsed time: 10 iterations in 2 seconds are 500 calls and
  // show as 250 per second.
  state.counters["calls"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCalls), benchmark::Counter::kIsRate);
}
// Real time is needed because the measuring thread mostly sleeps while other threads work. Its own
// CPU time would leave out nearly all of the cost.
BENCHMARK(BM_CallsThroughTheProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames between a bare Beast server and client: hello, hello_ok, then each call and
// its result, then the last frame.
void BM_BareBeastEcho(benchmark::State& state) {
  const std::string hello =
      R"({"type":"hello","protocol":1,"token":"t","device_id":"d","app_version":"0.4.4"})";
  const std::string hello_ok =
      R"({"type":"hello_ok","protocol":1,"server_version":"1","user":{"email":"a@b.c"}})";
  // The frames are serialized before timing starts, so the baseline pays for sending them and not
  // for building them.
  std::vector<std::string> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(function_call(i));
  // One fixed result answers every call, always with call_id "c1". That is enough here, since the
  // bare server waits for a frame but does not look at its content.
  const std::string result =
      R"({"type":"function_result","problem_id":"p","call_id":"c1","status":"ok","result":{"healthy":true},"duration_ms":0})";
  const std::string last = R"({"type":"assistant_text","message_id":"end","delta":"Done.","done":true})";

  // The acceptor is opened once and listens through all iterations. Every operation on it is
  // synchronous, so server_io is never run. Port 0 lets the system pick a free port, which is read
  // back below for the client.
  asio::io_context server_io;
  tcp::acceptor acceptor(server_io, {asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  for (auto _ : state) {
    // Declared before the client's stream, so at the end of an iteration the stream is destroyed
    // first and the thread is joined after it. No server thread outlives its iteration or the
    // strings it uses by reference.
    std::jthread server([&] {
      websocket::stream<tcp::socket> ws(acceptor.accept());
      ws.accept();
      beast::flat_buffer buffer;
      ws.read(buffer);
      ws.text(true);
      ws.write(asio::buffer(hello_ok));
      // The next call is written only after a frame has been read for the previous one, the same
      // lock-step as the scenario's send and expect.
      for (const auto& call : calls) {
        ws.write(asio::buffer(call));
        buffer.clear();
        ws.read(buffer);
      }
      ws.write(asio::buffer(last));
      buffer.clear();
      // The client's close ends this read with an error by design. The overload without an error
      // code would throw, and an exception leaving the thread's function ends the process.
      beast::error_code ignored;
      ws.read(buffer, ignored);  // the client's close
    });
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    // This can succeed before the server thread reaches accept, because the acceptor is already
    // listening and the system queues the connection. The handshake then blocks until the server
    // answers it.
    ws.next_layer().connect({asio::ip::address_v4::loopback(), port});
    // Switches off Nagle's algorithm, which could hold back a small frame until earlier data is
    // acknowledged and so add waiting to each exchange.
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1", "/ws");
    ws.text(true);
    ws.write(asio::buffer(hello));
    beast::flat_buffer buffer;
    ws.read(buffer);
    for (int i = 0; i < kCalls; ++i) {
      // A read appends to the buffer. Without the clear, the second call would be parsed together
      // with the first and fail as JSON.
      buffer.clear();
      ws.read(buffer);
      benchmark::DoNotOptimize(json::parse(beast::buffers_to_string(buffer.data())));
      ws.write(asio::buffer(result));
    }
    buffer.clear();
    ws.read(buffer);
    // Sends the close frame and waits for the answer, which the server's last read gives while it
    // is blocked there.
    ws.close(websocket::close_code::normal);
  }
  state.counters["calls"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCalls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareBeastEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

// Uses the Program for its Core and registered check but never starts a connection. One iteration
// is 50 runs, so its time can be set directly against one iteration of BM_CallsThroughTheProgram.
void BM_CheckRunsAlone(benchmark::State& state) {
  Program program;
  if (!program.failure.empty()) {
    state.SkipWithError(program.failure.c_str());
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      // Called directly on the measuring thread, with recording on so that the activity row is
      // part of the cost, as the comparison with the full path needs.
      auto outcome = run_function_call(*program.core,
                                       common::CallRequest{.call_id = fmt::format("c{}", i),
                                                           .function = "check.instant",
                                                           .problem_id = "p1",
                                                           .params = json::object()},
                                       Record::yes);
      benchmark::DoNotOptimize(outcome);
    }
  }
}
BENCHMARK(BM_CheckRunsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeltasThroughTheProgram(benchmark::State& state) {
  Program program;
  if (!program.failure.empty()) {
    state.SkipWithError(program.failure.c_str());
    return;
  }
  const json scenario = deltas_scenario();
  for (auto _ : state) {
    // The entry "a1" changes many times, but the sink reacts only once it is done, so an iteration
    // ends with the update made by the last delta.
    if (!program.run(scenario, "a1")) {
      state.SkipWithError("the last delta did not reach the sink");
      return;
    }
  }
}
BENCHMARK(BM_DeltasThroughTheProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bare Beast client on the same scenario: each frame read and parsed, its text accumulated and
// written once as the entry event the window would get.
void BM_BareBeastClientOfTheSameDeltas(benchmark::State& state) {
  // Supplies the service and a signed-in account. The Program's own client is never told to
  // connect here, so the bare socket below is the connection that plays the scenario.
  Program program;
  if (!program.failure.empty()) {
    state.SkipWithError(program.failure.c_str());
    return;
  }
  // The tests go from the outside in: the load succeeded, something was stored, and it holds a
  // session. Each one makes the next dereference valid.
  auto stored = program.core->auth->load_stored_auth();
  if (!stored || !*stored || !(*stored)->session) {
    state.SkipWithError("no session");
    return;
  }
  // Unlike the fixed hello of the echo baseline, this one goes to devservice, so it carries the
  // device id and token of the real sign-in.
  const std::string hello = base::json::write_compact(json{{"app_version", "0.4.4"},
                                                           {"catalog_version", "7"},
                                                           {"device_id", (*stored)->device_id},
                                                           {"os_version", "10"},
                                                           {"platform", "windows"},
                                                           {"protocol", 1},
                                                           {"token", (*stored)->session->token},
                                                           {"type", "hello"}});
  const std::string start =
      R"({"type":"start_problem","problem_id":"00000000-0000-4000-8000-000000000001",)"
      R"("text":"Is my PC healthy?","device":{"platform":"windows","os_version":"10","model":"PC",)"
      R"("app_version":"0.4.4","catalog_version":"7"}})";
  const json scenario = deltas_scenario();
  for (auto _ : state) {
    if (program.service->ws_choose_scenario(scenario)) {
      state.SkipWithError("the scenario was refused");
      return;
    }
    // These Beast calls report failure by throwing. Catching here turns a broken connection into a
    // skipped benchmark with its message, and lets the stream and Program clean up.
    try {
      asio::io_context io;
      websocket::stream<tcp::socket> ws(io);
      ws.next_layer().connect({asio::ip::address_v4::loopback(), program.service->port()});
      ws.next_layer().set_option(tcp::no_delay(true));
      // The decorator edits the upgrade request, so it has to be set before the handshake sends
      // that request.
      ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(beast::http::field::user_agent, "mendly-desktop/0.4.4");
      }));
      ws.handshake("127.0.0.1", "/ws");
      ws.text(true);
      ws.write(asio::buffer(hello));
      beast::flat_buffer buffer;
      // The loop below takes frames by count, so this one and problem_started have to be read
      // first. Otherwise the first of them would be treated as a delta.
      ws.read(buffer);  // hello_ok
      ws.write(asio::buffer(start));
      buffer.clear();
      ws.read(buffer);  // problem_started
      // Grows across the whole loop, and each event holds all of it so far. The 1,000 events
      // together write about 24 million characters for a final text of 48,890, so the copying
      // outweighs the frames themselves.
      std::string text;
      for (int i = 0; i < kDeltas; ++i) {
        buffer.clear();
        ws.read(buffer);
        // The frame is const, so looking up a key with [] requires it to be there. problem_id is
        // not in the scenario's messages and has to come from the service.
        const json frame = json::parse(beast::buffers_to_string(buffer.data()));
        text += frame["delta"].get<std::string>();
        const std::string event = write_core_event(CoreEvent{CoreEvent::EntryChanged{
            .problem_id = frame["problem_id"].get<std::string>(),
            .entry = Entry{Entry::Assistant{.id = "a1", .text = text, .done = frame["done"].get<bool>()}}}});
        benchmark::DoNotOptimize(event);
      }
      ws.close(websocket::close_code::normal);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
}
BENCHMARK(BM_BareBeastClientOfTheSameDeltas)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
