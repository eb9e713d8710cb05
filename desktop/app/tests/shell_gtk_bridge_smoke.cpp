// The gtk shell's command bridge with real WebKitGTK views under a display of the test's own.
// The pages are the test's: its own mendui handler serves them, and each page tells the test
// what it saw through a program command, "report".
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/app/shell/gtk_shell.h"
#include "mendly/devservice/devservice.h"
#include "mendly/testing/temp_folder.h"
#include "xvfb_fixture.h"

namespace mendly::app::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What a page sees of the bridge, as the test writes it: `body` runs once the page has loaded
// and ends with report(value).
std::string page(std::string_view body) {
  // Doubled braces come out as single ones, and the lone pair takes `body`. The inserted text is
  // not parsed again, so a plain body keeps its single braces. settle turns both outcomes into
  // data: a promise that resolves with undefined becomes {ok: null}, because JSON would drop an
  // undefined member, and a rejected one becomes {error: ...} instead of ending the page's script
  // before it reports.
  return fmt::format(R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const bridge = window.__MENDLY_BRIDGE__;
const report = (value) => bridge.invoke('report', {{ value }});
const settle = (promise) => promise.then((value) => ({{ ok: value === undefined ? null : value }}),
                                         (error) => ({{ error }}));
window.addEventListener('load', async () => {{
{}
}});
</script></body></html>)",
                     body);
}

// The label doubles as the title, which is how window_position later finds "main" on the X server.
WindowConfig window_config(std::string label, std::string url) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  config.title = config.label;
  config.size = {400, 300};
  config.visible = true;
  return config;
}

// One run of the shell with two windows, pages by path, and a dispatcher of the test's own.
class GtkBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no shell is made without a
    // display.
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
    display_.apply();
  }

  // Serves `pages` (path -> HTML) on mendui, opens `main` at /main.html and `quick` at
  // /quick.html, and runs until `reports` reports have come or 30 s have passed.
  void run(std::map<std::string, std::string> pages, std::size_t reports,
           std::function<void(Shell&, const CommandCall&, CommandResponder)> commands = {}) {
    ShellConfig config;
    config.identity = {"Mendly", "0.4.4", "app.mendly.desktop.test"};
    config.windows = {window_config("main", "mendui://localhost/main.html"),
                      window_config("quick", "mendui://localhost/quick.html")};
    // Side by side: main in the middle of the screen, quick in its corner.
    config.windows[1].center = false;
    config.windows[1].position = LogicalPosition{0, 0};
    config.authority = std::make_shared<const CommandAuthority>(program_command_authority());
    GtkShellOptions options{.config = std::move(config)};
    options.runtime_dir = home_.path();
    auto made = make_gtk_shell(std::move(options));
    // A fatal assertion in here returns from run only, not from the test that called it. That is
    // why the tests check that a report exists before they read it.
    ASSERT_TRUE(made.has_value()) << made.error().message;
    std::shared_ptr<Shell> shell = *made;

    ASSERT_TRUE(shell
                    ->register_scheme("mendui",
                                      [pages = std::move(pages)](Shell&, const SchemeRequest& request) {
                                        // The whole path is the key, leading slash included:
                                        // "/main.html" is found, "main.html" would get the 404.
                                        // The handler owns the map, since it was moved into the
                                        // capture.
                                        const auto it = pages.find(request.path);
                                        if (it == pages.end()) return SchemeResponse{.status = 404};
                                        return SchemeResponse{
                                            .status = 200,
                                            .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                                            .body = {it->second.begin(), it->second.end()}};
                                      })
                    .has_value());
    // `commands` is copied into the dispatcher, while `this` is a bare pointer, so the fixture has
    // to outlive the run. "report" is taken here first and never reaches a test's own commands.
    shell->set_command_dispatcher(
        [this, reports, commands](Shell& app, const CommandCall& call, CommandResponder respond) {
          if (call.name == "report") {
            // Held until the return, across respond and quit as well. std::mutex is not recursive,
            // so nothing called from here may take it again on this thread.
            std::lock_guard lock(mutex_);
            // A page that reports undefined sends no "value" member at all, and the default then
            // stores null.
            reports_.push_back({call.window, call.origin, call.args.value("value", json())});
            respond(json(nullptr));
            // With `reports` at 2 the first report leaves the size at 1 and the shell runs on; the
            // second one quits with 0. The comparison is >= so that a surplus report asks to quit
            // too.
            if (reports_.size() >= reports) app.quit(0);
            return;
          }
          if (commands) {
            // The responder moves on to the command, which may keep it and answer later from
            // another thread.
            commands(app, call, std::move(respond));
            return;
          }
          // For "no_such_command" this gives "Command no_such_command not found", the wording
          // ShellCommandsPassThePermissionSet compares against.
          respond(std::unexpected(json(fmt::format("Command {} not found", call.name))));
        });

    std::atomic<bool> done = false;
    // Holds the shell weakly, so the watchdog does not keep it alive while it sleeps between its
    // 20 ms checks.
    std::thread watchdog([&done, weak = std::weak_ptr<Shell>(shell)] {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
      // The loop also ends when the run is over, so `done` is looked at again. Exit code 99 sets a
      // timeout apart from the 0 of a run that got its reports.
      if (!done) {
        if (const auto app = weak.lock()) app->quit(99);
      }
    });
    const auto ran = shell->run({});
    // The watchdog must be joined before the assertions below: ASSERT_TRUE may return early, and
    // destroying a thread that is still joinable terminates the process.
    done = true;
    watchdog.join();
    ASSERT_TRUE(ran.has_value()) << ran.error().message;
    // Not fatal, so after a timeout the test still goes on to show which reports are missing.
    EXPECT_EQ(*ran, 0) << "the pages did not report in time";
  }

  struct Report {
    std::string window;
    PageOrigin origin;
    json value;
  };

  // Gives a copy of the window's first report in order of arrival, or nothing if it sent none. It
  // takes mutex_ itself, so the caller must not hold it.
  [[nodiscard]] std::optional<Report> report_from(std::string_view window) {
    std::lock_guard lock(mutex_);
    for (const auto& r : reports_) {
      if (r.window == window) return r;
    }
    return std::nullopt;
  }

  // Must stay ahead of display_, whose initializer reads home_.path(): members are built in the
  // order they are declared and destroyed in reverse, so the folder also outlives the display.
  test_support::TempFolder home_{"gtk-bridge"};
  testing::Xvfb display_{home_.path()};
  // Guards reports_, which the dispatcher fills and the tests read.
  std::mutex mutex_;
  std::vector<Report> reports_;
};

// A page that loads and never reports. A test that uses it for quick therefore waits for one
// report, not two.
const std::string kIdle = page("");

TEST_F(GtkBridge, CallsCarryTheWindowAndTheOriginTheViewCommitted) {
  const std::string reporting = page("await report({ href: location.href, agent: navigator.userAgent });");
  run({{"/main.html", reporting}, {"/quick.html", reporting}}, 2);
  const auto main = report_from("main");
  const auto quick = report_from("quick");
  // Both optionals are dereferenced below, so this check has to be fatal.
  ASSERT_TRUE(main && quick);
  EXPECT_EQ(main->origin, PageOrigin::local("mendui://localhost/main.html"));
  EXPECT_EQ(quick->origin, PageOrigin::local("mendui://localhost/quick.html"));
  EXPECT_EQ(main->value["href"], "mendui://localhost/main.html");
  // The front end takes its platform from the user agent: the program runs on Windows.
  EXPECT_THAT(main->value["agent"].get<std::string>(), ::testing::HasSubstr("(Windows NT 10.0;"));
}

TEST_F(GtkBridge, NoFrameLeavesTheProgramsPages) {
  // The frames and links point at a server that is really listening. A load that got out would
  // leave a request there instead of failing unseen.
  devservice::DevServiceOptions options;
  auto foreign = devservice::DevService::start(std::move(options));
  ASSERT_TRUE(foreign.has_value()) << foreign.error().message;
  const std::string away = (*foreign)->base_url() + "/away";
  // This body passes through fmt::format for {0}, so its own braces are doubled, unlike those of
  // the other tests. `<\/script>` keeps the HTML parser from ending the page's script inside the
  // string. The two waits of 1500 ms give a load time to happen, since there is no event to await
  // for one that should not.
  const std::string body = fmt::format(R"(
  const waitFor = (ms) => new Promise((done) => setTimeout(done, ms));
  // A sub-frame of another origin, one made of data, and one that only begins as ours.
  for (const src of ['{0}/frame', 'data:text/html,<script>window.webkit.messageHandlers.mendly.postMessage(JSON.stringify({{cmd:"report",args:{{value:"from a frame"}}}}))<\/script>',
                     'mendui://localhost.example/frame']) {{
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.appendChild(frame);
  }}
  await waitFor(1500);
  const frames = [...document.querySelectorAll('iframe')].map((f) => {{
    try {{ return f.contentWindow.location.href; }} catch (e) {{ return 'cross-origin'; }}
  }});
  // The page itself tries to leave, by link and by script; the page stays.
  const link = document.createElement('a');
  link.href = '{0}/link';
  document.body.appendChild(link);
  link.click();
  location.href = '{0}/script';
  window.open('{0}/window');
  await waitFor(1500);
  await report({{ frames, location: location.href }});
)",
                                       away);
  // A message from a frame would use the same "report" command and be counted as the one awaited
  // report, so the checks on origin, value and number of reports belong together.
  run({{"/main.html", page(body)}, {"/quick.html", kIdle}}, 1);
  const auto main = report_from("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->origin, PageOrigin::local("mendui://localhost/main.html"));
  EXPECT_EQ(main->value["location"], "mendui://localhost/main.html");
  // No frame was ever given anything but a blank document of the page's own origin.
  for (const auto& frame : main->value["frames"]) EXPECT_EQ(frame, "about:blank") << main->value.dump();
  // Taken only now, after report_from has released it.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(reports_.size(), 1u) << "a frame reached the bridge";
  EXPECT_TRUE((*foreign)->requests().empty()) << "a frame or the page reached another origin";
}

TEST_F(GtkBridge, PayloadsReachThePageAsData) {
  // Every character that would end or change a script if it were spliced into one.
  const json payload = {
      {"text",
       "\"quotes\" and 'single' </script><script>window.spliced = 1</script> \xE2\x80\xA8 \xE2\x80\xA9 "
       "\\ back\\slashes \\u0041 ${x} `tick` \n"},
      {"nested", {{"n", 1.5}, {"list", {1, "two", nullptr}}}}};
  // The listener is awaited before `echo` is called, so the event cannot come too early. The 300
  // ms leave room for an event that arrives after the answer, and for a second delivery that
  // should not happen.
  const std::string body = R"(
  const seen = [];
  await bridge.listen('core', (value) => seen.push(value));
  const answer = await bridge.invoke('echo', {});
  await new Promise((done) => setTimeout(done, 300));
  await report({ seen, answer, spliced: window.spliced === undefined ? null : window.spliced });
)";
  run({{"/main.html", page(body)}, {"/quick.html", kIdle}}, 1,
      [&payload](Shell& app, const CommandCall& call, CommandResponder respond) {
        // A fatal assertion in this lambda leaves only the lambda. The responder then goes
        // unanswered.
        ASSERT_EQ(call.name, "echo");
        ASSERT_TRUE(app.emit("core", payload).has_value());
        respond(payload);
      });
  const auto main = report_from("main");
  ASSERT_TRUE(main.has_value());
  // json::array keeps the outer list an array with exactly one element, so an event delivered
  // twice would fail here.
  EXPECT_EQ(main->value["seen"], json::array({payload}));
  EXPECT_EQ(main->value["answer"], payload);
  // The page sends null for an undefined `spliced`, since JSON would leave the member out and
  // there would be no key to read.
  EXPECT_EQ(main->value["spliced"], nullptr);
}

TEST_F(GtkBridge, AnswersAndEventsFromOneThreadKeepTheirOrder) {
  // `burst` is not awaited: its answer is pushed into the same list as the events, which records
  // where it fell among them. 200 is the last number sent, so seeing it means the list can be
  // reported.
  const std::string body = R"(
  const seen = [];
  await bridge.listen('core', (value) => seen.push(value));
  await bridge.listen('only_quick', (value) => seen.push('not for main'));
  bridge.invoke('burst', {}).then((answer) => seen.push(answer));
  await new Promise((done) => { const check = () => seen.includes(200) ? done() : setTimeout(check, 20); check(); });
  await report(seen);
)";
  // `quick_ready` is sent only once the listener is in place. The worker waits for it, so the
  // single event for quick is not sent before anyone listens.
  const std::string quick = R"(
  const seen = [];
  await bridge.listen('only_quick', (value) => seen.push(value));
  await bridge.invoke('quick_ready', {});
  await new Promise((done) => { const check = () => seen.length > 0 ? done() : setTimeout(check, 20); check(); });
  await report(seen);
)";
  std::vector<std::thread> workers;
  std::atomic<int> ready = 0;
  // Two reports end the run, and quick's cannot come before emit_to, the worker's last use of
  // `app`. Keep it last: the worker holds the shell by reference, and run lets go of it on return.
  run({{"/main.html", page(body)}, {"/quick.html", page(quick)}}, 2,
      [&workers, &ready](Shell& app, const CommandCall& call, CommandResponder respond) {
        if (call.name == "quick_ready") {
          ++ready;
          respond(json(nullptr));
          return;
        }
        ASSERT_EQ(call.name, "burst");
        // From a thread of its own: events, the answer, more events.
        workers.emplace_back([&app, &ready, respond = std::move(respond)] {
          while (ready == 0) std::this_thread::sleep_for(5ms);
          for (int i = 0; i < 100; ++i) (void)app.emit("core", i);
          respond(json("answer"));
          for (int i = 100; i <= 200; ++i) (void)app.emit("core", i);
          (void)app.emit_to("quick", "only_quick", "for quick");
        });
      });
  // Needed before `workers` goes out of scope, as a joinable thread may not be destroyed.
  for (auto& w : workers) w.join();
  const auto main = report_from("main");
  const auto quick_report = report_from("quick");
  ASSERT_TRUE(main && quick_report);
  // The expected list has 202 entries: 0 to 99, then "answer" at index 100, then 100 to 200.
  json want = json::array();
  for (int i = 0; i < 100; ++i) want.push_back(i);
  want.push_back("answer");
  for (int i = 100; i <= 200; ++i) want.push_back(i);
  EXPECT_EQ(main->value, want);
  EXPECT_EQ(quick_report->value, json::array({"for quick"}));
}

TEST_F(GtkBridge, ShellCommandsPassThePermissionSet) {
  // Each call is awaited before the next, and settle catches the refusals, so one refused command
  // does not keep the later ones from being tried.
  const std::string body = R"(
  await report({
    set_size: await settle(bridge.invoke('plugin:window|set_size', { width: 10, height: 10 })),
    exit: await settle(bridge.invoke('plugin:app|exit', { code: 3 })),
    granted_not_here: await settle(bridge.invoke('plugin:event|emit', { event: 'x' })),
    no_bar: await settle(bridge.invoke('plugin:window', {})),
    unknown: await settle(bridge.invoke('no_such_command', {})),
    maximize: await settle(bridge.toggleMaximize()),
  });
)";
  run({{"/main.html", page(body)}, {"/quick.html", kIdle}}, 1);
  const auto main = report_from("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->value["set_size"], json({{"error", "Command plugin:window|set_size not allowed by ACL"}}));
  EXPECT_EQ(main->value["exit"], json({{"error", "Command plugin:app|exit not allowed by ACL"}}));
  // This name gets past the permission set but has no handler, hence "not found" where the refused
  // ones say "not allowed by ACL".
  EXPECT_EQ(main->value["granted_not_here"], json({{"error", "Command plugin:event|emit not found"}}));
  EXPECT_EQ(main->value["no_bar"], json({{"error", "Command plugin:window not allowed by ACL"}}));
  EXPECT_EQ(main->value["unknown"], json({{"error", "Command no_such_command not found"}}));
  EXPECT_EQ(main->value["maximize"], json({{"ok", nullptr}}));
}

TEST_F(GtkBridge, ACommandOnTheLoopMayUseTheWindows) {
  // The second command starts only after the first has settled, so quick is still visible when
  // grow_quick asks.
  const std::string body = R"(
  await report({ inline: await settle(bridge.invoke('grow_quick', {})),
                 worker: await settle(bridge.invoke('hide_quick_from_a_thread', {})) });
)";
  std::vector<std::thread> workers;
  run({{"/main.html", page(body)}, {"/quick.html", kIdle}}, 1,
      [&workers](Shell& app, const CommandCall& call, CommandResponder respond) {
        const auto quick = app.window("quick");
        ASSERT_TRUE(quick != nullptr);
        if (call.name == "grow_quick") {
          // On the loop thread: each runs at once instead of waiting for the loop it runs on.
          const bool sized = quick->set_size({620, 150}).has_value();
          const auto visible = quick->is_visible();
          // The fallback is the opposite of what the test expects: a failed query reads as not
          // visible here and as visible in the worker below, so an error cannot pass for the right
          // answer.
          respond(json({{"sized", sized}, {"visible", visible.value_or(false)}}));
          return;
        }
        // The page reports only after this answer, and the report is what quits the shell, so the
        // loop is still running while the worker calls into the window.
        workers.emplace_back([quick, respond = std::move(respond)] {
          const bool hidden = quick->hide().has_value();
          const auto visible = quick->is_visible();
          respond(json({{"hidden", hidden}, {"visible", visible.value_or(true)}}));
        });
      });
  for (auto& w : workers) w.join();
  const auto main = report_from("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->value["inline"], json({{"ok", {{"sized", true}, {"visible", true}}}}));
  EXPECT_EQ(main->value["worker"], json({{"ok", {{"hidden", true}, {"visible", false}}}}));
}

// Where the top-level window titled `title` is on the screen; none while it is not mapped.
std::optional<std::pair<int, int>> window_position(Display* x, std::string_view title) {
  ::Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::optional<std::pair<int, int>> found;
  // Lists only the direct children of the root, whose x and y are screen coordinates. Under a
  // window manager that puts windows inside frames of its own, the titled window would sit deeper
  // and not be found.
  if (XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) == 0 || name == nullptr) continue;
    XWindowAttributes attributes;
    if (title == name && XGetWindowAttributes(x, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      found = std::pair{attributes.x, attributes.y};
    }
    // Reached for a match too: the loop stops through its `!found` condition, not a break, so the
    // name is freed either way.
    XFree(name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

TEST_F(GtkBridge, ADragRegionMovesTheWindowWithThePressedButton) {
  // `drag_me` is answered only after the button has been released, so by then `started` holds one
  // promise for each mousedown the page saw.
  const std::string body = R"(
  const region = document.createElement('div');
  region.style.cssText = 'position: fixed; inset: 0';
  const started = [];
  region.addEventListener('mousedown', () => { started.push(settle(bridge.startDragging())); });
  document.body.appendChild(region);
  await bridge.invoke('drag_me', {});
  await report(await Promise.all(started));
)";
  std::vector<std::thread> workers;
  // Written by the worker and read after the join below, so they need no lock.
  std::optional<std::pair<int, int>> before, after;
  run({{"/main.html", page(body)}, {"/quick.html", kIdle}}, 1,
      [&](Shell&, const CommandCall& call, CommandResponder respond) {
        ASSERT_EQ(call.name, "drag_me");
        workers.emplace_back([&, respond = std::move(respond)] {
          // The user presses the left button on the region and moves the pointer by (60, 40).
          Display* x = XOpenDisplay(display_.display().c_str());
          // The page still gets an answer and can report; the empty `before` then fails the test
          // instead of the timeout.
          if (x == nullptr) return respond(json(nullptr));
          before = window_position(x, "main");
          if (before) {
            const int screen = DefaultScreen(x);
            // The pointer goes there first because a button event carries no position of its own.
            // (100, 100) from the corner lies well inside the 400 by 300 window, on the region
            // that fills it.
            XTestFakeMotionEvent(x, screen, before->first + 100, before->second + 100, CurrentTime);
            XSync(x, False);
            std::this_thread::sleep_for(300ms);  // the page learns where the pointer is
            XTestFakeButtonEvent(x, 1, True, CurrentTime);
            XSync(x, False);
            std::this_thread::sleep_for(500ms);  // the page starts the drag
            // Ten steps of (6, 4) add up to (60, 40), with a pause after each so that the move is
            // followed as a drag and not seen as one jump.
            for (int step = 1; step <= 10; ++step) {
              XTestFakeMotionEvent(x, screen, before->first + 100 + 6 * step, before->second + 100 + 4 * step,
                                   CurrentTime);
              XSync(x, False);
              std::this_thread::sleep_for(30ms);
            }
            // The release ends the move; the wait after it lets the window settle before its
            // position is read again.
            XTestFakeButtonEvent(x, 1, False, CurrentTime);
            XSync(x, False);
            std::this_thread::sleep_for(500ms);
            after = window_position(x, "main");
          }
          XCloseDisplay(x);
          respond(json(nullptr));
        });
      });
  for (auto& w : workers) w.join();
  const auto main = report_from("main");
  ASSERT_TRUE(main.has_value());
  // json::array makes the outer braces a list, and the inner pair becomes the object {"ok": null}.
  // A second mousedown or a refused drag would change the value.
  EXPECT_EQ(main->value, json::array({{{"ok", nullptr}}})) << "one press, one drag";
  ASSERT_TRUE(before && after);
  // The window has to travel exactly as far as the pointer did after the press, not jump to put
  // its corner under it.
  EXPECT_EQ(after->first - before->first, 60);
  EXPECT_EQ(after->second - before->second, 40);
}

TEST_F(GtkBridge, AnUnansweredCommandStillSettles) {
  const std::string body = R"(
  await report(await settle(bridge.invoke('forgets', {})));
)";
  // The handler takes the responder by value and returns, which destroys it unused. The page's
  // promise must then be rejected with the text below, not stay pending until the watchdog quits
  // the shell.
  run({{"/main.html", page(body)}, {"/quick.html", kIdle}}, 1,
      [](Shell&, const CommandCall&, CommandResponder) {});
  const auto main = report_from("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->value, json({{"error", "the command ended without an answer"}}));
}

}  // namespace
}  // namespace mendly::app::shell
