// The helper's listening side: one thread per client, and the grace a stop gives them.
#include <system_error>
#include <thread>

#include "mendly/helper/pipe_server.h"
#include "mendly/platform/win_errors.h"

namespace mendly::helper {
namespace {

// PIPE_UNLIMITED_INSTANCES: the clients that may wait while the server hands out connections.
constexpr std::uint32_t kWaitingClients = 255;

ServeError windows_error(const platform::OsError& error) {
  return ServeError{error.code, error.rendered()};
}

// Everything one connection thread owns: the connected end, and its shares of what the server
// shares; the counter goes down however the thread ends, even when it never runs.
struct ConnectionWork {
  ConnectionWork(std::unique_ptr<platform::PipeStream> stream, std::shared_ptr<const PeerPolicy> policy_,
                 std::shared_ptr<HelperServerState> state_, std::shared_ptr<std::atomic<std::size_t>> open_,
                 ConnectionContext context_)
      : connection(std::move(stream)),
        policy(std::move(policy_)),
        state(std::move(state_)),
        open(std::move(open_)),
        context(std::move(context_)) {}
  ~ConnectionWork() { open->fetch_sub(1); }
  ConnectionWork(const ConnectionWork&) = delete;
  ConnectionWork& operator=(const ConnectionWork&) = delete;

  common::PipeConnection connection;
  std::shared_ptr<const PeerPolicy> policy;
  std::shared_ptr<HelperServerState> state;
  std::shared_ptr<std::atomic<std::size_t>> open;
  ConnectionContext context;
};

}  // namespace

void StopEvent::signal() noexcept {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  if (listener_ != nullptr) listener_->stop();
}

bool StopEvent::is_signalled() const noexcept {
  std::lock_guard lock(mutex_);
  return signalled_;
}

void StopEvent::attach(platform::PipeListener* listener) noexcept {
  std::lock_guard lock(mutex_);
  listener_ = listener;
  if (signalled_ && listener_ != nullptr) listener_->stop();
}

void StopEvent::detach() noexcept {
  std::lock_guard lock(mutex_);
  listener_ = nullptr;
}

std::expected<void, ServeError> serve_pipe(std::string_view pipe_name, const PeerPolicy& policy,
                                           std::shared_ptr<HelperServerState> state, StopEvent* stop,
                                           const ConnectionContext& context, const ServerLimits& limits) {
  auto shared_policy = std::make_shared<const PeerPolicy>(policy);
  auto open = std::make_shared<std::atomic<std::size_t>>(0);
  // Refused with 5 when another process already serves the name, as the first instance is.
  // Every local user may open it; the caller check decides who is served.
  auto listener = context.windows.named_pipes->listen(
      pipe_name, {.waiting_clients = kWaitingClients, .access = platform::PipeAccess::authenticated_users});
  if (!listener) return std::unexpected(windows_error(listener.error()));
  if (stop != nullptr) stop->attach(listener->get());

  for (;;) {
    auto client = (*listener)->accept(std::nullopt);
    if (!client) {
      if (client.error().code != platform::win_error::operation_aborted) {
        if (stop != nullptr) stop->detach();
        return std::unexpected(windows_error(client.error()));
      }
      break;  // stopped
    }
    // Raised before the thread starts, so a stop cannot miss a connection handed over.
    open->fetch_add(1);
    auto work = std::make_unique<ConnectionWork>(std::move(*client), shared_policy, state, open, context);
    try {
      std::thread([work = std::shared_ptr<ConnectionWork>(std::move(work))] {
        serve_connection(work->connection, *work->policy, *work->state, work->context);
      }).detach();
    } catch (const std::system_error&) {
      // No thread for this client: it is dropped without a reply (its end closes with `work`),
      // and the server goes on with the next.
    }
  }
  if (stop != nullptr) stop->detach();
  const auto deadline = std::chrono::steady_clock::now() + limits.stop_grace;
  while (open->load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(limits.grace_poll);
  return {};
}

}  // namespace mendly::helper
