// The permission set: which messages from pages run, and where they go.
#include "mendly/app/shell/command_authority.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_context_fixture.h"
#include "mendly/app/shell/headless_shell.h"

namespace mendly::app::shell {
namespace {

using Route = CommandDecision::Route;

// Runs messages from pages through the permission set that program_command_authority builds and
// checks where each one goes: to the shell, to the program's dispatcher, or back as a refusal. The
// first tests call decide_command directly, with origins mostly made by page_origin from an
// address, and need no shell. One of them adds denied and remote rows to its own copy of the set
// to see how they weigh against the built-in grants. The last test starts a HeadlessShell and
// sends it messages, so the same decisions show up as the answers a page receives.
constexpr std::string_view kRemote = "https://example.com/page";

TEST(CommandAuthorityTest, OneTableOfMessagesAndTheirOutcomes) {
  const CommandAuthority authority = program_command_authority();
  // A row carries the message, the label of the sending window and the page's address. It holds no
  // error text, because the loop derives that from the wanted route.
  struct Case {
    std::string_view name;
    std::string_view window;
    std::string_view page;  // the committed address
    Route want;
  };
  const Case cases[] = {
      // The two window commands outside the window plugin's default set are granted too.
      {"plugin:window|set_title", "main", "http://mendui.localhost/index.html", Route::shell},
      {"plugin:window|set_title", "quick", "http://mendui.localhost/index.html#quick", Route::shell},
      {"plugin:window|start_dragging", "main", "http://mendui.localhost/index.html", Route::shell},
      {"plugin:window|start_dragging", "quick", "mendui://localhost/index.html#quick", Route::shell},
      {"plugin:window|internal_toggle_maximize", "main", "mendui://localhost/", Route::shell},
      // What the bridge sends for listen and its stop.
      {"plugin:event|listen", "quick", "http://mendui.localhost/index.html#quick", Route::shell},
      {"plugin:event|unlisten", "main", "http://mendui.localhost/index.html", Route::shell},
      {"plugin:app|shell_version", "main", "http://mendui.localhost/", Route::shell},
      // Window and app commands outside the set.
      {"plugin:window|set_size", "main", "http://mendui.localhost/index.html", Route::refused},
      {"plugin:window|set_size", "quick", "http://mendui.localhost/index.html", Route::refused},
      {"plugin:window|show", "main", "http://mendui.localhost/index.html", Route::refused},
      {"plugin:app|exit", "quick", "http://mendui.localhost/index.html", Route::refused},
      // No global-shortcut or updater command in any window.
      {"plugin:global-shortcut|register", "main", "http://mendui.localhost/index.html", Route::refused},
      {"plugin:global-shortcut|register", "quick", "http://mendui.localhost/index.html", Route::refused},
      {"plugin:updater|check", "main", "http://mendui.localhost/index.html", Route::refused},
      {"plugin:updater|check", "quick", "http://mendui.localhost/index.html", Route::refused},
      // Program commands are not limited by window.
      {"quick_submit", "main", "http://mendui.localhost/index.html", Route::dispatcher},
      {"start_problem", "quick", "http://mendui.localhost/index.html#quick", Route::dispatcher},
      {"no_such_command", "main", "http://mendui.localhost/index.html", Route::dispatcher},
      // Labels match whole and case-sensitively: shell commands refused, program commands run.
      {"plugin:event|listen", "Main", "http://mendui.localhost/index.html", Route::refused},
      {"plugin:event|listen", "quicks", "http://mendui.localhost/index.html", Route::refused},
      {"start_problem", "Main", "http://mendui.localhost/index.html", Route::dispatcher},
      // A page of another origin in main: everything refused, program commands included.
      {"plugin:event|listen", "main", kRemote, Route::refused},
      {"start_problem", "main", kRemote, Route::refused},
      {"start_problem", "main", "http://mendui.localhost.example.com/index.html", Route::refused},
      {"start_problem", "main", "http://mendui.localhost:8080/index.html", Route::refused},
      {"start_problem", "main", "http://mendui.localhost@example.com/", Route::refused},
      {"start_problem", "main", "mendui://other/index.html", Route::refused},
      // ... but the shell's channel-data fetch.
      {kChannelFetchCommand, "main", kRemote, Route::shell},
      // A shell command's name needs its "|".
      {"plugin:window", "main", "http://mendui.localhost/index.html", Route::refused},
      {"plugin:", "main", "http://mendui.localhost/index.html", Route::refused},
      {"plugin:window|", "main", "http://mendui.localhost/index.html", Route::refused},
  };
  for (const auto& c : cases) {
    // All rows share the expectations below, so the trace is what tells a failing row from the
    // others.
    SCOPED_TRACE(fmt::format("{} from {} at {}", c.name, c.window, c.page));
    // The origin is worked out from the address rather than written in the table, so a row tests
    // the address reading and the decision together.
    const PageOrigin origin = page_origin(c.page);
    // The window's label is passed as the webview's label too, so these rows say nothing about a
    // webview labelled differently from its window.
    const auto decision = decide_command(
        authority, {.name = c.name, .window = c.window, .webview = c.window, .origin = origin});
    EXPECT_EQ(decision.route, c.want);
    // The error is compared on allowed rows as well, where it has to be empty. A refused
    // "plugin:window|show" has to give exactly "Command plugin:window|show not allowed by ACL".
    EXPECT_EQ(decision.error,
              c.want == Route::refused ? fmt::format("Command {} not allowed by ACL", c.name) : "");
  }
}

// Walks the set itself, so a new row with another context, other windows or a scope fails here
// even if the table above has no case for it.
TEST(CommandAuthorityTest, EveryRowHoldsTheOneLocalGrant) {
  const CommandAuthority authority = program_command_authority();
  for (const auto& [key, grants] : authority.allowed) {
    SCOPED_TRACE(key);
    // Program commands have no row in the set. That fits check_app_commands being off below, and
    // "no_such_command" reaching the dispatcher in the table above.
    ASSERT_TRUE(key.starts_with("plugin:"));
    // The size is asserted, not just expected, because the lines below index into the list and
    // must not run on an empty one. The same holds for the two windows.
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].context, PageOrigin::Kind::local);
    ASSERT_EQ(grants[0].windows.size(), 2u);
    EXPECT_EQ(grants[0].windows[0].text(), "main");
    EXPECT_EQ(grants[0].windows[1].text(), "quick");
    // With no webview named, the grant still lets the table's shell commands through, so the
    // window label is enough for a match.
    EXPECT_TRUE(grants[0].webviews.empty());
    EXPECT_FALSE(grants[0].scope_id.has_value());
  }
  EXPECT_TRUE(authority.denied.empty());
  EXPECT_TRUE(authority.command_scopes.empty());
  EXPECT_TRUE(authority.global_scopes.empty());
  EXPECT_FALSE(authority.check_app_commands);
}

TEST(CommandAuthorityTest, PatternsAndDeniedRows) {
  // The "*" takes a run of characters that may be empty, as in "win--1", and the "?" takes exactly
  // one. "win-a-12" fails because two characters follow the last "-", and "Win-a-1" fails on the
  // case of its first letter.
  const LabelPattern pattern("win-*-?");
  EXPECT_TRUE(pattern.matches("win-a-1"));
  EXPECT_TRUE(pattern.matches("win--1"));
  EXPECT_FALSE(pattern.matches("win-a-12"));
  EXPECT_FALSE(pattern.matches("Win-a-1"));

  // A denied row wins over an allowed one whatever the window.
  CommandAuthority authority = program_command_authority();
  // The allowed row for the same name stays in place, and the denied grant lists no windows. The
  // refusal below therefore shows both that denial is stronger and that an empty window list does
  // not make the denied row idle.
  authority.denied["plugin:event|listen"].push_back(CommandGrant{.context = PageOrigin::Kind::local});
  const PageOrigin local = PageOrigin::local();
  EXPECT_TRUE(
      decide_command(authority,
                     {.name = "plugin:event|listen", .window = "main", .webview = "main", .origin = local})
          .refused());
  // A remote grant matches pages whose address fits its pattern, never local ones.
  authority.allowed["plugin:path|join"].push_back(
      CommandGrant{.context = PageOrigin::Kind::remote,
                   .remote_url = LabelPattern("https://help.example/*"),
                   .windows = {LabelPattern("main")}});
  const PageOrigin help = page_origin("https://help.example/a");
  EXPECT_EQ(decide_command(authority,
                           {.name = "plugin:path|join", .window = "main", .webview = "main", .origin = help})
                .route,
            Route::shell);
  // The same page and command are refused from quick, because the remote grant names main alone. A
  // matching address does not replace the window check.
  EXPECT_TRUE(
      decide_command(authority,
                     {.name = "plugin:path|join", .window = "quick", .webview = "quick", .origin = help})
          .refused());
}

// The headless shell puts every page message through the set before the dispatcher.
TEST(CommandAuthorityTest, TheHeadlessShellChecksEveryMessage) {
  HeadlessShell shell(HeadlessOptions{.config = program_test_context()});
  ASSERT_TRUE(shell.start({}).has_value());
  std::vector<std::string> dispatched;
  shell.set_command_dispatcher([&dispatched](Shell&, const CommandCall& call, CommandResponder respond) {
    dispatched.push_back(call.name);
    respond(nlohmann::json(call.origin.is_local()));
  });
  // No origin is given here, and the answer true shows that invoke then takes the page to be a
  // local one.
  EXPECT_EQ(shell.invoke("start_problem", nlohmann::json::object(), "quick"),
            CommandAnswer(nlohmann::json(true)));
  EXPECT_EQ(
      shell.invoke("plugin:window|set_size", nlohmann::json::object()),
      CommandAnswer(std::unexpected(nlohmann::json("Command plugin:window|set_size not allowed by ACL"))));
  // Granted, but this shell implements no command of its own.
  EXPECT_EQ(shell.invoke("plugin:event|listen", nlohmann::json::object(), "quick"),
            CommandAnswer(std::unexpected(nlohmann::json("Command plugin:event|listen not found"))));
  EXPECT_EQ(shell.invoke("start_problem", nlohmann::json::object(), "main",
                         PageOrigin::remote(std::string(kRemote))),
            CommandAnswer(std::unexpected(nlohmann::json("Command start_problem not allowed by ACL"))));
  // Four messages were sent and one arrived. The two refused ones and the one routed to the shell
  // must not reach the dispatcher.
  EXPECT_EQ(dispatched, std::vector<std::string>{"start_problem"});
}

}  // namespace
}  // namespace mendly::app::shell
