#pragma once
// UniqueHandle: the one owner of an OS handle, from the moment it is acquired until it is closed.
//   UniqueFd fd{::open(path, O_RDONLY | O_CLOEXEC)};
//   if (!fd) return std::unexpected(os_error_from_errno("open", errno));
// A Traits type gives the handle's type, its invalid value and how to close it, so every kind of
// handle (file descriptors here; HKEY, HANDLE on Windows) gets the same moves and no manual closes.
#include <utility>

namespace mendly::platform {

template <typename Traits>
class UniqueHandle {
 public:
  using value_type = typename Traits::value_type;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(value_type handle) noexcept : handle_(handle) {}
  ~UniqueHandle() { reset(); }

  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  [[nodiscard]] value_type get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }

  // Gives up ownership without closing.
  [[nodiscard]] value_type release() noexcept { return std::exchange(handle_, Traits::invalid()); }

  void reset(value_type handle = Traits::invalid()) noexcept {
    const value_type old = std::exchange(handle_, handle);
    if (old != Traits::invalid()) Traits::close(old);
  }

  // For calls that hand out a handle through an out-parameter: closes what is held first.
  [[nodiscard]] value_type* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  value_type handle_ = Traits::invalid();
};

struct FdTraits {
  using value_type = int;
  static constexpr int invalid() noexcept { return -1; }
  // close(2), its result ignored: the descriptor is gone either way on Linux, and retrying
  // after EINTR could close a number another thread has just been given.
  static void close(int fd) noexcept;
};

using UniqueFd = UniqueHandle<FdTraits>;

}  // namespace mendly::platform
