// The command surface through the headless shell: the dispatcher's argument rules and error
// texts, the commands' answers, the events they send to the windows, and the asynchronous
// commands' one answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands_fixture.h"
#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/credential_store.h"
#include "mendly/app/core/auth/service_transport.h"
#include "mendly/app/core/self_update.h"
#include "mendly/app/shell/tray/tray_icon.h"
#include "mendly/base/log.h"
#include "src/commands/command_table.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Sends commands as a page would, through the fixture's invoke into the headless shell and its
// dispatcher, and compares the answers, events and log records that come back. One large table
// covers argument reading and error texts, while the other fixture tests follow a piece of state
// over several commands, such as a problem, the language or the watch. Two tests need no fixture:
// one compares the committed command index with the declaration, the other checks how written
// answers travel. The interface language and the install flag live outside the fixture, so a test
// that changes them must not leave them changed for the next one.
nlohmann::json parse(std::string_view text) {
  return nlohmann::json::parse(text);
}

// Turns an answer into one comparable line: a null answer becomes "answer null", and a refusal
// with a text keeps its JSON quotes after "error ". The dump writes object members in alphabetical
// order, so wanted texts must list them that way, as in {"accessibility":true,"screen":true}.
std::string answer_text(const shell::CommandAnswer& answer) {
  return answer ? "answer " + answer->json().dump() : "error " + answer.error().dump();
}

TEST(CommandIndexTest, TheCommittedIndexIsTheDeclaration) {
  const auto path = std::filesystem::path(MENDLY_SOURCE_ROOT) / "desktop/web/command-index.json";
  // Both streams are binary, so line endings are compared and written byte for byte on Windows
  // too.
  std::ifstream in(path, std::ios::binary);
  std::stringstream committed;
  committed << in.rdbuf();
  const std::string declared = command_index_text();
  // A file that is missing or cannot be read gives an empty text, which differs from the
  // declaration and takes the same path as an outdated one.
  if (committed.str() != declared) {
    // Rewritten for the developer to look at and commit; the front end's type check reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << declared;
    // The run that rewrites the file still fails, so a changed declaration cannot pass unnoticed.
    // The next run finds the two equal.
    FAIL() << path << " differed from the command declaration and has been rewritten; commit it";
  }
  const auto index = parse(declared);
  // The counts are fixed by hand: adding or removing a command or event means changing the number
  // here as well as the committed file.
  EXPECT_EQ(index["commands"].size(), 62u);
  EXPECT_EQ(index["events"].size(), 7u);
}

// One row of the argument table. A payload written as {} is a JSON null, while parse("{}") is an
// empty object, and rows use both. The origin defaults to a local page, so just the row about a
// foreign page names one.
struct Case {
  const char* note;
  const char* command;
  nlohmann::json payload;
  const char* want;  // "answer <json>" or "error <json>"
  shell::PageOrigin origin = shell::PageOrigin::local();
};

// A body's written text goes on to the shells as it is; a value is written by them.
TEST(CommandAnswerTest, AWrittenTextTravelsAsItIsAndOneThatIsNotUtf8FailsItsCall) {
  // commands::answer_text wraps JSON that is already written. It is not the answer_text above,
  // which formats an answer for comparison.
  const auto written = commands::finish_answer(commands::answer_text(R"({"z":1,"a":[true,"\u00e9"]})"));
  ASSERT_TRUE(written.has_value());
  ASSERT_NE(written->text(), nullptr);
  EXPECT_EQ(written->write(), R"({"z":1,"a":[true,"\u00e9"]})");
  EXPECT_EQ(written->json(), parse(R"({"a":[true,"é"],"z":1})"));
  // Equality goes by the JSON value, not by its spelling: "z" before "a" and an escaped "é" make
  // no difference. The next line makes sure that a real difference still counts.
  EXPECT_EQ(*written, shell::CommandValue(parse(R"({"a":[true,"é"],"z":1})")));
  EXPECT_NE(*written, shell::CommandValue(parse(R"({"a":[true],"z":1})")));

  const auto value = commands::finish_answer(commands::answer_json(parse(R"({"z":1,"a":null})")));
  ASSERT_TRUE(value.has_value());
  // An answer given as a value has no written text, so write() produces one, with "a" ahead of
  // "z".
  EXPECT_EQ(value->text(), nullptr);
  EXPECT_EQ(value->write(), R"({"a":null,"z":1})");

  // The byte 0xFF cannot occur in UTF-8. The call gets an error in place of a text that could not
  // be passed on.
  EXPECT_EQ(
      commands::finish_answer(commands::answer_text("\"\xff\"")),
      shell::CommandAnswer(std::unexpected(nlohmann::json("JSON error: the answer is not valid UTF-8"))));
}

// All rows run in order on one core and one shell, so what a row changes stays for those after it.
// Rows such as "no scan kept yet" and "no conversation kept yet" depend on no earlier row having
// made one.
TEST_F(CommandsTest, ArgumentsAreReadByTheirRulesAndRefusedWithTheDispatchersTexts) {
  // A JSON value of the binary kind stands for a call whose payload is raw bytes. A command with a
  // key to read refuses it, and one that reads no argument answers as usual.
  const nlohmann::json bytes = nlohmann::json::binary({1, 2, 3});
  // Number rows sit on the edges of their types: 9223372036854775807 is the largest i64 and one
  // more is refused, and 4294967296 is the first value past u32. For an optional argument null
  // counts as missing, while for a required one null is a type error and absence is a missing key.
  // In the UTF-8 row the bad byte is at index 30 because "not a language Mendly speaks: " fills
  // indexes 0 to 29 of the error text.
  const Case cases[] = {
      // Names: exact and case-sensitive.
      {"a capital letter", "Connect", {}, R"(error "Command Connect not found")"},
      {"a trailing blank", "connect ", {}, R"(error "Command connect  not found")"},
      {"a plural", "snapshots", {}, R"(error "Command snapshots not found")"},
      {"a page the program does not serve",
       "snapshot",
       {},
       R"(error "Command snapshot not allowed by ACL")",
       shell::PageOrigin::remote("https://mendly.example/")},
      // Whole numbers.
      {"undoId 3.0 is a fraction", "undo_available", parse(R"({"undoId":3.0})"),
       R"(error "invalid args `undoId` for command `undo_available`: invalid type: floating point `3.0`, expected i64")"},
      {"undoId 2^63 is past i64", "undo_available", parse(R"({"undoId":9223372036854775808})"),
       R"(error "invalid args `undoId` for command `undo_available`: invalid value: integer `9223372036854775808`, expected i64")"},
      {"undoId 2^63 - 1 is the last one", "undo_available", parse(R"({"undoId":9223372036854775807})"),
       "answer false"},
      {"undoId -1 is accepted", "undo_available", parse(R"({"undoId":-1})"), "answer false"},
      {"undoId missing", "undo_available", parse("{}"),
       R"(error "command undo_available missing required key undoId")"},
      // Numbers.
      {"height 88", "quick_resize", parse(R"({"height":88})"), "answer null"},
      {"height 88.5", "quick_resize", parse(R"({"height":88.5})"), "answer null"},
      {"height as text", "quick_resize", parse(R"({"height":"88"})"),
       R"(error "invalid args `height` for command `quick_resize`: invalid type: string \"88\", expected f64")"},
      // Unsigned counts.
      {"limit -1", "activity_list", parse(R"({"limit":-1})"),
       R"(error "invalid args `limit` for command `activity_list`: invalid value: integer `-1`, expected u32")"},
      {"limit 2.5", "activity_list", parse(R"({"limit":2.5})"),
       R"(error "invalid args `limit` for command `activity_list`: invalid type: floating point `2.5`, expected u32")"},
      {"limit 2^32", "activity_list", parse(R"({"limit":4294967296})"),
       R"(error "invalid args `limit` for command `activity_list`: invalid value: integer `4294967296`, expected u32")"},
      {"limit null", "activity_list", parse(R"({"limit":null})"), "answer []"},
      {"limit missing on an empty log", "activity_list", parse("{}"), "answer []"},
      // Optional texts.
      {"callId missing", "user_event", parse(R"({"event":"undo"})"), "answer null"},
      {"callId null", "user_event", parse(R"({"event":"undo","callId":null})"), "answer null"},
      {"callId a number", "user_event", parse(R"({"event":"undo","callId":5})"),
       R"(error "invalid args `callId` for command `user_event`: invalid type: integer `5`, expected a string")"},
      {"a required callId null", "decide_call",
       parse(R"({"callId":null,"approved":true,"alwaysAllow":false})"),
       R"(error "invalid args `callId` for command `decide_call`: invalid type: null, expected a string")"},
      {"a required callId missing", "decide_call", parse(R"({"approved":true,"alwaysAllow":false})"),
       R"(error "command decide_call missing required key callId")"},
      {"approved as text", "decide_call", parse(R"({"callId":"c","approved":"true","alwaysAllow":false})"),
       R"(error "invalid args `approved` for command `decide_call`: invalid type: string \"true\", expected a boolean")"},
      // Objects.
      {"result []", "answer_call", parse(R"({"callId":"c","result":[]})"),
       R"(error "invalid args `result` for command `answer_call`: invalid type: sequence, expected a map")"},
      {"result a text", "answer_call", parse(R"({"callId":"c","result":"x"})"),
       R"(error "invalid args `result` for command `answer_call`: invalid type: string \"x\", expected a map")"},
      {"result {}", "answer_call", parse(R"({"callId":"c","result":{}})"), "answer null"},
      // Value sets.
      {"permission camera", "control_ask_permission", parse(R"({"permission":"camera"})"),
       R"(error "invalid args `permission` for command `control_ask_permission`: unknown variant `camera`, expected `screen` or `accessibility`")"},
      {"permission screen", "control_ask_permission", parse(R"({"permission":"screen"})"), "answer null"},
      {"permission as a one-member object", "control_ask_permission",
       parse(R"({"permission":{"accessibility":null}})"), "answer null"},
      {"a reason as an object", "end_problem", parse(R"({"reason":{"app_quit":null}})"), "answer null"},
      {"a source outside the set", "start_problem", parse(R"({"text":"x","source":"quick"})"),
       R"(error "invalid args `source` for command `start_problem`: unknown variant `quick`, expected one of `bar`, `chip`, `scan`, `quick_bar`")"},
      {"a mode outside the set", "permissions_set", parse(R"({"group":"printer","mode":"always"})"),
       R"(error "invalid args `mode` for command `permissions_set`: unknown variant `always`, expected one of `auto`, `ask`, `never`")"},
      {"an event outside the set", "user_event", parse(R"({"event":"redo"})"),
       R"(error "invalid args `event` for command `user_event`: unknown variant `redo`, expected one of `undo`, `undo_failed`, `opened_settings`, `steps_done`")"},
      // Payloads that are no object.
      {"no argument object", "conversation_open", nullptr,
       R"(error "command conversation_open missing required key id")"},
      {"a bytes payload", "conversation_open", bytes,
       R"(error "command conversation_open expected a value for key id but the IPC call used a bytes payload")"},
      {"a bytes payload without arguments to read", "settings_app_name", bytes, R"(answer "Settings")"},
      // Answers of their own.
      {"the settings app's name", "settings_app_name", {}, R"(answer "Settings")"},
      {"the fixed version", "macos_major", {}, "answer 13"},
      {"both permissions held", "control_permissions", {}, R"(answer {"accessibility":true,"screen":true})"},
      {"no settings page of the helper", "helper_open_settings", {}, "answer null"},
      {"no application-data folder to look in",
       "catalog_status",
       {},
       R"(answer {"functions":12,"last":null,"pending":null,"signed_by":"dev","source":"built-in","version":"7"})"},
      {"no scan kept yet", "scan_last", {}, "answer null"},
      {"no conversation kept yet", "conversations_list", {}, "answer []"},
      {"signed out", "auth_state", {}, R"(answer {"state":"signed_out"})"},
      {"nothing to cancel", "auth_oauth_cancel", {}, "answer null"},
      {"nothing to reopen", "auth_oauth_reopen", {}, R"(error "No sign-in is waiting. Start again.")"},
      {"an id that was deleted", "conversation_open", parse(R"({"id":"gone"})"),
       R"(error "That conversation is no longer kept.")"},
      {"a fresh store's modes",
       "permissions_get",
       {},
       R"(answer [["printer","ask"],["network","ask"],["power","ask"],["cleanup","ask"],["apps","ask"],["devices","ask"],["system","ask"],["settings","ask"]])"},
      {"a language in upper case", "language_set", parse(R"({"choice":"EN"})"),
       R"(error "not a language Mendly speaks: EN")"},
      {"a language with its region", "language_set", parse(R"({"choice":"en-US"})"),
       R"(error "not a language Mendly speaks: en-US")"},
      {"a card of no known form", "watch_put_off", parse(R"({"card":"busy_app:"})"),
       R"(error "unknown card busy_app:")"},
      {"not installed", "open_at_login_get", {}, R"(answer {"available":false,"on":false})"},
      {"no entry to write", "open_at_login_set", parse(R"({"on":true})"),
       R"(error "This works once Mendly is installed. Install it from https://mendly.example, then open it again.")"},
      {"plain http", "open_url", parse(R"({"url":"http://mendly.example/"})"),
       R"(error "only https addresses can be opened")"},
      {"a relative address", "open_url", parse(R"({"url":"/help"})"),
       R"(error "only https addresses can be opened")"},
      {"no address at all", "open_url", parse(R"({"url":"printer"})"),
       R"(error "only https addresses can be opened")"},
      {"a page key in another case", "open_settings_page", parse(R"({"page":"WiFi"})"),
       R"(error "unknown settings page \"WiFi\"")"},
      {"a page key after a blank", "open_settings_page", parse(R"({"page":" wifi"})"),
       R"(error "unknown settings page \" wifi\"")"},
      {"an empty page key", "open_settings_page", parse(R"({"page":""})"),
       R"(error "unknown settings page \"\"")"},
      // An answer the pages could not be sent fails only its own call.
      {"an error text that is not UTF-8", "language_set", nlohmann::json{{"choice", "\xff"}},
       R"(error "JSON error: [json.exception.type_error.316] invalid UTF-8 byte at index 30: 0xFF")"},
      // Asynchronous commands read their arguments in their task and answer the same way.
      {"an async command's missing key", "auth_request_code", parse("{}"),
       R"(error "command auth_request_code missing required key email")"},
      {"an id that is no UUID, without the service", "identity_remove", parse(R"({"id":"x"})"),
       R"(error "That way to sign in is unknown.")"},
      {"no browser sign-in waiting", "auth_oauth_continue", parse("{}"),
       R"(error "No sign-in is waiting. Start again.")"},
      {"no updater to ask", "update_check", {}, R"(error "no update endpoint is configured")"},
      {"no updater to install from", "update_install", {}, R"(error "no update endpoint is configured")"},
  };
  for (const auto& c : cases) {
    // The note names the row in a failure, since several rows share a command.
    SCOPED_TRACE(c.note);
    EXPECT_EQ(answer_text(invoke(c.command, c.payload, shell::kMainWindow, c.origin)), c.want);
  }
}

TEST_F(CommandsTest, AppInfoNamesTheProgramItsCatalogAndItsConnection) {
  const auto answer = invoke("app_info");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The whole object is compared, so a member added to the answer fails here. The catalog's source
  // reads "builtin" in this answer but "built-in" in that of catalog_status, and pages get each as
  // it stands.
  EXPECT_EQ(*answer, parse(R"({"name":"Mendly","version":"0.4.4","platform":"windows",
      "catalog":{"state":"loaded","version":"7","functions":12,"signed_by":"dev","source":"builtin"},
      "connection":{"state":"offline"}})"));

  // The status is changed on the core behind the command's back. The next answer shows it, so
  // app_info reads the core at each call and keeps no copy.
  core_->catalog_status = common::CatalogStatusNotLoaded{};
  EXPECT_EQ(invoke("app_info")->json().at("catalog"), parse(R"({"state":"not_loaded"})"));
}

TEST_F(CommandsTest, SessionCommandsGoThroughTheClientAndTheirEventsComeFirst) {
  const auto started =
      invoke("start_problem", parse(R"({"text":"The printer is stuck","attachments":null})"));
  ASSERT_TRUE(started.has_value()) << started.error();
  // The answer is the new problem's id, which the snapshot below has to repeat.
  EXPECT_TRUE(started->json().is_string());
  // The problem's core events reached both windows before the answer.
  EXPECT_THAT(event_names(shell::kMainWindow), ::testing::Contains("core"));
  EXPECT_THAT(event_names(shell::kQuickWindow), ::testing::Contains("core"));

  const auto snapshot = invoke("snapshot");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->json().at("problem").at("problem_id"), *started);
  // Members without a value are left out of the snapshot, not sent as null, so their absence is
  // what gets checked.
  EXPECT_FALSE(snapshot->json().at("problem").contains("title"));
  EXPECT_FALSE(snapshot->json().at("problem").contains("local"));
  // With no source the start_problem the service gets names none.
  const auto sent = take_sent();
  ASSERT_FALSE(sent.empty());
  // The raw message is searched, so a "source" sent as null would fail as well.
  EXPECT_THAT(sent.front(), ::testing::Not(::testing::HasSubstr(R"("source")")));

  EXPECT_EQ(answer_text(invoke("end_problem", parse(R"({"reason":"user_closed"})"))), "answer null");
  // Ending a problem does not remove it: the snapshot still holds it, now marked as ended.
  EXPECT_TRUE(invoke("snapshot")->json().at("problem").at("ended").get<bool>());
  EXPECT_EQ(answer_text(invoke("disconnect")), "answer null");
  // Disconnecting shows in the client's stop signal, as the command itself answers null.
  EXPECT_TRUE(client_->stop_signal().get());
}

TEST_F(CommandsTest, EventsReachTheirWindowsInOrder) {
  // Main is shown and then minimized so that quick_submit has something to undo. From a window
  // already in front, the state checks below would prove nothing.
  ASSERT_TRUE(shell_->window(shell::kMainWindow)->show().has_value());
  ASSERT_TRUE(shell_->minimize(shell::kMainWindow).has_value());
  EXPECT_EQ(
      answer_text(invoke("quick_submit", parse(R"({"text":"My printer is stuck"})"), shell::kQuickWindow)),
      "answer null");
  const auto to_main = shell_->events_received(shell::kMainWindow);
  ASSERT_EQ(to_main.size(), 1u);
  EXPECT_EQ(to_main[0].name, "quick_problem");
  // An event's payload is JSON text, so a plain string arrives with its quotes.
  EXPECT_EQ(to_main[0].payload, R"("My printer is stuck")");
  EXPECT_THAT(shell_->events_received(shell::kQuickWindow), IsEmpty());
  EXPECT_TRUE(shell_->window_state(shell::kMainWindow)->visible);
  EXPECT_TRUE(shell_->window_state(shell::kMainWindow)->focused);
  EXPECT_FALSE(shell_->window_state(shell::kMainWindow)->minimized);
  // Submitting moves the user from one window to the other: main comes up focused and quick is
  // hidden.
  EXPECT_FALSE(shell_->window_state(shell::kQuickWindow)->visible);

  // The lists checked next are compared whole, so the event from quick_submit has to go first.
  shell_->clear_events();
  // The tray must exist before the language changes, because its menu text is checked after that.
  ASSERT_TRUE(shell::setup_tray(*shell_, shell_url_opener(core_->runner.ports.shell)).has_value());
  ASSERT_TRUE(shell_->click_tray_menu(shell::kTrayId, "quick").has_value());
  // The event goes to the window that was opened and not to main.
  EXPECT_THAT(event_names(shell::kQuickWindow), ElementsAre("quick_shown"));
  EXPECT_THAT(event_names(shell::kMainWindow), IsEmpty());
  EXPECT_TRUE(shell_->window_state(shell::kQuickWindow)->focused);

  shell_->clear_events();
  const auto language = invoke("language_set", parse(R"({"choice":"de"})"));
  ASSERT_TRUE(language.has_value()) << language.error();
  EXPECT_EQ(language->json().at("choice"), "de");
  EXPECT_EQ(language->json().at("language"), "de");
  EXPECT_EQ(current_ui_language(), UiLanguage::de);
  EXPECT_THAT(event_names(shell::kMainWindow), ElementsAre("language"));
  EXPECT_THAT(event_names(shell::kQuickWindow), ElementsAre("language"));
  // The event carries the same value as the command's answer, so a window that did not ask learns
  // just as much as the one that did.
  EXPECT_EQ(nlohmann::json::parse(shell_->events()[0].payload), *language);
  // The tray speaks the new language too.
  EXPECT_EQ(std::get<shell::MenuItem>(shell_->tray_state(shell::kTrayId)->menu.entries[0]).text,
            ui_texts_for(UiLanguage::de).tray_open);
  // The same choice again still tells the windows.
  EXPECT_EQ(invoke("language_set", parse(R"({"choice":"de"})")), language);
  // An event is counted once however many windows receive it: two language_set calls since the
  // list was cleared make two, although both windows got each.
  EXPECT_EQ(shell_->events().size(), 2u);
  // Error texts follow the chosen language as well. The same refusal is in English in the table
  // above.
  EXPECT_EQ(answer_text(invoke("auth_oauth_reopen")),
            answer_text(std::unexpected(nlohmann::json(ui_texts_for(UiLanguage::de).no_sign_in_waiting))));
}

TEST_F(CommandsTest, WatchChangesAreToldToEveryWindowAndFailuresToNone) {
  // The members stand in the order in which the event sends them. The answers below are compared
  // with parse(off).dump(), which puts "busy" first, while the event's payload has to match this
  // text exactly.
  const std::string off = R"({"on":false,"busy":null,"put_off":{}})";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);  // the same value again still emits
    EXPECT_EQ(answer_text(invoke("watch_set", parse(R"({"on":false})"))), "answer " + parse(off).dump());
  }
  ASSERT_EQ(shell_->events().size(), 2u);
  EXPECT_EQ(shell_->events()[1].payload, off);
  EXPECT_THAT(shell_->events()[1].received_by, ElementsAre("main", "quick"));
  EXPECT_EQ(answer_text(invoke("watch_status")), "answer " + parse(off).dump());

  const auto put_off = invoke("watch_put_off", parse(R"({"card":"busy_app:code.exe"})"));
  ASSERT_TRUE(put_off.has_value()) << put_off.error();
  // Putting a card off sets a time 604,800,000 ms after the clock's start, which is 7 days of
  // 86,400,000 ms each. The clock does not move during this test, so the sum is exact.
  EXPECT_EQ(put_off->json().at("put_off"), (nlohmann::json{{"busy_app:code.exe", kStartMs + 604'800'000}}));
  EXPECT_EQ(shell_->events().size(), 3u);

  EXPECT_FALSE(invoke("watch_put_off", parse(R"({"card":"disk_fine"})")).has_value());
  // The refused card sent nothing, so the count stays at the three events from two watch_set calls
  // and one accepted card.
  EXPECT_EQ(shell_->events().size(), 3u);

  // A refused event is only logged; the answer stands.
  shell_->set_emit_failure(base::Error{"closed", "the windows are gone"});
  // The sink has to exist before the command runs, or the warning would be missed.
  base::log::CaptureSink log;
  EXPECT_TRUE(invoke("watch_set", parse(R"({"on":true})")).has_value());
  EXPECT_TRUE(log.contains(base::log::Level::warn, "mendly_desktop_lib",
                           "could not tell the windows about the watch: the windows are gone"));
}

TEST_F(CommandsTest, PagesOpenThroughTheWindowsShell) {
  EXPECT_EQ(answer_text(invoke("open_settings_page", parse(R"({"page":"wifi"})"))), "answer null");
  EXPECT_EQ(answer_text(invoke("open_url", parse(R"({"url":"https://mendly.example/help"})"))),
            "answer null");
  EXPECT_EQ(answer_text(invoke("capture_window")), "answer null");
  // The order and number of the records count too. The page key "wifi" is translated into a
  // Windows settings address, the web address is passed on unchanged, and the capture opens the
  // screen clipping address.
  EXPECT_THAT(opened(),
              ElementsAre("ms-settings:network-wifi", "https://mendly.example/help", "ms-screenclip:"));
}

TEST_F(CommandsTest, ScanRunAnswersTheScanOrRejectsWithItsOutcomeAndSendsNoEvent) {
  (void)script("system.health_scan", {tool_error("scan_broke", "The scan broke.")},
               nlohmann::json{{"attention", nlohmann::json::array()}});
  // The scripted function fails on its first run and gives its result on the next. A failed scan
  // rejects with an object of code, message and status, not with a plain text.
  EXPECT_EQ(answer_text(invoke("scan_run")),
            R"(error {"code":"scan_broke","message":"The scan broke.","status":"error"})");
  // A failed scan is not kept, so there is still no last one.
  EXPECT_EQ(answer_text(invoke("scan_last")), "answer null");

  const auto scan = invoke("scan_run");
  ASSERT_TRUE(scan.has_value()) << scan.error();
  EXPECT_EQ(scan->json().at("result"), parse(R"({"attention":[]})"));
  // The kept scan equals the whole answer of scan_run, so a page can show either in the same way.
  EXPECT_EQ(invoke("scan_last"), scan);
  EXPECT_THAT(event_names(shell::kMainWindow), ::testing::Not(::testing::Contains("scan")));
}

TEST_F(CommandsTest, OneUpdateInstallsAtATime) {
  // The flag is raised by hand to play the part of an install that is already running.
  install_in_progress() = true;  // another install runs
  // The running install is noticed before the missing endpoint, since otherwise the other error
  // would come back.
  EXPECT_EQ(answer_text(invoke("update_install")), R"(error "An update is already being installed.")");
  EXPECT_TRUE(install_in_progress().load());  // and is left alone
  install_in_progress() = false;
  EXPECT_EQ(answer_text(invoke("update_install")), R"(error "no update endpoint is configured")");
  // The failed attempt has lowered the flag again. Left raised, it would turn away each later
  // install.
  EXPECT_FALSE(install_in_progress().load());
}

TEST_F(CommandsTest, TheScreensReportInOnce) {
  base::log::CaptureSink log;
  EXPECT_EQ(answer_text(invoke("ui_ready")), "answer null");
  // The second report comes from the other window and is answered just like the first, but it adds
  // no log record.
  EXPECT_EQ(answer_text(invoke("ui_ready", {}, shell::kQuickWindow)), "answer null");
  std::size_t reported = 0;
  // Whole messages are compared, so other records written meanwhile do not change the count.
  for (const auto& record : log.records()) reported += record.message == "the screens reported in" ? 1 : 0;
  EXPECT_EQ(reported, 1u);
}

// A transport that fails in a way no transport should: by throwing.
class ThrowingTransport final : public auth::ServiceTransport {
 public:
  // The request is not looked at. The exception's text is what the test looks for in the command's
  // answer.
  auth::AuthResult<auth::ApiAnswer> send(auth::ApiRequest) override {
    throw std::runtime_error("socket exploded");
  }
};

TEST_F(CommandsTest, AnAsynchronousCommandAnswersOnceEvenWhenItsBodyThrowsOrCannotStart) {
  // Replacing the client on the core is enough for the command to use the throwing transport,
  // since the auth commands work through core_->auth.
  core_->auth =
      std::make_shared<auth::AuthClient>(std::make_unique<auth::SystemCredentialStore>(windows_.credentials),
                                         std::make_unique<ThrowingTransport>(), clock_);
  EXPECT_EQ(answer_text(invoke("auth_providers")),
            R"(error "command auth_providers failed: socket exploded")");
  // The runtime survived it.
  EXPECT_EQ(answer_text(invoke("update_check")), R"(error "no update endpoint is configured")");

  // Stopped by hand before the fixture's TearDown, so that the next command finds no runtime to
  // start its task on.
  runtime_->stop();
  // Even then the page gets its answer. Without one, its call would be left waiting.
  EXPECT_EQ(answer_text(invoke("update_check")),
            R"(error "command update_check could not start: the program is ending")");
}

}  // namespace
}  // namespace mendly::app::core::testing
