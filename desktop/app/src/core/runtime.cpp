#include "mendly/app/core/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "mendly/app/core/runtime_asio.h"
#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kRuntimeLog = "mendly_desktop_lib::core::runtime";

// Runs one piece of work; whatever it throws stays here.
void run_guarded(RuntimeWork& work, std::string_view what) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    base::log::error(kRuntimeLog, "{} failed: {}", what, e.what());
  } catch (...) {
    base::log::error(kRuntimeLog, "{} failed", what);
  }
}

// Destroys work outside every lock of ours: its captures may own the AgentClient, whose
// destructor may start or refuse more work.
void drop(RuntimeWork& work) noexcept {
  try {
    work = nullptr;
  } catch (...) {
    base::log::error(kRuntimeLog, "dropping queued work failed");
  }
}

}  // namespace

// The blocking pool: a queue and threads that grow while every thread is busy.
class BlockingPool {
 public:
  explicit BlockingPool(const RuntimeOptions& options)
      : min_threads_(std::max<std::size_t>(options.blocking_threads, 1)),
        max_threads_(
            std::max(options.max_blocking_threads, std::max<std::size_t>(options.blocking_threads, 1))),
        idle_keep_(options.idle_keep) {}

  void start() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < min_threads_; ++i) (void)start_thread_locked();
  }

  bool submit(RuntimeWork job) {
    std::vector<std::thread> finished;
    {
      std::unique_lock lock(mutex_);
      if (stopping_) {
        lock.unlock();
        drop(job);
        return false;
      }
      jobs_.push_back(std::move(job));
      // Every thread is busy with a job of its own (or about to take a queued one).
      if (idle_ < jobs_.size() && threads_ < max_threads_ && !start_thread_locked() && threads_ == 0) {
        RuntimeWork refused = std::move(jobs_.back());
        jobs_.pop_back();
        lock.unlock();
        base::log::error(kRuntimeLog, "the blocking pool could not start a thread for a job");
        drop(refused);
        return false;
      }
      finished.swap(finished_);
    }
    wake_.notify_one();
    for (auto& thread : finished) thread.join();
    return true;
  }

  [[nodiscard]] std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  [[nodiscard]] bool runs_here() const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(threads_list_,
                               [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
  }

  // No job is taken any more: the queued ones come back, for the caller to drop unrun outside
  // its locks.
  [[nodiscard]] std::deque<RuntimeWork> stop_taking() {
    std::deque<RuntimeWork> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(jobs_);
    }
    wake_.notify_all();
    return dropped;
  }

  // Waits for the running jobs and joins every thread.
  void join() {
    std::list<std::thread> running;
    std::vector<std::thread> finished;
    {
      // Threads leave the list only under the lock; once stopping, none is added.
      std::lock_guard lock(mutex_);
      running.swap(threads_list_);
      finished.swap(finished_);
    }
    for (auto& thread : finished) thread.join();
    for (auto& thread : running) {
      if (thread.get_id() == std::this_thread::get_id()) {
        base::log::error(kRuntimeLog,
                         "the runtime was stopped from its own pool; that thread is left running");
        thread.detach();
        continue;
      }
      thread.join();
    }
  }

 private:
  bool start_thread_locked() {
    try {
      threads_list_.emplace_back();
      auto self = std::prev(threads_list_.end());
      *self = std::thread([this, self] { run(self); });
      ++threads_;
      return true;
    } catch (...) {
      threads_list_.pop_back();
      return false;
    }
  }

  void run(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      const bool woke = wake_.wait_for(lock, idle_keep_, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_) break;
      if (!woke) {
        if (threads_ > min_threads_) {
          // Idle beyond the first threads: end, and leave the handle to be joined by the next
          // submit or by stop().
          --threads_;
          finished_.push_back(std::move(*self));
          threads_list_.erase(self);
          return;
        }
        continue;
      }
      RuntimeWork job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      run_guarded(job, "a blocking job");
      drop(job);
      lock.lock();
    }
  }

  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_keep_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<RuntimeWork> jobs_;
  std::list<std::thread> threads_list_;
  std::vector<std::thread> finished_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

struct RuntimeShared {
  explicit RuntimeShared(const RuntimeOptions& options) : pool(options) {}

  mutable std::mutex mutex;  // guards stopped, io's existence and threads
  bool stopped = false;
  std::unique_ptr<boost::asio::io_context> io = std::make_unique<boost::asio::io_context>(1);
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running;
  std::thread task_thread;
  std::thread::id task_thread_id;
  BlockingPool pool;

  struct OwnThread {
    std::thread thread;
    bool ended = false;
  };
  std::list<OwnThread> own_threads;
};

bool RuntimeHandle::spawn(RuntimeWork task) const {
  if (!shared_) {
    drop(task);
    return false;
  }
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->stopped) {
      boost::asio::post(*shared_->io, [task = std::move(task)]() mutable {
        run_guarded(task, "a task");
        drop(task);
      });
      return true;
    }
  }
  drop(task);
  return false;
}

bool RuntimeHandle::spawn_blocking(RuntimeWork job) const {
  if (!shared_) {
    drop(job);
    return false;
  }
  return shared_->pool.submit(std::move(job));
}

bool RuntimeHandle::start_thread(RuntimeWork body) const {
  if (!shared_) {
    drop(body);
    return false;
  }
  std::vector<std::thread> ended;
  bool started = false;
  {
    std::lock_guard lock(shared_->mutex);
    // Threads that have ended are joined here, so that the list does not grow.
    for (auto it = shared_->own_threads.begin(); it != shared_->own_threads.end();) {
      if (it->ended) {
        ended.push_back(std::move(it->thread));
        it = shared_->own_threads.erase(it);
      } else {
        ++it;
      }
    }
    if (!shared_->stopped) {
      shared_->own_threads.emplace_back();
      const auto self = std::prev(shared_->own_threads.end());
      try {
        // The body is moved into the thread only once it exists; a failed start leaves it here.
        auto run = [weak = std::weak_ptr<RuntimeShared>(shared_), self, body = std::move(body)]() mutable {
          run_guarded(body, "a thread of the runtime");
          drop(body);
          if (const auto shared = weak.lock()) {
            std::lock_guard ended_lock(shared->mutex);
            self->ended = true;
          }
        };
        self->thread = std::thread(std::move(run));
        started = true;
      } catch (...) {
        shared_->own_threads.erase(self);
        base::log::error(kRuntimeLog, "a thread could not be started");
      }
    }
  }
  for (auto& thread : ended) thread.join();
  if (!started) drop(body);
  return started;
}

bool RuntimeHandle::on_task_thread() const noexcept {
  return shared_ && std::this_thread::get_id() == shared_->task_thread_id;
}

std::size_t RuntimeHandle::blocking_threads() const {
  return shared_ ? shared_->pool.threads() : 0;
}

bool RuntimeHandle::stopped() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->stopped;
}

boost::asio::io_context* runtime_io_context(const RuntimeHandle& runtime) noexcept {
  const auto& shared = runtime.shared();
  if (!shared) return nullptr;
  std::lock_guard lock(shared->mutex);
  return shared->stopped ? nullptr : shared->io.get();
}

Runtime::Runtime(RuntimeOptions options) : shared_(std::make_shared<RuntimeShared>(options)) {
  shared_->keep_running.emplace(shared_->io->get_executor());
  boost::asio::io_context* io = shared_->io.get();
  shared_->task_thread = std::thread([io] {
    // Tasks catch their own exceptions; this loop only keeps the thread alive if one slips by.
    while (true) {
      try {
        io->run();
        return;
      } catch (const std::exception& e) {
        base::log::error(kRuntimeLog, "the task thread caught: {}", e.what());
      } catch (...) {
        base::log::error(kRuntimeLog, "the task thread caught an unknown exception");
      }
    }
  });
  shared_->task_thread_id = shared_->task_thread.get_id();
  shared_->pool.start();
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  RuntimeShared& s = *shared_;
  std::deque<RuntimeWork> dropped;
  {
    // Stopped is seen only together with its effect: once stopped() is true, no job or task
    // queued before it starts (a task that runs finishes, and the task thread then takes no
    // other). From here on nobody posts to the io_context or adds a thread.
    std::lock_guard lock(s.mutex);
    if (s.stopped) return;
    s.io->stop();
    dropped = s.pool.stop_taking();
    s.stopped = true;
  }
  for (auto& job : dropped) drop(job);
  s.keep_running.reset();
  if (s.task_thread.joinable()) {
    if (s.task_thread.get_id() == std::this_thread::get_id()) {
      base::log::error(kRuntimeLog,
                       "the runtime was stopped from its task thread; that thread is left running");
      s.task_thread.detach();
    } else {
      s.task_thread.join();
    }
  }
  // Running jobs finish; what they hand back to the task thread is refused and dropped.
  s.pool.join();
  // The tasks still queued are destroyed unrun, releasing what they hold.
  s.io.reset();

  std::list<RuntimeShared::OwnThread> own;
  {
    std::lock_guard lock(s.mutex);
    own.swap(s.own_threads);
  }
  for (auto& t : own) {
    if (!t.thread.joinable()) continue;
    if (t.thread.get_id() == std::this_thread::get_id()) {
      base::log::error(kRuntimeLog,
                       "the runtime was stopped from one of its threads; that thread is left running");
      t.thread.detach();
      continue;
    }
    t.thread.join();
  }
}

}  // namespace mendly::app::core
