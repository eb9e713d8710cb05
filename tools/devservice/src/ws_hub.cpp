#include "ws_hub.h"

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <nlohmann/json.hpp>

#include "json_body.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "ws_connection.h"

namespace mendly::devservice {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kWsHubLog = "mendly_devservice::ws";
constexpr auto kWsHubTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kServerVersion = "devservice-0.4.4";

struct Out {
  enum class Kind { text, ping, close, drop } kind = Kind::text;
  std::string text;
  websocket::close_code close_code = websocket::close_code::normal;  // of a close
};

// How long a close handshake may take before the connection is given up. Beast 1.81 can leave
// both halves waiting on each other for good: when a frame fails to read (bad UTF-8, a protocol
// error) while the close frame is being written, the read waits for the write lock that the close
// holds while the close waits for the read lock. Cancelling both and closing the socket lets the
// two coroutines end.
constexpr auto kCloseLimit = std::chrono::seconds{2};
// The record of received messages is kept as the HTTP request log is: its last 1,000 entries,
// a refused frame cut to 64 KiB.
constexpr std::size_t kKeptMessages = 1000;
constexpr std::size_t kKeptRefusedBytes = 64 * 1024;

// One connection as the hub sees it, whatever its socket.
struct Connection {
  explicit Connection(const asio::any_io_executor& executor) : wake(executor), give_up(executor) {}
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Closes the TCP socket under the WebSocket (and TLS) without a close frame.
  virtual void close_socket() noexcept = 0;

  void abandon() noexcept {
    stop_read.emit(asio::cancellation_type::terminal);
    stop_close.emit(asio::cancellation_type::terminal);
    close_socket();
  }

  asio::steady_timer wake;
  asio::steady_timer give_up;
  asio::cancellation_signal stop_read;
  asio::cancellation_signal stop_close;
  int number = 0;
  std::string device_id;
  std::string email;
  std::deque<Out> out;
  bool open = true;
  bool closing = false;  // a close or a drop is on its way: later frames count for nothing
  bool heard = false;    // a first frame came
};

template <typename Ws>
struct SocketConnection final : Connection {
  explicit SocketConnection(Ws socket) : Connection(socket.get_executor()), ws(std::move(socket)) {}

  void close_socket() noexcept override {
    beast::error_code ignored;
    auto& tcp = beast::get_lowest_layer(ws).socket();
    tcp.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    tcp.close(ignored);
  }

  Ws ws;
};

struct Event {
  enum class Kind { hello, refused_hello, message, closed } kind = Kind::message;
  int connection = 0;
  json value;
  std::string text;
};

struct Run {
  explicit Run(asio::any_io_executor executor) : wake(std::move(executor)) {}
  std::shared_ptr<const Scenario> scenario;
  std::size_t step = 0;        // 1-based once running
  std::size_t first_step = 0;  // 1 when it joined a connection already greeted
  std::string state = "running";
  std::string failure;
  bool cancelled = false;
  std::map<std::string, std::string> call_functions;  // call id -> function, as the steps sent them
  std::deque<Event> events;
  asio::steady_timer wake;
};

// A screenshot is kept as its length: the record stays small and shows what was sent.
json without_pictures(json message) {
  if (auto attachments = message.find("attachments");
      attachments != message.end() && attachments->is_array()) {
    for (auto& attachment : *attachments) {
      if (attachment.is_object() && attachment.contains("data_base64") &&
          attachment["data_base64"].is_string()) {
        attachment["data_base64"] = attachment["data_base64"].get_ref<const std::string&>().size();
      }
    }
  }
  if (auto image = message.find("image");
      image != message.end() && image->is_object() && image->contains("png") && (*image)["png"].is_string()) {
    (*image)["png"] = (*image)["png"].get_ref<const std::string&>().size();
  }
  return message;
}

// What is kept of a refused hello: never its token, and no more than kKeptRefusedBytes. A longer
// one keeps its type and the start of its compact text, cut where a character begins.
json refused_hello_record(json hello) {
  if (hello.is_object()) hello.erase("token");
  std::string text = hello.dump();
  if (text.size() <= kKeptRefusedBytes) return hello;
  std::size_t cut = kKeptRefusedBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  json kept = json::object();
  if (hello.is_object() && hello.contains("type")) kept["type"] = hello["type"];
  kept["cut_text"] = std::move(text);
  return kept;
}

// Runs work that may throw (nlohmann's calls do, on a wrong type) at an edge the io thread
// crosses: the exception is logged and `otherwise` returned.
template <typename Work, typename Value>
Value guarded(std::string_view what, Work&& work, Value otherwise) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (const std::exception& error) {
    base::log::error(kWsHubLog, "{} failed: {}", what, error.what());
  } catch (...) {
    base::log::error(kWsHubLog, "{} failed", what);
  }
  return otherwise;
}

// A scenario of the folder by name; the failure in words.
std::expected<Scenario, std::string> load_scenario(const std::filesystem::path& folder,
                                                   std::string_view name) {
  if (name.empty() || name.find_first_of("/\\.") != std::string_view::npos)
    return std::unexpected("That is no scenario name.");
  std::ifstream file(folder / (std::string{name} + ".json"), std::ios::binary);
  if (!file) return std::unexpected(fmt::format("There is no scenario \"{}\".", name));
  std::ostringstream text;
  text << file.rdbuf();
  auto scenario = read_scenario(text.str());
  if (!scenario)
    return std::unexpected(fmt::format("The scenario \"{}\" cannot be read: {}", name, scenario.error()));
  return scenario;
}

std::string nested(int levels, std::string_view inner) {
  std::string text(static_cast<std::size_t>(levels), '[');
  text += inner;
  text.append(static_cast<std::size_t>(levels), ']');
  return text;
}

}  // namespace

struct WsHub::Impl : std::enable_shared_from_this<WsHub::Impl> {
  explicit Impl(WsHubDeps given) : deps(std::move(given)) {}

  WsHubDeps deps;
  mutable std::mutex mutex;  // guards what the hooks read and write; never held across a wait
  std::optional<asio::any_io_executor> executor;
  std::chrono::milliseconds ping_interval{60'000};
  // An upgraded connection that sends nothing would otherwise be held for good.
  std::chrono::milliseconds first_frame_limit{10'000};
  std::shared_ptr<const Scenario> chosen;
  std::shared_ptr<Run> run;
  std::map<int, std::shared_ptr<Connection>> connections;  // open ones
  int latest = 0;
  int connection_count = 0;
  int hello_count = 0;
  std::deque<json> recorded;  // oldest first, at most kKeptMessages
  // Per problem: the last seq and the sequenced messages sent, for a resume.
  std::map<std::string, std::int64_t> seqs;
  std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>> history;
  std::string problem;        // the problem messages go to by default
  bool problem_open = false;  // started and not ended by the program

  // The ping interval of the scenario that runs, else the hub's. Called under the lock.
  [[nodiscard]] std::chrono::milliseconds ping_interval_now() const {
    if (run && !run->cancelled && run->state == "running" && run->scenario->ping_interval) {
      return *run->scenario->ping_interval;
    }
    return ping_interval;
  }

  // ---- sending (io thread) ----

  void enqueue(const std::shared_ptr<Connection>& connection, Out out) {
    if (out.kind == Out::Kind::close || out.kind == Out::Kind::drop) connection->closing = true;
    connection->out.push_back(std::move(out));
    connection->wake.cancel();
  }

  std::shared_ptr<Connection> latest_connection() {
    const auto it = connections.find(latest);
    return it == connections.end() ? nullptr : it->second;
  }

  // Fills "problem_id" and, for a type that has one, "seq"; a given "seq" is kept and not
  // remembered (so a scenario can send one the program must ignore). The message is written as
  // it stands with the two members merged in at their places, without a copy of it.
  std::string prepare(const json& message) {
    const std::string type = string_member(message, "type").value_or("");
    const bool add_problem =
        !message.contains("problem_id") && type != "hello_ok" && type != "error" && !problem.empty();
    const std::string problem_id = add_problem ? problem : string_member(message, "problem_id").value_or("");
    std::optional<std::int64_t> seq;
    if (is_sequenced_server_type(type) && !message.contains("seq")) seq = ++seqs[problem_id];

    // The members to merge in, in key order as the message's own (a std::map): "problem_id"
    // sorts before "seq".
    std::vector<std::pair<std::string_view, std::string>> extras;
    if (add_problem) {
      std::string value;
      base::json::append_string(value, problem_id);
      extras.emplace_back("problem_id", std::move(value));
    }
    if (seq) extras.emplace_back("seq", std::to_string(*seq));

    std::string text;
    text.reserve(128);
    text.push_back('{');
    const auto member = [&](std::string_view name) {
      if (text.size() > 1) text.push_back(',');
      base::json::append_string(text, name);
      text.push_back(':');
    };
    auto extra = extras.begin();
    if (message.is_object()) {
      for (const auto& [name, value] : message.items()) {
        for (; extra != extras.end() && extra->first < name; ++extra) {
          member(extra->first);
          text += extra->second;
        }
        member(name);
        base::json::append_compact(text, value);
      }
    }
    for (; extra != extras.end(); ++extra) {
      member(extra->first);
      text += extra->second;
    }
    text.push_back('}');
    if (seq) history[problem_id].emplace_back(*seq, text);
    return text;
  }

  bool send(const json& message) {
    const auto connection = latest_connection();
    if (!connection) return false;
    enqueue(connection, Out{.kind = Out::Kind::text, .text = prepare(message)});
    return true;
  }

  void send_error(const std::shared_ptr<Connection>& connection, std::string_view code,
                  std::string_view message, bool fatal,
                  std::optional<std::string> problem_id = std::nullopt) {
    json error{{"code", code}, {"fatal", fatal}, {"message", message}, {"type", "error"}};
    if (problem_id) error["problem_id"] = *problem_id;
    enqueue(connection, Out{.kind = Out::Kind::text, .text = base::json::write_compact(error)});
    if (fatal) enqueue(connection, Out{.kind = Out::Kind::close, .text = {}});
  }

  // hello_ok, with what a resume asks for: "resume", "forget" or "not_found".
  void answer_hello(const std::shared_ptr<Connection>& connection, const json& hello,
                    std::string_view resume_choice) {
    const auto offered = deps.offered_catalog_version ? deps.offered_catalog_version() : std::nullopt;
    json ok{{"catalog_version", offered ? *offered : hello.value("catalog_version", std::string{"none"})},
            {"features", json::array({"stop_turn", "conversation"})},
            {"protocol", 1},
            {"server_version", kServerVersion},
            {"type", "hello_ok"},
            {"user", {{"email", connection->email}}}};
    const json* resume = hello.contains("resume") && hello["resume"].is_object() ? &hello["resume"] : nullptr;
    std::optional<std::string> resumed;
    std::int64_t last_seq = 0;
    if (resume && (*resume).contains("problem_id") && (*resume)["problem_id"].is_string()) {
      const std::string id = (*resume)["problem_id"].get<std::string>();
      if ((*resume).contains("last_seq") && (*resume)["last_seq"].is_number_integer()) {
        last_seq = (*resume)["last_seq"].get<std::int64_t>();
      }
      if (resume_choice == "resume" && history.contains(id)) resumed = id;
      if (resume_choice == "resume" && !history.contains(id)) resume_choice = "not_found";
      if (resumed) ok["resumed_problem_id"] = *resumed;
      enqueue(connection, Out{.kind = Out::Kind::text, .text = base::json::write_compact(ok)});
      if (resumed) {
        problem = *resumed;
        for (const auto& [seq, text] : history[*resumed]) {
          if (seq > last_seq) enqueue(connection, Out{.kind = Out::Kind::text, .text = text});
        }
      } else if (resume_choice == "not_found") {
        send_error(connection, "problem_not_found", "That problem is not known here.", false, id);
      }
      return;
    }
    enqueue(connection, Out{.kind = Out::Kind::text, .text = base::json::write_compact(ok)});
  }

  // Without a scenario: every hello is answered, and a problem gets a short answer that ends it.
  void play_default(const Event& event) {
    const auto it = connections.find(event.connection);
    if (it == connections.end()) return;
    if (event.kind == Event::Kind::hello) answer_hello(it->second, event.value, "resume");
    if (event.kind != Event::Kind::message || event.value.value("type", "") != "start_problem") return;
    problem = event.value.value("problem_id", "");
    send(json{{"type", "problem_started"}});
    send(json{{"delta", "devservice plays no scenario now, so this problem ends here."},
              {"done", true},
              {"message_id", "m1"},
              {"type", "assistant_text"}});
    send(json{{"status", "ended"},
              {"summary", "No scenario was playing."},
              {"title", "Nothing to play"},
              {"type", "problem_update"}});
  }

  // ---- events from the connections (io thread) ----

  void deliver(Event event) {
    if (event.kind == Event::Kind::message && event.value.value("type", "") == "end_problem" &&
        event.value.value("problem_id", "") == problem) {
      const std::lock_guard lock(mutex);
      problem_open = false;
    }
    if (event.kind == Event::Kind::message && event.value.value("type", "") == "start_problem") {
      {
        const std::lock_guard lock(mutex);
        problem_open = true;
      }
      problem = event.value.value("problem_id", "");
      if (deps.scenarios_by_words) pick_by_words(event.value.value("text", ""));
    }
    if (event.kind == Event::Kind::hello) {
      std::shared_ptr<const Scenario> starting;
      {
        const std::lock_guard lock(mutex);
        starting = std::exchange(chosen, nullptr);
      }
      if (starting) start_run(std::move(starting));
    }
    std::shared_ptr<Run> current;
    {
      const std::lock_guard lock(mutex);
      current = run;
    }
    if (current && current->state == "running" && !current->cancelled) {
      current->events.push_back(std::move(event));
      current->wake.cancel();
      return;
    }
    play_default(event);
  }

  // With no scenario running or chosen, one named by the words of the problem's text joins the
  // connection that is already greeted, past its first await_connection.
  void pick_by_words(std::string_view text) {
    {
      const std::lock_guard lock(mutex);
      if (chosen || (run && run->state == "running" && !run->cancelled)) return;
    }
    const auto name = scenario_for_words(text);
    if (!name) return;
    auto scenario = load_scenario(deps.scenario_folder, *name);
    if (!scenario) {
      base::log::warn(kWsHubLog, "scenario {} cannot be played: {}", *name, scenario.error());
      return;
    }
    base::log::info(kWsHubLog, "playing scenario {} for the problem's words", *name);
    start_run(std::make_shared<const Scenario>(std::move(*scenario)), Joining::greeted_connection);
  }

  // A failed run ends the problem as a service that gives up would: a line in plain words (the
  // scenario's own, when it has some for what came), then the problem ended, so nobody waits for
  // an answer that will not come. turn_stopped would not do: it only answers a Stop, and the
  // program keeps waiting after one that came unasked. The technical detail goes to the log
  // only. Not when the program has ended the problem itself, or no problem is open.
  void fail(const std::shared_ptr<Run>& which, std::string why, std::optional<std::string> said = {}) {
    std::string words;
    {
      const std::lock_guard lock(mutex);
      if (which->state != "running") return;
      which->state = "failed";
      which->failure = std::move(why);
      base::log::warn(kWsHubLog, "scenario {} failed: {}", which->scenario->name, which->failure);
      if (which->cancelled || !problem_open || problem.empty()) return;
      words = said ? std::move(*said) : failed_step_words(*which);
      problem_open = false;
    }
    send(json{{"delta", std::move(words)},
              {"done", true},
              {"message_id", "devservice-failed"},
              {"type", "assistant_text"}});
    send(json{{"status", "ended"}, {"type", "problem_update"}});
  }

  // "Sorry, I had to stop here: the result of printer.queue was not what I expected. ..."
  static std::string failed_step_words(const Run& which) {
    const auto& steps = which.scenario->steps;
    std::string what = fmt::format("step {}", which.step);
    if (which.step >= 1 && which.step <= steps.size()) {
      const json& spec = steps[which.step - 1].spec;
      const std::string type = spec.value("type", std::string{});
      std::string function;
      for (const auto& predicate : spec.value("where", json::array())) {
        if (!predicate.is_object() || !predicate.contains("pointer") || !predicate["pointer"].is_string() ||
            predicate["pointer"] != "/call_id" || !predicate.contains("equals") ||
            !predicate["equals"].is_string())
          continue;
        if (const auto found = which.call_functions.find(predicate.value("equals", std::string{}));
            found != which.call_functions.end()) {
          function = found->second;
        }
      }
      if (type == "function_result") {
        what = function.empty() ? "the result of a check" : fmt::format("the result of {}", function);
      } else if (type == "call_approved") {
        what = function.empty() ? "your approval" : fmt::format("your approval of {}", function);
      } else if (type == "user_event" || type == "user_message") {
        what = "your answer";
      } else if (type == "start_problem") {
        what = "the description of the problem";
      }
    }
    return fmt::format(
        "Sorry, I had to stop here: {} was not what I expected (step {} of the scenario {}). Nothing more "
        "runs for this problem; describe it again to start over.",
        what, which.step, which.scenario->name);
  }

  void fail_running(std::string why) {
    std::shared_ptr<Run> current;
    {
      const std::lock_guard lock(mutex);
      current = run;
    }
    if (current && !current->cancelled) {
      const std::size_t step = current->step;
      const auto& steps = current->scenario->steps;
      const std::string word =
          step >= 1 && step <= steps.size() ? steps[step - 1].spec["step"].get<std::string>() : "";
      fail(current, fmt::format("step {} ({}): {}", step, word, why));
      current->wake.cancel();
    }
  }

  enum class Joining { next_hello, greeted_connection };

  void start_run(std::shared_ptr<const Scenario> scenario, Joining joining = Joining::next_hello) {
    auto fresh = std::make_shared<Run>(*executor);
    if (joining == Joining::greeted_connection && !scenario->steps.empty() &&
        scenario->steps.front().kind == StepKind::await_connection) {
      fresh->first_step = 1;
    }
    fresh->scenario = std::move(scenario);
    {
      const std::lock_guard lock(mutex);
      if (run) {
        run->cancelled = true;
        run->wake.cancel();
      }
      run = fresh;
      seqs.clear();
      history.clear();
      if (joining == Joining::next_hello) problem.clear();
    }
    // The scenario may ping at its own interval: every connection's writer looks again.
    for (auto& [number, connection] : connections) connection->wake.cancel();
    asio::co_spawn(*executor, play(shared_from_this(), fresh), asio::detached);
  }

  // ---- the scenario (io thread) ----

  static asio::awaitable<std::optional<Event>> next_event(std::shared_ptr<Run> run,
                                                          Clock::time_point deadline) {
    while (run->events.empty()) {
      if (run->cancelled || run->state != "running" || Clock::now() >= deadline) co_return std::nullopt;
      run->wake.expires_at(deadline);
      auto [ignored] = co_await run->wake.async_wait(kWsHubTuple);
      (void)ignored;
    }
    Event event = std::move(run->events.front());
    run->events.pop_front();
    co_return event;
  }

  // The step's predicates, with captured values filled in.
  static std::optional<std::string> check_where(const json& message, const json& spec,
                                                const Captures& captures) {
    auto where = fill_template(spec.value("where", json::array()), captures);
    if (!where) return where.error();
    return check_predicates(message, *where);
  }

  // The words of the step's first "otherwise" case that the message matches.
  static std::optional<std::string> said_otherwise(const json& spec, const Event& event,
                                                   const Captures& captures) {
    if (event.kind != Event::Kind::message) return std::nullopt;
    for (const json& option : spec.value("otherwise", json::array())) {
      if (event.value.value("type", std::string{}) != option.value("type", spec.value("type", std::string{})))
        continue;
      if (check_where(event.value, option, captures)) continue;
      auto said = fill_template(option.value("say", json{}), captures);
      if (said && said->is_string()) return said->get<std::string>();
    }
    return std::nullopt;
  }

  static std::string describe(const Event& event) {
    switch (event.kind) {
      case Event::Kind::hello:
        return fmt::format("a hello on connection {}", event.connection);
      case Event::Kind::refused_hello:
        return fmt::format("a refused hello on connection {}", event.connection);
      case Event::Kind::closed:
        return fmt::format("connection {} closed", event.connection);
      case Event::Kind::message:
        break;
    }
    // Cut by characters: a cut sequence would make the status invalid UTF-8, which nlohmann's
    // dump refuses with an exception.
    std::string text = base::text::count_chars(event.text) > 300
                           ? base::text::take_chars(event.text, 300) + "..."
                           : event.text;
    return fmt::format("{} on connection {}", text, event.connection);
  }

  static std::string raw_text(std::string_view kind, const std::string& problem_id, std::int64_t next_seq) {
    const std::string id = base::json::write_compact(json(problem_id));
    if (kind == "malformed") return R"({"type":"assistant_text","problem_id":)" + id + ",";
    if (kind == "array")
      return fmt::format(R"(["problem_update",{},{},"diagnosing",null,null])", id, next_seq);
    // The message's own object is the first level: 126 more levels read, 127 more do not.
    if (kind == "depth_127") {
      return fmt::format(R"({{"extra":{},"problem_id":{},"seq":{},"type":"problem_started"}})",
                         nested(126, ""), id, next_seq);
    }
    if (kind == "depth_128") {
      return fmt::format(R"({{"extra":{},"problem_id":{},"seq":{},"type":"problem_started"}})",
                         nested(127, ""), id, next_seq);
    }
    if (kind == "trailing")
      return fmt::format(R"({{"problem_id":{},"seq":{},"type":"problem_started"}} x)", id, next_seq);
    if (kind == "duplicate") {
      return fmt::format(R"({{"problem_id":{},"seq":{},"seq":{},"type":"problem_started"}})", id, next_seq,
                         next_seq);
    }
    return fmt::format(R"({{"problem_id":{},"seq":{},"type":"problem_restarted"}})", id, next_seq);
  }

  // A step that throws (a scenario given in-process is not read strictly) fails the run.
  static asio::awaitable<void> play(std::shared_ptr<Impl> self, std::shared_ptr<Run> run) {
    std::string failure;
    try {
      co_await play_steps(self, run);
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "an unknown exception";
    }
    if (!failure.empty())
      self->fail(run, fmt::format("step {}: devservice could not play it: {}", run->step, failure));
  }

  static asio::awaitable<void> play_steps(std::shared_ptr<Impl> self, std::shared_ptr<Run> run) {
    Captures captures;
    const auto& steps = run->scenario->steps;
    for (std::size_t index = run->first_step; index < steps.size(); ++index) {
      {
        const std::lock_guard lock(self->mutex);
        if (run->cancelled || run->state != "running") co_return;
        run->step = index + 1;
      }
      const json& spec = steps[index].spec;
      const std::string& word = spec["step"].get_ref<const std::string&>();
      const auto fail = [&](std::string why, std::optional<std::string> said = {}) {
        self->fail(run, fmt::format("step {} ({}): {}", index + 1, word, why), std::move(said));
      };
      const auto within = std::chrono::milliseconds{spec.value("within_ms", std::int64_t{5000})};
      switch (steps[index].kind) {
        case StepKind::await_connection: {
          const auto deadline =
              Clock::now() + std::chrono::milliseconds{spec.value("within_ms", std::int64_t{10'000})};
          std::optional<Event> hello;
          while (!hello) {
            auto event = co_await next_event(run, deadline);
            if (!event) break;
            if (event->kind == Event::Kind::hello)
              hello = std::move(event);
            else if (event->kind == Event::Kind::message) {
              fail(fmt::format("expected a new connection's hello, received {}", describe(*event)));
              co_return;
            }
          }
          if (!hello) {
            fail("expected a new connection's hello, received nothing in time");
            co_return;
          }
          // The step's own captures count in its predicates.
          if (auto bad = capture_values(hello->value, spec.value("capture", json::object()), captures)) {
            fail(*bad);
            co_return;
          }
          if (auto bad = check_where(hello->value, spec, captures)) {
            fail("the hello: " + *bad);
            co_return;
          }
          const auto it = self->connections.find(hello->connection);
          if (it == self->connections.end()) break;
          const std::string answer = spec.value("answer", std::string{"hello_ok"});
          if (answer == "hello_ok") {
            self->answer_hello(it->second, hello->value, spec.value("resume", std::string{"resume"}));
          } else if (answer != "none") {
            self->send_error(it->second, answer, "The service refuses this connection.", true);
          }
          // The answer goes out before whatever the next steps queue behind it.
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          break;
        }
        case StepKind::expect: {
          const std::string type = spec["type"].get<std::string>();
          const json allow = spec.value("allow", json::array());
          const auto deadline = Clock::now() + within;
          std::optional<Event> found;
          for (;;) {
            auto event = co_await next_event(run, deadline);
            if (!event) break;
            // A refused hello counts only for a step that expects a hello, which also waits
            // past the end of a connection, as the program connects again.
            const bool refused = event->kind == Event::Kind::refused_hello;
            if (refused && type != "hello") continue;
            if (event->kind == Event::Kind::closed && type == "hello") continue;
            const std::string got = event->kind == Event::Kind::hello || refused ? "hello"
                                    : event->kind == Event::Kind::message ? event->value.value("type", "")
                                                                          : "";
            if (got == type) {
              found = std::move(event);
              break;
            }
            if (!got.empty() && std::find(allow.begin(), allow.end(), got) != allow.end()) continue;
            fail(fmt::format("expected {}, received {}", type, describe(*event)),
                 said_otherwise(spec, *event, captures));
            co_return;
          }
          if (!found) {
            fail(fmt::format("expected {}, received nothing within {} ms", type, within.count()));
            co_return;
          }
          if (spec.contains("text") && spec["text"].get<std::string>() != found->text) {
            fail(fmt::format("expected the text {}, received {}", spec["text"].get<std::string>(),
                             found->text));
            co_return;
          }
          if (auto bad = capture_values(found->value, spec.value("capture", json::object()), captures)) {
            fail(*bad, said_otherwise(spec, *found, captures));
            co_return;
          }
          if (auto bad = check_where(found->value, spec, captures)) {
            fail(fmt::format("{}: {}", type, *bad), said_otherwise(spec, *found, captures));
            co_return;
          }
          break;
        }
        case StepKind::expect_none: {
          const std::string type = spec.value("type", std::string{});
          const auto deadline =
              Clock::now() + std::chrono::milliseconds{spec.value("for_ms", std::int64_t{1000})};
          std::size_t seen = 0;
          for (;;) {
            for (; seen < run->events.size(); ++seen) {
              const Event& event = run->events[seen];
              if (event.kind == Event::Kind::closed) continue;
              const std::string got =
                  event.kind == Event::Kind::message ? event.value.value("type", "") : "hello";
              if (type.empty() || got == type) {
                fail(fmt::format("expected no {} message, received {}", type.empty() ? "client" : type,
                                 describe(event)));
                co_return;
              }
            }
            if (run->cancelled || run->state != "running" || Clock::now() >= deadline) break;
            run->wake.expires_at(deadline);
            auto [ignored] = co_await run->wake.async_wait(kWsHubTuple);
            (void)ignored;
          }
          break;
        }
        case StepKind::send: {
          // Most messages name no captured value: a plain copy then, without the template walk.
          auto message = steps[index].templated ? fill_template(spec["message"], captures)
                                                : std::expected<json, std::string>(spec["message"]);
          if (!message) {
            fail(message.error());
            co_return;
          }
          if (message->value("type", std::string{}) == "function_call" && message->contains("call_id") &&
              message->contains("function")) {
            const std::lock_guard lock(self->mutex);
            run->call_functions[message->value("call_id", std::string{})] =
                message->value("function", std::string{});
          }
          if (!self->send(*message)) {
            fail("no connection is open to send on");
            co_return;
          }
          break;
        }
        case StepKind::raw: {
          const auto connection = self->latest_connection();
          if (!connection) {
            fail("no connection is open to send on");
            co_return;
          }
          const std::string kind = spec["kind"].get<std::string>();
          std::int64_t next = self->seqs[self->problem] + 1;
          // The two forms the program must read are real messages and take their seq.
          if (kind == "array" || kind == "depth_127") self->seqs[self->problem] = next;
          self->enqueue(connection,
                        Out{.kind = Out::Kind::text, .text = raw_text(kind, self->problem, next)});
          break;
        }
        case StepKind::sleep: {
          asio::steady_timer timer(co_await asio::this_coro::executor,
                                   std::chrono::milliseconds{spec.value("ms", std::int64_t{0})});
          auto [ignored] = co_await timer.async_wait(kWsHubTuple);
          (void)ignored;
          break;
        }
        case StepKind::ping:
        case StepKind::close:
        case StepKind::drop_tcp: {
          const auto connection = self->latest_connection();
          if (!connection) {
            fail("no connection is open");
            co_return;
          }
          const auto kind = steps[index].kind == StepKind::ping    ? Out::Kind::ping
                            : steps[index].kind == StepKind::close ? Out::Kind::close
                                                                   : Out::Kind::drop;
          self->enqueue(connection, Out{.kind = kind, .text = {}});
          break;
        }
        case StepKind::expire_tokens:
          if (self->deps.expire_tokens) self->deps.expire_tokens();
          break;
      }
    }
    const std::lock_guard lock(self->mutex);
    if (!run->cancelled && run->state == "running") {
      run->state = "passed";
      base::log::info(kWsHubLog, "scenario {} passed", run->scenario->name);
    }
  }

  // ---- one connection (io thread) ----

  template <typename Ws>
  static asio::awaitable<void> write_loop(std::shared_ptr<Impl> self,
                                          std::shared_ptr<SocketConnection<Ws>> connection) {
    auto last_sent = Clock::now();
    for (;;) {
      while (connection->out.empty() && connection->open) {
        std::chrono::milliseconds interval;
        {
          const std::lock_guard lock(self->mutex);
          interval = self->ping_interval_now();
        }
        const bool pinging = interval.count() > 0;
        connection->wake.expires_at(pinging ? last_sent + interval : Clock::time_point::max());
        auto [error] = co_await connection->wake.async_wait(kWsHubTuple);
        if (!error && pinging && connection->out.empty() && Clock::now() >= last_sent + interval) {
          connection->out.push_back(Out{.kind = Out::Kind::ping, .text = {}});
        }
      }
      if (!connection->open) co_return;
      Out out = std::move(connection->out.front());
      connection->out.pop_front();
      beast::error_code error;
      switch (out.kind) {
        case Out::Kind::text: {
          connection->ws.text(true);
          auto [write_error, written] =
              co_await connection->ws.async_write(asio::buffer(out.text), kWsHubTuple);
          (void)written;
          error = write_error;
          break;
        }
        case Out::Kind::ping: {
          auto [ping_error] = co_await connection->ws.async_ping({}, kWsHubTuple);
          error = ping_error;
          break;
        }
        case Out::Kind::close: {
          connection->give_up.expires_after(kCloseLimit);
          connection->give_up.async_wait(
              [weak = std::weak_ptr<Connection>(connection)](beast::error_code wait_error) {
                if (wait_error) return;
                if (const auto stuck = weak.lock()) stuck->abandon();
              });
          auto [close_error] = co_await connection->ws.async_close(
              out.close_code, asio::bind_cancellation_slot(connection->stop_close.slot(), kWsHubTuple));
          (void)close_error;
          connection->give_up.cancel();
          co_return;
        }
        case Out::Kind::drop: {
          connection->close_socket();
          connection->open = false;
          co_return;
        }
      }
      last_sent = Clock::now();
      if (error) {
        connection->open = false;
        co_return;
      }
    }
  }

  // Checks the first frame. The token must be one issued to that device and still good.
  bool accept_hello(const std::shared_ptr<Connection>& connection, const std::string& text, Event& event) {
    event.connection = connection->number;
    event.text = text;
    auto hello = read_client_message(text);
    if (!hello || (*hello)["type"] != "hello") return false;
    event.value = std::move(*hello);
    const json& value = event.value;
    if (value["protocol"] != 1 || value["platform"] != "windows") return false;
    const auto email = deps.session_email ? deps.session_email(value["token"].get<std::string>(),
                                                               value["device_id"].get<std::string>())
                                          : std::nullopt;
    if (!email) return false;
    connection->device_id = value["device_id"].get<std::string>();
    connection->email = *email;
    return true;
  }

  // One frame of a connection, read whole; false when the connection ends here. The edge of
  // everything a frame sets off: no exception reaches the io thread, where one escaping a
  // coroutine would end it without a trace and one escaping a posted handler the process.
  bool on_frame(const std::shared_ptr<Connection>& connection, std::string text, bool is_text,
                bool& greeted) noexcept {
    return guarded(
        "a client frame", [&] { return handle_frame(connection, std::move(text), is_text, greeted); }, false);
  }

  void on_closed(const std::shared_ptr<Connection>& connection) noexcept {
    guarded(
        "a closed connection",
        [&] {
          {
            const std::lock_guard lock(mutex);
            connections.erase(connection->number);
          }
          deliver(
              Event{.kind = Event::Kind::closed, .connection = connection->number, .value = {}, .text = {}});
          return true;
        },
        true);
  }

  bool handle_frame(const std::shared_ptr<Connection>& connection, std::string text, bool is_text,
                    bool& greeted) {
    if (!greeted) {
      Event event;
      const bool good = is_text && accept_hello(connection, text, event);
      {
        const std::lock_guard lock(mutex);
        ++hello_count;
      }
      if (!good) {
        // Never the token in the log or the record. A scenario that runs still sees it, for its
        // steps that match a hello by its token, and keeps nothing of it past the step.
        base::log::info(kWsHubLog, "connection {}: hello refused", connection->number);
        if (!event.value.is_null()) record(connection->number, refused_hello_record(event.value), true);
        send_error(connection, "unauthorized", "Please sign in again.", true);
        event.kind = Event::Kind::refused_hello;
        deliver(std::move(event));
        return false;
      }
      record(connection->number, event.value);
      greeted = true;
      // A new connection of a device replaces its old one.
      for (auto& [number, other] : connections) {
        if (other->device_id == connection->device_id && other->open) {
          enqueue(other, Out{.kind = Out::Kind::close, .text = {}});
        }
      }
      {
        const std::lock_guard lock(mutex);
        connections[connection->number] = connection;
        latest = connection->number;
      }
      event.kind = Event::Kind::hello;
      deliver(std::move(event));
      return true;
    }
    auto message = is_text ? read_client_message(text)
                           : std::expected<json, std::string>(std::unexpected("a binary frame"));
    if (!message) {
      send_error(connection, "bad_message", "The service could not read that message.", false);
      fail_running(fmt::format("connection {} sent a message that is not one: {}", connection->number,
                               message.error()));
      return true;
    }
    record(connection->number, *message);
    deliver(Event{.kind = Event::Kind::message,
                  .connection = connection->number,
                  .value = std::move(*message),
                  .text = std::move(text)});
    return true;
  }

  void record(int connection, const json& message, bool refused = false) {
    json entry{{"connection", connection}, {"message", without_pictures(message)}};
    if (refused) entry["refused"] = true;
    const std::lock_guard lock(mutex);
    if (recorded.size() >= kKeptMessages) recorded.pop_front();
    recorded.push_back(std::move(entry));
  }
};

namespace {

template <typename Ws>
asio::awaitable<void> serve_socket(std::shared_ptr<WsHub> hub, Ws socket) {
  const std::shared_ptr<WsHub::Impl> self = hub->impl();
  auto connection = std::make_shared<SocketConnection<Ws>>(std::move(socket));
  {
    const std::lock_guard lock(self->mutex);
    if (!self->executor) self->executor = connection->ws.get_executor();
    connection->number = ++self->connection_count;
  }
  asio::co_spawn(connection->ws.get_executor(), WsHub::Impl::write_loop<Ws>(self, connection),
                 asio::detached);

  // No first frame in time: closed with "policy violation", as no hello was refused.
  bool greeted = false;
  std::chrono::milliseconds first_frame_limit;
  {
    const std::lock_guard lock(self->mutex);
    first_frame_limit = self->first_frame_limit;
  }
  asio::steady_timer first_frame_timer(connection->ws.get_executor(), first_frame_limit);
  first_frame_timer.async_wait(
      [self, weak = std::weak_ptr<Connection>(connection)](beast::error_code wait_error) {
        const auto waiting = weak.lock();
        if (wait_error || !waiting || waiting->heard || waiting->closing) return;
        base::log::info(kWsHubLog, "connection {}: no first frame in time", waiting->number);
        self->enqueue(
            waiting,
            Out{.kind = Out::Kind::close, .text = {}, .close_code = websocket::close_code::policy_error});
      });

  beast::flat_buffer buffer;
  for (;;) {
    auto [error, read] = co_await connection->ws.async_read(
        buffer, asio::bind_cancellation_slot(connection->stop_read.slot(), kWsHubTuple));
    (void)read;
    // After a close or a drop the read may still complete; nothing from that stream counts.
    if (error || !connection->open || connection->closing) break;
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    connection->heard = true;
    first_frame_timer.cancel();
    if (!self->on_frame(connection, std::move(text), connection->ws.got_text(), greeted)) break;
  }
  self->on_closed(connection);
  // Let the writer finish a close or an error answer that is still queued.
  if (!connection->out.empty()) {
    asio::steady_timer grace(connection->ws.get_executor(), std::chrono::milliseconds{200});
    auto [ignored] = co_await grace.async_wait(kWsHubTuple);
    (void)ignored;
  }
  connection->open = false;
  connection->wake.cancel();
}

}  // namespace

asio::awaitable<void> serve_websocket(std::shared_ptr<WsHub> hub, PlainWebSocket socket) {
  return serve_socket(std::move(hub), std::move(socket));
}

asio::awaitable<void> serve_websocket(std::shared_ptr<WsHub> hub, TlsWebSocket socket) {
  return serve_socket(std::move(hub), std::move(socket));
}

// ---- the thread-safe face ----

WsHub::WsHub(WsHubDeps deps) : impl_(std::make_shared<Impl>(std::move(deps))) {}

WsHub::~WsHub() = default;

std::optional<std::string> WsHub::choose_scenario(std::string_view name) {
  auto scenario = load_scenario(impl_->deps.scenario_folder, name);
  if (!scenario) return std::move(scenario).error();
  choose_scenario(std::move(*scenario));
  return std::nullopt;
}

void WsHub::choose_scenario(Scenario scenario) {
  const std::lock_guard lock(impl_->mutex);
  impl_->chosen = std::make_shared<const Scenario>(std::move(scenario));
}

json WsHub::status() const {
  const std::lock_guard lock(impl_->mutex);
  json status{{"connections", impl_->connection_count}, {"hellos", impl_->hello_count}};
  if (!impl_->run) {
    status.update(json{{"name", nullptr}, {"state", "none"}, {"step", 0}, {"failure", nullptr}});
    return status;
  }
  status["name"] = impl_->run->scenario->name;
  status["step"] = impl_->run->step;
  status["state"] = impl_->run->state;
  status["failure"] = impl_->run->failure.empty() ? json(nullptr) : json(impl_->run->failure);
  return status;
}

json WsHub::messages() const {
  const std::lock_guard lock(impl_->mutex);
  return json{{"messages", impl_->recorded}};
}

void WsHub::release_io() {
  std::shared_ptr<Run> run;
  std::map<int, std::shared_ptr<Connection>> connections;
  {
    const std::lock_guard lock(impl_->mutex);
    run = std::exchange(impl_->run, nullptr);
    if (run) run->cancelled = true;
    connections.swap(impl_->connections);
    impl_->executor.reset();
  }
  if (run) {
    run->events.clear();
    run->wake.cancel();
  }
  // The coroutines' own references go when the io context destroys their frames.
}

bool WsHub::send_now(json message) {
  if (!message.is_object() || !string_member(message, "type")) return false;
  std::optional<asio::any_io_executor> executor;
  {
    const std::lock_guard lock(impl_->mutex);
    if (impl_->connections.empty() || !impl_->executor) return false;
    executor = impl_->executor;
  }
  asio::post(*executor, [self = impl_, message = std::move(message)]() mutable noexcept {
    (void)guarded(
        "a message from the send hook", [&] { return self->send(message); }, false);
  });
  return true;
}

void WsHub::drop() {
  std::optional<asio::any_io_executor> executor;
  {
    const std::lock_guard lock(impl_->mutex);
    executor = impl_->executor;
  }
  if (!executor) return;
  asio::post(*executor, [self = impl_] {
    if (const auto connection = self->latest_connection())
      self->enqueue(connection, Out{.kind = Out::Kind::drop, .text = {}});
  });
}

void WsHub::set_first_frame_limit(std::chrono::milliseconds limit) {
  const std::lock_guard lock(impl_->mutex);
  impl_->first_frame_limit = limit;
}

void WsHub::set_ping_interval(std::chrono::milliseconds interval) {
  std::optional<asio::any_io_executor> executor;
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->ping_interval = interval;
    executor = impl_->executor;
  }
  if (!executor) return;
  asio::post(*executor, [self = impl_] {
    for (auto& [number, connection] : self->connections) connection->wake.cancel();
  });
}

HttpResponse WsHub::hook(const HttpRequest& request, std::string_view sub_path) {
  const bool post = request.method == "POST";
  if (sub_path == "/status" && request.method == "GET") return json_answer(200, status());
  if (sub_path == "/messages" && request.method == "GET") return json_answer(200, messages());
  if (!post) return error_answer(404, "not_found", "There is no such test hook.");
  if (sub_path == "/drop") {
    drop();
    return empty_answer(204);
  }
  const auto body = parse_json_body(request.body);
  if (!body || !body->is_object())
    return error_answer(400, "bad_hook", "The hook's body is not a JSON object.");
  if (sub_path == "/scenario") {
    if (const auto inline_scenario = body->find("scenario"); inline_scenario != body->end()) {
      auto scenario = scenario_from_json(*inline_scenario);
      if (!scenario) return error_answer(400, "bad_scenario", scenario.error());
      choose_scenario(std::move(*scenario));
      return empty_answer(204);
    }
    const auto name = string_member(*body, "name");
    if (!name) return error_answer(400, "bad_hook", "Give a scenario's \"name\" or the \"scenario\" itself.");
    if (auto failure = choose_scenario(*name)) return error_answer(400, "bad_scenario", *failure);
    return empty_answer(204);
  }
  if (sub_path == "/send") {
    if (!string_member(*body, "type"))
      return error_answer(400, "bad_hook", "The message needs a \"type\" text.");
    if (!send_now(*body)) return error_answer(409, "no_connection", "No WebSocket connection is open.");
    return empty_answer(204);
  }
  if (sub_path == "/settings") {
    // Each member is optional; both are checked before either takes effect.
    const auto millis = [&](std::string_view key,
                            std::int64_t lowest) -> std::optional<std::optional<std::chrono::milliseconds>> {
      const auto it = body->find(key);
      if (it == body->end()) return std::optional<std::chrono::milliseconds>{};
      if (!it->is_number_integer() || it->get<std::int64_t>() < lowest ||
          it->get<std::int64_t>() > 86'400'000) {
        return std::nullopt;
      }
      return std::optional<std::chrono::milliseconds>{std::chrono::milliseconds{it->get<std::int64_t>()}};
    };
    const auto interval = millis("ping_interval_ms", 0);
    const auto first_frame = millis("first_frame_ms", 1);
    if (!interval || !first_frame) {
      return error_answer(
          400, "bad_hook",
          "\"ping_interval_ms\" is a number from 0 to 86400000, \"first_frame_ms\" one from 1.");
    }
    if (*interval) set_ping_interval(**interval);
    if (*first_frame) set_first_frame_limit(**first_frame);
    return empty_answer(204);
  }
  return error_answer(404, "not_found", "There is no such test hook.");
}

}  // namespace mendly::devservice
