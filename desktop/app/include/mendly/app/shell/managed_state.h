#pragma once
// Managed state: the shared values that commands receive (the program's Core and its connection
// client), one per type, registered once during setup and read from any thread afterwards.
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace mendly::app::shell {

enum class Managed { added, already_present };

class ManagedState {
 public:
  // A second value of the same type is refused and the first one stays.
  template <typename T>
  Managed manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), std::move(value));
    (void)it;
    return inserted ? Managed::added : Managed::already_present;
  }

  // The registered value, or null when none of that type is registered.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace mendly::app::shell
