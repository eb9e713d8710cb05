/*
 * Keeps the app connected to the server: it gets a token, opens the socket, says hello, carries
 * messages both ways and waits between failed tries. connection_task starts the loop again after a
 * crash, connection_loop claims the outbox receiver so that a second loop cannot run beside it,
 * and ConnectionRun makes the attempts. The waits check their conditions and then sleep on one
 * shared Waker. Whatever makes a condition true, be it a signal, the reader or a job on the
 * blocking pool, must therefore poke that waker afterwards.
 */
#include "connection_loop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <deque>
#include <functional>
#include <utility>
#include <variant>

#include "../tls/socket_tls.h"
#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/session/server_messages.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/crypto.h"
#include "mendly/base/log.h"
#include "socket_connection.h"

namespace mendly::app::core {
namespace {

namespace asio = boost::asio;
using SteadyClock = std::chrono::steady_clock;

// Supplies the times shown in a ConnectionTrouble; deadlines use SteadyClock, which changes of the
// system time do not move. The sign-in's clock is used when there is one, and otherwise one shared
// real clock.
const base::Clock& wall_clock(AgentClient& client) {
  if (client.core().auth) return client.core().auth->clock();
  static const base::RealClock real;
  return real;
}

// A job on the blocking pool, awaited without blocking the task thread. None when the runtime
// no longer takes jobs (the program is ending). A job that throws throws here.
//
// GCC 12 destroys a temporary of a co_await's full expression twice (a lambda turned into the
// std::function argument, a std::string bound to a string_view parameter): every coroutine here
// is called with named values only.
template <typename T>
asio::awaitable<std::optional<T>> on_blocking_pool(AgentClient& client, Waker& waker,
                                                   std::function<T()> job) {
  struct Done {
    // The release store and acquire load of this flag make the two plain fields below visible to
    // the task thread, so neither may be read before the flag is seen set.
    std::atomic<bool> finished{false};
    std::optional<T> value;
    std::exception_ptr crash;
  };
  // Shared with the job, which can still write its result if the awaiting coroutine has gone.
  auto done = std::make_shared<Done>();
  const bool queued =
      client.runtime().spawn_blocking([done, job = std::move(job), remote = waker.remote()]() mutable {
        try {
          done->value.emplace(job());
        } catch (...) {
          // Caught on the pool thread and thrown again in the awaiting coroutine, where
          // connection_task can handle it as a crash of the loop.
          done->crash = std::current_exception();
        }
        // Set before the poke. The other way round, the waiter could wake, find the flag unset and
        // go back to sleep with no further poke to come.
        done->finished.store(true, std::memory_order_release);
        remote.poke();
      });
  if (!queued) co_return std::nullopt;
  while (!done->finished.load(std::memory_order_acquire)) co_await waker.wait();
  if (done->crash) std::rethrow_exception(done->crash);
  co_return std::move(done->value);
}

// Closes the socket when the run leaves it in any way, a crash included, so that the reader and
// any operation in progress end.
struct AbortOnExit {
  std::shared_ptr<SocketConnection> connection;
  ~AbortOnExit() {
    // connect_step empties the pointer to hand a connected socket on without aborting it.
    if (connection) connection->abort();
  }
};

// What the reader coroutine hands to the carrying wait (task thread only).
struct ReaderState {
  // In order of arrival; a closed or failed frame is the last one.
  std::deque<SocketFrame> frames;
  // Only a count, because control frames carry nothing the loop acts on: they just show that the
  // server is alive.
  std::size_t control_frames = 0;
  // Set when the reader coroutine has finished; end_connection waits for it.
  bool done = false;
};

// The end of the socket arrives as an ordinary frame, behind the frames read before it, so those
// are still handled. The shared pointers are taken by value because this coroutine runs detached
// from its caller.
asio::awaitable<void> read_frames(std::shared_ptr<SocketConnection> connection,
                                  std::shared_ptr<ReaderState> state, std::shared_ptr<Waker> waker) {
  for (;;) {
    SocketFrame frame = co_await connection->read();
    const bool last = frame.kind == SocketFrame::Kind::closed || frame.kind == SocketFrame::Kind::failed;
    state->frames.push_back(std::move(frame));
    waker->poke();
    if (last) break;
  }
  state->done = true;
  waker->poke();
}

// How one connection ended.
struct ConnectionEnd {
  // trouble leads to a retry wait, renew to a token refresh, and the other two end the loop. The
  // cause has meaning only with trouble.
  enum class Way { trouble, renew, stopped, blocked };
  Way way = Way::trouble;
  TroubleCause cause;
};

// A message whose send failed: it goes out first after the next answered hello, unless its
// sign-in has ended meanwhile.
struct KeptMessage {
  ClientMessage message;
  // Compared with the outbox's current number before the message goes out again.
  std::uint64_t sign_in = 0;
};

bool is_start_problem(const ClientMessage& message) {
  return std::holds_alternative<ClientMessage::StartProblem>(message.value);
}

// Makes one attempt after another until something ends the loop. It keeps references to the
// signals and the connector, so both must outlive run(). The retry state, the kept message and the
// renewal flag pass from one attempt to the next.
class ConnectionRun {
 public:
  ConnectionRun(std::shared_ptr<AgentClient> client, TaskSignals& signals, OutboxReceiver receiver,
                std::optional<ConnectionTrouble> carried, const SocketConnector& connector)
      : client_(std::move(client)),
        config_(client_->config()),
        signals_(signals),
        connector_(connector),
        receiver_(std::move(receiver)) {
    // Trouble carried over from a crash is shown during the first attempt, but the tries and the
    // delay start afresh.
    retry_ =
        RetryState{.last_trouble = std::move(carried), .delay = config_.first_retry_delay, .attempts = 0};
  }

  // Each turn of the loop is one attempt. A branch either returns through finish() with a last
  // state to show, returns program_ending with none, or goes round again, mostly after a retry
  // wait.
  asio::awaitable<LoopEnd> run() {
    signals_.mark_stop_seen();
    signals_.mark_wake_seen();
    for (;;) {
      // 1-3: the start of an attempt.
      if (signals_.stop_value()) co_return finish(offline(), LoopEnd::stopped);
      // This attempt already serves any wake-up that came before it. Left unmarked, it would cut
      // the next retry wait short.
      signals_.mark_wake_seen();
      std::optional<ConnectionTrouble> shown = retry_.last_trouble;
      // The announced next try is the one starting now, so its time is taken out while the cause
      // stays visible.
      if (shown) {
        shown->next_try_in_ms.reset();
        shown->next_try_at_ms.reset();
      }
      (void)client_->report_connection_state(ConnectionState{ConnectionState::Connecting{std::move(shown)}});

      // 4-5: the sign-in and its token, on the blocking pool.
      const std::shared_ptr<auth::AuthClient> auth = client_->core().auth;
      // The named function owns a share of the sign-in client, which keeps it alive while the job
      // runs on another thread.
      std::function<auth::AuthResult<auth::AuthState>()> read_state = [auth] {
        return auth->read_auth_state();
      };
      auto state = co_await on_blocking_pool(*client_, signals_.waker(), std::move(read_state));
      if (!state) co_return LoopEnd::program_ending;
      // A sign-in state that cannot be read is treated like having none.
      if (!*state || !(*state)->signed_in) co_return finish(signed_out(), LoopEnd::signed_out);
      const std::string device_id = (*state)->signed_in->device_id;
      std::function<auth::AuthResult<std::optional<std::string>>()> fetch = [auth] {
        return auth->valid_session_token();
      };
      auto fetched = co_await on_blocking_pool(*client_, signals_.waker(), std::move(fetch));
      if (!fetched) co_return LoopEnd::program_ending;
      auth::AuthResult<std::optional<std::string>>& token = *fetched;
      // Three outcomes matter here: an error that says signed out ends the loop, any other error
      // is retried, and success without a token also means signed out.
      if (!token) {
        if (token.error().kind == auth::AuthError::Kind::signed_out)
          co_return finish(signed_out(), LoopEnd::signed_out);
        TroubleCause cause = token_error_trouble(token.error());
        if (!co_await enter_retry_wait(std::move(cause), retry_, *client_, signals_)) {
          co_return finish(offline(), LoopEnd::stopped);
        }
        continue;
      }
      if (!*token) co_return finish(signed_out(), LoopEnd::signed_out);

      // 6: the hello, under the session lock. It carries the token: its text is never logged.
      std::string hello = hello_text(**token, device_id);
      // From here the token lives on inside `hello`, which is built before connecting. The stop
      // and failure branches below wipe that text, as does the line after the send, so a new early
      // exit must do the same.
      base::crypto::secure_zero(**token);

      // 7: the connect step.
      auto connected = co_await connect_step();
      if (std::holds_alternative<Stopped>(connected)) {
        base::crypto::secure_zero(hello);
        co_return finish(offline(), LoopEnd::stopped);
      }
      if (auto* cause = std::get_if<TroubleCause>(&connected)) {
        base::crypto::secure_zero(hello);
        if (!co_await enter_retry_wait(std::move(*cause), retry_, *client_, signals_)) {
          co_return finish(offline(), LoopEnd::stopped);
        }
        continue;
      }
      const auto connection = std::get<std::shared_ptr<SocketConnection>>(std::move(connected));
      // Covers a crash in the steps below as well as the early returns.
      AbortOnExit guard{connection};

      // 8: the hello.
      const auto send_failure = co_await connection->send_text(hello);
      base::crypto::secure_zero(hello);
      if (send_failure) {
        connection->abort();
        TroubleCause cause{TroubleKind::dropped, "the socket closed before hello was sent"};
        if (!co_await enter_retry_wait(std::move(cause), retry_, *client_, signals_)) {
          co_return finish(offline(), LoopEnd::stopped);
        }
        continue;
      }

      // 9-10: carry messages, then end the connection.
      auto reader = std::make_shared<ReaderState>();
      connection->on_control([reader, waker = signals_.waker().shared_from_this()] {
        ++reader->control_frames;
        waker->poke();
      });
      // Reading runs as a coroutine of its own, so carry() can watch the stop signal, the outbox
      // and the deadlines while a read is pending.
      asio::co_spawn(signals_.waker().executor(),
                     read_frames(connection, reader, signals_.waker().shared_from_this()), asio::detached);
      const ConnectionEnd end = co_await carry(*connection, *reader);
      // Waits for the reader to end, so the next attempt never overlaps with this one's socket.
      co_await end_connection(connection, *reader);

      switch (end.way) {
        case ConnectionEnd::Way::trouble:
          if (!co_await enter_retry_wait(end.cause, retry_, *client_, signals_))
            co_return finish(offline(), LoopEnd::stopped);
          break;
        case ConnectionEnd::Way::stopped:
          co_return finish(offline(), LoopEnd::stopped);
        case ConnectionEnd::Way::blocked:
          // A start asked for before the block does not undo it.
          signals_.mark_wake_seen();
          co_return finish(offline(), LoopEnd::blocked);
        case ConnectionEnd::Way::renew: {
          // The flag is cleared by an answered hello. Being asked to renew again without one means
          // the fresh token did not help, and going on would refresh without end.
          if (renewed_once_) co_return finish(signed_out(), LoopEnd::signed_out);
          std::function<auth::AuthResult<std::string>()> renew = [auth] { return auth->refresh_session(); };
          auto renewed = co_await on_blocking_pool(*client_, signals_.waker(), std::move(renew));
          if (!renewed) co_return LoopEnd::program_ending;
          if (*renewed) {
            // The refreshed token is not used from here: the next attempt asks valid_session_token
            // for it. The switch is then left without a wait, so that attempt starts at once.
            base::crypto::secure_zero(**renewed);
            renewed_once_ = true;
            break;
          }
          // The flag stays unset on this path, so a refresh is still allowed after the wait.
          if (renewal_failure_is_temporary(renewed->error())) {
            TroubleCause cause = token_error_trouble(renewed->error());
            if (!co_await enter_retry_wait(std::move(cause), retry_, *client_, signals_)) {
              co_return finish(offline(), LoopEnd::stopped);
            }
            break;
          }
          base::log::warn(kConnectionLogTarget, "token refresh failed: {}",
                          renewed->error().localized_message());
          co_return finish(signed_out(), LoopEnd::signed_out);
        }
      }
    }
  }

 private:
  // Kept apart from a trouble cause because a stop must not be counted or shown as a failed try.
  struct Stopped {};
  using Connected = std::variant<std::shared_ptr<SocketConnection>, TroubleCause, Stopped>;

  static ConnectionState offline() { return ConnectionState{ConnectionState::Offline{}}; }
  static ConnectionState signed_out() { return ConnectionState{ConnectionState::SignedOut{}}; }

  // The final state, except offline over blocked, which stays shown.
  LoopEnd finish(const ConnectionState& final_state, LoopEnd end) {
    // The Blocked state gives way to signed out but not to offline, so the reason for the block is
    // not covered up when the loop ends.
    const ConnectionState current = client_->connection_state();
    const bool keep_blocked = std::holds_alternative<ConnectionState::Blocked>(current.value) &&
                              connection_state_eq(final_state, offline());
    if (!keep_blocked) (void)client_->report_connection_state(final_state);
    return end;
  }

  // The message's own copy of the token is wiped once the text is written, but the returned text
  // still holds the token, and wiping that is up to the caller.
  std::string hello_text(const std::string& token, const std::string& device_id) {
    const Core& core = client_->core();
    // The hello carries a word in place of a value the device lacks: "unknown" for the system
    // version, "none" for the catalog.
    const std::string os_version = core.device.os_version.value_or("unknown");
    const std::string catalog_version = core.catalog ? core.catalog->catalog.version : std::string("none");
    const std::string_view locale = ui_language_code(current_ui_language());
    ClientMessage hello{client_->with_session([&](SessionState& session) {
      return build_hello(session, HelloValues{.token = token,
                                              .device_id = device_id,
                                              .app_version = config_.app_version,
                                              .os_version = os_version,
                                              .catalog_version = catalog_version,
                                              .locale = locale});
    })};
    std::string text = write_client_message(hello);
    base::crypto::secure_zero(std::get<ClientMessage::Hello>(hello.value).token);
    return text;
  }

  // Opens the socket within hello_timeout, watching the stop signal.
  asio::awaitable<Connected> connect_step() {
    auto request = add_user_agent(config_.ws_url);
    if (!request) co_return connect_error_trouble(request.error());
    // The hello carries the session token: never over plain ws to another computer.
    if (!request->tls && !request->loopback) {
      co_return TroubleCause{TroubleKind::rejected,
                             "plain ws:// is used only for this PC's own loopback address"};
    }
    // Stays null for a plain connection, which the check above allows only to the loopback
    // address.
    std::shared_ptr<asio::ssl::context> tls;
    if (request->tls) {
      auto context = socket_tls_context(config_.socket_tls, client_->core().runner.ports.trust_roots.get());
      if (!context) {
        if (context.error().kind == TlsSetupFailure::Kind::no_roots)
          co_return connect_error_trouble(no_trusted_roots_failure());
        co_return TroubleCause{TroubleKind::tls, context.error().text};
      }
      tls = std::move(*context);
    }
    const auto connection = connector_(signals_.waker().executor(), std::move(*request), std::move(tls));
    // Drops the half-open socket if this step ends early or throws; disarmed just before the
    // connected socket is returned.
    AbortOnExit guard{connection};

    struct Outcome {
      // Empty while the connect is still running, which is a different thing from a failed
      // connect.
      std::optional<std::expected<void, ConnectFailure>> result;
    };
    auto outcome = std::make_shared<Outcome>();
    // The connect runs beside this wait, so a stop or the deadline can interrupt it. The lambda
    // takes parameters and captures nothing: the lambda object is gone after the call, and
    // captures would dangle once the coroutine resumes.
    asio::co_spawn(
        signals_.waker().executor(),
        [](std::shared_ptr<SocketConnection> opening, std::shared_ptr<Outcome> told,
           std::shared_ptr<Waker> waker) -> asio::awaitable<void> {
          auto connected = co_await opening->connect();
          told->result = std::move(connected);
          waker->poke();
        }(connection, outcome, signals_.waker().shared_from_this()),
        asio::detached);

    const auto deadline = SteadyClock::now() + config_.hello_timeout;
    enum class Why { done, stopped, late };
    std::optional<Why> why;
    while (!why) {
      // A random first check keeps any one condition from winning each time when several hold.
      // With start 2 the order is deadline, stop, result, so a result that arrives just at the
      // deadline counts as late; with start 1 it counts as done.
      const std::size_t start = signals_.random_start(3);
      for (std::size_t i = 0; i < 3 && !why; ++i) {
        switch ((start + i) % 3) {
          case 0:
            if (signals_.stop_changed()) {
              signals_.mark_stop_seen();
              // A stop that was raised and withdrawn again shows as a change with a false value,
              // and the connect goes on.
              if (signals_.stop_value()) why = Why::stopped;
            }
            break;
          case 1:
            if (outcome->result) why = Why::done;
            break;
          default:
            if (SteadyClock::now() >= deadline) why = Why::late;
            break;
        }
      }
      if (!why) co_await signals_.waker().wait_until(deadline);
    }
    if (*why != Why::done) {
      // Aborting makes the pending connect finish. Its outcome is awaited before returning, so the
      // detached coroutine is done with the socket by then.
      connection->abort();
      while (!outcome->result) co_await signals_.waker().wait();
      if (*why == Why::stopped) co_return Stopped{};
      co_return TroubleCause{TroubleKind::timeout, "no answer within " + seconds_text(config_.hello_timeout)};
    }
    if (!*outcome->result) co_return connect_error_trouble(outcome->result->error());
    guard.connection.reset();
    co_return connection;
  }

  // The carrying wait, pass after pass, until the connection ends.
  asio::awaitable<ConnectionEnd> carry(SocketConnection& connection, ReaderState& reader) {
    // Set once, outside the passes, so traffic that does not answer the hello cannot push this
    // deadline back.
    const auto hello_deadline = SteadyClock::now() + config_.hello_timeout;
    bool hello_answered = false;
    for (;;) {
      // A pass is one stretch of quiet: a handled frame, a control frame or an outgoing message
      // ends it and restarts the silence limit. With a limit of, say, 30 s, a frame 20 s into a
      // pass moves the limit to 50 s after that pass began.
      const auto pass_start = SteadyClock::now();
      for (;;) {
        std::optional<ConnectionEnd> end;
        bool pass_over = false;
        // The random start matters under steady traffic: with a fixed order, a socket that has a
        // frame ready in every pass would keep the checks after it from being reached.
        const std::size_t start = signals_.random_start(5);
        for (std::size_t i = 0; i < 5 && !end && !pass_over; ++i) {
          switch ((start + i) % 5) {
            case 0:  // a. the stop signal
              if (signals_.stop_changed()) {
                signals_.mark_stop_seen();
                if (signals_.stop_value()) {
                  end = ConnectionEnd{.way = ConnectionEnd::Way::stopped, .cause = {}};
                } else {
                  // The stop was withdrawn before it was acted on, so the connection stays and a
                  // new pass begins.
                  pass_over = true;
                }
              }
              break;
            case 1:  // b. the socket
              // However many control frames have come, together they count as one sign of life.
              // Frames already queued wait for the next pass.
              if (reader.control_frames > 0) {
                reader.control_frames = 0;
                pass_over = true;
              } else if (!reader.frames.empty()) {
                // One frame for each pass, so the stop signal and the outbox get their turn
                // between frames.
                SocketFrame frame = std::move(reader.frames.front());
                reader.frames.pop_front();
                end = on_frame(std::move(frame), hello_answered);
                pass_over = true;
              }
              break;
            case 2:  // c. the outbox, once the hello is answered
              // Until the hello is answered, messages stay in the outbox, where a failed attempt
              // cannot lose them.
              if (hello_answered) {
                if (auto next = next_message()) {
                  auto sent = co_await send_message(connection, std::move(*next));
                  end = std::move(sent);
                  pass_over = true;
                }
              }
              break;
            case 3:  // d. the hello's deadline
              if (!hello_answered && SteadyClock::now() >= hello_deadline) {
                end = ConnectionEnd{.way = ConnectionEnd::Way::trouble,
                                    .cause = {TroubleKind::timeout, "no answer to hello within " +
                                                                        seconds_text(config_.hello_timeout)}};
              }
              break;
            default:  // e. silence after the answered hello
              if (hello_answered && SteadyClock::now() >= pass_start + config_.silence_timeout) {
                end =
                    ConnectionEnd{.way = ConnectionEnd::Way::trouble,
                                  .cause = {TroubleKind::dropped, "nothing from the server for " +
                                                                      seconds_text(config_.silence_timeout)}};
              }
              break;
          }
        }
        // The end is looked at first, because a frame or a failed send can set both.
        if (end) co_return std::move(*end);
        if (pass_over) break;
        // Asks the outbox for a poke when there is something to send. Before the hello is answered
        // the outbox is not read, so a poke would be of no use.
        if (hello_answered) receiver_.on_ready([remote = signals_.waker().remote()] { remote.poke(); });
        // Sleeps no longer than the one deadline that applies now: the hello's before the answer,
        // the silence limit after it.
        co_await signals_.waker().wait_until(hello_answered ? pass_start + config_.silence_timeout
                                                            : hello_deadline);
      }
    }
  }

  // The frame rules.
  std::optional<ConnectionEnd> on_frame(SocketFrame frame, bool& hello_answered) {
    // No value means that the connection goes on. A frame that is ignored still ends the pass in
    // carry(), so it counts as a sign of life.
    switch (frame.kind) {
      case SocketFrame::Kind::text: {
        // The close and block results are checked before the answer to the hello, since the server
        // may refuse instead of answering.
        const EffectResult result = client_->handle_server_text(frame.text);
        if (result == EffectResult::close)
          return ConnectionEnd{.way = ConnectionEnd::Way::renew, .cause = {}};
        if (result == EffectResult::block)
          return ConnectionEnd{.way = ConnectionEnd::Way::blocked, .cause = {}};
        // The hello counts as answered when the session has become Online, not at the first text.
        // Only then are the delay, the tries and the renewal flag reset, so a server that accepts
        // sockets but does not get the session ready still meets growing waits.
        if (!hello_answered &&
            std::holds_alternative<ConnectionState::Online>(client_->connection_state().value)) {
          hello_answered = true;
          retry_ =
              RetryState{.last_trouble = std::nullopt, .delay = config_.first_retry_delay, .attempts = 0};
          renewed_once_ = false;
        }
        return std::nullopt;
      }
      case SocketFrame::Kind::binary:
        return std::nullopt;
      case SocketFrame::Kind::closed:
        return ConnectionEnd{
            .way = ConnectionEnd::Way::trouble,
            .cause = {TroubleKind::dropped,
                      hello_answered ? "the server closed the connection"
                                     : "the server closed the connection before the session was ready"}};
      case SocketFrame::Kind::failed:
        return ConnectionEnd{.way = ConnectionEnd::Way::trouble,
                             .cause = {TroubleKind::dropped, "the connection failed: " + frame.text}};
    }
    return std::nullopt;
  }

  // The kept message first, then the outbox.
  std::optional<KeptMessage> next_message() {
    if (kept_) {
      KeptMessage kept = std::move(*kept_);
      kept_.reset();
      // A kept message from an ended sign-in is dropped here, and the outbox is asked instead.
      if (kept.sign_in == client_->outbox().sign_in()) return kept;
    }
    // Read before the message is taken. If the sign-in ends in between, the message carries the
    // older number and is not sent again after a failure.
    const std::uint64_t sign_in = client_->outbox().sign_in();
    if (auto message = receiver_.try_receive())
      return KeptMessage{.message = std::move(*message), .sign_in = sign_in};
    return std::nullopt;
  }

  // The outbox rule.
  asio::awaitable<std::optional<ConnectionEnd>> send_message(SocketConnection& connection, KeptMessage next) {
    if (const auto* start = std::get_if<ClientMessage::StartProblem>(&next.message.value)) {
      const bool current = client_->with_session([&](SessionState& session) {
        // The start goes out only while the session still holds it for the same problem. Marking
        // it sent under the same lock leaves no gap in which the problem could end unnoticed.
        if (!session.held_start || session.held_start->problem_id != start->problem_id) return false;
        session.held_start->sent = true;
        return true;
      });
      if (!current) {
        base::log::info(kSessionLogTarget,
                        "not sending the start of a problem that ended before it left the app");
        // Skipping a message is no end of the connection; carry() just begins a new pass.
        co_return std::nullopt;
      }
    }
    const std::string text = write_client_message(next.message);
    const auto failure = co_await connection.send_text(text);
    if (!failure) co_return std::nullopt;
    // A start goes again through the session's held start; anything else would be lost.
    if (!is_start_problem(next.message)) kept_ = std::move(next);
    co_return ConnectionEnd{.way = ConnectionEnd::Way::trouble,
                            .cause = {TroubleKind::dropped, "the connection failed: " + *failure}};
  }

  // 10: a close frame, bounded by hello_timeout, then the socket dropped; the reader ends.
  asio::awaitable<void> end_connection(const std::shared_ptr<SocketConnection>& connection,
                                       ReaderState& reader) {
    // Shared with the detached closing coroutine, which sets it when close() has returned.
    auto closed = std::make_shared<bool>(false);
    asio::co_spawn(
        signals_.waker().executor(),
        [](std::shared_ptr<SocketConnection> closing, std::shared_ptr<bool> done,
           std::shared_ptr<Waker> waker) -> asio::awaitable<void> {
          co_await closing->close();
          *done = true;
          waker->poke();
        }(connection, closed, signals_.waker().shared_from_this()),
        asio::detached);
    const auto deadline = SteadyClock::now() + config_.hello_timeout;
    while (!*closed && SteadyClock::now() < deadline) co_await signals_.waker().wait_until(deadline);
    // Aborting is what makes a hanging close and the pending read return. The wait after it has no
    // deadline and relies on that; it ensures that neither coroutine still uses the socket when
    // the next attempt opens its own.
    connection->abort();
    while (!*closed || !reader.done) co_await signals_.waker().wait();
  }

  // Must stay declared before config_, which refers into the client and is initialised through
  // this member.
  std::shared_ptr<AgentClient> client_;
  const ConnectionConfig& config_;
  TaskSignals& signals_;
  const SocketConnector& connector_;
  // Held for the whole run, which is what makes a second connection_loop give up.
  OutboxReceiver receiver_;
  RetryState retry_;
  // True from a successful refresh until the next answered hello.
  bool renewed_once_ = false;
  // Lives across the reconnects of this run, but not beyond the run.
  std::optional<KeptMessage> kept_;
};

}  // namespace

// A change that falls between reading the counts and setting the watches is not missed, because
// the counts then differ at the next check. The watches use remote pokes, since a signal may be
// set from another thread.
TaskSignals::TaskSignals(AgentClient& client, std::shared_ptr<Waker> waker)
    : stop_(client.stop_signal()),
      wake_(client.wake_signal()),
      waker_(std::move(waker)),
      stop_seen_(stop_.changes()),
      wake_seen_(wake_.changes()),
      random_(std::random_device{}()),
      stop_watch_(stop_.watch([remote = waker_->remote()] { remote.poke(); })),
      wake_watch_(wake_.watch([remote = waker_->remote()] { remote.poke(); })) {}

// False means stopped. True means that the next try should start: the time is up, a start was
// asked for, or a stop was raised and withdrawn again.
asio::awaitable<bool> wait_wake_or_timer(std::chrono::nanoseconds delay, TaskSignals& signals) {
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(delay);
  for (;;) {
    const std::size_t start = signals.random_start(3);
    // A condition that already holds is noticed before any sleep, so a zero delay returns at once.
    for (std::size_t i = 0; i < 3; ++i) {
      switch ((start + i) % 3) {
        case 0:
          if (signals.stop_changed()) {
            signals.mark_stop_seen();
            co_return !signals.stop_value();
          }
          break;
        case 1:
          if (signals.wake_changed()) {
            signals.mark_wake_seen();
            co_return true;
          }
          break;
        default:
          if (SteadyClock::now() >= deadline) co_return true;
          break;
      }
    }
    co_await signals.waker().wait_until(deadline);
  }
}

// Counts the failure, shows it with the time of the next try, and waits. The result is that of
// wait_wake_or_timer, so on false the caller must end the run.
asio::awaitable<bool> enter_retry_wait(TroubleCause cause, RetryState& retry, AgentClient& client,
                                       TaskSignals& signals) {
  // This wait uses the delay as it stands; the doubled one, limited by max_retry_delay, is stored
  // below for the next failure.
  const std::chrono::milliseconds delay = retry.delay;
  ++retry.attempts;
  base::log::warn(kConnectionLogTarget, "{} ({}); try {} failed, trying again in {}",
                  trouble_reason(cause.kind), cause.detail, retry.attempts, seconds_text(delay));
  // The detail is moved out here, so the log line above has to come first.
  ConnectionTrouble trouble =
      connection_trouble(wall_clock(client), cause.kind, std::move(cause.detail), retry.attempts, delay);
  retry.last_trouble = trouble;
  retry.delay = doubled_delay(delay, client.config().max_retry_delay);
  (void)client.report_connection_state(ConnectionState{ConnectionState::Connecting{std::move(trouble)}});
  co_return co_await wait_wake_or_timer(delay, signals);
}

asio::awaitable<LoopEnd> connection_loop(std::optional<ConnectionTrouble> carried,
                                         std::shared_ptr<AgentClient> client, TaskSignals& signals,
                                         const SocketConnector& connector) {
  auto receiver = client->outbox().try_take_receiver();
  // The receiver can be held by one loop at a time. The caller learns from other_loop that the
  // connection belongs to somebody else and must not be restarted.
  if (!receiver) {
    base::log::warn(kConnectionLogTarget, "a connection loop still runs; not starting another");
    co_return LoopEnd::other_loop;
  }
  ConnectionRun run(std::move(client), signals, std::move(*receiver), std::move(carried), connector);
  co_return co_await run.run();
}

// Runs the loop until it ends without a crash, or until a crash may not be followed by another
// run. The waker and the signals live here, outside the loop, so the counts of changes already
// seen survive a crash.
asio::awaitable<void> connection_task(std::shared_ptr<AgentClient> client, SocketConnector connector) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto waker = std::make_shared<Waker>(std::move(executor));
  TaskSignals signals(*client, waker);
  std::uint32_t crash_count = 0;
  std::optional<ConnectionTrouble> carried;
  LoopEnd end = LoopEnd::stopped;
  const auto& config = client->config();
  for (;;) {
    // The length of the run is handed to crash_count_after along with the count so far.
    const auto started = SteadyClock::now();
    std::exception_ptr crash;
    try {
      // Emptied as it is handed over, so trouble from an earlier crash is not shown again after a
      // later one.
      std::optional<ConnectionTrouble> handed = std::exchange(carried, std::nullopt);
      end = co_await connection_loop(std::move(handed), client, signals, connector);
    } catch (...) {
      // Only stored here, because a coroutine may not co_await inside a catch handler and the
      // recovery below has to wait.
      crash = std::current_exception();
    }
    if (!crash) break;
    // A start asked for before this crash is not one the loop has missed.
    signals.mark_wake_seen();
    const std::string text = panic_text(crash);
    crash_count = crash_count_after(crash_count, SteadyClock::now() - started);
    base::log::error(kConnectionLogTarget, "the connection loop crashed ({} in a row): {}", crash_count,
                     text);
    // A block outlasts the crash: it stays shown and the loop is not started again.
    if (std::holds_alternative<ConnectionState::Blocked>(client->connection_state().value)) {
      end = LoopEnd::blocked;
      break;
    }
    // The loop may have crashed before it could show the effect of a stop, so the offline state is
    // reported from here.
    if (client->stop_signal().get()) {
      (void)client->report_connection_state(ConnectionState{ConnectionState::Offline{}});
      end = LoopEnd::stopped;
      break;
    }
    if (crash_count >= kCrashesBeforeGivingUp) {
      // Reported before the running flag is cleared, so that a new task's first report is not
      // overwritten by this one.
      (void)client->report_connection_state(ConnectionState{ConnectionState::Offline{
          connection_trouble(wall_clock(*client), TroubleKind::crashed, text, crash_count, std::nullopt)}});
      end = LoopEnd::gave_up;
      break;
    }
    const auto delay = crash_delay(crash_count, config.first_retry_delay, config.max_retry_delay);
    ConnectionTrouble trouble =
        connection_trouble(wall_clock(*client), TroubleKind::crashed, text, crash_count, delay);
    signals.mark_wake_seen();
    (void)client->report_connection_state(ConnectionState{ConnectionState::Connecting{trouble}});
    // A stop during the wait ends the task; a start asked for meanwhile cuts the wait short.
    if (!co_await wait_wake_or_timer(delay, signals)) {
      (void)client->report_connection_state(ConnectionState{ConnectionState::Offline{}});
      end = LoopEnd::stopped;
      break;
    }
    // The next run shows this cause while it makes its first attempt.
    carried = std::move(trouble);
  }
  // Must stay the last step: it clears the running flag, after which a new task may start and
  // report states of its own.
  end_connection_task(*client, signals, end);
}

}  // namespace mendly::app::core
