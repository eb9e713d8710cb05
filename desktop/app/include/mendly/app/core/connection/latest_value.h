#pragma once
// A latest-value signal: one value that any thread may set and read, and watchers that are told
// after each change. A watcher that misses several changes sees only the latest value when it
// reads; nothing queues. The stop and wake-up signals of the connection task are two of these.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mendly::app::core {

template <typename T>
class LatestValue {
 public:
  // Once it goes, no later change reaches its callback (one already running may still finish).
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&&) noexcept = default;
    Watch& operator=(Watch&&) noexcept = default;
    ~Watch() { reset(); }
    void reset() {
      if (const auto shared = shared_.lock()) {
        std::lock_guard lock(shared->mutex);
        shared->watchers.erase(id_);
      }
      shared_.reset();
    }

   private:
    friend class LatestValue;
    Watch(std::weak_ptr<typename LatestValue::Shared> shared, std::uint64_t id)
        : shared_(std::move(shared)), id_(id) {}
    std::weak_ptr<typename LatestValue::Shared> shared_;
    std::uint64_t id_ = 0;
  };

  explicit LatestValue(T initial) : shared_(std::make_shared<Shared>(std::move(initial))) {}

  [[nodiscard]] T get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }
  // How many times the value was set: a reader compares it with the count it saw last.
  [[nodiscard]] std::uint64_t changes() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->changes;
  }

  void set(T value) {
    modify([&value](T& current) { current = std::move(value); });
  }
  // Changes the value in place under the lock (a counter raised by one), then tells the watchers.
  template <typename F>
  void modify(F&& change) {
    std::vector<std::shared_ptr<const std::function<void()>>> told;
    {
      std::lock_guard lock(shared_->mutex);
      std::forward<F>(change)(shared_->value);
      ++shared_->changes;
      for (const auto& [id, watcher] : shared_->watchers) told.push_back(watcher);
    }
    for (const auto& watcher : told) (*watcher)();
  }

  // `changed` runs on the setting thread after every later change.
  [[nodiscard]] Watch watch(std::function<void()> changed) {
    std::lock_guard lock(shared_->mutex);
    const std::uint64_t id = ++shared_->next_watch;
    shared_->watchers.emplace(id, std::make_shared<const std::function<void()>>(std::move(changed)));
    return Watch(shared_, id);
  }

 private:
  struct Shared {
    explicit Shared(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    std::uint64_t changes = 0;
    std::uint64_t next_watch = 0;
    std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>> watchers;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace mendly::app::core
