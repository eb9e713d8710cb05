#pragma once
// Waker: what the connection's coroutine waits on between two looks at its sources. Anything
// that may have changed a source (a signal, the outbox, the socket's reader, a job of the
// blocking pool) pokes it; the coroutine then looks at every source again, so a poke carries no
// meaning of its own and several pokes count as one.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>

namespace mendly::app::core {

class Waker : public std::enable_shared_from_this<Waker> {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Waker(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

  // On the coroutine's own thread.
  void poke() {
    poked_ = true;
    timer_.cancel();
  }
  // What other threads keep to poke it: the poke is posted to the coroutine's thread, and a
  // waker that has gone meanwhile is not touched. Holding one keeps nothing alive but the
  // executor's io_context must still exist when poke() is called.
  class Remote {
   public:
    void poke() const {
      boost::asio::post(executor_, [weak = weak_] {
        if (const auto self = weak.lock()) self->poke();
      });
    }

   private:
    friend class Waker;
    Remote(boost::asio::any_io_executor executor, std::weak_ptr<Waker> weak)
        : executor_(std::move(executor)), weak_(std::move(weak)) {}
    boost::asio::any_io_executor executor_;
    std::weak_ptr<Waker> weak_;
  };
  [[nodiscard]] Remote remote() { return Remote(timer_.get_executor(), weak_from_this()); }
  // Returns after a poke (at once when one came since the last wait) or at the deadline.
  boost::asio::awaitable<void> wait_until(Clock::time_point deadline) {
    if (!poked_) {
      timer_.expires_at(deadline);
      boost::system::error_code cancelled;
      co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    }
    poked_ = false;
  }
  boost::asio::awaitable<void> wait() { return wait_until(Clock::time_point::max()); }

  [[nodiscard]] boost::asio::any_io_executor executor() { return timer_.get_executor(); }

 private:
  boost::asio::steady_timer timer_;
  bool poked_ = false;
};

}  // namespace mendly::app::core
