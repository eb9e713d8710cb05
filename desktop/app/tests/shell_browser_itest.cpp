// The browser shell against a Beast client on loopback: who may open pages, the bridge and the
// hooks; how frames are read; events by window in order; and a page that stops reading.
#include "mendly/app/shell/browser_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "mendly/app/lib.h"
#include "mendly/app/shell/command_authority.h"

namespace mendly::app::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Registered by Program below and played through the hook, which takes it as the text "Alt+Space".
const Shortcut kAltSpace{.modifiers = Modifiers::alt, .key = Key::space};

// Both windows start hidden, so a test can see the shortcut and the tray bring them up. The
// authority is built from the program's own command set, so what the bridge tests find granted or
// refused is what the program grants.
ShellConfig two_windows() {
  ShellConfig config;
  config.identity = {"Mendly", "0.4.4", "app.mendly.desktop"};
  WindowConfig main{.label = "main", .url = "http://mendui.localhost/index.html", .size = {760, 560}};
  main.visible = false;
  WindowConfig quick{.label = "quick", .url = "http://mendui.localhost/index.html#quick", .size = {620, 92}};
  quick.visible = false;
  quick.focus = false;
  config.windows = {main, quick};
  config.authority = std::make_shared<const CommandAuthority>(program_command_authority());
  return config;
}

// What the dispatcher was asked.
struct Seen {
  std::string name;
  // The arguments as compact text, so a test can compare them or cut off their beginning.
  std::string args;
  std::string window;
  PageOrigin origin;
};

// The program's side: a BrowserShell whose loop runs on a thread of its own (run() belongs to
// the thread that made the shell), with a dispatcher of test commands, the shortcut, a tray
// and the quick bar's hiding on focus loss as the program sets them up.
class Program {
 public:
  // Returns once the loop thread has either a running shell or a failure to report. The promise is
  // a local taken by reference, which works because the constructor waits for its value before it
  // returns.
  explicit Program(BrowserLimits limits = {}) {
    std::promise<std::shared_ptr<BrowserShell>> made;
    auto ready = made.get_future();
    loop_ = std::thread([this, limits, &made] {
      auto started =
          BrowserShell::start({.headless = {.config = two_windows()}, .port = 0, .limits = limits});
      if (!started) {
        // A null shell makes started() false. The thread ends here, and the destructor then has
        // just the join left to do.
        made.set_value(nullptr);
        return;
      }
      auto shell = *started;
      (void)shell->register_scheme(kUiScheme, [](Shell&, const SchemeRequest& request) {
        SchemeResponse response;
        response.headers = {{"content-type", "text/html"}};
        // The page carries the requested path in its title, so a test can tell which path reached
        // the scheme and where the bridge script was put in relation to the title.
        const std::string page =
            "<!doctype html><html><head><title>" + request.path + "</title></head></html>";
        response.body.assign(page.begin(), page.end());
        return response;
      });
      shell->set_command_dispatcher([this](Shell& app, const CommandCall& call, CommandResponder respond) {
        {
          // The dispatcher runs on the shell's side while the tests read seen_ from their own
          // thread. The lock covers the record alone and is released before the answer is given.
          std::lock_guard lock(mutex_);
          // Recorded before any answer goes out, so a page that has its answer can count on
          // finding the call in seen(). The tests that compare counts depend on this order.
          seen_.push_back({call.name, call.args.dump(), call.window, call.origin});
        }
        if (call.name == "echo") {
          // The branches stand for the ways a command can end: answered, failed, answered as ready
          // text, answered after an event, or answered from another thread. For "silent" the
          // responder is dropped unused when the function returns, and the shell must answer in
          // its place.
          respond(call.args);
        } else if (call.name == "fail") {
          respond(std::unexpected(json("it failed")));
        } else if (call.name == "written") {
          respond(CommandValue::written(R"({"z":1,"a":[true,"\u00e9"]})"));
        } else if (call.name == "announce") {
          (void)app.emit("language", call.args);
          respond(call.args);
        } else if (call.name == "later") {
          // The responder and the arguments are copied into the thread, because `call` is a
          // reference that the thread may outlive.
          std::thread([respond, args = call.args] { respond(args); }).detach();
        } else if (call.name != "silent") {
          respond(std::unexpected(json(command_not_found_text(call.name))));
        }
      });
      shell_ = shell;
      made.set_value(shell);
      (void)shell->run([this](Shell& app) -> base::Result<void> {
        // Shows the bar, gives it the focus and tells its page, in that order. The key state is
        // ignored, so any state that is reported brings the bar up.
        MENDLY_TRY_VOID(app.register_shortcut(kAltSpace, [](Shell& s, const Shortcut&, KeyState) {
          (void)s.window("quick")->show();
          (void)s.window("quick")->set_focus();
          (void)s.emit_to("quick", "quick_shown", nullptr);
        }));
        // An icon of one pixel needs four bytes, one for each channel of its RGBA value. The menu
        // has a single entry, so on_menu can show the main window without looking at the id.
        TrayIconSpec tray{.id = "main",
                          .icon = {.rgba = std::vector<std::uint8_t>(4, 255), .width = 1, .height = 1},
                          .menu = {.entries = {MenuItem{.id = "open", .text = "Open"}}},
                          .on_menu = [](Shell& s, std::string_view) { (void)s.window("main")->show(); }};
        MENDLY_TRY(auto icon, app.create_tray(std::move(tray)));
        (void)icon;
        // This is what the blur hook sets off: losing the focus hides the quick bar. Returning
        // `keep` leaves the window's default handling of the event in place.
        return app.window("quick")->on_event([](Shell&, Window& window, const WindowEvent& event) {
          if (event.focus == Focus::lost) (void)window.hide();
          return DefaultAction::keep;
        });
      });
    });
    // Waits for the loop thread. The pointer is null when the shell could not start, so tests
    // check started() before they use shell() or port().
    shell_ = ready.get();
  }

  // quit() makes run() return, and only then can the join end. The join is needed even after a
  // failed start, because destroying a std::thread that is still joinable terminates the process.
  ~Program() {
    if (shell_) shell_->quit(0);
    loop_.join();
  }

  [[nodiscard]] bool started() const { return shell_ != nullptr; }
  BrowserShell& shell() { return *shell_; }
  std::uint16_t port() const { return shell_->port(); }
  // Takes what follows "token=" in the address the shell would open; 6 is the length of that text.
  // The same value serves as the cookie's value.
  std::string token() const {
    const auto url = shell_->open_url();
    return url.substr(url.find("token=") + 6);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string origin() const { return "http://" + host(); }
  std::string cookie() const { return "mendly_bridge=" + token(); }

  // Gives a copy made under the lock, so the caller can go through it while more commands arrive.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::shared_ptr<BrowserShell> shell_;
  std::thread loop_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// An empty cookie or origin means that the header is not sent at all, which is how the refusal
// cases are written.
struct Headers {
  std::optional<std::string> host;  // none: the right one
  std::string cookie;
  std::string origin;
};

// Sends one request on a connection of its own and waits for the whole response. A broken
// connection throws, so a refusal has to arrive as a proper HTTP status.
http::response<http::string_body> fetch(const Program& program, http::verb verb, const std::string& target,
                                        const Headers& headers, const std::string& body = "") {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), program.port()});
  // The 11 is Beast's way of writing HTTP/1.1.
  http::request<http::string_body> request{verb, target, 11};
  request.set(http::field::host, headers.host.value_or(program.host()));
  if (!headers.cookie.empty()) request.set(http::field::cookie, headers.cookie);
  if (!headers.origin.empty()) request.set(http::field::origin, headers.origin);
  request.body() = body;
  // Sets Content-Length from the body, so the body must be in place before this call.
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response;
}

// One page's end of the bridge, read with a time limit.
class Page {
 public:
  // A refused handshake is kept in error_ and does not throw, so a test can make a page that must
  // not open and then ask opened(). A failed TCP connection, by contrast, throws.
  Page(const Program& program, std::string_view label, const Headers& headers) : socket_(io_) {
    asio::connect(socket_.next_layer(),
                  std::vector<tcp::endpoint>{{asio::ip::address_v4::loopback(), program.port()}});
    // Beast builds the upgrade request itself, and the decorator is the place to add headers to
    // it. The headers are captured by value because the stream keeps the function.
    socket_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      if (!headers.cookie.empty()) request.set(http::field::cookie, headers.cookie);
      if (!headers.origin.empty()) request.set(http::field::origin, headers.origin);
    }));
    // 256 MiB, far above Beast's default of 16 MiB, so a size limit met in a test is the shell's
    // and not this client's.
    socket_.read_message_max(256ULL << 20);
    socket_.handshake(headers.host.value_or(program.host()), "/__bridge?label=" + std::string(label), error_);
  }

  // A page with everything the shell asks for: the cookie and its own origin. The object is built
  // directly in the caller's variable, so this works although Page cannot be moved.
  static Page open(const Program& program, std::string_view label) {
    return Page(program, label, {.cookie = program.cookie(), .origin = program.origin()});
  }

  // The socket is bound to this object's io_context, so the two must stay together.
  Page(Page&&) = delete;

  [[nodiscard]] bool opened() const { return !error_; }
  [[nodiscard]] beast::error_code error() const { return error_; }

  // Goes out as one complete message. Unlike read(), it throws when the socket is gone.
  void send(const std::string& text) { socket_.write(asio::buffer(text)); }
  // One part of a message, which ends with the part sent as `last`.
  void send_part(const std::string& text, bool last) { socket_.write_some(last, asio::buffer(text)); }

  // The next frame, or none when none came in time or the socket ended.
  std::optional<std::string> read(std::chrono::milliseconds limit = 5s) {
    std::optional<std::string> frame;
    beast::flat_buffer buffer;
    bool done = false;
    // The handler writes to locals of this function, so read() must not return before it has run.
    // The code below sees to that on both ways out.
    socket_.async_read(buffer, [&](beast::error_code code, std::size_t) {
      done = true;
      error_ = code;
      if (!code) frame = beast::buffers_to_string(buffer.cdata());
    });
    // An io_context that ran out of work stays stopped, and without a restart the second read on a
    // page would return at once with nothing.
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      // Time is up: the read is cancelled and the context run again, so that the handler finishes
      // while the buffer still exists. error_ then holds operation_aborted, and that is how tests
      // tell this time limit from a socket that the shell ended.
      beast::get_lowest_layer(socket_).cancel();
      io_.restart();
      io_.run();
    }
    return frame;
  }

  json read_json(std::chrono::milliseconds limit = 5s) {
    const auto frame = read(limit);
    // A string in place of a frame makes a comparison fail with readable text, where parsing
    // nothing would throw.
    if (!frame) return json("no frame");
    return json::parse(*frame);
  }

  // Takes the next frame as the answer, so no event may be waiting for this page when it is
  // called.
  json call(std::uint64_t id, const std::string& cmd, const json& args = json::object()) {
    send(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return read_json();
  }

  // Listens for `event`; the listener's id.
  std::uint64_t listen(std::string_view event) {
    // Waits for the answer, so the listener is in place on return and an event sent afterwards
    // cannot be missed. If the shell refuses, the missing "value" makes at() throw.
    return call(900, "plugin:event|listen", {{"event", event}}).at("value").get<std::uint64_t>();
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> socket_;
  beast::error_code error_;
};

// The expected frame for a command that worked. JSON objects compare by content, so the order of
// members does not matter here.
json answer(std::uint64_t id, const json& value) {
  return {{"id", id}, {"ok", true}, {"value", value}};
}
json failure(std::uint64_t id, const json& error) {
  return {{"error", error}, {"id", id}, {"ok", false}};
}

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// --- who may talk to it -----------------------------------------------------------------------

// Idle sockets of any local process (no cookie needed) must not take every descriptor: in a
// child whose limit of open files is low, a flood of idle connections far past that limit still
// leaves a genuine page's upgrade answered at once.
TEST(BrowserShellAccess, IdleConnectionsOfOtherProcessesLockNoPageOut) {
  // The flood is nearly four times the child's limit, so the shell cannot hold all the connections
  // at once. The limit is set in the child alone, because this process needs descriptors for its
  // own 600 ends.
  constexpr rlim_t kChildFiles = 160;
  constexpr int kFlood = 600;
  // One pipe brings the port and token up from the child, the other takes the single byte down
  // that lets the child end.
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  // The fork comes before this test makes a shell or any thread. A forked child has just the
  // thread that called fork, so the Program and its loop must be made inside the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child: the shell under the low limit, until the parent writes a byte.
    const rlimit low{kChildFiles, kChildFiles};
    // The limit has to be set before the shell starts, so that the shell lives under it from its
    // first socket. The different exit codes tell which step failed.
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    Program program;
    if (!program.started()) ::_exit(3);
    const std::string line = std::to_string(program.port()) + " " + program.token() + "\n";
    if (::write(to_parent[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
    // Blocks until the parent is done while the shell goes on serving from its own thread. The
    // child then leaves by _exit, which runs no destructors and none of the test program's exit
    // handlers.
    char byte = 0;
    (void)::read(to_child[0], &byte, 1);
    ::_exit(0);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  std::string line;
  // Reads one byte at a time up to the newline. This process has closed its copy of the writing
  // end, so if the child dies early the read returns 0, the loop ends, and the missing space fails
  // the assertion below.
  for (char c = 0; ::read(to_parent[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
  const auto space = line.find(' ');
  ASSERT_NE(space, std::string::npos) << "the child's shell did not start";
  const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(0, space)));
  const std::string token = line.substr(space + 1);
  const std::string host = "127.0.0.1:" + std::to_string(port);

  asio::io_context io;
  std::vector<tcp::socket> flood;
  for (int i = 0; i < kFlood; ++i) {
    tcp::socket socket(io);
    beast::error_code ignored;
    // Errors are ignored because connections beyond what the shell can hold may well be refused or
    // reset. What counts is the genuine page that follows.
    socket.connect({asio::ip::address_v4::loopback(), port}, ignored);
    // Kept in the vector so that the sockets stay open. Closing them would give the shell its
    // descriptors back and end the flood.
    flood.push_back(std::move(socket));
  }

  websocket::stream<tcp::socket> page(io);
  asio::connect(page.next_layer(), std::vector<tcp::endpoint>{{asio::ip::address_v4::loopback(), port}});
  page.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    request.set(http::field::cookie, "mendly_bridge=" + token);
    request.set(http::field::origin, "http://" + host);
  }));
  // Empty means that no answer came; a value means an answer, good or bad. The two checks below
  // tell these cases apart.
  std::optional<beast::error_code> upgraded;
  // Asynchronous so that run_for can bound the wait; a blocking handshake would hang here if the
  // shell were locked up.
  page.async_handshake(host, "/__bridge?label=main", [&](beast::error_code code) { upgraded = code; });
  io.run_for(1s);
  EXPECT_TRUE(upgraded.has_value()) << "the upgrade was not answered within 1 s";
  // With no answer the comparison is against timed_out, so it fails with an error that says so.
  EXPECT_EQ(upgraded.value_or(asio::error::timed_out), beast::error_code{});

  (void)::write(to_child[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must have ended by itself with code 0. The printed status also shows a signal or one
  // of the exit codes above.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(to_parent[0]);
  ::close(to_child[1]);
}

// At start the program takes the hard limit of open files as its soft limit.
TEST(ProgramStart, RaisesTheSoftLimitOfOpenFilesToTheHard) {
  // The limit belongs to the whole process, so it is changed in a child and the other tests keep
  // theirs.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    // The hard limit must lie clearly above the 32 set below, or a raise could not be told from no
    // change. Too low a hard limit ends the child with code 2.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 64) ::_exit(2);
    limit.rlim_cur = 32;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
    raise_open_file_limit();
    // Read afresh from the system, so the check is on the limit in force. The hard limit must come
    // out as it was.
    rlimit raised{};
    if (::getrlimit(RLIMIT_NOFILE, &raised) != 0) ::_exit(4);
    ::_exit(raised.rlim_cur == limit.rlim_max && raised.rlim_max == limit.rlim_max ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BrowserShellAccess, OpenSetsAStrictCookieOnlyForTheRightToken) {
  Program program;
  ASSERT_TRUE(program.started());
  EXPECT_THAT(program.shell().open_url(), StartsWith(program.origin() + "/__open?token="));
  // The checks below change the last character of the token, so its exact length is settled here.
  EXPECT_EQ(program.token().size(), 64U);

  const auto opened = fetch(program, http::verb::get, "/__open?token=" + program.token(), {});
  // The right token gives the cookie and a redirect to "/", which moves the browser off the
  // address that carries the token.
  EXPECT_EQ(opened.result(), http::status::see_other);
  EXPECT_EQ(opened[http::field::location], "/");
  EXPECT_EQ(opened[http::field::set_cookie], program.cookie() + "; HttpOnly; SameSite=Strict; Path=/");

  // Same length and a single character different, so neither a check of the length nor of the
  // beginning would refuse it. The choice between 0 and 1 makes sure that the character does
  // change.
  std::string wrong = program.token();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const auto& target :
       {"/__open?token=" + wrong, std::string("/__open"), std::string("/__open?token=")}) {
    SCOPED_TRACE(target);
    const auto refused = fetch(program, http::verb::get, target, {});
    EXPECT_EQ(refused.result(), http::status::forbidden);
    // A refusal must not hand out the cookie along with the error status.
    EXPECT_EQ(refused.count(http::field::set_cookie), 0U);
  }
  // A rebound name arrives with its own Host.
  EXPECT_EQ(fetch(program, http::verb::get, "/__open?token=" + program.token(),
                  {.host = "localhost:" + std::to_string(program.port())})
                .result(),
            http::status::forbidden);
}

TEST(BrowserShellAccess, RequestsNeedTheCookieTheHostAndForChangesTheOrigin) {
  Program program;
  ASSERT_TRUE(program.started());
  // The same address with the neighbouring port, so nothing but the port differs from the shell's
  // origin. Port 1 would give 0, so 2 is taken in that case.
  const std::string other_origin =
      "http://127.0.0.1:" + std::to_string(program.port() == 1 ? 2 : program.port() - 1);
  const std::string localhost = "localhost:" + std::to_string(program.port());
  std::string wrong_cookie = program.cookie();
  wrong_cookie.back() = wrong_cookie.back() == 'a' ? 'b' : 'a';
  struct Case {
    const char* note;
    http::verb verb;
    std::string target;
    Headers headers;
    http::status want;
  };
  // Each refused case leaves out or changes one thing in a request that is otherwise accepted, so
  // a failure points to the check concerned. Reading needs the right host and the cookie; a hook,
  // which changes something, needs the origin as well.
  const Case cases[] = {
      {"a page with the cookie",
       http::verb::get,
       "/index.html",
       {.cookie = program.cookie()},
       http::status::ok},
      {"a page without it", http::verb::get, "/index.html", {}, http::status::forbidden},
      {"a page with a wrong cookie",
       http::verb::get,
       "/index.html",
       {.cookie = wrong_cookie},
       http::status::forbidden},
      {"a page by another name of the host",
       http::verb::get,
       "/index.html",
       {.host = localhost, .cookie = program.cookie()},
       http::status::forbidden},
      {"the script without the cookie", http::verb::get, "/__bridge.js", {}, http::status::forbidden},
      {"reading the windows needs no Origin",
       http::verb::get,
       "/__shell/windows",
       {.cookie = program.cookie()},
       http::status::ok},
      {"reading the windows needs the cookie",
       http::verb::get,
       "/__shell/windows",
       {},
       http::status::forbidden},
      {"a hook from our origin",
       http::verb::post,
       "/__shell/blur",
       {.cookie = program.cookie(), .origin = program.origin()},
       http::status::ok},
      {"a hook without an Origin",
       http::verb::post,
       "/__shell/blur",
       {.cookie = program.cookie()},
       http::status::forbidden},
      {"a hook from another loopback port",
       http::verb::post,
       "/__shell/blur",
       {.cookie = program.cookie(), .origin = other_origin},
       http::status::forbidden},
      {"a hook from our origin without the cookie",
       http::verb::post,
       "/__shell/blur",
       {.origin = program.origin()},
       http::status::forbidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The same body goes with each request. It names the quick bar for the blur hook, which would
    // otherwise have no window to act on.
    EXPECT_EQ(fetch(program, c.verb, c.target, c.headers, R"({"window":"quick"})").result(), c.want);
  }
}

TEST(BrowserShellAccess, TheBridgeNeedsTheCookieTheHostAndTheOrigin) {
  Program program;
  ASSERT_TRUE(program.started());
  const std::string other_origin =
      "http://127.0.0.1:" + std::to_string(program.port() == 1 ? 2 : program.port() - 1);
  struct Case {
    const char* note;
    std::string label;
    Headers headers;
    bool opens;
  };
  // Unlike a plain page request, the bridge asks for the origin too, and for the label of a window
  // that exists. The upgrade itself is refused, so a page without these never gets to send a
  // frame.
  const Case cases[] = {
      {"the main window's page", "main", {.cookie = program.cookie(), .origin = program.origin()}, true},
      {"the quick bar's page", "quick", {.cookie = program.cookie(), .origin = program.origin()}, true},
      {"a window that does not exist",
       "other",
       {.cookie = program.cookie(), .origin = program.origin()},
       false},
      {"no cookie", "main", {.origin = program.origin()}, false},
      {"no Origin", "main", {.cookie = program.cookie()}, false},
      {"another port's page", "main", {.cookie = program.cookie(), .origin = other_origin}, false},
      {"another name of the host",
       "main",
       {.host = "localhost:" + std::to_string(program.port()),
        .cookie = program.cookie(),
        .origin = program.origin()},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Built directly and not by Page::open, which would fill in the right cookie and origin.
    Page page(program, c.label, c.headers);
    EXPECT_EQ(page.opened(), c.opens) << page.error().message();
  }
}

TEST(BrowserShellPages, ServesTheSchemesPagesWithTheBridgeScriptFirst) {
  Program program;
  ASSERT_TRUE(program.started());
  const auto page = fetch(program, http::verb::get, "/index.html", {.cookie = program.cookie()});
  // The script stands right after <head>, ahead of everything the page brings, so the bridge is
  // there before any script of the page runs. The title shows that the scheme was asked for the
  // path as requested.
  EXPECT_EQ(
      page.body(),
      R"(<!doctype html><html><head><script src="/__bridge.js"></script><title>/index.html</title></head></html>)");
  const auto script = fetch(program, http::verb::get, "/__bridge.js", {.cookie = program.cookie()});
  EXPECT_EQ(script.result(), http::status::ok);
  EXPECT_THAT(std::string(script[http::field::content_type]), StartsWith("text/javascript"));
  EXPECT_THAT(script.body(), HasSubstr("__MENDLY_BRIDGE__"));
  EXPECT_THAT(script.body(), HasSubstr("Windows NT 10.0"));
}

// --- the bridge ---------------------------------------------------------------------------------

TEST(BrowserShellBridge, CommandsReachTheDispatcherOrTheShellAfterThePermissionSet) {
  Program program;
  ASSERT_TRUE(program.started());
  auto quick = Page::open(program, "quick");
  ASSERT_TRUE(quick.opened());
  struct Case {
    const char* note;
    std::string cmd;
    json args;
    json want;
  };
  // The names starting with "plugin:" show three outcomes: refused because the set does not grant
  // it, granted but unknown to this shell, and answered by the shell. A name without that prefix
  // goes to the dispatcher, which says itself when it does not know it.
  const Case cases[] = {
      {"an answer", "echo", {{"a", 1}}, answer(1, {{"a", 1}})},
      {"an error", "fail", json::object(), failure(1, "it failed")},
      {"an answer from another thread", "later", {{"b", true}}, answer(1, {{"b", true}})},
      {"a responder dropped unanswered", "silent", json::object(),
       failure(1, std::string(kUnansweredCommand))},
      {"a name the dispatcher does not take", "nothing", json::object(),
       failure(1, "Command nothing not found")},
      {"a shell command the set does not grant", "plugin:fs|read_file", json::object(),
       failure(1, command_not_allowed_text("plugin:fs|read_file"))},
      {"a granted shell command this shell lacks", "plugin:app|version", json::object(),
       failure(1, command_not_found_text("plugin:app|version"))},
      {"the drag region", "plugin:window|start_dragging", json::object(), answer(1, nullptr)},
      {"its double click", "plugin:window|internal_toggle_maximize", json::object(), answer(1, nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The id 1 can be used again because call() has read the previous answer before the next
    // command goes out.
    EXPECT_EQ(quick.call(1, c.cmd, c.args), c.want);
  }
  // An answer already written is sent as its text, byte for byte.
  quick.send(R"({"id":7,"cmd":"written","args":{}})");
  EXPECT_EQ(quick.read(), R"({"id":7,"ok":true,"value":{"z":1,"a":[true,"\u00e9"]}})");
  const auto seen = program.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().name, "echo");
  EXPECT_EQ(seen.front().args, R"({"a":1})");
  EXPECT_EQ(seen.front().window, "quick");
  EXPECT_EQ(seen.front().origin, PageOrigin::local(program.origin() + "/"));
  // The shell's own commands, granted or not, must not reach the program's dispatcher.
  for (const auto& s : seen) EXPECT_FALSE(s.name.starts_with("plugin:")) << s.name;
}

TEST(BrowserShellBridge, ReadsFramesStrictlyAndAnswersTheIdOfAnUnreadableOne) {
  Program program;
  ASSERT_TRUE(program.started());
  auto main = Page::open(program, "main");
  ASSERT_TRUE(main.opened());
  // The frame is level 1 and its args level 2: 127 levels in all are read, 128 are not.
  const std::string deepest_read = nested(125);
  struct Case {
    const char* note;
    std::string frame;
    std::optional<std::uint64_t> answered;  // none: no answer
    bool reaches_dispatcher;
  };
  // The frames with 100,000 levels are refused with their id, even where it comes after the deep
  // part, and the page goes on. So looking for the id must not depend on how deep the rest is
  // nested.
  const Case cases[] = {
      {"127 levels", R"({"id":1,"cmd":"echo","args":{"x":)" + deepest_read + "}}", 1, true},
      {"128 levels", R"({"id":2,"cmd":"echo","args":{"x":)" + nested(126) + "}}", 2, false},
      {"100,000 levels before the id", R"({"args":{"x":)" + nested(100'000) + R"(},"id":3,"cmd":"echo"})", 3,
       false},
      {"100,000 levels unclosed after the id", R"({"id":4,"cmd":"echo","args":)" + std::string(100'000, '['),
       4, false},
      {"a member twice", R"({"id":5,"cmd":"echo","cmd":"fail","args":{}})", 5, false},
      {"args that are no object", R"({"id":6,"cmd":"echo","args":[]})", 6, false},
      {"no cmd", R"({"id":7,"args":{}})", 7, false},
      {"no id", R"({"cmd":"echo","args":{}})", std::nullopt, false},
      {"a negative id", R"({"id":-1,"cmd":"echo","args":{}})", std::nullopt, false},
      {"no JSON", "echo", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Taken before the frame is sent, so the checks below count what this one frame added.
    const auto before = program.seen().size();
    main.send(c.frame);
    // A frame that gets no answer is dropped; the next call still gets its own.
    if (!c.answered) {
      // If the dropped frame had been answered after all, that answer would come first and not
      // match id 99. This proves the silence without waiting for a time limit.
      EXPECT_EQ(main.call(99, "echo"), answer(99, json::object()));
      EXPECT_EQ(program.seen().size(), before + 1);
      continue;
    }
    const auto got = main.read_json();
    EXPECT_EQ(got.value("id", 0U), *c.answered) << got.dump().substr(0, 200);
    EXPECT_EQ(got.value("ok", false), c.reaches_dispatcher);
    if (!c.reaches_dispatcher) {
      EXPECT_THAT(got.value("error", ""), StartsWith("The bridge could not read the message"));
    }
    // The dispatcher records a call before it answers, so the count is already final once the
    // answer has been read.
    EXPECT_EQ(program.seen().size(), before + (c.reaches_dispatcher ? 1 : 0));
  }
}

TEST(BrowserShellBridge, AFrameOverTheLimitEndsItsSocketOnly) {
  // The limit is lowered to 64 KiB so that the test can hit it exactly with a small frame.
  Program program(BrowserLimits{.frame_bytes = 64 * 1024});
  ASSERT_TRUE(program.started());
  auto main = Page::open(program, "main");
  auto quick = Page::open(program, "quick");
  ASSERT_TRUE(main.opened() && quick.opened());
  const std::string at_limit = R"({"id":1,"cmd":"echo","args":{"x":")";
  // Filled to the limit exactly: the beginning has 34 characters and the end 3, which leaves
  // 65,499 letters for a total of 65,536.
  std::string fits = at_limit + std::string(64 * 1024 - at_limit.size() - 3, 'a') + "\"}}";
  ASSERT_EQ(fits.size(), 64U * 1024);
  // call() writes the members in another order but with the same number of bytes, so this frame
  // too is exactly at the limit and must be answered.
  EXPECT_EQ(main.call(1, "echo", json::parse(fits)["args"]).value("ok", false), true);
  // One space more makes 65,537 bytes. The text would still be valid JSON, so it is the size alone
  // that ends the socket.
  main.send(fits + " ");
  EXPECT_EQ(main.read(), std::nullopt);
  EXPECT_TRUE(main.error());
  // The end must come from the shell. operation_aborted would mean that our own time limit ran out
  // on an open socket.
  EXPECT_NE(main.error(), asio::error::operation_aborted) << main.error().message();
  EXPECT_EQ(quick.call(2, "echo"), answer(2, json::object()));
}

TEST(BrowserShellBridge, EventsReachTheListeningPagesOfTheirWindowInOrder) {
  Program program;
  ASSERT_TRUE(program.started());
  auto main = Page::open(program, "main");
  auto quick = Page::open(program, "quick");
  auto deaf = Page::open(program, "main");  // listens to nothing
  ASSERT_TRUE(main.opened() && quick.opened() && deaf.opened());
  // The id is kept because unlisten needs it further down.
  const auto main_language = main.listen("language");
  (void)quick.listen("language");
  (void)quick.listen("quick_shown");
  (void)main.listen("quick_problem");

  // The first two events go to one window each and the others to all listening pages. The quick
  // bar therefore must not see quick_problem, which would turn up as a wrong frame in the reads
  // below.
  ASSERT_TRUE(program.shell().emit_to("quick", "quick_shown", nullptr));
  ASSERT_TRUE(program.shell().emit_to("main", "quick_problem", "the printer"));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(program.shell().emit("language", {{"n", i}}));
  ASSERT_TRUE(program.shell().emit_text("language", R"({"z":1,"a":2})"));

  EXPECT_EQ(quick.read_json(), (json{{"event", "quick_shown"}, {"payload", nullptr}}));
  EXPECT_EQ(main.read_json(), (json{{"event", "quick_problem"}, {"payload", "the printer"}}));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(main.read_json(), (json{{"event", "language"}, {"payload", {{"n", i}}}}));
    EXPECT_EQ(quick.read_json(), (json{{"event", "language"}, {"payload", {{"n", i}}}}));
  }
  // Read as text, since an event given as text must go out unchanged, with z still before a.
  EXPECT_EQ(main.read(), R"({"event":"language","payload":{"z":1,"a":2}})");
  // Its window did get events, so the silence comes from the missing listener. The short limit is
  // enough, as the other pages have received everything by now.
  EXPECT_EQ(deaf.read(200ms), std::nullopt);

  // After unlisten the page sees no more of it.
  EXPECT_EQ(main.call(3, "plugin:event|unlisten", {{"event", "language"}, {"eventId", main_language}}),
            answer(3, nullptr));
  ASSERT_TRUE(program.shell().emit("language", {{"n", -1}}));
  // Serves as a marker. It is sent after the language event, so if that one were still delivered
  // it would be read first and the next check would fail.
  ASSERT_TRUE(program.shell().emit_to("main", "quick_problem", "after"));
  EXPECT_EQ(main.read_json(), (json{{"event", "quick_problem"}, {"payload", "after"}}));
}

// The command's event goes out before its answer, though both are given on the loop thread,
// where the answer is written at once when nothing is before it.
TEST(BrowserShellBridge, AnEventSentBeforeAnAnswerReachesThePageFirst) {
  Program program;
  ASSERT_TRUE(program.started());
  auto main = Page::open(program, "main");
  ASSERT_TRUE(main.opened());
  (void)main.listen("language");
  // The order is tried twenty times on one socket, since an answer that overtakes its event might
  // do so just now and then.
  for (int i = 1; i <= 20; ++i) {
    main.send(json{{"id", i}, {"cmd", "announce"}, {"args", {{"n", i}}}}.dump());
    EXPECT_EQ(main.read_json(), (json{{"event", "language"}, {"payload", {{"n", i}}}})) << i;
    EXPECT_EQ(main.read_json(), answer(i, {{"n", i}})) << i;
  }
}

TEST(BrowserShellBridge, PagesFindTheirSocketsEndedWhenTheLoopEnds) {
  Program program;
  ASSERT_TRUE(program.started());
  auto main = Page::open(program, "main");
  ASSERT_TRUE(main.opened());
  EXPECT_EQ(main.call(1, "echo"), answer(1, json::object()));
  // Ends the loop while the page is open and idle, so the page's next read has to find the end.
  program.shell().quit(0);
  EXPECT_EQ(main.read(), std::nullopt);
  EXPECT_TRUE(main.error());
  EXPECT_NE(main.error(), asio::error::operation_aborted) << main.error().message();
  // Nobody would serve a page opened now.
  auto late = Page::open(program, "main");
  EXPECT_FALSE(late.opened());
}

TEST(BrowserShellBridge, APageThatStopsReadingLosesItsSocketAndNobodyWaits) {
  // A queue of 1 MiB holds about four of the 256 KiB frames used here, so a page that stops
  // reading goes over it soon.
  Program program(BrowserLimits{.queue_bytes = 1 << 20});
  ASSERT_TRUE(program.started());
  auto stuck = Page::open(program, "main");
  auto reader = Page::open(program, "quick");
  ASSERT_TRUE(stuck.opened() && reader.opened());
  (void)stuck.listen("language");
  (void)reader.listen("language");
  // Far more than the socket buffers and the queue hold together.
  const std::string payload = R"({"text":")" + std::string(256 * 1024, 'x') + "\"}";
  const std::string frame = R"({"event":"language","payload":)" + payload + "}";
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(program.shell().emit_text("language", payload));
    // The reader takes each frame before the next is sent, so its own queue stays short. It must
    // keep receiving while the other page's queue fills up and its socket is ended, and emit_text
    // must not block or fail because of the stuck page.
    ASSERT_EQ(reader.read(), frame) << i;
  }
  EXPECT_EQ(reader.call(1, "echo"), answer(1, json::object()));
  // The stuck page finds its socket ended after what had reached it.
  for (int i = 0; i < 200 && stuck.read(2s); ++i) {}
  // Ended by the shell, not by our own time limit.
  EXPECT_TRUE(stuck.error());
  // The reads above drain what was already on its way, and the last one ends with the shell's
  // close and not with the limit of two seconds.
  EXPECT_NE(stuck.error(), asio::error::operation_aborted) << stuck.error().message();
}

// A frame is read and checked where its socket is read, never on the loop: while a task holds
// the loop, an unreadable frame and the shell's own commands are still answered, and a program
// command is run once the loop is free.
TEST(BrowserShellBridge, FramesAreReadAndCheckedWhileTheLoopIsBusy) {
  Program program;
  ASSERT_TRUE(program.started());
  auto main = Page::open(program, "main");
  ASSERT_TRUE(main.opened());
  // Two signals frame the busy time: `busy` says that the task has the loop, and `release` lets it
  // go. The task's own wait ends after 20 seconds, so a failing test does not hold the loop for
  // good.
  std::promise<void> busy;
  auto loop_busy = busy.get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(program.shell().post([&busy, released] {
    busy.set_value();
    (void)released.wait_for(20s);
  }));
  // Without this wait the frames below could be handled before the task has the loop, and the test
  // would prove nothing.
  loop_busy.wait();

  main.send(R"({"id":6,"cmd":"echo","args":[]})");
  EXPECT_EQ(main.read_json(), failure(6, "The bridge could not read the message: its args are no object."));
  // Checked and answered by the shell itself, so this needs no turn of the loop.
  EXPECT_EQ(main.call(7, "plugin:window|start_dragging"), answer(7, nullptr));
  main.send(R"({"id":8,"cmd":"echo","args":{"a":1}})");
  // The command is sent before the loop is let go and its answer read afterwards, since the
  // dispatcher can run only when the task has ended.
  release.set_value();
  EXPECT_EQ(main.read_json(), answer(8, {{"a", 1}}));
}

// A long frame is read and checked aside while its page waits: while its end has not come, the
// other page and the loop are served; what is given to the page meanwhile, and a command it sends
// right after, reach it after that frame's answer is given, in order.
TEST(BrowserShellBridge, ALongFrameIsReadAsideAndItsPageKeepsItsOrder) {
  Program program;
  ASSERT_TRUE(program.started());
  auto main = Page::open(program, "main");
  auto quick = Page::open(program, "quick");
  ASSERT_TRUE(main.opened() && quick.opened());
  (void)main.listen("language");
  // 1 MiB of text, so that the frame counts as a long one.
  const std::string text(1 << 20, 'a');
  const std::string frame = json{{"id", 1}, {"cmd", "echo"}, {"args", {{"x", text}}}}.dump();
  const std::size_t half = frame.size() / 2;
  // The message stays open, as its last part has not been sent. The shell is now in the middle of
  // reading this page's frame.
  main.send_part(frame.substr(0, half), false);

  EXPECT_EQ(quick.call(2, "echo", {{"b", 2}}), answer(2, {{"b", 2}}));
  std::promise<void> ran;
  ASSERT_TRUE(program.shell().post([&ran] { ran.set_value(); }));
  // The posted task has to run while the frame is still incomplete; a loop that waited for the
  // rest would let the five seconds pass.
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  // Given to the waiting page in the middle of its frame, so it must come before the answers to
  // both commands that follow.
  ASSERT_TRUE(program.shell().emit_to("main", "language", {{"n", 1}}));

  main.send_part(frame.substr(half), true);
  // Sent at once after the long frame. It is short and quick to read, but it must not overtake the
  // long one.
  main.send(R"({"id":3,"cmd":"echo","args":{"c":3}})");
  EXPECT_EQ(main.read_json(), (json{{"event", "language"}, {"payload", {{"n", 1}}}}));
  EXPECT_EQ(main.read_json(), answer(1, {{"x", text}}));
  EXPECT_EQ(main.read_json(), answer(3, {{"c", 3}}));
  std::vector<std::string> names;
  for (const auto& seen : program.seen()) names.push_back(seen.name + seen.args.substr(0, 6));
  // Six characters of the arguments are enough to tell the calls apart: {"b":2 is the quick bar's,
  // then come the long frame and the command after it, in the order they were sent.
  EXPECT_THAT(names, ::testing::ElementsAre(R"(echo{"b":2)", R"(echo{"x":")", R"(echo{"c":3)"));

  // An unreadable long frame is answered for its id, and the page goes on.
  main.send(R"({"id":4,"cmd":"echo","args":{"x":")" + text + R"("},"args":{}})");
  // The column is that of the closing quote of the second "args": 34 characters before the text
  // and 9 after it make 43 plus the length of the text.
  EXPECT_EQ(main.read_json(),
            failure(4, "The bridge could not read the message: duplicate field `args` at line 1 column " +
                           std::to_string(text.size() + 43) + "."));
  EXPECT_EQ(main.call(5, "echo"), answer(5, json::object()));
}

// A page whose long frame is half read when the loop ends finds its socket ended, and the shell
// goes without waiting for the rest.
TEST(BrowserShellBridge, APageHalfWayThroughALongFrameEndsWithTheLoop) {
  Program program;
  ASSERT_TRUE(program.started());
  auto main = Page::open(program, "main");
  ASSERT_TRUE(main.opened());
  // The text has neither its closing quote nor its braces, and it goes out as a part that is not
  // the last, so the shell is left waiting for more.
  const std::string frame = R"({"id":1,"cmd":"echo","args":{"x":")" + std::string(1 << 20, 'a');
  main.send_part(frame, false);
  // Time for the shell to begin reading it aside; the end must be the same either way.
  std::this_thread::sleep_for(200ms);
  program.shell().quit(0);
  EXPECT_EQ(main.read(), std::nullopt);
  EXPECT_TRUE(main.error());
  // The socket must be ended by the shell. Program's destructor joins the loop thread right after
  // this, so a shell that waited for the rest of the frame would hang the test.
  EXPECT_NE(main.error(), asio::error::operation_aborted) << main.error().message();
}

// --- the hooks -------------------------------------------------------------------------------------

TEST(BrowserShellHooks, PlayTheUserAndShowTheWindows) {
  Program program;
  ASSERT_TRUE(program.started());
  auto quick = Page::open(program, "quick");
  ASSERT_TRUE(quick.opened());
  (void)quick.listen("quick_shown");
  // The hooks change something, so they need the origin as well as the cookie. Reading the windows
  // below gets by with the cookie.
  const Headers change{.cookie = program.cookie(), .origin = program.origin()};
  // Asks the shell anew each time, so each check sees the state after the hook before it.
  const auto windows = [&] {
    return json::parse(
        fetch(program, http::verb::get, "/__shell/windows", {.cookie = program.cookie()}).body());
  };
  EXPECT_EQ(windows()["quick"]["visible"], false);

  // The hook plays the key press, so the handler that Program registered runs: it shows the bar,
  // gives it the focus and sends the event that is read next.
  EXPECT_EQ(
      fetch(program, http::verb::post, "/__shell/shortcut", change, R"({"shortcut":"Alt+Space"})").body(),
      R"({"ok":true})");
  EXPECT_EQ(quick.read_json(), (json{{"event", "quick_shown"}, {"payload", nullptr}}));
  EXPECT_EQ(windows()["quick"]["visible"], true);
  EXPECT_EQ(windows()["quick"]["focused"], true);

  EXPECT_EQ(fetch(program, http::verb::post, "/__shell/blur", change, R"({"window":"quick"})").body(),
            R"({"ok":true})");
  // The hook only takes the focus away. The hiding is done by the handler that Program put on the
  // quick bar.
  EXPECT_EQ(windows()["quick"]["visible"], false);

  EXPECT_EQ(windows()["main"]["visible"], false);
  EXPECT_EQ(fetch(program, http::verb::post, "/__shell/tray", change, R"({"item":"open"})").body(),
            R"({"ok":true})");
  EXPECT_EQ(windows()["main"]["visible"], true);

  // An item that is not in the menu must be an error with a code, and not a silent success.
  const auto unknown = fetch(program, http::verb::post, "/__shell/tray", change, R"({"item":"nothing"})");
  EXPECT_EQ(unknown.result(), http::status::bad_request);
  EXPECT_EQ(json::parse(unknown.body())["error"], "invalid_menu");
  // Ctrl+Space is a well-formed shortcut, but Program registered Alt+Space alone, so there is
  // nothing to play.
  EXPECT_EQ(
      fetch(program, http::verb::post, "/__shell/shortcut", change, R"({"shortcut":"Ctrl+Space"})").result(),
      http::status::bad_request);
}

}  // namespace
}  // namespace mendly::app::shell
