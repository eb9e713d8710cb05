// The input watch's thread and the sink its hooks call (see mendly/control/input_watch.h).
#include <future>
#include <thread>

#include "mendly/control/input_watch.h"
#include "mendly/control/presence.h"

namespace mendly::control {
namespace {

// Owned by the watch thread and the port through shared_ptr: it outlives whoever started it.
class TakeoverSink final : public platform::InputWatchSink {
 public:
  TakeoverSink(std::function<void()> send_close, std::shared_ptr<const base::Clock> clock)
      : send_close_(std::move(send_close)), clock_(std::move(clock)) {}

  void keyboard(int code, std::uintptr_t message, std::uint64_t extra_info) override {
    if (keyboard_event_counts(code, message, extra_info)) (void)takeover_step(send_close_);
  }
  void mouse(int code, std::uintptr_t message, std::uint64_t extra_info) override {
    if (mouse_event_counts(code, message, extra_info)) (void)takeover_step(send_close_);
  }
  void raw_input(const platform::RawInputPacket& packet) override {
    if (touchpad_.counts(read_raw_input(packet), clock_->now_monotonic())) (void)takeover_step(send_close_);
  }

 private:
  std::function<void()> send_close_;
  std::shared_ptr<const base::Clock> clock_;
  TouchpadState touchpad_;
};

}  // namespace

InputWatchService::InputWatchService(std::shared_ptr<platform::InputWatch> port, std::function<void()> send_close,
                                     std::shared_ptr<const base::Clock> clock)
    : port_(std::move(port)), send_close_(std::move(send_close)), clock_(std::move(clock)) {}

InputWatchService::InputWatchService(std::shared_ptr<platform::InputWatch> port, std::shared_ptr<Presence> presence,
                                     std::shared_ptr<const base::Clock> clock)
    : port_(std::move(port)),
      send_close_([presence] {
        if (presence) (void)post_presence_command(*presence, PresenceCommand{PresenceCommand::Close{}});
      }),
      before_hooks_([presence] {
        if (presence) presence->start();
      }),
      clock_(std::move(clock)) {}

bool InputWatchService::ready() {
  std::call_once(started_, [&] {
    if (before_hooks_) before_hooks_();
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    auto sink = std::make_shared<TakeoverSink>(send_close_, clock_);
    try {
      // Detached: on Windows the thread pumps the hooks' messages until the process ends.
      std::thread([port = port_, sink = std::move(sink), answer = std::move(answer)]() mutable {
        port->run(std::move(sink), [answer](bool installed) {
          try {
            answer->set_value(installed);
          } catch (const std::future_error&) {
            // A second answer: the first one stands.
          }
        });
      }).detach();
    } catch (const std::system_error&) {
      ready_ = false;
      return;
    }
    try {
      ready_ = answered.get();
    } catch (const std::future_error&) {
      ready_ = false;  // the thread ended without answering
    }
  });
  return ready_;
}

}  // namespace mendly::control
