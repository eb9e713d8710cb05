/*
 * Holds one constant table of the commands the windows can call and one of the events sent to
 * them, and answers lookups from both. At compile time a second index groups the command rows by
 * name length, and static assertions stop the build when table and index disagree. At run time
 * find_command uses that index to turn a name into its row, while command_index_text walks the
 * same rows and writes them out as JSON, so lookup and printed index come from one source.
 * Everything shared is constexpr, so no set-up call or lock is needed.
 */
#include "command_table.h"

#include <algorithm>
#include <cstring>

#include "mendly/app/commands/invoke_handler.h"
#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/session/session_words.h"

namespace mendly::app::commands {
namespace {

using enum ArgType;
using enum Kind;

// The two members of Permissions, which control_ask_permission names.
constexpr std::array<std::string_view, 2> kPermissionWords{"screen", "accessibility"};

// Takes the allowed words from the core's own list for the enumeration E, so a word added there
// appears in the argument specs and in the index text without an edit here.
template <typename E>
constexpr std::span<const std::string_view> words_of_command_table() {
  return core::WordList<E>::words;
}

constexpr std::span<const ArgSpec> none_args{};

// In each entry the third value marks an argument as optional and the fourth lists the words it
// accepts; left out, they mean a required argument with no word list. Here only "text" is
// required.
constexpr ArgSpec kStartProblem[] = {
    {"text", text},
    {"source", words, true, words_of_command_table<core::ProblemSource>()},
    {"attachments", attachments, true},
};
constexpr ArgSpec kSendMessage[] = {{"text", text}, {"attachments", attachments, true}};
constexpr ArgSpec kDecideCall[] = {{"callId", text}, {"approved", boolean}, {"alwaysAllow", boolean}};
constexpr ArgSpec kAnswerCall[] = {{"callId", text}, {"result", object}};
// "reason" spells out false only because the word list comes after it; the argument is required.
constexpr ArgSpec kEndProblem[] = {{"reason", words, false, words_of_command_table<core::EndReason>()}};
// "callId" is optional here, unlike in decide_call and answer_call, where it is required.
constexpr ArgSpec kUserEvent[] = {{"event", words, false, words_of_command_table<core::UserEventKind>()},
                                  {"callId", text, true}};
constexpr ArgSpec kPermission[] = {{"permission", words, false, kPermissionWords}};
constexpr ArgSpec kId[] = {{"id", text}};
constexpr ArgSpec kUndoId[] = {{"undoId", integer}};
constexpr ArgSpec kLimit[] = {{"limit", count, true}};
constexpr ArgSpec kOn[] = {{"on", boolean}};
constexpr ArgSpec kCard[] = {{"card", text}};
constexpr ArgSpec kEmail[] = {{"email", text}};
constexpr ArgSpec kEmailCode[] = {{"email", text}, {"code", text}};
constexpr ArgSpec kProvider[] = {{"provider", text}};
constexpr ArgSpec kContinue[] = {{"email", text, true}, {"emailCode", text, true}};
constexpr ArgSpec kPermissionsSet[] = {
    {"group", words, false, words_of_command_table<core::PermissionGroup>()},
    {"mode", words, false, words_of_command_table<core::PermissionMode>()}};
constexpr ArgSpec kChoice[] = {{"choice", text}};
constexpr ArgSpec kPage[] = {{"page", text}};
constexpr ArgSpec kText[] = {{"text", text}};
constexpr ArgSpec kHeight[] = {{"height", number}};
constexpr ArgSpec kUrl[] = {{"url", text}};

constexpr unsigned kCore = Receives::core;
constexpr unsigned kClient = Receives::client;
constexpr unsigned kApp = Receives::app;
constexpr unsigned kNone = Receives::none;

// A row gives the name, sync or async, the state the handler receives (flags joined with |), the
// arguments, the answer's type, the rejection's type and the handler. Rows may stand in any order,
// since the length index is built from them. Names must differ: of two equal ones find_command
// would answer the first, while the index text would keep the last.
constexpr CommandSpec kCommands[] = {
    {"snapshot", sync, kClient, none_args, "Snapshot", {}, snapshot},
    {"connect", sync, kClient, none_args, "null", {}, connect},
    {"disconnect", sync, kClient, none_args, "null", {}, disconnect},
    {"start_problem", sync, kClient, kStartProblem, "text", {}, start_problem},
    {"start_rescue", sync, kClient, none_args, "text", {}, start_rescue},
    {"send_message", sync, kClient, kSendMessage, "null", {}, send_message},
    {"decide_call", sync, kClient, kDecideCall, "null", {}, decide_call},
    {"answer_call", sync, kClient, kAnswerCall, "null", {}, answer_call},
    {"end_problem", sync, kClient, kEndProblem, "null", {}, end_problem},
    {"stop_turn", sync, kClient, none_args, "null", {}, stop_turn},
    {"user_event", sync, kClient, kUserEvent, "null", {}, user_event},
    {"control_decline", sync, kClient, none_args, "null", {}, control_decline},
    {"control_ask_permission", sync, kNone, kPermission, "null", {}, control_ask_permission},
    {"control_permissions", sync, kNone, none_args, "Permissions", {}, control_permissions},
    {"capture_window", async, kNone, none_args, "CapturedPicture | null", {}, capture_window},
    {"conversations_list", sync, kClient, none_args, "ConversationSummary[]", {}, conversations_list},
    {"conversation_open", sync, kClient, kId, "null", {}, conversation_open},
    {"conversation_delete", sync, kClient, kId, "null", {}, conversation_delete},
    {"undo_change", sync, kCore, kUndoId, "FunctionOutcome", {}, undo_change},
    {"undo_available", sync, kCore, kUndoId, "boolean", {}, undo_available},
    {"activity_list", sync, kCore, kLimit, "ActivityEntry[]", {}, activity_list},
    {"scan_run", async, kCore | kApp, none_args, "LastScan", "FunctionOutcome", scan_run},
    {"scan_last", sync, kCore, none_args, "LastScan | null", {}, scan_last},
    {"watch_status", sync, kCore, none_args, "WatchStatus", {}, watch_status},
    {"watch_set", sync, kCore | kApp, kOn, "WatchStatus", {}, watch_set},
    {"watch_put_off", sync, kCore | kApp, kCard, "WatchStatus", {}, watch_put_off},
    {"auth_state", sync, kCore, none_args, "AuthState", {}, auth_state},
    {"auth_request_code", async, kCore, kEmail, "null", {}, auth_request_code},
    {"auth_verify_code", async, kCore | kClient, kEmailCode, "VerifyResult", {}, auth_verify_code},
    {"auth_sign_out", async, kCore | kClient, none_args, "null", {}, auth_sign_out},
    {"auth_delete_account", async, kCore | kClient, none_args, "null", {}, auth_delete_account},
    {"auth_providers", async, kCore, none_args, "Provider[]", {}, auth_providers},
    {"auth_oauth_start", async, kCore | kClient | kApp, kProvider, "null", {}, auth_oauth_start},
    {"auth_oauth_cancel", sync, kCore, none_args, "null", {}, auth_oauth_cancel},
    {"auth_oauth_reopen", sync, kCore, none_args, "null", {}, auth_oauth_reopen},
    {"auth_oauth_continue", async, kCore | kClient, kContinue, "SignInOutcome", {}, auth_oauth_continue},
    {"identities_list", async, kCore, none_args, "IdentitiesInfo", {}, identities_list},
    {"identity_add", async, kCore | kClient | kApp, kProvider, "null", {}, identity_add},
    {"identity_remove", async, kCore, kId, "null", {}, identity_remove},
    {"permissions_get", sync, kCore, none_args, "[PermissionGroup, PermissionMode][]", {}, permissions_get},
    {"permissions_set", sync, kCore, kPermissionsSet, "null", {}, permissions_set},
    {"open_at_login_get", sync, kCore, none_args, "OpenAtLogin", {}, open_at_login_get},
    {"open_at_login_set", sync, kCore, kOn, "OpenAtLogin", {}, open_at_login_set},
    {"language_get", sync, kCore, none_args, "LanguageInfo", {}, language_get},
    {"language_set", sync, kCore | kApp, kChoice, "LanguageInfo", {}, language_set},
    {"open_settings_page", sync, kNone, kPage, "null", {}, open_settings_page},
    {"settings_app_name", sync, kNone, none_args, "text", {}, settings_app_name},
    {"macos_major", sync, kNone, none_args, "integer", {}, macos_major},
    {"helper_status", sync, kCore, none_args, "HelperStatus", {}, helper_status},
    {"helper_install", async, kCore, none_args, "HelperStatus", {}, helper_install},
    {"helper_uninstall", async, kNone, none_args, "HelperStatus", {}, helper_uninstall},
    {"helper_open_settings", sync, kNone, none_args, "null", {}, helper_open_settings},
    {"quick_submit", sync, kApp, kText, "null", {}, quick_submit},
    {"quick_hide", sync, kApp, none_args, "null", {}, quick_hide},
    {"quick_resize", sync, kApp, kHeight, "null", {}, quick_resize},
    {"update_check", async, kApp, none_args, "UpdateInfo | null", {}, update_check},
    {"update_install", async, kApp, none_args, "null", {}, update_install},
    {"ui_status", sync, kApp, none_args, "UiStatus", {}, ui_status},
    {"ui_ready", sync, kNone, none_args, "null", {}, ui_ready},
    {"catalog_status", sync, kCore | kApp, none_args, "CatalogInUse", {}, catalog_status},
    {"open_url", sync, kNone, kUrl, "null", {}, open_url},
    {"app_info", sync, kCore | kClient, none_args, "AppInfo", {}, app_info},
};
constexpr std::size_t kCommandCount = std::size(kCommands);
// A deliberate tripwire: adding or removing a command stops the build until this number is changed
// too.
static_assert(kCommandCount == 62);

// Each entry is the event's name, the window it goes to and its payload type. "main" and "quick"
// are the labels from window.h, and "scan" must stay spelled like kScanEvent in watch_loop.h, the
// name under which a watch round sends it.
constexpr EventSpec kEvents[] = {
    {"core", "all", "CoreEvent"},        {"scan", "all", "LastScan"},
    {"watch", "all", "WatchStatus"},     {"sign_in", "all", "SignInOutcome"},
    {"language", "all", "LanguageInfo"}, {"quick_shown", "quick", "null"},
    {"quick_problem", "main", "text"},
};

// Set by "connect" with 7 bytes and "control_ask_permission" with 22. A name outside these bounds
// fails names_fit, so widen them together with the table.
constexpr std::size_t kShortest = 7;
constexpr std::size_t kLongest = 22;

// The commands ordered by the length of their names, and where each length begins, so that a
// name is compared only with the few of its own length.
struct ByLength {
  // Positions in kCommands, not copies of rows; one byte is enough while the table has at most 255
  // entries.
  std::array<std::uint8_t, kCommandCount> order{};
  // Names of length n occupy order[first[n]] up to, but not including, order[first[n + 1]]. The
  // two extra slots are for length 0 and for the end mark behind the longest length.
  std::array<std::uint8_t, kLongest + 2> first{};
};

// Passes over the whole table once per length, which costs nothing at run time. Rows of equal
// length keep their table order. Example: "connect" is the only 7-byte name and stands in row 1,
// so first[7] is 0, order[0] is 1 and first[8] is 1; five names have 8 bytes, so first[9] is 6.
constexpr ByLength by_length() {
  ByLength index;
  std::size_t next = 0;
  for (std::size_t length = 0; length <= kLongest + 1; ++length) {
    // Written before the rows of this length are placed, and also for lengths no name has; such a
    // length begins where the next one does, which makes its range empty.
    index.first[length] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < kCommandCount; ++i) {
      if (kCommands[i].name.size() == length) index.order[next++] = static_cast<std::uint8_t>(i);
    }
  }
  return index;
}
constexpr ByLength kByLength = by_length();

constexpr bool names_fit() {
  for (const auto& command : kCommands) {
    if (command.name.size() < kShortest || command.name.size() > kLongest) return false;
  }
  // The end mark must equal the number of commands. This also catches a table too big for the
  // one-byte positions: with 256 rows the mark would wrap to 0 and the build would stop.
  return kByLength.first[kLongest + 1] == kCommandCount;
}
static_assert(names_fit(), "every command name has 7 to 22 bytes");

}  // namespace

std::span<const CommandSpec> command_specs() noexcept {
  return kCommands;
}

std::span<const EventSpec> event_specs() noexcept {
  return kEvents;
}

// Answers null for an unknown name. A found pointer leads into the constant table, so it stays
// valid for the whole run and nobody frees it. The comparison is exact, case included.
const CommandSpec* find_command(std::string_view name) noexcept {
  const std::size_t length = name.size();
  // Must come first: it keeps length + 1 at 23 or less, the last slot of first, and turns away the
  // empty name before its data pointer is used.
  if (length < kShortest || length > kLongest) return nullptr;
  for (std::size_t i = kByLength.first[length]; i < kByLength.first[length + 1]; ++i) {
    const CommandSpec& command = kCommands[kByLength.order[i]];
    // Comparing `length` bytes stays inside both names, because every row in this range has a name
    // of exactly that length.
    if (std::memcmp(command.name.data(), name.data(), length) == 0) return &command;
  }
  return nullptr;
}

}  // namespace mendly::app::commands

namespace mendly::app {
namespace {

// A words argument is reported as "text" as well; in the index text its "values" list tells the
// two apart. The switch has no default, so compilers that warn about unhandled enumerators can
// point out a new ArgType; the return after it covers values outside the enumeration.
std::string_view arg_type_name(commands::ArgType type) {
  switch (type) {
    case commands::ArgType::text:
    case commands::ArgType::words:
      return "text";
    case commands::ArgType::boolean:
      return "boolean";
    case commands::ArgType::integer:
      return "integer";
    case commands::ArgType::count:
      return "count";
    case commands::ArgType::number:
      return "number";
    case commands::ArgType::object:
      return "object";
    case commands::ArgType::attachments:
      return "attachments";
  }
  return "text";
}

}  // namespace

// Members of a nlohmann::json object are sorted by key, so commands and events come out
// alphabetically and moving a table row leaves the text unchanged. Arguments sit in an array and
// keep their order.
std::string command_index_text() {
  nlohmann::json index = nlohmann::json::object();
  // This local shares its name with the namespace; commands:: below still means the namespace,
  // because a name before :: is never looked up as a variable.
  nlohmann::json& commands = index["commands"] = nlohmann::json::object();
  for (const auto& command : commands::command_specs()) {
    nlohmann::json args = nlohmann::json::array();
    for (const auto& arg : command.args) {
      nlohmann::json entry{{"key", arg.key}, {"type", arg_type_name(arg.type)}};
      // "optional", "values" and "rejects" are written only when they say something, so a reader
      // must take a missing "optional" as required.
      if (arg.optional) entry["optional"] = true;
      if (!arg.values.empty()) {
        nlohmann::json values = nlohmann::json::array();
        for (const auto value : arg.values) values.push_back(value);
        entry["values"] = std::move(values);
      }
      args.push_back(std::move(entry));
    }
    nlohmann::json entry{{"kind", command.kind == commands::Kind::sync ? "sync" : "async"},
                         {"args", std::move(args)},
                         {"answer", command.answer}};
    if (!command.rejects.empty()) entry["rejects"] = command.rejects;
    commands[std::string(command.name)] = std::move(entry);
  }
  nlohmann::json& events = index["events"] = nlohmann::json::object();
  for (const auto& event : commands::event_specs()) {
    events[std::string(event.name)] = {{"to", event.to}, {"payload", event.payload}};
  }
  // Indented by two spaces and closed with a line break, as a text file would be.
  return index.dump(2) + "\n";
}

}  // namespace mendly::app
