#include "mendly/app/shell/browser_shell.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "mendly/app/shell/bridge_frame.h"
#include "mendly/base/crypto.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"

namespace mendly::app::shell {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kBrowserShellLog = "mendly_desktop_lib::shell::browser";
constexpr std::string_view kCookieName = "mendly_bridge";
constexpr std::size_t kTokenBytes = 32;
constexpr std::uint64_t kHookBodyLimit = 64 * 1024;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A connection that has not completed its upgrade to the bridge holds a descriptor, and every
// local process may open one: each request must arrive within a short limit, and the newest
// connections are kept, the oldest closed first, so that a genuine page always finds a place.
constexpr auto kRequestLimit = std::chrono::seconds{5};
constexpr std::size_t kWaitingConnections = 64;
// A frame is read on the loop thread up to this much text. A longer one is read to its end and
// checked on a thread of its own, and the loop gets only the finished call: the strict reader
// takes a few milliseconds for this much text (tens in a debug build), about what one command may
// hold the loop, while every command the pages send is far shorter; attachments are far longer.
constexpr std::size_t kLoopFrameText = 256 * 1024;
// A task that holds the loop this long no longer holds the pages: the server's thread stands in
// for it, looking every kStandInPoll until the loop waits again. The loop is looked at this often
// while it is free, so its own commands and answers never wake the server's thread.
constexpr auto kLoopBusyLimit = std::chrono::milliseconds{20};
constexpr auto kStandInPoll = std::chrono::milliseconds{1};
// How long a hook waits for the loop to play the user's part.
constexpr auto kHookWait = std::chrono::seconds{10};
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;
using Socket = websocket::stream<tcp::socket>;

base::Error error_browser_shell(std::string_view code, std::string message) {
  return base::Error{std::string(code), std::move(message)};
}

// The value of `name` in a query ("a=1&b=2"), as written; none when it is missing.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto end = query.find('&');
    const auto pair = query.substr(0, end);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The value of the cookie `name` from a Cookie header ("a=1; b=2").
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    auto pair = header.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Response text_response(const Request& request, http::status status, std::string_view type, std::string body) {
  Response response{status, request.version()};
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response refused(const Request& request) {
  return text_response(request, http::status::forbidden, "text/plain; charset=utf-8", "forbidden\n");
}

Response json_response(const Request& request, http::status status, const nlohmann::json& body) {
  return text_response(request, status, "application/json", base::json::write_compact(body));
}

Response hook_answer(const Request& request, const base::Result<void>& done) {
  if (done) return json_response(request, http::status::ok, {{"ok", true}});
  return json_response(request, http::status::bad_request,
                       {{"error", done.error().code}, {"message", done.error().message}});
}

// The steady clock in nanoseconds, for an atomic stamp.
std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Marks the thread that runs a shell's page handlers now (holding its `serving`).
class BridgeServed {
 public:
  explicit BridgeServed(const void* shell) : previous_(served_by_) { served_by_ = shell; }
  BridgeServed(const BridgeServed&) = delete;
  BridgeServed& operator=(const BridgeServed&) = delete;
  ~BridgeServed() { served_by_ = previous_; }
  [[nodiscard]] static bool here(const void* shell) noexcept { return served_by_ == shell; }

 private:
  static thread_local const void* served_by_;
  const void* previous_;
};
thread_local const void* BridgeServed::served_by_ = nullptr;

// Each page's answer reaches it once: the first call of the responder, or the unanswered error
// when the last copy goes without one.
class ReplyOnce {
 public:
  using Deliver = std::function<void(std::string)>;
  ReplyOnce(std::uint64_t id, Deliver deliver) : id_(id), deliver_(std::move(deliver)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() { give(std::unexpected(nlohmann::json(kUnansweredCommand))); }

  void give(const CommandAnswer& answer) {
    if (given_.exchange(true)) return;
    // The frame is written on the answering thread, not on the server's.
    deliver_(browser::answer_frame(id_, answer));
  }

 private:
  std::uint64_t id_;
  Deliver deliver_;
  std::atomic<bool> given_{false};
};

// One page's WebSocket, used by whoever serves the pages (the loop thread, or the server's thread
// standing in for it). While `away`, its socket and buffer belong to the thread that reads its
// long frame, and nothing is written to it.
struct Page : std::enable_shared_from_this<Page> {
  Page(tcp::socket s, std::string l, std::size_t limit)
      : socket(std::move(s)), label(std::move(l)), queue_limit(limit) {}
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  ~Page() {
    if (reader.joinable()) reader.join();
    if (reader_handle >= 0) ::close(reader_handle);
  }

  Socket socket;
  beast::flat_buffer buffer;  // the frame being read
  const std::string label;
  const std::size_t queue_limit;
  std::deque<std::string> queue;
  std::size_t queued = 0;
  bool writing = false;
  bool dropped = false;
  bool away = false;
  bool reads_all_here = false;       // the rest of a long frame, when no reader can be had
  std::thread reader;                // the one reading a long frame, while it does
  int reader_handle = -1;            // the socket's own copy of its descriptor, to end that read with
  std::function<void()> when_quiet;  // starts that reader once no write is in flight
  std::map<std::uint64_t, std::string> listeners;  // listener id -> event name

  [[nodiscard]] bool listens(std::string_view event) const {
    for (const auto& [id, name] : listeners) {
      if (name == event) return true;
    }
    return false;
  }

  void drop() {
    if (dropped) return;
    dropped = true;
    // The queue stays: a write in flight still refers to its first frame. While a reader reads
    // the socket it is left to that reader: the connection is shut through the descriptor's copy,
    // which ends the read, and closed when the reader is done.
    if (reader.joinable()) {
      (void)::shutdown(reader_handle, SHUT_RDWR);
      return;
    }
    beast::error_code ignored;
    beast::get_lowest_layer(socket).close(ignored);
  }

  void send(std::string frame) {
    if (dropped) return;
    queued += frame.size();
    if (queued > queue_limit) {
      base::log::warn(kBrowserShellLog, "a page of the window {} stopped reading; its connection is dropped",
                      label);
      drop();
      return;
    }
    queue.push_back(std::move(frame));
    if (writing || away) return;
    writing = true;
    write_front();
  }

  // Writes the queue's first frame, then the next, until the queue is empty or the page dropped.
  void write_front() {
    socket.text(true);
    socket.async_write(asio::buffer(queue.front()),
                       [self = shared_from_this()](beast::error_code written_error, std::size_t) {
                         if (written_error) {
                           self->writing = false;
                           self->drop();
                           if (self->away) self->when_quiet();
                           return;
                         }
                         self->queued -= self->queue.front().size();
                         self->queue.pop_front();
                         if (self->away) {
                           self->writing = false;
                           self->when_quiet();
                           return;
                         }
                         if (self->dropped || self->queue.empty()) {
                           self->writing = false;
                           return;
                         }
                         self->write_front();
                       });
  }
};

}  // namespace

struct BrowserShell::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(BrowserShell& shell, BrowserOptions& options)
      : owner(&shell), limits(options.limits), authority(options.headless.config.authority) {}

  BrowserShell* owner;
  const BrowserLimits limits;
  const std::shared_ptr<const CommandAuthority> authority;

  // The server's thread only: the connections that have not (yet) become a bridge socket, oldest
  // first. Declared before the context, whose end destroys the connections that erase
  // themselves here.
  std::map<std::uint64_t, beast::tcp_stream*> waiting;
  std::uint64_t next_waiting = 0;

  // The server's thread: the listener, the pages' HTTP requests and the upgrades.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  std::string token;
  std::string host;       // "127.0.0.1:<port>"
  std::string origin;     // "http://127.0.0.1:<port>"
  PageOrigin local_page;  // what the bridge's pages are to the permission set: the program's own

  // The bridge's sockets are served on the loop thread, while it waits for tasks (as a web
  // view's messages reach the program on its UI thread): a frame, its command and its answer
  // then need no hand-over between threads, each of which would wake a sleeping one. Whoever runs
  // this context holds `serving`: the loop thread while it waits, the server's thread while it
  // stands in for a loop held by a long task.
  asio::io_context loop_io{1};
  asio::executor_work_guard<asio::io_context::executor_type> loop_work{loop_io.get_executor()};
  std::mutex serving;
  // When the loop last stopped waiting (steady clock, ns), 0 while it waits or has not run.
  std::atomic<std::int64_t> loop_busy_since{0};
  // A wake for the loop: the server's thread may run the empty handler that carries it.
  std::atomic<bool> woken{false};
  // Set once the loop has ended: later upgrades are not taken.
  std::atomic<bool> loop_over{false};
  // Events and answers posted to the loop's context and not yet handed to their pages. While
  // there are any, an answer given on the loop thread goes behind them, so that a page gets its
  // frames in the order they were given.
  std::atomic<std::size_t> frames_on_the_way{0};

  // Whoever serves the pages only.
  std::set<std::shared_ptr<Page>> pages;
  std::uint64_t next_listener = 1;

  mutable std::mutex mutex;
  CommandDispatcher dispatcher;
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  std::vector<std::string> trays;

  // Declared last, so that it goes first: its tasks and sink reach everything above.
  std::unique_ptr<HeadlessShell> records;

  // --- requests ---

  [[nodiscard]] bool host_ok(const Request& request) const { return request[http::field::host] == host; }
  [[nodiscard]] bool origin_ok(const Request& request) const {
    return request[http::field::origin] == origin;
  }
  [[nodiscard]] bool cookie_ok(const Request& request) const {
    const auto value = cookie_value(request[http::field::cookie], kCookieName);
    return value &&
           base::crypto::constant_time_equal(base::crypto::as_bytes(*value), base::crypto::as_bytes(token));
  }

  Response open(const Request& request, std::string_view query) const {
    const auto given = query_value(query, "token");
    if (!given ||
        !base::crypto::constant_time_equal(base::crypto::as_bytes(*given), base::crypto::as_bytes(token)))
      return refused(request);
    Response response{http::status::see_other, request.version()};
    response.set(http::field::set_cookie,
                 fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/", kCookieName, token));
    response.set(http::field::location, "/");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
  }

  Response page(const Request& request, std::string_view path, std::string_view query) const {
    if (request.method() != http::verb::get) {
      return text_response(request, http::status::method_not_allowed, "text/plain; charset=utf-8", "");
    }
    SchemeHandler handler;
    {
      std::lock_guard lock(mutex);
      if (const auto it = schemes.find(kUiScheme); it != schemes.end()) handler = it->second;
    }
    if (!handler) return text_response(request, http::status::not_found, "text/plain; charset=utf-8", "");
    SchemeRequest asked;
    asked.method = std::string(request.method_string());
    asked.url = fmt::format("{}{}", origin, request.target());
    asked.path = std::string(path);
    asked.query = std::string(query);
    SchemeResponse answer;
    try {
      answer = deliverable_response(handler(*owner, asked));
    } catch (const std::exception& e) {
      base::log::error(kBrowserShellLog, "a page request failed: {}", e.what());
      return text_response(request, http::status::internal_server_error, "text/plain; charset=utf-8", "");
    }
    Response response{static_cast<http::status>(answer.status), request.version()};
    bool html = false;
    for (const auto& [name, value] : answer.headers) {
      response.insert(name, value);
      if (beast::iequals(name, "content-type") && value.starts_with("text/html")) html = true;
    }
    std::string body(answer.body.begin(), answer.body.end());
    response.body() = html ? browser::with_bridge_script(body) : std::move(body);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
  }

  // Runs `work` on the loop thread and hands its result back here.
  asio::awaitable<base::Result<void>> on_loop(std::function<base::Result<void>()> work) {
    auto timer = std::make_shared<asio::steady_timer>(io, kHookWait);
    auto result = std::make_shared<std::optional<base::Result<void>>>();
    auto posted = records->post([timer, result, work = std::move(work)] {
      *result = work();
      asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    });
    if (!posted) co_return std::unexpected(std::move(posted).error());
    auto [ignored] = co_await timer->async_wait(kTuple);
    (void)ignored;
    if (!*result)
      co_return std::unexpected(error_browser_shell("loop_ended", "the shell's loop did not run the hook"));
    co_return std::move(**result);
  }

  nlohmann::json windows_json() const {
    auto out = nlohmann::json::object();
    for (const auto& label : records->window_labels()) {
      const auto state = records->window_state(label);
      if (!state) continue;
      out[label] = {{"focused", state->focused},     {"height", state->size.height},
                    {"minimized", state->minimized}, {"visible", state->visible},
                    {"width", state->size.width},    {"x", state->position.x},
                    {"y", state->position.y}};
    }
    return out;
  }

  asio::awaitable<Response> hook(const Request& request, std::string_view name) {
    if (name == "windows" && request.method() == http::verb::get) {
      co_return json_response(request, http::status::ok, windows_json());
    }
    if (request.method() != http::verb::post) {
      co_return text_response(request, http::status::not_found, "text/plain; charset=utf-8", "");
    }
    if (!origin_ok(request)) co_return refused(request);
    auto body = base::json::parse_strict(request.body().empty() ? std::string_view("{}") : request.body());
    if (!body || !body->is_object()) {
      co_return hook_answer(
          request, std::unexpected(error_browser_shell("invalid_body", "the body is no JSON object")));
    }
    const auto text = [&](std::string_view key) -> std::optional<std::string> {
      const auto it = body->find(key);
      if (it == body->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    // The user's part, played on the loop thread. (Built here and awaited alone: GCC 12 destroys
    // temporaries of a full expression around a co_await twice.)
    std::function<base::Result<void>()> play;
    if (name == "shortcut") {
      play = [this, wanted = text("shortcut").value_or("Alt+Space")]() -> base::Result<void> {
        for (const auto& shortcut : records->registered_shortcuts()) {
          if (shortcut_text(shortcut) == wanted) return records->press_shortcut(shortcut, KeyState::pressed);
        }
        return std::unexpected(
            error_browser_shell("shortcut_unavailable", fmt::format("{} is not registered", wanted)));
      };
    } else if (name == "tray") {
      auto tray = text("tray");
      const auto item = text("item");
      if (!tray) {
        std::lock_guard lock(mutex);
        if (trays.size() == 1) tray = trays.front();
      }
      if (!tray || !item) {
        co_return hook_answer(
            request, std::unexpected(error_browser_shell("invalid_body", "name the tray icon and the item")));
      }
      play = [this, tray = *tray, item = *item] { return records->click_tray_menu(tray, item); };
    } else if (name == "blur") {
      const auto label = text("window");
      if (!label)
        co_return hook_answer(request,
                              std::unexpected(error_browser_shell("invalid_body", "name the window")));
      play = [this, label = *label] {
        return records->raise_window_event(label,
                                           {.kind = WindowEventKind::focus_changed, .focus = Focus::lost});
      };
    }
    if (play) {
      const base::Result<void> done = co_await on_loop(std::move(play));
      co_return hook_answer(request, done);
    }
    co_return text_response(request, http::status::not_found, "text/plain; charset=utf-8", "");
  }

  asio::awaitable<Response> answer(const Request& request) {
    const std::string_view target = request.target();
    const auto mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    const std::string_view query =
        mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    if (!host_ok(request)) co_return refused(request);
    if (path == "/__open" && request.method() == http::verb::get) co_return open(request, query);
    if (!cookie_ok(request)) co_return refused(request);
    if (path == "/__bridge.js") {
      co_return text_response(request, http::status::ok, "text/javascript; charset=utf-8",
                              std::string(browser::bridge_script()));
    }
    if (path.starts_with("/__shell/")) {
      Response hooked = co_await hook(request, path.substr(9));
      co_return hooked;
    }
    if (path.starts_with("/__")) {
      co_return text_response(request, http::status::not_found, "text/plain; charset=utf-8", "");
    }
    co_return page(request, path, query);
  }

  // The window label of an upgrade that may go on, or none.
  [[nodiscard]] std::optional<std::string> bridge_label(const Request& request) const {
    const std::string_view target = request.target();
    const auto mark = target.find('?');
    if (target.substr(0, mark) != "/__bridge" || mark == std::string_view::npos) return std::nullopt;
    if (!host_ok(request) || !cookie_ok(request) || !origin_ok(request)) return std::nullopt;
    const auto label = query_value(target.substr(mark + 1), "label");
    if (label != kMainWindow && label != kQuickWindow) return std::nullopt;
    return std::string(*label);
  }

  // --- the bridge ---

  // Runs the pages' handlers on this thread, holding `serving`.
  template <class Run>
  void serve_pages(Run&& run) {
    const BridgeServed here(this);
    std::forward<Run>(run)();
  }

  // The loop thread's wait for work: its pages' sockets, or a wake.
  void wait_on_loop() {
    std::lock_guard lock(serving);
    loop_busy_since = 0;
    if (!woken.exchange(false)) serve_pages([this] { (void)loop_io.run_one(); });
    loop_busy_since = steady_ns();
  }

  // Hands an answer to its page: at once when it is given where the pages are served and nothing
  // given before it is still on its way, else behind what is.
  void give_frame(const std::weak_ptr<Page>& page, std::string frame) {
    if (frames_on_the_way == 0) {
      if (BridgeServed::here(this)) {
        if (const auto target = page.lock()) target->send(std::move(frame));
        return;
      }
      if (records->on_loop_thread()) {
        std::unique_lock lock(serving, std::try_to_lock);
        if (lock && frames_on_the_way == 0) {
          if (const auto target = page.lock()) target->send(std::move(frame));
          return;
        }
      }
    }
    ++frames_on_the_way;
    asio::post(loop_io, [this, page, frame = std::move(frame)]() mutable {
      --frames_on_the_way;
      if (const auto target = page.lock()) target->send(std::move(frame));
    });
  }

  void deliver_event(const std::string& target, const std::string& name, const std::string& frame) {
    for (const auto& page : pages) {
      if ((target.empty() || page->label == target) && page->listens(name)) page->send(frame);
    }
  }

  void run_shell_command(Page& page, const browser::BridgeCall& call) {
    const auto answer = [&](const CommandAnswer& value) { page.send(browser::answer_frame(call.id, value)); };
    if (call.cmd == "plugin:event|listen") {
      const auto event = call.args.find("event");
      if (event == call.args.end() || !event->is_string()) {
        answer(std::unexpected(nlohmann::json("invalid args `event` for command `listen`")));
        return;
      }
      const auto id = next_listener++;
      page.listeners.emplace(id, event->get<std::string>());
      answer(nlohmann::json(id));
      return;
    }
    if (call.cmd == "plugin:event|unlisten") {
      const auto id = call.args.find("eventId");
      if (id == call.args.end() || !id->is_number_unsigned()) {
        answer(std::unexpected(nlohmann::json("invalid args `eventId` for command `unlisten`")));
        return;
      }
      page.listeners.erase(id->get<std::uint64_t>());
      answer(nlohmann::json(nullptr));
      return;
    }
    // A browser tab has no frame of ours to move or maximise.
    if (call.cmd == "plugin:window|start_dragging" || call.cmd == "plugin:window|internal_toggle_maximize") {
      answer(nlohmann::json(nullptr));
      return;
    }
    answer(std::unexpected(nlohmann::json(command_not_found_text(call.cmd))));
  }

  void run_program_command(const std::shared_ptr<Page>& page, browser::BridgeCall call) {
    std::weak_ptr<Page> weak_page = page;
    auto reply =
        std::make_shared<ReplyOnce>(call.id, [self = weak_from_this(), weak_page](std::string frame) {
          const auto impl = self.lock();
          if (!impl) return;
          impl->give_frame(weak_page, std::move(frame));
        });
    auto args = std::make_shared<nlohmann::json>(std::move(call.args));
    auto posted =
        records->post([this, reply, args, name = std::move(call.cmd), label = page->label]() mutable {
          CommandDispatcher run;
          {
            std::lock_guard lock(mutex);
            run = dispatcher;
          }
          if (!run) {
            reply->give(std::unexpected(nlohmann::json("no command dispatcher is set")));
            return;
          }
          // The task runs once: its strings move into the call.
          const CommandCall command{std::move(name), *args, std::move(label), local_page};
          run(*owner, command, [reply](CommandAnswer answer) { reply->give(answer); });
        });
    if (!posted) reply->give(std::unexpected(nlohmann::json("the shell's loop has ended")));
  }

  void take_frame(const std::shared_ptr<Page>& page, std::string_view text) {
    take_call(page, browser::read_bridge_frame(text));
  }

  void take_call(const std::shared_ptr<Page>& page,
                 std::expected<browser::BridgeCall, browser::UnreadableFrame> frame) {
    if (!frame) {
      if (frame.error().id) {
        page->send(
            browser::answer_frame(*frame.error().id, std::unexpected(nlohmann::json(frame.error().message))));
      } else {
        base::log::debug(kBrowserShellLog, "a page of the window {} sent a frame without a readable id",
                         page->label);
      }
      return;
    }
    base::log::debug(kBrowserShellLog, "{} from the window {}", frame->cmd, page->label);
    // The page's Origin was this server's: it is the program's own page.
    const PageOrigin& from = local_page;
    CommandDecision::Route route = frame->cmd.starts_with("plugin:") ? CommandDecision::Route::shell
                                                                     : CommandDecision::Route::dispatcher;
    if (authority) {
      const auto decision = decide_command(
          *authority, {.name = frame->cmd, .window = page->label, .webview = page->label, .origin = from});
      if (decision.refused()) {
        page->send(browser::answer_frame(frame->id, std::unexpected(nlohmann::json(decision.error))));
        return;
      }
      route = decision.route;
    }
    if (route == CommandDecision::Route::shell) {
      run_shell_command(*page, *frame);
      return;
    }
    run_program_command(page, std::move(*frame));
  }

  // One page's bridge, where the pages are served: the handshake, then its frames until it ends.
  void open_page(tcp::socket socket, Request request, std::string label) {
    if (loop_over) return;
    auto page = std::make_shared<Page>(std::move(socket), std::move(label), limits.queue_bytes);
    page->socket.read_message_max(limits.frame_bytes);
    page->socket.set_option(websocket::stream_base::timeout{.handshake_timeout = std::chrono::seconds{10},
                                                            .idle_timeout = websocket::stream_base::none(),
                                                            .keep_alive_pings = false});
    auto upgrade = std::make_shared<Request>(std::move(request));
    page->socket.async_accept(*upgrade, [this, page, upgrade](beast::error_code accept_error) {
      if (accept_error) return;
      pages.insert(page);
      read_frame(page);
    });
  }

  // Reads the page's next frame here up to kLoopFrameText; a longer one goes to its own reader.
  void read_frame(const std::shared_ptr<Page>& page) {
    // A limit of 0 reads the whole rest.
    const std::size_t room = page->reads_all_here ? 0 : kLoopFrameText - page->buffer.size();
    page->socket.async_read_some(page->buffer, room, [this, page](beast::error_code read_error, std::size_t) {
      if (read_error) {
        pages.erase(page);
        page->drop();
        return;
      }
      if (page->socket.is_message_done()) {
        page->reads_all_here = false;
        const auto data = page->buffer.cdata();
        take_frame(page, std::string_view(static_cast<const char*>(data.data()), data.size()));
        page->buffer.consume(page->buffer.size());
        read_frame(page);
        return;
      }
      if (page->reads_all_here || page->buffer.size() < kLoopFrameText) {
        read_frame(page);
        return;
      }
      page->reader_handle = ::dup(beast::get_lowest_layer(page->socket).native_handle());
      if (page->reader_handle < 0) {
        // Out of descriptors: the frame is read here rather than not at all.
        page->reads_all_here = true;
        read_frame(page);
        return;
      }
      // The page reads no further frame until this one is taken, so its commands keep their
      // order; its answers wait in its queue, since its socket is read elsewhere meanwhile.
      page->away = true;
      page->when_quiet = [this, weak = std::weak_ptr<Page>(page)] {
        if (const auto away = weak.lock()) read_away(away);
      };
      if (!page->writing) read_away(page);
    });
  }

  // On a thread of its own: the rest of the page's long frame, read and checked; the call (or
  // why it is none) goes to whoever serves the pages.
  void read_away(const std::shared_ptr<Page>& page) {
    if (page->dropped) {
      ::close(page->reader_handle);
      page->reader_handle = -1;
      page->away = false;
      pages.erase(page);
      return;
    }
    page->reader = std::thread([this, page]() mutable {
      beast::error_code read_error;
      while (!read_error && !page->socket.is_message_done()) {
        (void)page->socket.read_some(page->buffer, 0, read_error);
      }
      std::optional<std::expected<browser::BridgeCall, browser::UnreadableFrame>> frame;
      if (!read_error) {
        const auto data = page->buffer.cdata();
        frame =
            browser::read_bridge_frame(std::string_view(static_cast<const char*>(data.data()), data.size()));
        page->buffer.consume(page->buffer.size());
      }
      asio::post(loop_io, [this, page = std::move(page), frame = std::move(frame)]() mutable {
        come_back(page, std::move(frame));
      });
    });
  }

  // Where the pages are served: a page whose long frame was read.
  void come_back(const std::shared_ptr<Page>& page,
                 std::optional<std::expected<browser::BridgeCall, browser::UnreadableFrame>> frame) {
    page->reader.join();
    ::close(page->reader_handle);
    page->reader_handle = -1;
    page->away = false;
    page->when_quiet = nullptr;
    if (!frame || page->dropped) {
      pages.erase(page);
      page->dropped = true;
      beast::error_code ignored;
      beast::get_lowest_layer(page->socket).close(ignored);
      return;
    }
    take_call(page, std::move(*frame));
    if (!page->queue.empty() && !page->writing) {
      page->writing = true;
      page->write_front();
    }
    read_frame(page);
  }

  // Keeps a new connection among the waiting ones, closing the oldest when there are too many.
  std::uint64_t add_waiting(beast::tcp_stream& stream) {
    while (waiting.size() >= kWaitingConnections) {
      const auto oldest = waiting.begin();
      beast::error_code ignored;
      oldest->second->socket().close(ignored);
      waiting.erase(oldest);
    }
    const std::uint64_t number = next_waiting++;
    waiting.emplace(number, &stream);
    return number;
  }

  asio::awaitable<void> serve_connection(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    struct Waiting {
      Impl& impl;
      std::uint64_t number;
      ~Waiting() { impl.waiting.erase(number); }
    } const in_line{*this, add_waiting(stream)};
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kHookBodyLimit);
      parser.header_limit(kHeaderLimit);
      stream.expires_after(kRequestLimit);
      auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kTuple);
      (void)read;
      if (read_error) break;
      const Request& request = parser.get();
      if (websocket::is_upgrade(request)) {
        const auto label = bridge_label(request);
        if (!label || loop_over) {
          auto response = refused(request);
          response.keep_alive(false);
          auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
          (void)write_error;
          (void)written;
          break;
        }
        stream.expires_never();
        waiting.erase(in_line.number);
        // The socket moves to the loop thread's context: the same connection, registered there.
        tcp::socket raw = stream.release_socket();
        beast::error_code moved_error;
        const auto protocol = raw.local_endpoint(moved_error).protocol();
        if (moved_error) co_return;
        const auto handle = raw.release(moved_error);
        if (moved_error) co_return;
        tcp::socket moved(loop_io);
        moved.assign(protocol, handle, moved_error);
        if (moved_error) {
          ::close(handle);
          co_return;
        }
        asio::post(loop_io,
                   [this, moved = std::move(moved), upgrade = parser.release(), label = *label]() mutable {
                     open_page(std::move(moved), std::move(upgrade), std::move(label));
                   });
        co_return;
      }
      Response response = co_await answer(request);
      stream.expires_after(kRequestLimit);
      auto [write_error, written] = co_await http::async_write(stream, response, kTuple);
      (void)written;
      if (write_error || !response.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [accept_error, socket] = co_await acceptor.async_accept(kTuple);
      if (accept_error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (accept_error) {
        // Out of descriptors, most often: pause rather than spin.
        asio::steady_timer pause(io, std::chrono::milliseconds{100});
        auto [pause_error] = co_await pause.async_wait(kTuple);
        if (pause_error) co_return;
        continue;
      }
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(io, serve_connection(std::move(socket)), asio::detached);
    }
  }

  base::Result<void> listen(std::uint16_t wanted) {
    const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), wanted};
    beast::error_code code;
    const auto fail = [&](std::string_view step) -> base::Result<void> {
      return std::unexpected(error_browser_shell(
          "listen_failed",
          fmt::format("Could not listen on 127.0.0.1:{} ({}: {}).", wanted, step, code.message())));
    };
    acceptor.open(endpoint.protocol(), code);
    if (code) return fail("open");
    acceptor.set_option(asio::socket_base::reuse_address(true), code);
    if (code) return fail("reuse");
    acceptor.bind(endpoint, code);
    if (code) return fail("bind");
    acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code) return fail("listen");
    port = acceptor.local_endpoint(code).port();
    if (code) return fail("local address");
    host = fmt::format("127.0.0.1:{}", port);
    origin = fmt::format("http://{}", host);
    local_page = PageOrigin::local(origin + "/");
    return {};
  }

  // On the server's thread: stands in for the loop while a task holds it, so that the pages'
  // frames are still read, and the shell's own commands answered, meanwhile.
  asio::awaitable<void> stand_in_for_the_loop() {
    asio::steady_timer timer(io);
    auto pause = std::chrono::steady_clock::duration{kLoopBusyLimit};
    for (;;) {
      timer.expires_after(pause);
      auto [timer_error] = co_await timer.async_wait(kTuple);
      if (timer_error || loop_over) co_return;
      const std::int64_t since = loop_busy_since;
      const bool busy = since != 0 && steady_ns() - since >= std::chrono::nanoseconds{kLoopBusyLimit}.count();
      if (busy) {
        std::unique_lock lock(serving, std::try_to_lock);
        if (lock) serve_pages([this] { (void)loop_io.poll(); });
      }
      pause = busy ? std::chrono::steady_clock::duration{kStandInPoll}
                   : std::chrono::steady_clock::duration{kLoopBusyLimit};
    }
  }

  // On the loop thread when its loop has ended: the pages find their sockets ended, since
  // nothing will serve them any more.
  void end_pages() {
    loop_over = true;
    std::lock_guard lock(serving);
    loop_busy_since = 0;
    serve_pages([this] {
      for (const auto& page : pages) page->drop();
      (void)loop_io.poll();
    });
  }

  // The loop no longer runs (or never ran) when the shell goes.
  void stop() {
    asio::post(io, [this] {
      beast::error_code ignored;
      acceptor.close(ignored);
    });
    io.stop();
    if (thread.joinable()) thread.join();
    for (const auto& page : pages) {
      page->drop();
      if (page->reader.joinable()) page->reader.join();
    }
  }
};

namespace {

// A window of the records whose event handlers see the browser shell, not the records.
class BrowserWindow final : public Window {
 public:
  BrowserWindow(Shell& shell, std::shared_ptr<Window> inner) : shell_(&shell), inner_(std::move(inner)) {}

  [[nodiscard]] const std::string& label() const noexcept override { return inner_->label(); }
  base::Result<void> show() override { return inner_->show(); }
  base::Result<void> hide() override { return inner_->hide(); }
  base::Result<void> unminimize() override { return inner_->unminimize(); }
  base::Result<void> set_focus() override { return inner_->set_focus(); }
  base::Result<void> center() override { return inner_->center(); }
  base::Result<void> set_size(LogicalSize size) override { return inner_->set_size(size); }
  base::Result<bool> is_visible() override { return inner_->is_visible(); }
  base::Result<void> on_event(WindowEventHandler handler) override {
    return inner_->on_event(
        [shell = shell_, handler = std::move(handler)](Shell&, Window& window, const WindowEvent& event) {
          return handler(*shell, window, event);
        });
  }

 private:
  Shell* shell_;
  std::shared_ptr<Window> inner_;
};

}  // namespace

BrowserShell::BrowserShell(BrowserOptions options) : impl_(std::make_shared<Impl>(*this, options)) {
  Impl* impl = impl_.get();
  options.headless.keep_events = KeepEvents::no;
  options.headless.on_event = [impl](const CapturedEvent& event) {
    ++impl->frames_on_the_way;
    asio::post(impl->loop_io, [impl, target = event.target, name = event.name,
                               frame = browser::event_frame(event.name, event.payload)] {
      --impl->frames_on_the_way;
      impl->deliver_event(target, name, frame);
    });
  };
  // The loop waits in the bridge's context, so that it serves the pages while it has no task.
  options.headless.wait = [impl] { impl->wait_on_loop(); };
  options.headless.wake = [impl] {
    impl->woken = true;
    asio::post(impl->loop_io, [] {});
  };
  impl_->records = std::make_unique<HeadlessShell>(std::move(options.headless));
}

base::Result<std::shared_ptr<BrowserShell>> BrowserShell::start(BrowserOptions options) {
  const auto port = options.port;
  std::shared_ptr<BrowserShell> shell(new BrowserShell(std::move(options)));
  MENDLY_TRY(auto secret, base::crypto::random_bytes(kTokenBytes));
  shell->impl_->token = base::crypto::hex_encode(secret);
  MENDLY_TRY_VOID(shell->impl_->listen(port));
  Impl* impl = shell->impl_.get();
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  asio::co_spawn(impl->io, impl->stand_in_for_the_loop(), asio::detached);
  impl->thread = std::thread([impl] {
    for (;;) {
      try {
        impl->io.run();
        return;
      } catch (const std::exception& e) {
        base::log::error(kBrowserShellLog, "the bridge's server failed: {}", e.what());
      }
    }
  });
  base::log::info(kBrowserShellLog, "the browser shell listens on {}", impl->origin);
  return shell;
}

BrowserShell::~BrowserShell() {
  impl_->stop();
  impl_->records.reset();
}

std::uint16_t BrowserShell::port() const noexcept {
  return impl_->port;
}

std::string BrowserShell::open_url() const {
  return fmt::format("{}/__open?token={}", impl_->origin, impl_->token);
}

HeadlessShell& BrowserShell::records() noexcept {
  return *impl_->records;
}

const AppIdentity& BrowserShell::identity() const noexcept {
  return impl_->records->identity();
}

base::Result<std::filesystem::path> BrowserShell::app_data_dir() const {
  return impl_->records->app_data_dir();
}

base::Result<std::filesystem::path> BrowserShell::resource_dir() const {
  return impl_->records->resource_dir();
}

const UpdaterSettings& BrowserShell::updater_settings() const noexcept {
  return impl_->records->updater_settings();
}

const std::optional<std::string>& BrowserShell::content_security_policy() const noexcept {
  return impl_->records->content_security_policy();
}

std::optional<EmbeddedAsset> BrowserShell::builtin_asset(std::string_view path) const {
  return impl_->records->builtin_asset(path);
}

base::Result<InstanceRole> BrowserShell::claim_single_instance(const Invocation& self,
                                                               SecondInstanceHandler handler) {
  return impl_->records->claim_single_instance(
      self, [this, handler = std::move(handler)](Shell&, const Invocation& start) {
        if (handler) handler(*this, start);
      });
}

base::Result<void> BrowserShell::register_scheme(std::string_view scheme, SchemeHandler handler) {
  MENDLY_TRY_VOID(impl_->records->register_scheme(scheme, handler));
  std::lock_guard lock(impl_->mutex);
  impl_->schemes.emplace(std::string(scheme), std::move(handler));
  return {};
}

void BrowserShell::set_command_dispatcher(CommandDispatcher dispatcher) {
  std::lock_guard lock(impl_->mutex);
  impl_->dispatcher = std::move(dispatcher);
}

base::Result<int> BrowserShell::run(SetupHook setup) {
  auto ran = impl_->records->run([this, setup = std::move(setup)](Shell&) -> base::Result<void> {
    if (!setup) return {};
    return setup(*this);
  });
  if (impl_->records->on_loop_thread()) impl_->end_pages();
  return ran;
}

base::Result<void> BrowserShell::post(Task task) {
  return impl_->records->post(std::move(task));
}

void BrowserShell::quit(int exit_code) {
  impl_->records->quit(exit_code);
}

bool BrowserShell::on_loop_thread() const noexcept {
  return impl_->records->on_loop_thread();
}

std::shared_ptr<Window> BrowserShell::window(std::string_view label) {
  auto inner = impl_->records->window(label);
  if (!inner) return nullptr;
  return std::make_shared<BrowserWindow>(*this, std::move(inner));
}

base::Result<void> BrowserShell::emit(std::string_view event, const nlohmann::json& payload) {
  return impl_->records->emit(event, payload);
}

base::Result<void> BrowserShell::emit_text(std::string_view event, std::string_view payload_json) {
  return impl_->records->emit_text(event, payload_json);
}

base::Result<void> BrowserShell::emit_to(std::string_view label, std::string_view event,
                                         const nlohmann::json& payload) {
  return impl_->records->emit_to(label, event, payload);
}

base::Result<std::shared_ptr<TrayIcon>> BrowserShell::create_tray(TrayIconSpec spec) {
  if (spec.on_menu) {
    spec.on_menu = [this, inner = std::move(spec.on_menu)](Shell&, std::string_view item) {
      inner(*this, item);
    };
  }
  if (spec.on_icon_event) {
    spec.on_icon_event = [this, inner = std::move(spec.on_icon_event)](Shell&, const TrayIconEvent& event) {
      inner(*this, event);
    };
  }
  std::string id = spec.id;
  MENDLY_TRY(auto icon, impl_->records->create_tray(std::move(spec)));
  std::lock_guard lock(impl_->mutex);
  impl_->trays.push_back(std::move(id));
  return icon;
}

std::shared_ptr<TrayIcon> BrowserShell::tray(std::string_view id) {
  return impl_->records->tray(id);
}

base::Result<void> BrowserShell::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  return impl_->records->register_shortcut(
      shortcut, [this, handler = std::move(handler)](Shell&, const Shortcut& pressed, KeyState state) {
        if (handler) handler(*this, pressed, state);
      });
}

}  // namespace mendly::app::shell
