// The presence thread and its channel (see mendly/control/presence.h).
#include <deque>
#include <future>
#include <system_error>
#include <thread>

#include "mendly/control/presence.h"

namespace mendly::control {

// Unbounded: a send only appends under a lock that the receiver holds no longer than one pop.
class PresenceChannel {
 public:
  // False when the thread is gone: the command is dropped.
  bool send(PresenceCommand command) {
    std::lock_guard lock(mutex_);
    if (!receiver_open_) return false;
    commands_.push_back(std::move(command));
    return true;
  }
  std::optional<PresenceCommand> receive() {
    std::lock_guard lock(mutex_);
    if (commands_.empty()) return std::nullopt;
    PresenceCommand next = std::move(commands_.front());
    commands_.pop_front();
    return next;
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    commands_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<PresenceCommand> commands_;
  bool receiver_open_ = true;
};

namespace {

// The overlay thread's side: each wake-up runs every command waiting, in the order sent.
class PresenceSink final : public platform::OverlaySink {
 public:
  PresenceSink(std::shared_ptr<PresenceChannel> channel, std::unique_ptr<PresenceWindows> windows)
      : channel_(std::move(channel)), windows_(std::move(windows)) {}

  void tick() override { windows_->tick(); }
  void wake() override {
    while (auto command = channel_->receive()) windows_->run(*command);
  }

 private:
  std::shared_ptr<PresenceChannel> channel_;
  std::unique_ptr<PresenceWindows> windows_;
};

}  // namespace

Presence::Presence(std::shared_ptr<platform::Overlay> overlay, std::shared_ptr<const platform::Display> display,
                   std::shared_ptr<const base::Clock> clock)
    : overlay_(std::move(overlay)),
      display_(std::move(display)),
      clock_(std::move(clock)),
      channel_(std::make_shared<PresenceChannel>()) {}

Presence::~Presence() = default;

void Presence::start() {
  std::call_once(started_, [&] {
    if (!overlay_) {
      channel_->close_receiver();
      return;
    }
    auto told = std::make_shared<std::promise<std::uint32_t>>();
    std::future<std::uint32_t> id = told->get_future();
    auto sink = std::make_shared<PresenceSink>(channel_, std::make_unique<PresenceWindows>(overlay_, display_, clock_));
    const auto tell = [told](std::uint32_t thread_id) {
      try {
        told->set_value(thread_id);
      } catch (const std::future_error&) {
        // Told already: the first answer stands.
      }
    };
    try {
      // Detached: on Windows the thread pumps the windows' messages until the process ends. It
      // owns everything it touches.
      std::thread([overlay = overlay_, channel = channel_, sink = std::move(sink), tell]() mutable {
        overlay->run(std::move(sink), tell);
        channel->close_receiver();
        tell(0);
      }).detach();
    } catch (const std::system_error&) {
      channel_->close_receiver();
      return;
    }
    try {
      thread_id_ = id.get();
    } catch (const std::future_error&) {
      thread_id_ = 0;
    }
    if (thread_id_ == 0) channel_->close_receiver();
  });
}

bool post_presence_command(Presence& presence, PresenceCommand command) {
  presence.start();
  if (presence.thread_id_ == 0) return false;
  if (!presence.channel_->send(std::move(command))) return false;
  return presence.overlay_->wake(presence.thread_id_);
}

bool post_presence_label(Presence& presence, PresenceFrame frame, std::string_view text) {
  return post_presence_command(presence,
                               PresenceCommand{PresenceCommand::Label{.text = std::string(text), .frame = frame}});
}

}  // namespace mendly::control
