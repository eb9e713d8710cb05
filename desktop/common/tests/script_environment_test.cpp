/*
 * Checks what surrounds a script run without starting a script: the variables it gets, the Windows
 * folder, the outcome made from its exit, and the lookup of its file in a catalog. The fakes stand
 * in for this computer's environment and folders, so results do not depend on where the tests run.
 * script_environment returns an ordered list: fixed variables, then some copied from the program's
 * own, then the arguments. Arguments that cannot be passed whole come back as an error outcome
 * instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/common/script_runner.h"
#include "runtime_catalog.h"

namespace mendly::common {
namespace {

using platform::EnvironmentVariable;
using testing_support::error_code;
using testing_support::error_message;

// Holds the variables in the order given, and get matches names with case, returning the first
// hit.
class FakeEnvironment final : public platform::Environment {
 public:
  explicit FakeEnvironment(std::vector<std::pair<std::string, std::string>> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> get(std::string_view name) const override {
    for (const auto& [n, v] : vars_) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> variables() const override { return vars_; }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

// Only the Windows folder can be set, as a value or as an error, so that both branches of the
// fallback can be tested; the rest is fixed.
class FakeFolders final : public platform::KnownFolders {
 public:
  explicit FakeFolders(platform::OsResult<std::string> windows) : windows_(std::move(windows)) {}
  std::optional<std::string> known_folder_path(platform::KnownFolder) const override { return std::nullopt; }
  platform::OsResult<std::string> windows_folder() const override { return windows_; }
  platform::OsResult<std::string> temp_folder() const override { return std::string("C:\\Temp\\"); }

 private:
  platform::OsResult<std::string> windows_;
};

// For cases that must succeed. A failure is recorded and gives an empty list, so later lookups
// find nothing instead of reading a missing value.
std::vector<EnvironmentVariable> environment_of(const nlohmann::json& params,
                                                const std::optional<nlohmann::json>& undo = std::nullopt,
                                                const FakeEnvironment& own = FakeEnvironment({})) {
  auto env = script_environment("C:\\Windows", std::string("C:\\Users\\ana\\AppData\\Local\\Temp\\"), own,
                                params, undo);
  EXPECT_TRUE(env.has_value());
  return env.value_or(std::vector<EnvironmentVariable>{});
}

// Returns the first match and so cannot reveal a repeated name; a test that cares has to count.
std::optional<std::string> value_of(const std::vector<EnvironmentVariable>& env, std::string_view name) {
  for (const auto& v : env) {
    if (v.name == name) return v.value;
  }
  return std::nullopt;
}

TEST(ScriptEnvironment, FixedVariablesInOrderThenCopiedThenArguments) {
  const FakeEnvironment own({{"USERPROFILE", "C:\\Users\\ana"},
                             {"HTTP_PROXY", "http://proxy"},
                             {"PSModulePath", "C:\\mine"},
                             {"MDY_UNDO", "1"},
                             {"MDY_UNDO_DATA", "{}"},
                             {"APPDATA", "C:\\Users\\ana\\AppData\\Roaming"}});
  const auto env = environment_of({{"drive", "C:"}}, std::nullopt, own);
  std::vector<std::string> names;
  for (const auto& v : env) names.push_back(v.name);
  // ElementsAre demands the exact list, so it also proves what was left out: HTTP_PROXY is not
  // copied and PSModulePath appears once. APPDATA comes before USERPROFILE although the fake lists
  // them the other way round.
  EXPECT_THAT(names, ::testing::ElementsAre("SystemRoot", "windir", "SystemDrive", "PATH", "PATHEXT",
                                            "ComSpec", "PSModulePath", "TEMP", "TMP", "OS", "APPDATA",
                                            "USERPROFILE", "MDY_PARAMS_JSON", "MDY_PARAM_DRIVE"));
  EXPECT_EQ(value_of(env, "SystemDrive"), "C:");
  EXPECT_EQ(value_of(env, "PATH"),
            "C:\\Windows\\System32;C:\\Windows;C:\\Windows\\System32\\Wbem;C:"
            "\\Windows\\System32\\WindowsPowerShell\\v1.0");
  EXPECT_EQ(value_of(env, "PATHEXT"), ".COM;.EXE");
  EXPECT_EQ(value_of(env, "ComSpec"), "C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(value_of(env, "PSModulePath"), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\Modules");
  EXPECT_EQ(value_of(env, "TMP"), "C:\\Users\\ana\\AppData\\Local\\Temp\\");
  EXPECT_EQ(value_of(env, "OS"), "Windows_NT");
  EXPECT_EQ(value_of(env, "MDY_UNDO"), std::nullopt);  // no undo, whatever this program's own has
}

TEST(ScriptEnvironment, ArgumentsAsTextsOrCompactJson) {
  const auto env = environment_of(
      {{"opts", {{"b", 1}, {"a", {true, nullptr}}}}, {"force", true}, {"drive", "C:"}, {"count", 2}});
  // Object keys come out sorted, so the text is the same whatever order the arguments were written
  // in. Texts go into their own variable without quotes; other values go in as compact JSON.
  EXPECT_EQ(value_of(env, "MDY_PARAMS_JSON"),
            R"({"count":2,"drive":"C:","force":true,"opts":{"a":[true,null],"b":1}})");
  EXPECT_EQ(value_of(env, "MDY_PARAM_DRIVE"), "C:");
  EXPECT_EQ(value_of(env, "MDY_PARAM_COUNT"), "2");
  EXPECT_EQ(value_of(env, "MDY_PARAM_FORCE"), "true");
  EXPECT_EQ(value_of(env, "MDY_PARAM_OPTS"), R"({"a":[true,null],"b":1})");

  const auto empty = environment_of(nlohmann::json::object());
  EXPECT_EQ(value_of(empty, "MDY_PARAMS_JSON"), "{}");
  // The prefix ends in an underscore, so MDY_PARAMS_JSON, which is set even without arguments,
  // does not match it.
  for (const auto& v : empty) EXPECT_FALSE(v.name.starts_with("MDY_PARAM_")) << v.name;
}

TEST(ScriptEnvironment, NamesFoldOnlyAsciiAndTheLastSettingWins) {
  const auto env = environment_of({{"Name", "first"}, {"name", "second"}, {"größe", 3}, {"a-b.c_1", "x"}});
  // Counted because Name and name both become MDY_PARAM_NAME, and value_of would hide a second
  // entry.
  EXPECT_EQ(std::ranges::count_if(env, [](const auto& v) { return v.name == "MDY_PARAM_NAME"; }), 1);
  EXPECT_EQ(value_of(env, "MDY_PARAM_NAME"), "second");  // "name" sorts after "Name"
  // Letters outside ASCII keep their case: größe becomes GRößE, not GRÖSSE.
  EXPECT_EQ(value_of(env, "MDY_PARAM_GRößE"), "3");
  EXPECT_EQ(value_of(env, "MDY_PARAM_A-B.C_1"), "x");
}

TEST(ScriptEnvironment, UndoRunsCarryTheirData) {
  const auto env = environment_of(
      {{"ssid", "a"}}, nlohmann::json{{"params", {{"ssid", "a"}}}, {"result", nlohmann::json::object()}});
  EXPECT_EQ(value_of(env, "MDY_UNDO"), "1");
  EXPECT_EQ(value_of(env, "MDY_UNDO_DATA"), R"({"params":{"ssid":"a"},"result":{}})");
}

// A Windows environment block is a run of name=value texts, each ended by a NUL. An argument named
// a=PATH would become MDY_PARAM_A=PATH=x, which sets MDY_PARAM_A to PATH=x, and a NUL in a text
// would start a new entry, here MDY_UNDO=1.
TEST(ScriptEnvironment, RefusesArgumentsThatWouldBreakTheBlock) {
  using namespace std::string_literals;
  struct Case {
    const char* note;
    nlohmann::json params;
    std::string message;
  };
  // The s suffix matters: it keeps the characters after the NUL, where a plain literal turned into
  // a string would stop at it.
  const Case cases[] = {
      {"= in a name would set another variable",
       {{"a=PATH", "x"}},
       "/a=PATH cannot be passed to a script: its name holds = or a NUL character"},
      {"NUL in a name",
       {{"a\0b"s, "x"}},
       "/a\0b cannot be passed to a script: its name holds = or a NUL character"s},
      {"NUL in a text would end it early",
       {{"path", "C:\\a\0MDY_UNDO=1"s}},
       "/path cannot be passed to a script: it holds a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto env = script_environment("C:\\Windows", std::nullopt, FakeEnvironment({}), c.params, std::nullopt);
    ASSERT_FALSE(env.has_value());
    EXPECT_EQ(error_code(env.error()), "bad_params");
    EXPECT_EQ(error_message(env.error()), c.message);
  }
  // A NUL inside a nested value is escaped in the JSON texts and does no harm.
  EXPECT_TRUE(script_environment("C:\\Windows", std::nullopt, FakeEnvironment({}), {{"opts", {"a\0b"s}}},
                                 std::nullopt)
                  .has_value());
}

// The default folder is used on an error, on an empty answer, and on a path of 260 units or more:
// 3 + 256 = 259 is kept, 3 + 257 = 260 is not. Windows counts the closing NUL in its usual limit
// of 260.
TEST(WindowsFolder, FallsBackWhenTheSystemCannotGiveIt) {
  EXPECT_EQ(windows_folder(FakeFolders(std::string("D:\\Win"))), "D:\\Win");
  EXPECT_EQ(windows_folder(FakeFolders(std::unexpected(platform::os_error("GetSystemWindowsDirectoryW", 8)))),
            "C:\\Windows");
  EXPECT_EQ(windows_folder(FakeFolders(std::string())), "C:\\Windows");
  EXPECT_EQ(windows_folder(FakeFolders("C:\\" + std::string(256, 'w'))),
            "C:\\" + std::string(256, 'w'));                                              // 259 units
  EXPECT_EQ(windows_folder(FakeFolders("C:\\" + std::string(257, 'w'))), "C:\\Windows");  // 260 units
  EXPECT_EQ(powershell_path("C:\\Windows"), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  // Pins the length of the bootstrap text, so an edit that changes its length has to change this
  // number too.
  EXPECT_EQ(script_bootstrap().size(), 528u);
}

// The code is the output's error field when that is a text, even an empty one, and script_failed
// otherwise. The message is the first line of standard error that is not blank, or a sentence with
// the exit status when there is none.
TEST(ScriptExitOutcome, CodeFromTheOutputAndMessageFromStandardError) {
  struct Case {
    const char* note;
    std::optional<nlohmann::json> output;
    std::string err;
    std::int32_t exit_code;
    const char* code;
    std::string message;
  };
  // 500 characters in all; the cut to 300 leaves the two spaces and 298 letters, so leading spaces
  // count towards the limit.
  const std::string long_line = "  " + std::string(498, 'e');
  // In the first case two blank lines are skipped and the carriage return before the line feed is
  // dropped, which leaves "Disk is full". The status 0xC0000005 is 3221225477 unsigned; less
  // 4294967296 it reads as -1073741819.
  const Case cases[] = {
      {"code named by the output, first non-blank line", nlohmann::json{{"error", "disk_full"}},
       "\r\n   \r\nDisk is full\r\nmore\r\n", 3, "disk_full", "Disk is full"},
      {"no JSON and no message", std::nullopt, "", 1, "script_failed", "The script exited with status 1."},
      {"highest bit set shows as negative", std::nullopt, " \n", static_cast<std::int32_t>(0xC0000005u),
       "script_failed", "The script exited with status -1073741819."},
      {"error that is no text", nlohmann::json{{"error", 7}}, "x", 2, "script_failed", "x"},
      {"empty error text", nlohmann::json{{"error", ""}}, "x", 2, "", "x"},
      {"long line cut to 300 characters, leading spaces kept", std::nullopt, long_line, 1, "script_failed",
       long_line.substr(0, 300)},
      {"invalid UTF-8 replaced", std::nullopt, "bad \xff byte", 1, "script_failed", "bad \uFFFD byte"},
      {"a lone carriage return is kept inside a line", std::nullopt, "a\rb\n", 1, "script_failed", "a\rb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const auto outcome = script_exit_outcome(c.output, c.err, c.exit_code);
    EXPECT_EQ(error_code(outcome), c.code);
    EXPECT_EQ(error_message(outcome), c.message);
  }
}

// A result needs a script entry for the platform asked for; a builtin entry, another platform or
// an unknown id gives nothing. The script's path is joined to the catalog's folder, and its second
// field is passed on unchanged.
TEST(ResolveFunctionImpl, OnlyAScriptEntryOfThePlatform) {
  auto script = testing_support::make_function("disk.clean");
  script.impl =
      ImplMap{{Platform::windows, ScriptImpl{"scripts/clean.ps1", "ab"}}, {Platform::macos, BuiltinImpl{}}};
  // A copy with the same id and another script, placed after the first in the catalog, to show
  // which of the two is found.
  auto later = script;
  later.impl = ImplMap{{Platform::windows, ScriptImpl{"scripts/other.ps1", "cd"}}};
  auto builtin = testing_support::make_function("disk.info");
  builtin.impl = ImplMap{{Platform::windows, BuiltinImpl{}}};
  const auto catalog = testing_support::make_catalog({script, later, builtin});
  EXPECT_EQ(resolve_function_impl(catalog, "/cat", "disk.clean", Platform::windows),
            (ScriptRef{"/cat/scripts/clean.ps1", "ab"}));  // the first function of that id
  EXPECT_EQ(resolve_function_impl(catalog, "/cat", "disk.clean", Platform::macos), std::nullopt);
  EXPECT_EQ(resolve_function_impl(catalog, "/cat", "disk.info", Platform::windows), std::nullopt);
  EXPECT_EQ(resolve_function_impl(catalog, "/cat", "missing", Platform::windows), std::nullopt);
}

}  // namespace
}  // namespace mendly::common
