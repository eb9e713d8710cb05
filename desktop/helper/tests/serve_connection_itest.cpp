// One connection of the helper pipe on a tiny simulated PC: request bytes in, one reply line out,
// with catalogs signed by the build's development key and scripts run by the simulated
// powershell.exe. The test process is the client; the development policy accepts it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "helper_fixture.h"
#include "mendly/common/trusted_keys.h"
#include "mendly/helper/pipe_server.h"
#include "mendly/helper/protocol.h"

namespace mendly::helper {
namespace {

using testing::TestFunction;
using namespace std::chrono_literals;

using testing::kPipe;
// The scripts_base that request() sends by default. Its only refusal case swaps it for the
// relative "scripts", which shows that this folder is held to the same absolute-path rule as the
// catalog folder.
constexpr std::string_view kScripts = "C:\\Program Files\\Mendly\\catalog";
// SetUp writes a catalog here that also holds admin.run but is signed with a key the helper does
// not trust, so a refusal for this folder comes from the signature.
constexpr std::string_view kUntrusted = "C:\\Other\\catalog";

// The catalog behind the cases, in which most entries exist to be stopped by one particular check.
// Members left out take the TestFunction defaults, and some expected replies rest on those:
// admin.windows_only names no script, yet its run answers {"done":true}.
std::vector<TestFunction> functions() {
  // Exactly one integer n is allowed. Sending {"n":"x"} therefore gives "/n must be integer, not
  // string", and plain.check shares the schema to show that arguments are judged before admin
  // rights.
  const nlohmann::json needs_n = {{"type", "object"},
                                  {"properties", {{"n", {{"type", "integer"}}}}},
                                  {"required", {"n"}},
                                  {"additionalProperties", false}};
  // Undo data must carry an integer old, which is why the undo cases send "result":{"old":3}.
  const nlohmann::json undo = {
      {"strategy", "inverse"},
      {"note", "Puts it back."},
      {"data",
       {{"type", "object"}, {"properties", {{"old", {{"type", "integer"}}}}}, {"required", {"old"}}}}};
  // The scripts are shell text. admin.run echoes its parameter and the undo marker, so n=4 prints
  // {"n":4,"undo":""} on a plain run and "undo":"1" on an undo. admin.slow sleeps 5 s against a
  // limit of 1 s. In admin.escapes printf halves each pair of backslashes and turns \303\251 into
  // the two UTF-8 bytes of é, so the helper reads valid JSON with escapes in it.
  return {
      {.id = "admin.run",
       .script = R"(printf '{"n":%s,"undo":"%s"}' "$MDY_PARAM_N" "$MDY_UNDO")",
       .params = needs_n,
       .undo = undo},
      {.id = "admin.windows_only", .needs_admin = false, .needs_admin_windows = true},
      {.id = "admin.not_on_windows", .needs_admin = true, .needs_admin_windows = false},
      {.id = "plain.check", .kind = "check", .needs_admin = false, .params = needs_n},
      {.id = "admin.builtin", .script = std::nullopt},
      {.id = "admin.nothing", .without_impl = true},
      {.id = "mac.only", .platforms = {"macos"}},
      {.id = "ui.card", .kind = "ui"},
      {.id = "admin.fails", .script = "echo oops >&2; exit 3"},
      {.id = "admin.slow", .script = "sleep 5", .timeout_sec = 1},
      {.id = "admin.escapes", .script = R"(printf '{"text":"a\\"b\\\\c\\td \303\251 /"}')"},
  };
}

// A request line as the desktop program writes it, with `more` members before the closing brace.
std::string request(std::string_view function, std::string_view params = "{}", std::string_view more = "",
                    std::string_view version = "2", std::string_view catalog = testing::kCatalogFolder,
                    std::string_view scripts = kScripts) {
  // The version goes in as raw text, so a case can send -1, 2.5 or 4294967295. It must stay the
  // first member with no spaces: the parser messages in the cases name columns counted from the
  // start of this line.
  std::string line = "{\"version\":" + std::string(version) + ",\"catalog_dir\":";
  // Strings go through the JSON writer because Windows paths hold backslashes, and one case's
  // function id holds a quote, a backslash and a tab.
  base::json::append_string(line, catalog);
  line += ",\"scripts_base\":";
  base::json::append_string(line, scripts);
  line += ",\"function\":";
  base::json::append_string(line, function);
  // Both parts are pasted as they are: params must be valid JSON and more must begin with its own
  // comma. No line feed is added, so that callers can choose the line ending or pad the line
  // first.
  line += ",\"params\":" + std::string(params) + std::string(more) + "}";
  return line;
}

// Durations vary from run to run.
std::string without_duration(const std::string& reply) {
  // A reply without this member, such as a refusal, comes back unchanged, so one comparison serves
  // both kinds of case.
  return std::regex_replace(reply, std::regex("\"duration_ms\":[0-9]+"), "\"duration_ms\":0");
}

// Each call of serve() is a complete connection with its own listener and thread, while state_ and
// errors_ live as long as the test. That is what lets a test look at what the helper keeps from
// one connection to the next.
class ServeConnection : public testing::HelperPcTest {
 protected:
  void SetUp() override {
    open_pc();
    write_dev_catalog(functions());
    // The function id is one the good catalog also has; only the folder and the signing key set
    // this catalog apart.
    testing::write_catalog(real(kUntrusted), {{.id = "admin.run"}}, testing::untrusted_key());
  }

  // Serves one connection on a thread while the test, as the client, sends `bytes`.
  std::string serve(std::string_view bytes, const PeerPolicy& policy = Development{},
                    ConnectionLimits limits = {}) {
    // The pipe is made before the thread starts, so the client below finds it whatever the
    // thread's timing. A failure is returned as text and then shows up in the caller's comparison.
    auto listener = windows_.named_pipes->listen(kPipe, {});
    if (!listener) return "listen: " + listener.error().rendered();
    // Everything is captured by reference, which holds only because serve() joins the thread
    // before its locals go.
    std::thread server([&] {
      // The wait is bounded so that the join below still ends if the client never connects.
      auto accepted = (*listener)->accept(10s);
      if (!accepted) return;
      common::PipeConnection connection(std::move(*accepted));
      // error_line runs on the server thread and fills errors_ without a lock. Tests read the
      // vector only after serve() has joined that thread.
      const ConnectionContext context{
          .windows = windows_, .limits = limits, .error_line = [this](std::string_view line) {
            errors_.emplace_back(line);
          }};
      serve_connection(connection, policy, state_, context);
    });
    std::string reply = exchange(kPipe, bytes);
    // The reply can arrive before serve_connection has returned, so the join also makes sure that
    // errors_ is complete.
    server.join();
    return reply;
  }

  // Built with the build's own key list, under which the development catalog passes and the one in
  // kUntrusted does not. It also holds the schema cache, which must outlive a single connection.
  HelperServerState state_{std::string(common::builtin_trusted_keys())};
  std::vector<std::string> errors_;
};

// The order shows in requests that break two rules at once. Version 3 with a relative folder is
// refused for the version, an unknown function in an untrusted catalog for the signature, and
// plain.check with a bad n for its arguments, although it would be refused as a non-admin function
// too.
TEST_F(ServeConnection, RepliesInTheOrderOfItsChecks) {
  const std::string refused = R"({"type":"refused","code":)";
  // Left open on purpose: each case adds the parser's own words and closes the string and the
  // object.
  const std::string not_valid = refused + R"("bad_request","message":"the request is not valid: )";
  const std::string unsupported =
      refused + R"("unsupported_protocol","message":"This helper speaks protocols 1 to 2."})";
  // Absolute is meant in the Windows sense: "/tmp/catalog" gets this reply, while \\server\share
  // passes and fails only later, when no catalog.json is found there.
  const std::string not_absolute =
      refused + R"("bad_request","message":"Catalog folders must be absolute paths."})";
  const std::string ran = R"({"type":"outcome","outcome":{"status":"ok","result":)";
  struct Case {
    const char* note;
    std::string bytes;
    std::string reply;
  };
  // Columns count from 1. {"version": takes 11 characters, so -1 ends at column 13 and 2.5 at
  // column 14; in the line that repeats the member, the second "version" ends at column 22.
  const std::vector<Case> cases = {
      {"a line feed alone", "\n", refused + R"("bad_request","message":"empty request"})"},
      {"white space only", " \t\r\n", refused + R"("bad_request","message":"empty request"})"},
      {"not JSON", "hello\n", not_valid + R"(expected value at line 1 column 1"})"},
      {"version given twice", std::string(R"({"version":2,"version":2})") + "\n",
       not_valid + R"(duplicate field `version` at line 1 column 22"})"},
      {"version 0", request("admin.run", "{}", "", "0") + "\n", unsupported},
      {"version 3", request("admin.run", "{}", "", "3") + "\n", unsupported},
      {"version 4294967295", request("admin.run", "{}", "", "4294967295") + "\n", unsupported},
      {"version -1", request("admin.run", "{}", "", "-1") + "\n",
       not_valid + R"(invalid value: integer `-1`, expected u32 at line 1 column 13"})"},
      {"version 2.5", request("admin.run", "{}", "", "2.5") + "\n",
       not_valid + R"(invalid type: floating point `2.5`, expected u32 at line 1 column 14"})"},
      {"version 3 with a relative folder", request("admin.run", "{}", "", "3", "catalog") + "\n",
       unsupported},
      {"a relative catalog folder", request("admin.run", "{}", "", "2", "catalog") + "\n", not_absolute},
      {"a relative scripts folder",
       request("admin.run", "{}", "", "2", testing::kCatalogFolder, "scripts") + "\n", not_absolute},
      {"a Linux path", request("admin.run", "{}", "", "2", "/tmp/catalog") + "\n", not_absolute},
      {"a folder on another computer", request("admin.run", "{}", "", "2", "\\\\server\\share") + "\n",
       refused + R"("catalog_rejected","message":"missing \\\\server\\share\\catalog.json"})"},
      {"a catalog no built-in key signed, whatever is asked",
       request("nothing.here", "{}", "", "2", kUntrusted, kUntrusted) + "\n",
       refused + R"("catalog_rejected","message":"the signature does not match"})"},
      {"an unknown function, its id escaped", request("a\"b\\c\td \xc3\xa9") + "\n",
       refused + R"("unknown_function","message":"a\"b\\c\td é is not in the catalog."})"},
      {"a function of another platform", request("mac.only") + "\n",
       refused + R"("wrong_platform","message":"This function does not run on this platform."})"},
      {"a UI function marked as needing admin rights", request("ui.card") + "\n",
       refused + R"("ui_function","message":"UI functions are shown by the app, not run."})"},
      {"bad arguments come before the admin test", request("plain.check", R"({"n":"x"})") + "\n",
       refused + R"("bad_params","message":"/n must be integer, not string"})"},
      {"a function the app runs itself", request("plain.check", R"({"n":1})") + "\n",
       refused +
           R"("not_admin_function","message":"plain.check does not need admin rights; the app runs it itself."})"},
      {"needs_admin_windows false wins", request("admin.not_on_windows") + "\n",
       refused +
           R"("not_admin_function","message":"admin.not_on_windows does not need admin rights; the app runs it itself."})"},
      {"a built-in function", request("admin.builtin") + "\n",
       refused + R"("not_a_script","message":"Only signed scripts run in the helper."})"},
      {"no Windows implementation", request("admin.nothing") + "\n",
       refused + R"("not_a_script","message":"Only signed scripts run in the helper."})"},
      {"needs_admin_windows true wins", request("admin.windows_only") + "\n",
       ran + R"({"done":true},"duration_ms":0}})"},
      {"a plain run", request("admin.run", R"({"n":4})") + "\n",
       ran + R"({"n":4,"undo":""},"duration_ms":0}})"},
      {"undo null is a plain run", request("admin.run", R"({"n":4})", R"(,"undo":null)") + "\n",
       ran + R"({"n":4,"undo":""},"duration_ms":0}})"},
      {"an undo",
       request("admin.run", R"({"n":4})", R"(,"undo":{"params":{"n":4},"result":{"old":3}})") + "\n",
       ran + R"({"n":4,"undo":"1"},"duration_ms":0}})"},
      {"an undo the undo rules refuse",
       request("admin.run", R"({"n":4})", R"(,"undo":{"params":{"n":5},"result":{"old":3}})") + "\n",
       refused + R"("bad_undo_data","message":"Mendly can't undo this change, so nothing was changed."})"},
      {"unknown members, a carriage return and bytes after the line",
       request("admin.windows_only", "{}", R"(,"later":{"x":[1]})") + "\r\nignored",
       ran + R"({"done":true},"duration_ms":0}})"},
      {"a script that fails is an outcome", request("admin.fails") + "\n",
       R"({"type":"outcome","outcome":{"status":"error","code":"script_failed","message":"oops"}})"},
      {"a script past its time is an outcome", request("admin.slow") + "\n",
       R"({"type":"outcome","outcome":{"status":"timeout"}})"},
      {"escapes in a result", request("admin.escapes") + "\n",
       ran + R"({"text":"a\"b\\c\td é /"},"duration_ms":0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // EXPECT rather than ASSERT, so one wrong reply does not hide the cases after it.
    EXPECT_EQ(without_duration(serve(c.bytes)), c.reply);
  }
  // Refusals and failed scripts are told to the client alone; none of these cases may write an
  // error line.
  EXPECT_THAT(errors_, ::testing::IsEmpty());
}

TEST_F(ServeConnection, LinesThatCannotBeReadAreRefusedWithTheReason) {
  const std::string prefix =
      R"({"type":"refused","code":"bad_request","message":"could not read the request: )";
  // One byte over the limit and no line feed: the refusal comes without waiting for the end of the
  // line.
  EXPECT_EQ(serve(std::string(65'537, 'x')), prefix + R"(the line is too long"})");
  EXPECT_EQ(serve("\xff\xfe\n"), prefix + R"(not UTF-8"})");
  // A client that sends nothing gets its answer once the read has waited its limit.
  EXPECT_EQ(serve("", Development{}, ConnectionLimits{.read_request = 100ms}),
            prefix + R"(the pipe timed out"})");
  // At the limit the line still fits.
  const std::string padded = request("admin.windows_only");
  // The spaces bring the line to exactly 65,536 bytes before the line feed, which is therefore not
  // counted. JSON allows white space after the closing brace, so the request still runs.
  EXPECT_EQ(without_duration(serve(padded + std::string(65'536 - padded.size(), ' ') + "\n")),
            R"({"type":"outcome","outcome":{"status":"ok","result":{"done":true},"duration_ms":0}})");
}

// The client gets the same fixed sentence whatever the cause, and the actual reason goes to the
// error line only.
TEST_F(ServeConnection, ARefusedCallerIsToldOnlyThatItIsNotTheApp) {
  const PeerPolicy app = InstalledApp{"C:\\Program Files\\Mendly\\mendly-desktop.exe"};
  const std::string peer_refused =
      R"({"type":"refused","code":"peer_refused","message":"Only the Mendly app may use the helper."})";
  // The request itself is valid, so the refusal can only come from the policy.
  EXPECT_EQ(serve(request("admin.run", R"({"n":1})") + "\n", app), peer_refused);
  // Even one that writes nothing.
  EXPECT_EQ(serve("", app), peer_refused);
  // One line for each of the two connections. ASSERT, because the next check reads the first
  // element.
  ASSERT_EQ(errors_.size(), 2u);
  // The client is this test process, hence getpid(). Its program cannot be looked up on the
  // simulated PC, and a caller whose program is unknown is refused.
  EXPECT_EQ(errors_[0], "refused a connection: cannot read the program of process " +
                            std::to_string(::getpid()) +
                            ": The system cannot find the file specified. (os error 2)");
}

TEST_F(ServeConnection, CompiledSchemasAreKeptWhileTheCatalogVersionStays) {
  for (int i = 0; i < 2; ++i)
    ASSERT_THAT(serve(request("admin.run", R"({"n":1})") + "\n"), ::testing::HasSubstr("\"ok\""));
  // Two connections and one compile: the second run took the schema from state_.
  EXPECT_EQ(state_.schema_cache.compiles(), 1u);
  // The functions stay the same and only the catalog's version changes.
  write_dev_catalog(functions(), "1.0.1");
  ASSERT_THAT(serve(request("admin.run", R"({"n":1})") + "\n"), ::testing::HasSubstr("\"ok\""));
  EXPECT_EQ(state_.schema_cache.compiles(), 2u);
  // The entry for the earlier version was replaced, not kept beside the new one.
  EXPECT_EQ(state_.schema_cache.size(), 1u);
}

}  // namespace
}  // namespace mendly::helper
