// The control worker: one thread started by the first job, jobs one at a time in order, the
// cancel counter read before each job, a throwing action, a dead worker, the held button
// released, and the stand-in actions of this build.
#include "mendly/app/core/connection/control_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>

#include "agent_fixture.h"
#include "mendly/app/core/control/control_actions.h"
#include "mendly/platform/sim/sim_input.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_screen.h"
#include "mendly/testing/temp_folder.h"
#include "presence_probe.h"
#include "quick_control.h"
#include "wait_until.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The screen control's session as the tests see it: whether a button is held, how often one
// was released.
struct Buttons {
  // Atomic because the worker thread counts a release while the test thread polls the number.
  std::atomic<int> released{0};
};

// The button counts as held from construction, and dropping the session is enough to release it.
// Clearing held_ makes a second release add nothing, so an explicit release followed by
// destruction still counts as 1.
class HoldingSession final : public ControlSession {
 public:
  explicit HoldingSession(std::shared_ptr<Buttons> buttons) : buttons_(std::move(buttons)) {}
  // The class is final, so the virtual call made during destruction can only reach the version
  // below.
  ~HoldingSession() override { release_pointer_button(); }
  void release_pointer_button() override {
    if (held_) ++buttons_->released;
    held_ = false;
  }

 private:
  // Shared with the test, so the count can still be read after the session that raised it is gone.
  std::shared_ptr<Buttons> buttons_;
  bool held_ = true;
};

// The test's own actions, by request id: "slow" waits for the gate, "throw" throws, "hold"
// starts a session with the left button held down; anything else answers "done <id>". Every
// job applies the rule for cancelled jobs first, as run_control_action does.
class TestActions final : public ControlActions {
 public:
  // A job is recorded only once it has passed the cancel check, so carried_out() lists what really
  // ran. A job that throws further down is recorded too, because the record comes before the
  // throw.
  ControlResult run_control_action(ControlWorkerState& state, const ControlWork& job) override {
    if (auto cancelled = answer_cancelled_job(state, job)) return std::move(*cancelled);
    {
      // The block ends the lock before the slow branch takes the same mutex again; locking it
      // twice on one thread would hang.
      std::lock_guard lock(mutex_);
      carried_out_.push_back(job.request_id);
      threads_.push_back(std::this_thread::get_id());
    }
    // Ids are matched by prefix, so one id can combine effects: "slow-kill" waits here and later
    // makes the fixture's callback throw.
    if (job.request_id.starts_with("slow")) {
      // The wait gives the mutex up while it sleeps, which lets open_gate() take it. If the gate
      // stays shut, the job goes on after kThreadWaitLimit instead of hanging the test run.
      std::unique_lock lock(mutex_);
      slow_started_ = true;
      changed_.notify_all();
      (void)changed_.wait_for(lock, kThreadWaitLimit, [this] { return gate_open_; });
    }
    if (job.request_id.starts_with("throw")) throw std::runtime_error("the screen went away");
    if (job.request_id.starts_with("hold")) {
      // The session lives in the worker's state, not in this job, so the button stays held across
      // the jobs that follow.
      state.session = std::make_unique<HoldingSession>(buttons);
      state.session_counter = job.counter;
    }
    return ControlResult{.outcome = ControlOutcomeValue{ControlOutcomeValue::Text{"done " + job.request_id}},
                         .problem_id = job.problem_id,
                         .request_id = job.request_id,
                         .counter = job.counter,
                         .duration_ms = 3};
  }

  // False means the limit ran out. The flag is never cleared, so a call made after the slow job
  // began returns at once.
  bool wait_slow_started() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kThreadWaitLimit, [this] { return slow_started_; });
  }
  void open_gate() {
    {
      // The flag changes under the mutex so that a waiter cannot test it, find it false and then
      // miss the notification before it sleeps.
      std::lock_guard lock(mutex_);
      gate_open_ = true;
    }
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so a test can inspect it while the worker keeps adding.
  std::vector<std::string> carried_out() {
    std::lock_guard lock(mutex_);
    return carried_out_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

  std::shared_ptr<Buttons> buttons = std::make_shared<Buttons>();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool slow_started_ = false;
  bool gate_open_ = false;
  std::vector<std::string> carried_out_;
  std::vector<std::thread::id> threads_;
};

// "request: done <id>" or "request: failed(kind) message" as the session would get them.
std::string result_text(const ControlResult& result) {
  // Each kind of outcome becomes one line with the job's counter after the #, so a whole run can
  // be compared as a list of strings.
  return std::visit(
      [&](const auto& o) -> std::string {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, ControlOutcomeValue::Text>) {
          return fmt::format("{}#{}: {}", result.request_id, result.counter, o.text);
        } else if constexpr (std::is_same_v<O, ControlOutcomeValue::Picture>) {
          return fmt::format("{}#{}: picture", result.request_id, result.counter);
        } else {
          // The message comes first and the kind follows in parentheses; a missing message shows
          // as "-". A cancelled "shot" with counter 2 therefore reads "shot#2: -(failed)".
          return fmt::format("{}#{}: {}({})", result.request_id, result.counter, o.message.value_or("-"),
                             name_of(o.kind));
        }
      },
      result.outcome.value);
}

// Runs the real worker over TestActions and a simulated PC. Jobs go in through send_job(), and the
// callback collects each answer as text along with the thread that delivered it.
class ControlWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = std::make_unique<ControlHandle>(runtime_.handle(), actions_);
    handle_->presence = presence_;
    // Control shows the presence before its first action.
    ASSERT_TRUE(show_presence(pc_->ports(), *presence_));
    // The callback runs on the worker for a served job and on the sending thread for a job no
    // worker can take, so what it fills is guarded by the mutex.
    handle_->callback = std::make_shared<const ControlResultCallback>([this](ControlResult result) {
      std::lock_guard lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
      results_.push_back(result_text(result));
      // The answer is stored before the throw, so a "kill" job still counts in results_reach().
      if (result.request_id.find("kill") != std::string::npos)
        throw std::runtime_error("the session could not take it");
    });
  }
  // The gate opens first, or a slow job would sit in its wait while the worker is being taken
  // down. The handle and the runtime must be finished here because the callback uses mutex_ and
  // results_, which are declared after runtime_ and so destroyed before it. CONTROL_ACTIVE is
  // global and would leak into the next test.
  void TearDown() override {
    actions_->open_gate();
    handle_.reset();
    runtime_.stop();
    CONTROL_ACTIVE = false;
  }

  // TestActions goes by the request id, so the default job will do for most tests. The kind of job
  // matters when it is cancelled: an End is then answered OK, others fail.
  void send_job(std::string request_id, std::uint64_t number,
                ControlJob job = ControlJob{ControlJob::Screenshot{}}) {
    send_to_control_worker(*handle_, ControlWork{.problem_id = "p",
                                                 .request_id = std::move(request_id),
                                                 .job = std::move(job),
                                                 .counter = number});
  }
  std::vector<std::string> results() {
    std::lock_guard lock(mutex_);
    return results_;
  }
  // Waits for at least this many answers; the exact list is left to the caller's own check.
  bool results_reach(std::size_t count) {
    return wait_until([&] { return results().size() >= count; });
  }
  std::vector<std::thread::id> callback_threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  bool close_posted() { return presence_closed(pc_->ports()); }

  // Declared before the PC that is opened in it, so the folder is removed only after the fixture
  // has let go of the PC.
  test_support::TempFolder temp_{"control-worker"};
  std::shared_ptr<platform::sim::SimPc> pc_ = platform::sim::SimPc::open({}, temp_.path()).value();
  std::shared_ptr<control::Presence> presence_ =
      std::make_shared<control::Presence>(pc_->overlay(), pc_->display(), base::real_clock());
  Runtime runtime_{RuntimeOptions{.blocking_threads = 1}};
  std::shared_ptr<TestActions> actions_ = std::make_shared<TestActions>();
  std::unique_ptr<ControlHandle> handle_;
  std::mutex mutex_;
  std::vector<std::string> results_;
  std::vector<std::thread::id> threads_;
};

TEST_F(ControlWorker, OneThreadServesTheJobsInOrder) {
  for (int i = 1; i <= 5; ++i) send_job(fmt::format("r{}", i), 1);
  ASSERT_TRUE(results_reach(5));
  EXPECT_THAT(results(), ElementsAre("r1#1: done r1", "r2#1: done r2", "r3#1: done r3", "r4#1: done r4",
                                     "r5#1: done r5"));
  // These ids were taken inside the action, while callback_threads() holds those seen by the
  // callback; the last check ties the two together.
  const auto threads = actions_->threads();
  ASSERT_THAT(threads, SizeIs(5));
  EXPECT_TRUE(std::ranges::all_of(threads, [&](auto id) { return id == threads[0]; }));
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(callback_threads()[0], threads[0]) << "results are handed back on the worker thread";
}

// One job is stuck in its action while three more queue behind it, and then counter 4 cancels
// everything up to and including 4.
TEST_F(ControlWorker, JobsCancelledWhileTheyWaitAreAnsweredWithoutBeingCarriedOut) {
  send_job("slow", 1, ControlJob{ControlJob::Begin{.text = "Opening Settings"}});
  // Without this wait the cancel could overtake "slow" before its own check, and it would be
  // answered as cancelled instead of done.
  ASSERT_TRUE(actions_->wait_slow_started());
  send_job("shot", 2);
  send_job("click", 3, ControlJob{ControlJob::Action{.name = "left_click"}});
  send_job("end", 4, ControlJob{ControlJob::End{}});
  // Set by hand, since TestActions does not raise the flag when it starts a job.
  CONTROL_ACTIVE = true;
  end_control_jobs(*handle_, 4);
  // Checked while the gate is still shut: ending the jobs clears the flag and closes the presence
  // without waiting for the busy worker.
  EXPECT_FALSE(CONTROL_ACTIVE);
  EXPECT_TRUE(close_posted());
  actions_->open_gate();
  ASSERT_TRUE(results_reach(4));
  // "slow" had passed its check before the counter rose, so it finishes normally. Counters 2, 3
  // and 4 are not above 4, so those jobs are answered without reaching the record.
  EXPECT_THAT(actions_->carried_out(), ElementsAre("slow"));
  EXPECT_THAT(results(),
              ElementsAre("slow#1: done slow", "shot#2: -(failed)", "click#3: -(failed)", "end#4: OK"));
}

// "hold" leaves a session in the worker's state, and the failure of the next job has to end that
// session although another job started it.
TEST_F(ControlWorker, AThrowingActionFailsItsJobReleasesTheButtonAndTheWorkerGoesOn) {
  send_job("hold", 1);
  CONTROL_ACTIVE = true;
  send_job("throw", 1);
  send_job("after", 1);
  ASSERT_TRUE(results_reach(3));
  EXPECT_THAT(results(), ElementsAre("hold#1: done hold",
                                     "throw#1: Mendly's hands stopped working on this computer.(failed)",
                                     "after#1: done after"));
  // No wait is needed: one thread serves the jobs in order, so the answer to "after" comes later
  // than the clean-up after "throw".
  EXPECT_EQ(actions_->buttons->released, 1);
  EXPECT_FALSE(CONTROL_ACTIVE);
  EXPECT_TRUE(close_posted());
  const auto threads = actions_->threads();
  EXPECT_EQ(threads.front(), threads.back()) << "the same worker serves the job after";
}

TEST_F(ControlWorker, AJobForADeadWorkerFailsAndTheNextOneStartsAFreshWorker) {
  // The callback throws for "kill": that worker ends; the job queued behind it still gets its
  // answer on the way out.
  send_job("slow-kill", 1);
  // The worker must be busy here so that "queued" is sent while it still lives and ends up behind
  // the job that kills it.
  ASSERT_TRUE(actions_->wait_slow_started());
  send_job("queued", 1);
  actions_->open_gate();
  ASSERT_TRUE(results_reach(2));
  // The answers arrive before the worker has finished ending, so the closing of the presence is
  // waited for before "late" is sent.
  ASSERT_TRUE(wait_until([&] { return close_posted(); }));
  EXPECT_THAT(results(), ElementsAre("slow-kill#1: done slow-kill",
                                     "queued#1: Mendly's hands stopped working on this computer.(failed)"));

  // Sent to the dead worker: answered at once, on this thread.
  send_job("late", 2);
  // Read without waiting, because the answer must already be there when send_job() returns.
  ASSERT_THAT(results(), SizeIs(3));
  EXPECT_EQ(results()[2], "late#2: Mendly's hands stopped working on this computer.(failed)");
  // Index 2 belongs to "late" in both lists, since the callback adds to both under one lock.
  EXPECT_EQ(callback_threads()[2], std::this_thread::get_id());

  send_job("fresh", 3);
  ASSERT_TRUE(results_reach(4));
  EXPECT_EQ(results()[3], "fresh#3: done fresh");
  // Only "slow-kill" and "fresh" reached the action, so the first and last ids are those of the
  // old and the new worker.
  const auto threads = actions_->threads();
  EXPECT_NE(threads.front(), threads.back()) << "a new worker serves the next job";
}

TEST_F(ControlWorker, AButtonHeldWhenTheChannelClosesIsReleasedBeforeTheWorkerEnds) {
  send_job("hold", 1);
  // The session must exist before the channel closes, or there would be no held button to release.
  ASSERT_TRUE(results_reach(1));
  CONTROL_ACTIVE = true;
  close_control_worker(*handle_);
  // Closing returns without waiting for the worker, so the release and the closed presence are
  // polled for.
  ASSERT_TRUE(wait_until([&] { return actions_->buttons->released == 1; }));
  ASSERT_TRUE(wait_until([&] { return close_posted(); }));
  EXPECT_FALSE(CONTROL_ACTIVE);
  // Closed for good: a later job is answered at once and starts nothing.
  send_job("after", 2);
  // Unlike after a worker's death, where the job after the failed one gets a new thread, a closed
  // handle keeps refusing.
  EXPECT_EQ(results().back(), "after#2: Mendly's hands stopped working on this computer.(failed)");
  EXPECT_THAT(actions_->carried_out(), ElementsAre("hold"));
}

TEST_F(ControlWorker, NoWorkerCanStartOnceTheRuntimeHasStopped) {
  // The worker starts with its first job, so at this point none exists and the job itself finds
  // that none can be started.
  runtime_.stop();
  send_job("r1", 1);
  EXPECT_THAT(results(), ElementsAre("r1#1: Mendly's hands stopped working on this computer.(failed)"));
  EXPECT_THAT(actions_->carried_out(), IsEmpty());
}

// The real actions: cancelled jobs as the rule says, before anything else is looked at.
TEST(ControlCancelledJobs, EndTheirSessionAndAnswerWithoutTouchingTheScreen) {
  test_support::TempFolder temp{"control-cancelled"};
  const auto pc = platform::sim::SimPc::open({}, temp.path()).value();
  const auto actions = quick_control_actions(pc->ports());
  const auto presence = std::make_shared<control::Presence>(pc->overlay(), pc->display(), base::real_clock());
  // The job's counter is 3 in every case; what varies is the cancel counter and the number of the
  // session in progress.
  struct Case {
    const char* note;
    std::uint64_t cancel_counter;
    ControlJob job;
    std::optional<std::uint64_t> session;  // a session in progress with this number
    std::string want;
    bool session_ends;
  };
  // A job is cancelled when its counter is not above the cancel counter: 3 runs against 2 and is
  // cancelled against 3. A cancelled job ends a session whose number is not above its own, so
  // sessions 3 and 1 end. Session 4 stays even with the cancel counter at 9, because the
  // comparison is with the job's 3.
  const Case cases[] = {
      {"a job above the counter is carried out", 2, ControlJob{ControlJob::Screenshot{}}, std::nullopt,
       "r#3: No session has begun.(refused)", false},
      {"a cancelled end", 3, ControlJob{ControlJob::End{}}, std::nullopt, "r#3: OK", false},
      {"a cancelled action", 5, ControlJob{ControlJob::Action{.name = "type"}}, std::nullopt,
       "r#3: -(failed)", false},
      {"a cancelled job ends its own session", 3, ControlJob{ControlJob::Screenshot{}}, 3, "r#3: -(failed)",
       true},
      {"a cancelled job ends an older session", 3, ControlJob{ControlJob::Screenshot{}}, 1, "r#3: -(failed)",
       true},
      {"a newer session stays", 9, ControlJob{ControlJob::Screenshot{}}, 4, "r#3: -(failed)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Shown again for each case, since an earlier one may have closed it.
    ASSERT_TRUE(show_presence(pc->ports(), *presence));
    CONTROL_ACTIVE = c.session.has_value();
    auto buttons = std::make_shared<Buttons>();
    ControlWorkerState state{.cancel_counter = std::make_shared<std::atomic<std::uint64_t>>(c.cancel_counter),
                             .presence = presence};
    if (c.session) {
      state.session = std::make_unique<HoldingSession>(buttons);
      state.session_counter = *c.session;
    }
    const ControlResult result = actions->run_control_action(
        state, ControlWork{.problem_id = "p", .request_id = "r", .job = c.job, .counter = 3});
    EXPECT_EQ(result_text(result), c.want);
    EXPECT_EQ(result.problem_id, "p");
    // Null is right both when the session was ended and when the case never had one.
    EXPECT_EQ(state.session == nullptr, c.session_ends || !c.session);
    // Where the session stays, its button is let go only when state is destroyed at the end of
    // this pass, after the count has been read.
    EXPECT_EQ(buttons->released, c.session_ends ? 1 : 0);
    EXPECT_EQ(CONTROL_ACTIVE.load(), c.session && !c.session_ends);
    EXPECT_EQ(presence_closed(pc->ports()), c.session_ends);
  }
  // The last case leaves its session running and therefore the flag set.
  CONTROL_ACTIVE = false;
}

// Through the session: the service's request reaches the real actions, whose answer goes back.
class ControlThroughTheSession : public AgentTest {};

TEST_F(ControlThroughTheSession, ABeginOnAPcWithoutSettingsIsAnsweredThatSettingsDidNotOpen) {
  say_hello();
  (void)client_->start_new_problem("Settings", ProblemSource::bar, {});
  service_acknowledges();
  (void)take_sent();
  (void)client_->dispatch_server_message(
      ServerMessage{ServerMessage::ControlRequest{.problem_id = current_problem_id(),
                                                  .request_id = "q1",
                                                  .op = ControlOp::begin,
                                                  .message = "Opening Settings"}});
  // Messages are gathered over several polls, because take_sent() hands over what has been sent so
  // far and the reply comes from the worker at its own time.
  std::vector<std::string> sent;
  ASSERT_TRUE(wait_until([&] {
    for (auto& m : take_sent()) sent.push_back(std::move(m));
    return !sent.empty();
  }));
  ASSERT_THAT(sent, SizeIs(1));
  // Only the beginning is compared, since the duration differs from run to run. The doubled brace
  // is fmt's way of writing a single one.
  EXPECT_THAT(sent[0], ::testing::StartsWith(fmt::format(
                           R"({{"type":"control_reply","problem_id":"{}","request_id":"q1","ok":false,)"
                           R"("kind":"failed","error":"Settings did not open","duration_ms":)",
                           current_problem_id())));
}

// On the laptop, through the real client, session and worker: Settings is driven until the user
// clicks or presses Stop; from then on the session answers the service itself.
class ControlOnTheLaptop : public AgentTest {
 protected:
  // The base fixture has already made a client with other actions, so that client is shut down and
  // made again once actions_ drives the laptop. The greeting and the opened problem are then
  // repeated, and their messages drained, so that the tests see just the replies to their own
  // requests.
  void SetUp() override {
    AgentTest::SetUp();
    laptop_ = platform::sim::SimPc::open_file(std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json",
                                              laptop_folder_.path())
                  .value();
    platform::sim::sim_settings_open_delay(laptop_->ports(), std::chrono::milliseconds{10});
    client_->shut_down();
    actions_ = quick_control_actions(laptop_->ports());
    make_client();
    say_hello();
    (void)client_->start_new_problem("Settings", ProblemSource::bar, {});
    service_acknowledges();
    (void)take_sent();
  }
  void TearDown() override {
    // The base goes first and the global flag is cleared last; left set, it would carry the
    // takeover into the next test.
    AgentTest::TearDown();
    control::USER_TOOK_OVER = false;
  }

  // The reply to one request, once it came.
  std::string request(std::string id, ControlOp op, std::optional<std::string> name = std::nullopt,
                      nlohmann::json input = nlohmann::json::object()) {
    (void)client_->dispatch_server_message(
        ServerMessage{ServerMessage::ControlRequest{.problem_id = current_problem_id(),
                                                    .request_id = id,
                                                    .op = op,
                                                    .page = op == ControlOp::begin ? std::optional<std::string>("wifi")
                                                                                   : std::nullopt,
                                                    .name = std::move(name),
                                                    .input = std::move(input),
                                                    .message = "Opening Settings"}});
    std::string reply;
    // A fatal assertion cannot be used in a function that returns a value. On a timeout the reply
    // stays empty, and the caller's HasSubstr check fails as well.
    EXPECT_TRUE(wait_until([&] {
      for (auto& m : take_sent()) {
        // The closing quote is part of the search, so "a1" does not match a reply to "a10".
        // Messages for other ids are dropped.
        if (m.find(R"("request_id":")" + id + "\"") != std::string::npos) reply = std::move(m);
      }
      return !reply.empty();
    }));
    return reply;
  }
  // Tests compare this count before and after a request: an unchanged number means that no input
  // reached the laptop.
  std::size_t batches() { return platform::sim::sim_input_batches(laptop_->ports()).size(); }

  test_support::TempFolder laptop_folder_{"control-laptop"};
  std::shared_ptr<platform::sim::SimPc> laptop_;
};

TEST_F(ControlOnTheLaptop, TheUsersOwnClickEndsTheSessionAndLaterActionsTouchNothing) {
  ASSERT_THAT(request("b1", ControlOp::begin), HasSubstr(R"("ok":true,"text":"OK")"));
  ASSERT_THAT(request("s1", ControlOp::screenshot), HasSubstr(R"("width":1280)"));
  EXPECT_TRUE(CONTROL_ACTIVE.load());
  platform::sim::sim_user_mouse(laptop_->ports(), 0x201);  // the user's own press
  // Counted after the user's press, so only input sent by the later requests could change it.
  const std::size_t before = batches();
  const std::string took_over =
      R"("kind":"took_over","error":"The user clicked or pressed a key, so Mendly stopped.")";
  EXPECT_THAT(request("a1", ControlOp::action, "left_click", {{"coordinate", {400, 200}}}), HasSubstr(took_over));
  EXPECT_FALSE(CONTROL_ACTIVE.load());
  // The presence is looked up through the core's ports, while the input is counted on the
  // laptop's.
  EXPECT_TRUE(presence_closed(core_->runner.ports));
  // The session is already over by now, yet a second action gets the same reason rather than a
  // complaint that no session has begun.
  EXPECT_THAT(request("a2", ControlOp::action, "type", {{"text", "x"}}), HasSubstr(took_over));
  EXPECT_EQ(batches(), before);
}

TEST_F(ControlOnTheLaptop, StopEndsTheSessionAndLaterActionsTouchNothing) {
  ASSERT_THAT(request("b1", ControlOp::begin), HasSubstr(R"("ok":true,"text":"OK")"));
  ASSERT_THAT(request("s1", ControlOp::screenshot), HasSubstr(R"("width":1280)"));
  client_->stop_current_turn();
  // Checked straight after the call, so Stop must clear the flag and close the presence before it
  // returns, not when the next request comes.
  EXPECT_FALSE(CONTROL_ACTIVE.load());
  EXPECT_TRUE(presence_closed(core_->runner.ports));
  const std::size_t before = batches();
  // The kind is the same as for the user's own click; only the error text tells the service that
  // Stop was the cause.
  EXPECT_THAT(request("a1", ControlOp::action, "left_click", {{"coordinate", {400, 200}}}),
              HasSubstr(R"("kind":"took_over","error":"The user pressed Stop.")"));
  EXPECT_EQ(batches(), before);
}

}  // namespace
}  // namespace mendly::app::core::testing
