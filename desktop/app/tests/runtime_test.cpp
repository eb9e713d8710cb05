// The program's runtime: where tasks and jobs run, a pool that grows while every thread is busy,
// failures kept inside, and a stop that drops, finishes and joins.
#include "mendly/app/core/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mendly/base/log.h"
#include "wait_until.h"

namespace mendly::app::core::testing {
namespace {

// A gate the test opens; jobs wait behind it (with the safety limit, so a fault fails the test
// instead of hanging it).
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kThreadWaitLimit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

TEST(Runtime, TasksRunInOrderOnTheTaskThreadAndJobsOnThePool) {
  Runtime runtime(RuntimeOptions{.blocking_threads = 1});
  const RuntimeHandle handle = runtime.handle();
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<bool> task_thread_seen{false};
  std::atomic<bool> job_off_task_thread{false};
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(handle.spawn([&, i] {
      if (handle.on_task_thread()) task_thread_seen = true;
      std::lock_guard lock(mutex);
      order.push_back(i);
    }));
  }
  std::atomic<bool> job_done{false};
  ASSERT_TRUE(handle.spawn_blocking([&] {
    job_off_task_thread = !handle.on_task_thread();
    job_done = true;
  }));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return order.size() == 5 && job_done;
  }));
  EXPECT_THAT(order, ::testing::ElementsAre(0, 1, 2, 3, 4));
  EXPECT_TRUE(task_thread_seen);
  EXPECT_TRUE(job_off_task_thread);
  EXPECT_FALSE(handle.on_task_thread());
}

TEST(Runtime, SlowJobsNeverHoldBackALaterOne) {
  // Each job waits until all three run at once, which two threads alone could never do.
  Runtime runtime(RuntimeOptions{.blocking_threads = 2, .idle_keep = std::chrono::milliseconds{50}});
  const RuntimeHandle handle = runtime.handle();
  constexpr int kJobs = 3;
  std::mutex mutex;
  std::condition_variable all_in;
  int running = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(handle.spawn_blocking([&] {
      std::unique_lock lock(mutex);
      ++running;
      all_in.notify_all();
      if (all_in.wait_for(lock, kThreadWaitLimit, [&] { return running == kJobs; })) ++finished;
    }));
  }
  // Three jobs in at once is the proof of a third thread: its count is not read here, since a thread
  // idle for 50 ms may already have ended on a busy machine.
  ASSERT_TRUE(wait_until([&] { return finished == kJobs; })) << "a job waited behind the slow ones";
  // The extra thread ends once it has been idle for a while; the first two stay.
  EXPECT_TRUE(wait_until([&] { return handle.blocking_threads() == 2; }));
}

TEST(Runtime, FailuresStayInsideTheirTaskJobOrThread) {
  base::log::CaptureSink log;
  Runtime runtime(RuntimeOptions{.blocking_threads = 1});
  const RuntimeHandle handle = runtime.handle();
  ASSERT_TRUE(handle.spawn([] { throw std::runtime_error("task broke"); }));
  ASSERT_TRUE(handle.spawn_blocking([] { throw std::runtime_error("job broke"); }));
  ASSERT_TRUE(handle.start_thread([] { throw 42; }));

  std::atomic<int> after{0};
  ASSERT_TRUE(handle.spawn([&] { ++after; }));
  ASSERT_TRUE(handle.spawn_blocking([&] { ++after; }));
  ASSERT_TRUE(wait_until([&] { return after == 2; }));
  runtime.stop();
  EXPECT_TRUE(log.contains(base::log::Level::error, "mendly_desktop_lib::core::runtime",
                           "a task failed: task broke"));
  EXPECT_TRUE(log.contains(base::log::Level::error, "mendly_desktop_lib::core::runtime",
                           "a blocking job failed: job broke"));
  EXPECT_TRUE(log.contains(base::log::Level::error, "mendly_desktop_lib::core::runtime",
                           "a thread of the runtime failed"));
}

TEST(Runtime, StopDropsWhatWaitsLetsRunningJobsFinishAndJoinsEveryThread) {
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{.blocking_threads = 1, .max_blocking_threads = 1});
  const RuntimeHandle handle = runtime->handle();

  // The running job and the task that blocks the task thread end the moment stopped() reads
  // true: whatever was queued behind them must stay unrun even then, as "stopped" promises.
  const auto until_stopped = [&handle] {
    const auto limit = std::chrono::steady_clock::now() + kThreadWaitLimit;
    while (!handle.stopped() && std::chrono::steady_clock::now() < limit) {
    }
  };
  std::atomic<bool> running_job_started{false};
  std::atomic<bool> running_job_finished{false};
  ASSERT_TRUE(handle.spawn_blocking([&] {
    running_job_started = true;
    until_stopped();
    running_job_finished = true;
  }));
  ASSERT_TRUE(wait_until([&] { return running_job_started.load(); }));
  // Behind it (one thread only): a job that never starts, holding something the stop must free.
  const auto held = std::make_shared<int>(7);
  std::atomic<bool> queued_job_ran{false};
  ASSERT_TRUE(handle.spawn_blocking([&, held] { queued_job_ran = true; }));
  // A task behind one that blocks the task thread until the stop is seen.
  std::atomic<bool> blocking_task_started{false};
  ASSERT_TRUE(handle.spawn([&] {
    blocking_task_started = true;
    until_stopped();
  }));
  std::atomic<bool> queued_task_ran{false};
  ASSERT_TRUE(handle.spawn([&, held] { queued_task_ran = true; }));
  ASSERT_TRUE(wait_until([&] { return blocking_task_started.load(); }));
  // A thread of its own that ends when asked.
  Gate own_release;
  std::atomic<bool> own_ended{false};
  ASSERT_TRUE(handle.start_thread([&] {
    (void)own_release.wait();
    own_ended = true;
  }));
  EXPECT_EQ(held.use_count(), 3);

  std::thread stopper([&] { runtime->stop(); });
  ASSERT_TRUE(wait_until([&] { return handle.stopped(); }));
  own_release.open();
  stopper.join();

  EXPECT_TRUE(running_job_finished);
  EXPECT_TRUE(own_ended);
  EXPECT_FALSE(queued_job_ran);
  EXPECT_FALSE(queued_task_ran);
  EXPECT_EQ(held.use_count(), 1) << "dropped work must release what it holds";

  // Everything is refused from now on, and a second stop does nothing.
  EXPECT_FALSE(handle.spawn([] {}));
  EXPECT_FALSE(handle.spawn_blocking([] {}));
  EXPECT_FALSE(handle.start_thread([] {}));
  runtime->stop();
  runtime.reset();
  EXPECT_FALSE(handle.spawn([] {}));
}

TEST(Runtime, AHandleWithoutARuntimeRefusesEverything) {
  const RuntimeHandle none;
  const auto held = std::make_shared<int>(1);
  EXPECT_FALSE(none.spawn([held] {}));
  EXPECT_FALSE(none.spawn_blocking([held] {}));
  EXPECT_FALSE(none.start_thread([held] {}));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(none.stopped());
  EXPECT_EQ(none.blocking_threads(), 0u);
}

}  // namespace
}  // namespace mendly::app::core::testing
