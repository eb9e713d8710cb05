#pragma once
// The one channel of a script run: two output readers send one CapturedOutput each, the runner
// receives. The state is shared, so a reader that outlives the run sends into it harmlessly.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mendly::common::script {

struct CapturedOutput {
  bool is_stdout = false;
  std::string bytes;
};

class OutputChannel;

// One sender; dropping it tells the receiver that one sender fewer remains.
class OutputSender {
 public:
  OutputSender() = default;
  OutputSender(OutputSender&& other) noexcept = default;
  OutputSender& operator=(OutputSender&& other) noexcept;
  OutputSender(const OutputSender&) = delete;
  OutputSender& operator=(const OutputSender&) = delete;
  ~OutputSender() { reset(); }

  void send(CapturedOutput output);
  void reset() noexcept;

 private:
  friend class OutputChannel;
  struct State;
  explicit OutputSender(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

struct OutputSender::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<CapturedOutput> messages;
  int senders = 0;
};

class OutputChannel {
 public:
  OutputChannel() : state_(std::make_shared<OutputSender::State>()) {}

  [[nodiscard]] OutputSender make_sender();

  // The next message, waiting until `deadline`; nothing when the deadline passes first or every
  // sender has gone with nothing left to take.
  [[nodiscard]] std::optional<CapturedOutput> receive_until(std::chrono::steady_clock::time_point deadline);

  // Waits until `wanted` messages are queued or no sender is left, at most until `until`; true
  // when that point has been reached. Takes nothing.
  [[nodiscard]] bool wait_settled(std::size_t wanted, std::chrono::steady_clock::time_point until);

 private:
  std::shared_ptr<OutputSender::State> state_;
};

}  // namespace mendly::common::script
