// Screen-control requests in the session: the control line, the worker's jobs, the replies, and
// how a control session ends on this side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/base/text.h"
#include "session_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plays both partners of a control session: the service through request(), and the worker through
// result() with on_control_result. The expected effects are RunControl and EndControl for the
// worker, a control entry for the user's view and a control_reply for the service. The number
// after # is the session's counter, which ties a worker's result to the session it was made for.
class SessionControlTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    go_online();
    open_problem();
    acknowledge();
  }
  // Stands for one request from the service. The page is filled in for begin alone, and the last
  // parameter lets a test name a problem other than the default.
  SessionEffects request(ControlOp op, std::string_view request_id,
                         std::optional<std::string> name = std::nullopt,
                         std::optional<ControlOutcome> outcome = std::nullopt,
                         std::optional<std::string> message = std::nullopt, std::string problem = P) {
    return handle(ServerMessage{ServerMessage::ControlRequest{
        .problem_id = problem,
        .request_id = std::string(request_id),
        .op = op,
        .page = op == ControlOp::begin ? std::optional<std::string>("bluetooth") : std::nullopt,
        .name = std::move(name),
        .outcome = outcome,
        .message = std::move(message)}});
  }
  // The members are the part of the reply after its request id. They go in as an argument, so
  // their braces and quotes are kept as written.
  std::string reply(std::string_view request_id, std::string_view members) {
    return fmt::format(R"(Send {{"type":"control_reply","problem_id":"{}","request_id":"{}",{}}})", P,
                       request_id, members);
  }
  // The entry has "done":true in every state, even while the session is still working.
  std::string control_line(std::string_view id, std::string_view state, std::string_view text) {
    return fmt::format(
        R"(Emit {{"kind":"entry","problem_id":"{}","entry":{{"kind":"control","id":"{}","state":"{}","text":"{}","done":true}}}})",
        P, id, state, text);
  }
  // The counter has to be that of the session the job belonged to. The fixed 12 ms shows up in the
  // replies, which tells an answer from the worker from one given without it.
  ControlResult result(std::string_view request_id, ControlOutcomeValue outcome, std::uint64_t counter) {
    return ControlResult{.outcome = std::move(outcome),
                         .problem_id = P,
                         .request_id = std::string(request_id),
                         .counter = counter,
                         .duration_ms = 12};
  }
  // A failure with no text is how a cancelled job comes back. The session then fills in the kind
  // and the error from the reason it ended.
  static ControlOutcomeValue cancelled() {
    return ControlOutcomeValue{ControlOutcomeValue::Failure{ControlFailure::failed, std::nullopt}};
  }
};

TEST_F(SessionControlTest, ASessionBegunStoppedAndEnded) {
  // With no message in the request, the standard text is used, both in the user's line and in the
  // worker's Begin job beside the page.
  EXPECT_THAT(
      effect_texts(request(ControlOp::begin, "r1")),
      ElementsAre(
          control_line("control_1", "working", "Mendly is doing this for you. Click anywhere to stop."),
          fmt::format(
              "RunControl {} r1 Begin(Mendly is doing this for you. Click anywhere to stop.|bluetooth) #1",
              P)));
  // A screenshot changes nothing in the user's line, so the job is the sole effect.
  EXPECT_THAT(effect_texts(request(ControlOp::screenshot, "r2")),
              ElementsAre(fmt::format("RunControl {} r2 Screenshot #1", P)));
  EXPECT_THAT(effect_texts(request(ControlOp::action, "r3", "left_click")),
              ElementsAre(fmt::format(R"(RunControl {} r3 Action(left_click {{}}) #1)", P)));
  // The result of r1 arrives after r2 and r3 were handed to the worker. The reply goes by the
  // request id and not by the order of the requests.
  EXPECT_THAT(effect_texts(on_control_result(
                  state_, result("r1", ControlOutcomeValue{ControlOutcomeValue::Text{"Opened."}}, 1))),
              ElementsAre(reply("r1", R"("ok":true,"text":"Opened.","duration_ms":12)")));

  // Stop ends it on this side: later requests are answered at once, without the worker.
  const auto stop = effect_texts(request_stop(state_));
  // Contains is used because stopping may give other effects too; these two are the ones about the
  // control session.
  EXPECT_THAT(stop, ::testing::Contains("EndControl #1"));
  EXPECT_THAT(stop,
              ::testing::Contains(control_line("control_1", "stopped", "Mendly stopped using the mouse.")));
  // There is no duration in this reply, because no job was run for it.
  EXPECT_THAT(effect_texts(request(ControlOp::action, "r4", "type")),
              ElementsAre(reply("r4", R"("ok":false,"kind":"took_over","error":"The user pressed Stop.")")));
  // A cancelled job of the stopped session is answered from the reason.
  EXPECT_THAT(
      effect_texts(on_control_result(state_, result("r3", cancelled(), 1))),
      ElementsAre(
          reply("r3", R"("ok":false,"kind":"took_over","error":"The user pressed Stop.","duration_ms":12)")));
  // The end without an outcome closes it with "OK" and no job.
  EXPECT_THAT(effect_texts(request(ControlOp::end, "r5")),
              ElementsAre(control_line("control_1", "stopped", "Mendly stopped using the mouse."),
                          reply("r5", R"("ok":true,"text":"OK")")));
  // The stopped session was kept until now so that late requests could be answered with its
  // reason. The service's end removes it.
  EXPECT_FALSE(state_.pending_control.has_value());
}

TEST_F(SessionControlTest, EndingAnActiveSession) {
  (void)request(ControlOp::begin, "r1", std::nullopt, std::nullopt, "Turning Bluetooth on for you.");
  // The message given with begin takes the place of the standard text.
  EXPECT_EQ(
      line("control_1"),
      R"({"kind":"control","id":"control_1","state":"working","text":"Turning Bluetooth on for you.","done":true})");
  // An active session still needs the worker to finish, so the line changes at once but the reply
  // to r2 waits for the End job.
  EXPECT_THAT(
      effect_texts(request(ControlOp::end, "r2")),
      ElementsAre(control_line("control_1", "done", "Done."), fmt::format("RunControl {} r2 End #1", P)));
  EXPECT_THAT(effect_texts(on_control_result(
                  state_, result("r2", ControlOutcomeValue{ControlOutcomeValue::Text{"OK"}}, 1))),
              ElementsAre(reply("r2", R"("ok":true,"text":"OK","duration_ms":12)")));

  // With an outcome and a message, the message is the line.
  (void)request(ControlOp::begin, "r3");
  // The counter and the line's id both go up with each new session, so the earlier line stays as
  // it was.
  EXPECT_THAT(
      effect_texts(request(ControlOp::end, "r4", std::nullopt, ControlOutcome::needs_user, "Sign in first.")),
      ElementsAre(control_line("control_2", "needs_user", "Sign in first."),
                  fmt::format("RunControl {} r4 End #2", P)));
  // With an outcome alone, its localized line.
  (void)request(ControlOp::begin, "r5");
  // Without a message the text follows from the outcome, so cannot gets its own sentence and not
  // "Done.".
  EXPECT_THAT(effect_texts(request(ControlOp::end, "r6", std::nullopt, ControlOutcome::cannot)),
              ElementsAre(control_line("control_3", "cannot", "Mendly couldn't do this with the mouse."),
                          fmt::format("RunControl {} r6 End #3", P)));
}

TEST_F(SessionControlTest, DecliningLeavesTheLineSayingSo) {
  (void)request(ControlOp::begin, "r1");
  // The line's text depends on the reason for the end: declining has a sentence of its own,
  // different from the one after a stop.
  EXPECT_THAT(effect_texts(cancel_control_request(state_, ControlEnd::consent_declined)),
              ElementsAre("EndControl #1",
                          control_line("control_1", "stopped", "Mendly won't use the mouse this time.")));
  // The first reason stands. If took_over replaced it, the replies below would tell the service
  // the wrong story.
  EXPECT_THAT(cancel_control_request(state_, ControlEnd::took_over), IsEmpty()) << "ended already";
  // The reply is built from the stored reason: a declined consent gives the kind "unavailable",
  // while Stop and a takeover give "took_over".
  EXPECT_THAT(
      effect_texts(request(ControlOp::screenshot, "r2")),
      ElementsAre(reply(
          "r2",
          R"("ok":false,"kind":"unavailable","error":"The user chose not to turn on Screen Recording and Accessibility for Mendly.")")));
  // The line keeps the sentence about declining when the service closes the session, and End is
  // not sent to a worker that has already been told to stop.
  EXPECT_THAT(effect_texts(request(ControlOp::end, "r3")),
              ElementsAre(control_line("control_1", "stopped", "Mendly won't use the mouse this time."),
                          reply("r3", R"("ok":true,"text":"OK")")));
}

TEST_F(SessionControlTest, TheUserTakingOverEndsTheSession) {
  (void)request(ControlOp::begin, "r1");
  const ControlOutcomeValue took_over{
      ControlOutcomeValue::Failure{ControlFailure::took_over, "The user clicked."}};
  // Here the end comes from the worker's own result. The session is ended and the line changed
  // before the reply, which carries the worker's words "The user clicked.".
  EXPECT_THAT(
      effect_texts(on_control_result(state_, result("r1", took_over, 1))),
      ElementsAre(
          "EndControl #1", control_line("control_1", "took_over", "You took over, so Mendly stopped."),
          reply("r1", R"("ok":false,"kind":"took_over","error":"The user clicked.","duration_ms":12)")));
  // Later requests do not repeat the worker's words but get the fixed sentence for a takeover.
  EXPECT_THAT(
      effect_texts(request(ControlOp::action, "r2", "key")),
      ElementsAre(reply(
          "r2",
          R"("ok":false,"kind":"took_over","error":"The user clicked or pressed a key, so Mendly stopped.")")));
  // Closing the session must not turn the state took_over into done or stopped.
  EXPECT_THAT(effect_texts(request(ControlOp::end, "r3")),
              ElementsAre(control_line("control_1", "took_over", "You took over, so Mendly stopped."),
                          reply("r3", R"("ok":true,"text":"OK")")));
}

TEST_F(SessionControlTest, ASecondBeginReplacesTheFirst) {
  (void)request(ControlOp::begin, "r1");
  // The old session is ended and its line closed before the new one starts, so two sessions are
  // not active together. Its jobs carry #1 and the new ones #2.
  EXPECT_THAT(
      effect_texts(request(ControlOp::begin, "r2")),
      ElementsAre(
          "EndControl #1", control_line("control_1", "stopped", "Mendly stopped using the mouse."),
          control_line("control_2", "working", "Mendly is doing this for you. Click anywhere to stop."),
          fmt::format(
              "RunControl {} r2 Begin(Mendly is doing this for you. Click anywhere to stop.|bluetooth) #2",
              P)));
  // A successful result of the replaced session is still passed on; a cancelled one is
  // answered as ended in the app.
  EXPECT_THAT(effect_texts(on_control_result(
                  state_, result("r1", ControlOutcomeValue{ControlOutcomeValue::Text{"late"}}, 1))),
              ElementsAre(reply("r1", R"("ok":true,"text":"late","duration_ms":12)")));
  // Counter 1 is no longer the current session and its own reason is gone, so the cancelled job
  // gets the general answer.
  EXPECT_THAT(
      effect_texts(on_control_result(state_, result("r1", cancelled(), 1))),
      ElementsAre(reply(
          "r1",
          R"("ok":false,"kind":"unavailable","error":"The session ended in the app.","duration_ms":12)")));
  // A cancelled job of the current, active session.
  EXPECT_THAT(
      effect_texts(on_control_result(state_, result("r2", cancelled(), 2))),
      ElementsAre(reply(
          "r2",
          R"("ok":false,"kind":"unavailable","error":"The session ended in the app.","duration_ms":12)")));
  // A took_over of a replaced session changes nothing here.
  const ControlOutcomeValue took_over{ControlOutcomeValue::Failure{ControlFailure::took_over, "Clicked."}};
  // One effect means that just the reply went out. The same result with counter 2 would also have
  // ended the session and changed its line.
  EXPECT_EQ(effect_texts(on_control_result(state_, result("r1", took_over, 1))).size(), 1u);
  // Without the check of the counter, a late click from session 1 would have ended session 2 here.
  EXPECT_FALSE(state_.pending_control->ended_by.has_value());
}

TEST_F(SessionControlTest, RequestsWithoutASession) {
  // Answered on this side with "refused"; no job is created for a worker that has nothing begun.
  EXPECT_THAT(effect_texts(request(ControlOp::screenshot, "r1")),
              ElementsAre(reply("r1", R"("ok":false,"kind":"refused","error":"No session has begun.")")));
  // Ending when nothing has begun counts as success, and there is no line to change.
  EXPECT_THAT(effect_texts(request(ControlOp::end, "r2")),
              ElementsAre(reply("r2", R"("ok":true,"text":"OK")")));
  (void)request(ControlOp::begin, "r3");
  // The session is active this time, so the refusal is about the missing name alone.
  EXPECT_THAT(effect_texts(request(ControlOp::action, "r4")),
              ElementsAre(reply("r4", R"("ok":false,"kind":"refused","error":"An action needs its name.")")));
  // A session of another problem counts as none.
  state_.pending_control->problem_id = "other";
  // The request names a different problem from the one the session now has, and it must not reach
  // that session's worker.
  EXPECT_THAT(effect_texts(request(ControlOp::screenshot, "r5")),
              ElementsAre(reply("r5", R"("ok":false,"kind":"refused","error":"No session has begun.")")));
}

TEST_F(SessionControlTest, TheServiceEndingTheProblemEndsItsControlSession) {
  (void)request(ControlOp::begin, "r1");
  // A problem that is fixed needs no more control. The worker is stopped and the line closed
  // first, and the problem's new status follows.
  const auto texts = effect_texts(update(ProblemStatus::fixed, "Bluetooth", "On again."));
  EXPECT_THAT(texts, ElementsAre("EndControl #1",
                                 control_line("control_1", "stopped", "Mendly stopped using the mouse."),
                                 problem_emit()));
  // The session is kept with its reason rather than removed, so that requests already on their way
  // can still be answered.
  EXPECT_EQ(state_.pending_control->ended_by, ControlEnd::session_ended);
  // The end the service sends afterwards is answered without a job.
  EXPECT_THAT(effect_texts(request(ControlOp::end, "r2")),
              ElementsAre(R"(Send {"type":"control_reply","problem_id":")" + P +
                          R"(","request_id":"r2","ok":true,"text":"OK"})"));
}

TEST_F(SessionControlTest, EndingOrLosingTheProblemEndsItsControlSession) {
  (void)request(ControlOp::begin, "r1");
  // The user closing the problem must stop the worker too, or it would go on using the mouse for a
  // problem that is over.
  EXPECT_THAT(effect_texts(finish_problem(state_, EndReason::user_closed)),
              ::testing::Contains("EndControl #1"));
  // A second problem is needed, because the first was closed above. The request below is therefore
  // given problem_id() in place of its default.
  open_problem();
  acknowledge();
  (void)request(ControlOp::begin, "r2", std::nullopt, std::nullopt, std::nullopt, problem_id());
  ASSERT_TRUE(state_.pending_control.has_value());
  // The service no longer knows the problem, which ends the session as well. The #2 shows that the
  // counter goes on across problems and does not start again at 1.
  EXPECT_THAT(effect_texts(handle(ServerMessage{
                  ServerMessage::Error{ErrorCode::problem_not_found, "Gone.", problem_id(), false}})),
              ::testing::Contains("EndControl #2"));
}

TEST(SessionControlReplies, TextsAndPictures) {
  // 600 characters of two bytes each, so a limit in bytes would give a different count from the
  // 500 characters expected.
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "\u00fc";
  const auto cut =
      make_control_reply("p", "r", ControlOutcomeValue{ControlOutcomeValue::Text{long_text}}, std::nullopt);
  EXPECT_EQ(base::text::count_chars(*std::get<ClientMessage::ControlReply>(cut.value).text), 500u);

  // 6,000,000 bytes make exactly 8,000,000 characters of Base64; one more byte is too many.
  const auto picture = [](std::size_t bytes) {
    // The bytes are zeros and no real picture: the reply depends on how many there are, and takes
    // width and height as given.
    return ControlOutcomeValue{
        ControlOutcomeValue::Picture{.png = std::vector<std::uint8_t>(bytes, 0), .width = 4, .height = 3}};
  };
  const auto sent = make_control_reply("p", "r", picture(6'000'000), 7);
  const auto& ok = std::get<ClientMessage::ControlReply>(sent.value);
  EXPECT_TRUE(ok.ok);
  ASSERT_TRUE(ok.image.has_value());
  // The reply already holds Base64, four characters for every three bytes: 6,000,000 / 3 * 4 =
  // 8,000,000.
  EXPECT_EQ(ok.image->png.size(), 8'000'000u);
  EXPECT_EQ(ok.image->width, 4);
  EXPECT_EQ(ok.duration_ms, 7);
  // 6,000,001 bytes need 2,000,001 groups, which make 8,000,004 characters. A picture cannot be
  // cut like a text, so the whole reply turns into a failure.
  EXPECT_EQ(
      write_client_message(make_control_reply("p", "r", picture(6'000'001), std::nullopt)),
      R"({"type":"control_reply","problem_id":"p","request_id":"r","ok":false,"kind":"failed","error":"The screenshot is too big to send."})");
  // Two zero bytes fill three characters of Base64 and one of padding, hence "AAA=". With no
  // duration given, the member is left out.
  EXPECT_EQ(
      write_client_message(make_control_reply("p", "r", picture(2), std::nullopt)),
      R"({"type":"control_reply","problem_id":"p","request_id":"r","ok":true,"image":{"png":"AAA=","width":4,"height":3}})");
  // The error text has the same limit of 500 characters as the text of a successful reply.
  EXPECT_EQ(
      write_client_message(make_control_reply(
          "p", "r",
          ControlOutcomeValue{ControlOutcomeValue::Failure{ControlFailure::refused, std::string(600, 'x')}},
          std::nullopt)),
      fmt::format(
          R"({{"type":"control_reply","problem_id":"p","request_id":"r","ok":false,"kind":"refused","error":"{}"}})",
          std::string(500, 'x')));
}

}  // namespace
}  // namespace mendly::app::core::testing
