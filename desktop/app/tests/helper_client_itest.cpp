// The helper client on a tiny simulated PC: against a scriptable helper in this process, which
// answers each connection as the test says (hand-written, since no program behaves this badly on
// purpose), and against the real mendly-helper serving a console pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <mutex>

#include "helper_pc_fixture.h"
#include "mendly/base/log.h"
#include "mendly/common/pipe_client.h"
#include "mendly/platform/posix_backends.h"

namespace mendly::app::core {
namespace {

using namespace std::chrono_literals;
using base::log::CaptureSink;
using testing::kHelper;

constexpr std::string_view kPipe = "\\\\.\\pipe\\mendly-helper";
const std::string kOutdated =
    "Mendly's admin helper is still the one from before the update. Restart the PC to finish updating it, "
    "then try "
    "again.";

// One connection of the scriptable helper: the request line it read (empty when none came)
// and what it answers.
using Answer = std::function<void(common::PipeConnection&, const std::string& request)>;

Answer reply(std::string line) {
  return [line](common::PipeConnection& connection, const std::string&) {
    static_cast<void>(common::write_pipe_all(connection, line, 5s));
  };
}
const std::string kOk =
    R"({"type":"outcome","outcome":{"status":"ok","result":{"fixed":true},"duration_ms":7}})";
const std::string kUnsupported =
    R"({"type":"refused","code":"unsupported_protocol","message":"This helper speaks protocols 1 to 1."})";
const std::string kUpdated =
    R"({"type":"refused","code":"helper_updated","message":"A newer helper is starting."})";

// Serves the PC's helper pipe from this process; connection n gets answers[n] (the last one
// again once they run out). After `serving` connections it stops serving the pipe by itself.
class ScriptedHelper {
 public:
  ScriptedHelper(platform::NamedPipes& pipes, std::vector<Answer> answers,
                 std::size_t serving = std::numeric_limits<std::size_t>::max())
      : answers_(std::move(answers)) {
    auto listener = pipes.listen(kPipe, {});
    EXPECT_TRUE(listener) << listener.error().rendered();
    listener_ = std::move(*listener);
    thread_ = std::thread([this, serving] {
      for (std::size_t served = 0;; ++served) {
        if (served == serving) {
          listener_.reset();
          return;
        }
        auto client = listener_->accept(std::nullopt);
        if (!client) return;
        // The last one served: the pipe goes before it answers, so that nobody connects to a
        // helper that is already on its way out.
        if (served + 1 == serving) listener_.reset();
        common::PipeConnection connection(std::move(*client));
        auto request = common::read_pipe_line(connection, 1 << 20, 2s);
        std::lock_guard lock(mutex_);
        requests_.push_back(request.value_or(""));
        const Answer& answer = answers_[std::min(requests_.size(), answers_.size()) - 1];
        answer(connection, requests_.back());
      }
    });
  }
  ~ScriptedHelper() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    if (listener_) listener_->stop();
    thread_.join();
    listener_.reset();
  }

  // Until it has served its connections and stopped by itself.
  void finish() {
    if (thread_.joinable()) thread_.join();
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::vector<Answer> answers_;
  std::unique_ptr<platform::PipeListener> listener_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

class HelperClientTest : public testing::HelperPcTest {
 protected:
  // This process as the desktop program, and as `serving_as` to whoever looks at the pipe's server.
  void set_up(std::optional<std::string> serving_as = std::string(kHelper),
              std::optional<std::string> desktop = std::string(testing::kDesktop)) {
    open_pc({}, std::move(desktop), std::move(serving_as));
    auto loaded = install_catalog({{.id = "disk.repair", .timeout_sec = 5}});
    if (!loaded) GTEST_SKIP() << "this build has no development key to sign with";
    catalog_ = std::move(*loaded);
    client_ = new_helper_client(windows_);
    client_.limits = {.probe = 1ms, .connect = 300ms, .write = 1s, .update_wait = 2s, .update_retry = 20ms};
  }

  common::FunctionOutcome call(std::optional<nlohmann::json> undo = std::nullopt) {
    return call_helper(client_, catalog_, "disk.repair", nlohmann::json{{"drive", "C:"}}, undo);
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& record : log_.records()) {
      if (record.level == base::log::Level::warn && record.target == kHelperClientLogTarget)
        out.push_back(record.message);
    }
    return out;
  }

  common::LoadedCatalog catalog_;
  HelperClient client_;
  CaptureSink log_;
};

TEST_F(HelperClientTest, WithoutAPipeTheHelperIsNotInstalled) {
  set_up();
  EXPECT_EQ(call(), common::error_outcome("helper_not_installed",
                                          "This needs the admin helper, which is not installed."));
}

TEST_F(HelperClientTest, TheRequestIsOneLineWithTheCatalogsWindowsFolders) {
  set_up();
  ScriptedHelper helper(*windows_.named_pipes, {reply(kOk + "\n")});
  EXPECT_EQ(call(), common::ok_outcome(nlohmann::json{{"fixed", true}}, 7));
  EXPECT_EQ(call(nlohmann::json{{"params", {{"drive", "C:"}}}, {"result", {{"old", 1}}}}),
            common::ok_outcome(nlohmann::json{{"fixed", true}}, 7));
  const std::string folders =
      R"({"version":2,"catalog_dir":"C:\\Program Files\\Mendly\\catalog","scripts_base":"C:\\Program Files\\Mendly\\catalog",)";
  EXPECT_THAT(helper.requests(),
              ::testing::ElementsAre(folders + R"("function":"disk.repair","params":{"drive":"C:"}})",
                                     folders + R"("function":"disk.repair","params":{"drive":"C:"},)"
                                               R"("undo":{"params":{"drive":"C:"},"result":{"old":1}}})"));
}

TEST_F(HelperClientTest, AnswersAreReadLenientlyAroundTheLineAndRefusalsPassOn) {
  set_up();
  ScriptedHelper helper(
      *windows_.named_pipes,
      {reply("  " + kOk + " \r\n"),
       reply(R"({"type":"refused","code":"peer_refused","message":"Only the Mendly app may use the helper."})"
             "\n"),
       [](common::PipeConnection&, const std::string&) {},  // hangs up without a word
       reply(std::string(4'194'305, 'x')),
       reply(R"({"type":"maybe"})"
             "\n")});
  EXPECT_EQ(call(), common::ok_outcome(nlohmann::json{{"fixed", true}}, 7));
  EXPECT_EQ(call(), common::error_outcome("peer_refused", "Only the Mendly app may use the helper."));
  EXPECT_EQ(call(), common::error_outcome("helper_unreachable",
                                          "the admin helper's answer is not valid: EOF while "
                                          "parsing a value at line 1 column 0"));
  EXPECT_EQ(call(), common::error_outcome("helper_unreachable",
                                          "the admin helper did not answer: the line is too long"));
  EXPECT_EQ(call(), common::error_outcome("helper_unreachable",
                                          "the admin helper's answer is not valid: unknown variant "
                                          "`maybe`, expected `outcome` or `refused`"));
}

TEST_F(HelperClientTest, APipeServedByAnotherProgramNeverGetsTheRequest) {
  set_up("C:\\Other\\imposter.exe");
  test_support::write_file(real("C:\\Other\\imposter.exe"), "");
  ScriptedHelper helper(*windows_.named_pipes, {reply(kOk + "\n")});
  EXPECT_EQ(call(), common::error_outcome("helper_unreachable",
                                          "the admin helper's pipe is not served by Mendly's helper"));
  for (int i = 0; i < 500 && helper.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_THAT(helper.requests(), ::testing::ElementsAre(""));  // it connected and wrote nothing
  EXPECT_THAT(warnings(), ::testing::ElementsAre("the helper's pipe is served by C:\\Other\\imposter.exe"));
}

TEST_F(HelperClientTest, WithoutItsOwnPathTheClientTrustsNoServer) {
  set_up(std::string(kHelper), std::nullopt);
  EXPECT_FALSE(client_.helper_path);
  ScriptedHelper helper(*windows_.named_pipes, {reply(kOk + "\n")});
  EXPECT_EQ(call(), common::error_outcome("helper_unreachable",
                                          "the admin helper's pipe is not served by Mendly's helper"));
}

TEST_F(HelperClientTest, ABusyPipeIsPresentAndWaitedForUntilTheConnectLimit) {
  set_up();
  auto listener = windows_.named_pipes->listen(kPipe, {.waiting_clients = 1});
  ASSERT_TRUE(listener);
  auto waiting = windows_.named_pipes->open(kPipe);  // takes the only place; never accepted
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(helper_pipe_present(*windows_.named_pipes, kPipe));
  EXPECT_EQ(call(), common::error_outcome(
                        "helper_unreachable",
                        "cannot reach the admin helper: All pipe instances are busy. (os error 231)"));
}

TEST_F(HelperClientTest, AnOlderHelperIsRestartedOnceInTheLifeOfTheProcess) {
  set_up();
  ScriptedHelper helper(*windows_.named_pipes, {reply(kUnsupported + "\n")});
  const HelperClient copy = client_;  // a copy shares the one flag
  EXPECT_EQ(call(), common::error_outcome("helper_outdated", kOutdated));
  EXPECT_EQ(call_helper(copy, catalog_, "disk.repair", nlohmann::json::object(), std::nullopt),
            common::error_outcome("helper_outdated", kOutdated));
  EXPECT_THAT(
      warnings(),
      ::testing::ElementsAre(
          "the older admin helper could not be restarted: the helper is restarted by Mendly's installer"));
  EXPECT_EQ(helper.requests().size(), 2u);
}

TEST_F(HelperClientTest, AnUpdatedHelperIsWaitedForButNothingIsSentTwiceAfterItMayHaveArrived) {
  set_up();
  {
    // Refused while it is replaced, then the new one answers.
    ScriptedHelper helper(*windows_.named_pipes,
                          {reply(kUpdated + "\n"), reply(kUnsupported + "\n"), reply(kOk + "\n")});
    EXPECT_EQ(call(), common::ok_outcome(nlohmann::json{{"fixed", true}}, 7));
    EXPECT_EQ(helper.requests().size(), 3u);
  }
  {
    // One that keeps refusing: outdated once the wait has passed.
    ScriptedHelper helper(*windows_.named_pipes, {reply(kUpdated + "\n")});
    EXPECT_EQ(call(), common::error_outcome("helper_outdated", kOutdated));
    EXPECT_GT(helper.requests().size(), 2u);
  }
  {
    // A refusal of another kind ends the wait with that refusal.
    ScriptedHelper helper(
        *windows_.named_pipes,
        {reply(kUpdated + "\n"), reply(R"({"type":"refused","code":"catalog_rejected","message":"m"})"
                                       "\n")});
    EXPECT_EQ(call(), common::error_outcome("catalog_rejected", "m"));
  }
  {
    // Gone while it is replaced: connecting again is fine, but a request that was written is
    // never written again.
    ScriptedHelper first(*windows_.named_pipes, {reply(kUpdated + "\n")}, 1);
    common::FunctionOutcome outcome = common::DeniedOutcome{};
    std::thread caller([&] { outcome = call(); });
    first.finish();                     // it answered once and went
    std::this_thread::sleep_for(50ms);  // a few attempts find no pipe
    ScriptedHelper second(*windows_.named_pipes, {[](common::PipeConnection&, const std::string&) {}});
    caller.join();
    EXPECT_EQ(outcome, common::error_outcome("helper_unreachable",
                                             "the admin helper's answer is not valid: EOF while "
                                             "parsing a value at line 1 column 0"));
    EXPECT_EQ(second.requests().size(), 1u);
  }
}

// The real helper, in a console on the PC's helper pipe, serving this process by the
// development policy.
class RealHelperClientTest : public testing::HelperPcTest {};

TEST_F(RealHelperClientTest, RunsAnAdminScriptAndItsUndoInTheHelper) {
  open_pc({{"MENDLY_HELPER_PEER_POLICY", "dev"}});
  auto catalog = install_catalog(
      {{.id = "disk.repair",
        .script = R"(printf '{"drive":"%s","undo":"%s"}' "$MDY_PARAM_DRIVE" "$MDY_UNDO")",
        .params = {{"type", "object"}, {"properties", {{"drive", {{"type", "string"}}}}}},
        .undo = nlohmann::json{
            {"strategy", "inverse"},
            {"note", "N"},
            {"data", {{"type", "object"}, {"properties", {{"old", {{"type", "integer"}}}}}}}}}});
  if (!catalog) GTEST_SKIP() << "this build has no development key to sign with";
  auto job = platform::make_posix_processes()->create_job().value();
  auto helper =
      job->spawn({real(kHelper).string(),
                  {"--pipe", std::string(kPipe)},
                  {{"MENDLY_SIM_ROOT", pc_->root().string()}, {"MENDLY_SIM_PROFILE", profile_.string()}},
                  "/"});
  ASSERT_TRUE(helper);
  const HelperClient client = new_helper_client(windows_);
  for (int i = 0; i < 500 && !helper_pipe_present(*client.pipes, kPipe); ++i)
    std::this_thread::sleep_for(10ms);

  auto ran = call_helper(client, *catalog, "disk.repair", nlohmann::json{{"drive", "C:"}}, std::nullopt);
  ASSERT_TRUE(ran.is_ok()) << common::outcome_debug_text(ran);
  EXPECT_EQ(ran.ok()->result, (nlohmann::json{{"drive", "C:"}, {"undo", ""}}));
  auto undone = call_helper(client, *catalog, "disk.repair", nlohmann::json{{"drive", "C:"}},
                            nlohmann::json{{"params", {{"drive", "C:"}}}, {"result", {{"old", 1}}}});
  ASSERT_TRUE(undone.is_ok()) << common::outcome_debug_text(undone);
  EXPECT_EQ(undone.ok()->result, (nlohmann::json{{"drive", "C:"}, {"undo", "1"}}));

  // Killed, it leaves its socket behind; the pipe still reads as not there.
  ASSERT_TRUE(job->end(9));
  EXPECT_EQ(
      call_helper(client, *catalog, "disk.repair", nlohmann::json{{"drive", "C:"}}, std::nullopt),
      common::error_outcome("helper_not_installed", "This needs the admin helper, which is not installed."));
}

}  // namespace
}  // namespace mendly::app::core
