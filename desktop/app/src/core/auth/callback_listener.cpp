/*
 * Serves the loopback port the browser returns to, using Boost.Asio coroutines on one io thread
 * per listener. open binds the port and starts the thread; wait posts the expected state and the
 * limits to it, starts accepting, and blocks its caller until State::end stores a result. Socket
 * work and the end of the wait run on the io thread, and the result crosses to the waiting thread
 * under a mutex. The destructor posts a cancel, lets the io context run dry and joins.
 */
#include "callback_listener.h"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace mendly::app::core::auth {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// Keeps a lasting accept error, such as too many open files, from turning the accept loop into a
// busy loop.
constexpr auto kAfterFailedAccept = std::chrono::milliseconds{100};
// Makes awaited operations return their error code as a value instead of throwing, so the
// coroutines can branch on it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

// Lives until the io thread has been joined, so the coroutines may refer to it directly.
struct CallbackListener::State {
  asio::io_context io{1};
  // Keeps io.run() from returning while nothing is pending, as between open and wait. The
  // destructor resets it so the thread can finish.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  asio::steady_timer overall{io};
  std::thread thread;

  // Touched on the io thread only.
  std::string expected_state;
  std::chrono::milliseconds read_limit{0};
  bool ended = false;

  std::mutex mutex;
  std::condition_variable done;
  std::optional<WaitEnd> result;

  // The first end wins; the listener closes at once, so the port refuses new connections.
  void end(WaitEnd how) {
    if (ended) return;
    ended = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // A timer that has not fired completes with an error and is ignored. If its handler was
    // already queued as a success, the ended check above drops the late call.
    overall.cancel();
    std::lock_guard lock{mutex};
    result = std::move(how);
    done.notify_all();
  }

  asio::awaitable<void> respond(tcp::socket accepted) {
    // Shared with the deadline's handler, which may already be queued when the head completes.
    auto socket_ptr = std::make_shared<tcp::socket>(std::move(accepted));
    // Cleared once reading stops, so a deadline handler that was already queued without an error
    // does not close the socket under the reply.
    auto reading = std::make_shared<bool>(true);
    tcp::socket& socket = *socket_ptr;
    asio::steady_timer deadline{io};
    // One deadline covers the whole head, so a client that sends a byte at a time does not gain
    // time with each read.
    deadline.expires_after(read_limit);
    // The deadline closes the connection; the pending read then fails and the responder gives up.
    deadline.async_wait([socket_ptr, reading](const boost::system::error_code& error) {
      if (!error && *reading) {
        boost::system::error_code ignored;
        socket_ptr->close(ignored);
      }
    });
    std::string request;
    std::array<char, kReadChunkBytes> chunk{};
    bool complete = false;
    while (!complete) {
      auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
      // An error or a closed connection leaves complete false, and the socket is then closed
      // without a reply.
      if (error || count == 0) break;
      // With 100 bytes held, the search below starts at 97 and still finds an end whose first
      // three bytes are at 97 to 99.
      const std::size_t before = request.size();
      request.append(chunk.data(), count);
      // The limit is tested before the search. With 8000 bytes held, a chunk of 300 makes 8300 and
      // is refused even if it contains the end of the head.
      if (request.size() > kMaxRequestHeadBytes) break;
      // From 3 bytes before the new chunk, so an end of head split across reads is found.
      complete = request.find("\r\n\r\n", before >= 3 ? before - 3 : 0) != std::string::npos;
    }
    *reading = false;
    deadline.cancel();
    boost::system::error_code ignored;
    if (!complete) {
      socket.close(ignored);
      co_return;
    }
    // A reply that holds neither a code nor an error ends nothing: the browser gets its page, and
    // a later connection can still bring the real return.
    CallbackReply reply = sign_in_result_page(request, expected_state);
    const std::string response = callback_response(reply);
    co_await asio::async_write(socket, asio::buffer(response), use_tuple);
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    // Handed over after the page is written; once the wait has ended the return is dropped.
    if (auto* code = std::get_if<callback::Code>(&reply.outcome)) {
      end(std::move(*code));
    } else if (auto* failure = std::get_if<callback::Error>(&reply.outcome)) {
      end(std::move(*failure));
    }
  }

  // Responders are spawned, not awaited, so a slow connection does not hold up the next one.
  asio::awaitable<void> accept_loop() {
    while (!ended) {
      auto [error, socket] = co_await acceptor.async_accept(use_tuple);
      // end() closes the acceptor, which wakes a pending accept with an error. A socket accepted
      // just as the wait ended is dropped here unanswered.
      if (ended) co_return;
      if (error) {
        if (!acceptor.is_open()) co_return;
        asio::steady_timer pause{io};
        pause.expires_after(kAfterFailedAccept);
        co_await pause.async_wait(use_tuple);
        continue;
      }
      asio::co_spawn(io, respond(std::move(socket)), asio::detached);
    }
  }
};

// A status other than 200 or 400 is labelled "Not Found". The length is the page's size in bytes,
// and "Connection: close" matches responders that read a single request.
std::string callback_response(const CallbackReply& reply) {
  const std::string_view reason = reply.status == 200   ? "OK"
                                  : reply.status == 400 ? "Bad Request"
                                                        : "Not Found";
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\n"
      "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; style-src "
      "'unsafe-inline'\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n{}",
      reply.status, reason, reply.page.size(), reply.page);
}

std::expected<std::unique_ptr<CallbackListener>, std::string> CallbackListener::open() {
  auto state = std::make_unique<State>();
  boost::system::error_code error;
  // Port 0 asks the system for a free port. Each step below runs only if the one before left no
  // error, so the first failure is the one returned.
  const tcp::endpoint endpoint{asio::ip::address_v4::loopback(), 0};
  state->acceptor.open(endpoint.protocol(), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(error.message());
  try {
    // The thread may keep this raw pointer: moving the unique_ptr does not move the State, and the
    // destructor joins before freeing it.
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->io.run(); });
  } catch (const std::system_error& failure) {
    return std::unexpected(std::string{failure.what()});
  }
  return std::unique_ptr<CallbackListener>(new CallbackListener(std::move(state)));
}

CallbackListener::CallbackListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

CallbackListener::~CallbackListener() {
  State* state = state_.get();
  // Closing the acceptor and the timer on the io thread lets the accept loop finish. After a
  // completed wait this call changes nothing. Only then is the work guard dropped, so run()
  // returns once the remaining responders are done.
  asio::post(state->io, [state] { state->end(wait_end::Cancelled{}); });
  state->work.reset();
  if (state->thread.joinable()) state->thread.join();
}

// Closing the acceptor makes the query fail and gives 0, so the port has to be read before the
// wait ends.
std::uint16_t CallbackListener::port() const {
  boost::system::error_code error;
  const auto endpoint = state_->acceptor.local_endpoint(error);
  return error ? 0 : endpoint.port();
}

// Good for one wait per listener, since ended and result are never reset.
WaitEnd CallbackListener::wait(std::string expected_state, std::chrono::milliseconds overall_limit,
                               std::chrono::milliseconds read_limit, const CancelReceiver& cancel) {
  State* state = state_.get();
  // Posted because these fields and the timer belong to the io thread.
  asio::post(state->io,
             [state, expected_state = std::move(expected_state), overall_limit, read_limit]() mutable {
               state->expected_state = std::move(expected_state);
               state->read_limit = read_limit;
               state->overall.expires_after(overall_limit);
               state->overall.async_wait([state](const boost::system::error_code& error) {
                 if (!error) state->end(wait_end::TimedOut{});
               });
               // The port has been listening since open, so a connection made before this point
               // waits in the backlog and is accepted now.
               asio::co_spawn(state->io, state->accept_loop(), asio::detached);
             });
  {
    // The callback posts instead of calling end directly, because a cancel can come from another
    // thread.
    const auto watch =
        cancel.watch([state] { asio::post(state->io, [state] { state->end(wait_end::Cancelled{}); }); });
    std::unique_lock lock{state->mutex};
    // The predicate covers a result stored before this line as well as spurious wake-ups.
    state->done.wait(lock, [&] { return state->result.has_value(); });
  }  // no cancel reaches the io context after this
  std::lock_guard lock{state->mutex};
  return *state->result;
}

}  // namespace mendly::app::core::auth
