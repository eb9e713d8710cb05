// Slow probes: the answer in time, nothing after the deadline or from a worker that fails, and a
// late answer that never reaches the caller.
#include "mendly/base/slow_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>

namespace mendly::base {
namespace {

using namespace std::chrono_literals;

class SlowProbe : public ::testing::Test {
 protected:
  // No worker of a test may outlive it.
  void TearDown() override { EXPECT_TRUE(wait_for_slow_probe_workers(5s)); }
};

// A gate the worker waits at, held by shared_ptr as a worker's things must be.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST_F(SlowProbe, TheAnswerArrivesInTime) {
  EXPECT_EQ(run_slow_probe([] { return std::string("reading"); }, 5s), "reading");
  // No limit that the clock can hold: the caller waits for the answer.
  EXPECT_EQ(run_slow_probe([] { return 7; }, std::chrono::hours::max()), 7);
  EXPECT_EQ(run_slow_probe([] { return 8; }, std::chrono::nanoseconds::max()), 8);
}

TEST_F(SlowProbe, ALateAnswerIsDropped) {
  auto gate = std::make_shared<Gate>();
  auto sent = std::make_shared<std::atomic<bool>>(false);
  const auto answer = run_slow_probe(
      [gate, sent] {
        gate->opened.wait();
        sent->store(true);
        return 1;
      },
      20ms);
  EXPECT_EQ(answer, std::nullopt);
  // The worker goes on after the wait has ended, and sends into a channel nobody reads.
  gate->open.set_value();
  ASSERT_TRUE(wait_for_slow_probe_workers(5s));
  EXPECT_TRUE(sent->load());
}

TEST_F(SlowProbe, TheDeadlineCountsFromTheGivenInstant) {
  // An instant long past: the deadline has passed before the wait begins.
  auto gate = std::make_shared<Gate>();
  const auto past = std::chrono::steady_clock::now() - 1h;
  EXPECT_EQ(run_slow_probe(
                [gate] {
                  gate->opened.wait();
                  return 1;
                },
                1s, past),
            std::nullopt);
  gate->open.set_value();
}

TEST_F(SlowProbe, AWorkerThatThrowsEndsTheWaitAtOnce) {
  // Waiting for the deadline instead would outlast the test's own time-out.
  EXPECT_EQ(run_slow_probe([]() -> int { throw std::runtime_error("driver"); }, 1h), std::nullopt);
}

TEST_F(SlowProbe, AWorkerThatCannotStartGivesNoAnswer) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  const WorkerStarter refuse = [](std::function<void()>) { return false; };
  EXPECT_EQ(run_slow_probe(
                [ran] {
                  ran->store(true);
                  return 1;
                },
                1h, std::nullopt, refuse),
            std::nullopt);
  EXPECT_FALSE(ran->load());
  EXPECT_EQ(slow_probe_workers_running(), 0u);
}

TEST_F(SlowProbe, DeadlinesThatDoNotFitTheClock) {
  const MonotonicTime now{std::chrono::seconds{100}};
  EXPECT_EQ(probe_deadline(now, 5s), MonotonicTime{std::chrono::seconds{105}});
  EXPECT_EQ(probe_deadline(now, std::chrono::nanoseconds::max()), std::nullopt);
  EXPECT_EQ(probe_deadline(now, std::chrono::milliseconds::max()), std::nullopt);
  EXPECT_EQ(probe_deadline(MonotonicTime::min(), std::chrono::nanoseconds::min()), MonotonicTime::min());
  EXPECT_EQ(probe_deadline(now, std::chrono::milliseconds::min()), MonotonicTime::min());
}

}  // namespace
}  // namespace mendly::base
