#pragma once
// The program's one asynchronous runtime: a task thread (a Boost.Asio io_context) for the
// connection loop, the asynchronous commands, one task per function run, catalog and front-end
// package tasks and the watch loop; a blocking pool for work that waits (function runs, the
// scan, screen clipping, watch rounds); and the few long-lived threads of their own (the control
// worker) that must be joined before the program ends.
//
// What callers rely on:
// - Runtime owns every thread and joins them in stop(). Everyone else keeps a RuntimeHandle,
//   which starts work but owns no thread, so that a task or a job holding the last reference to
//   the AgentClient or Core never joins its own thread from a destructor.
// - Nothing that may wait runs on the task thread: tasks hand such work to the blocking pool.
// - The pool starts `blocking_threads` threads and starts another whenever a job is queued while
//   every thread is busy, up to `max_blocking_threads`; a thread beyond the first ones ends
//   after `idle_keep` without a job. Several slow jobs never hold back a later one.
// - An exception that leaves a task, a job or a thread body is caught and logged there; it never
//   ends the process.
// - After stop() (or once it has begun) spawn(), spawn_blocking() and start_thread() refuse with
//   false and drop what they were given. stop() drops queued tasks and jobs unrun (destroying
//   them on the calling thread), lets running jobs finish, and joins every thread.
//
// The io_context itself is reached only through runtime_asio.h, so that this header stays
// light for everything that merely starts work.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace mendly::app::core {

using RuntimeWork = std::move_only_function<void()>;

struct RuntimeOptions {
  std::size_t blocking_threads = 4;
  std::size_t max_blocking_threads = 512;
  std::chrono::milliseconds idle_keep{10'000};
};

struct RuntimeShared;

// What the program's parts keep of the runtime. A default-made handle refuses everything.
class RuntimeHandle {
 public:
  RuntimeHandle() = default;
  explicit RuntimeHandle(std::shared_ptr<RuntimeShared> shared) : shared_(std::move(shared)) {}

  // Queues a task on the task thread; false when the runtime has stopped.
  bool spawn(RuntimeWork task) const;
  // Queues a job on the blocking pool; false when the runtime has stopped or no thread at all
  // can be started for it.
  bool spawn_blocking(RuntimeWork job) const;
  // Starts a thread of its own that stop() joins; false when the runtime has stopped or the
  // thread cannot be started. The body must end once the program asks its owner to end.
  bool start_thread(RuntimeWork body) const;

  [[nodiscard]] bool on_task_thread() const noexcept;
  // Threads of the blocking pool that exist now.
  [[nodiscard]] std::size_t blocking_threads() const;
  [[nodiscard]] bool stopped() const;

  [[nodiscard]] const std::shared_ptr<RuntimeShared>& shared() const noexcept { return shared_; }

 private:
  std::shared_ptr<RuntimeShared> shared_;
};

class Runtime {
 public:
  // Starts the task thread and the pool's first threads.
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] RuntimeHandle handle() const { return RuntimeHandle(shared_); }

  // Stops and joins everything (see above). Called once more it does nothing. Never call it from
  // a thread of the runtime: that thread could not be joined, and is left out with an error logged.
  void stop();

 private:
  std::shared_ptr<RuntimeShared> shared_;
};

}  // namespace mendly::app::core
