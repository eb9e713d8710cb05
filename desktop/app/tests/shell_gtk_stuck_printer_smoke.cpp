// The stuck printer through the gtk shell's real window, as a signed-in user of the simulated
// laptop meets it: the real mendly-desktop under an Xvfb of the test's own, against devservice
// in-process offering its signed catalog update and picking scenarios by the problem's words. The
// first start downloads the update; the next start uses it; then the problem is typed into the
// quick bar through XTest, and devservice's stuck_printer scenario runs to its end on the
// program's own printer tools and the update's printer.cancel_jobs, whose change the printer
// group's Auto permission approves, and checks the queue empty before it ends the problem fixed.
// The laptop's queue record then holds no job, and nothing the program sent names a printer.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/auth_commands.h"
#include "mendly/app/core/auth/credential_store.h"
#include "mendly/app/core/auth/service_transport.h"
#include "mendly/app/core/session/permission_modes.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/store.h"
#include "mendly/app/core/windows/device_facts.h"
#include "mendly/base/time.h"
#include "mendly/devservice/catalog_offering.h"
#include "mendly/devservice/devservice.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/child_program.h"
#include "mendly/testing/temp_folder.h"
#include "xvfb_fixture.h"

namespace mendly::app {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kPrinterSmokeLaptop =
    std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json";

class PrinterSmokeSession final : public core::auth::SessionControl {
 public:
  void start_connection() override {}
  void stop_connection() override {}
  void end_current_problem() override {}
  void clear_session_state() override {}
};

// Keys as a user presses them, into whatever window has the keyboard.
class PrinterSmokeKeyboard {
 public:
  explicit PrinterSmokeKeyboard(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~PrinterSmokeKeyboard() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  PrinterSmokeKeyboard(const PrinterSmokeKeyboard&) = delete;
  PrinterSmokeKeyboard& operator=(const PrinterSmokeKeyboard&) = delete;

  [[nodiscard]] bool open() const { return display_ != nullptr; }

  // Whether a top-level window titled `title` is viewable.
  [[nodiscard]] bool viewable(const std::string& title) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0)
      return false;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) == 0 || name == nullptr) continue;
      const bool match = title == name;
      XFree(name);
      XWindowAttributes attributes;
      found = match && XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
              attributes.map_state == IsViewable;
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  void press(KeySym key, bool alt = false) {
    const KeyCode alt_code = XKeysymToKeycode(display_, XK_Alt_L);
    const KeyCode code = XKeysymToKeycode(display_, key);
    if (alt) XTestFakeKeyEvent(display_, alt_code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (alt) XTestFakeKeyEvent(display_, alt_code, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(20ms);
  }

  // Lower-case letters and spaces.
  void type(std::string_view text) {
    for (const char c : text) press(c == ' ' ? XK_space : static_cast<KeySym>(XK_a + (c - 'a')));
  }

 private:
  Display* display_;
};

template <typename F>
bool printer_smoke_wait(F&& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return check();
}

class GtkStuckPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
    ASSERT_TRUE(bus_->started()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus_->wait_for("unix:path=", 20s)) << bus_->output();
    auto service = devservice::DevService::start(devservice::DevServiceOptions{.scenarios_by_words = true});
    ASSERT_TRUE(service.has_value()) << service.error().message;
    service_ = std::move(*service);
    auto offering = devservice::newer_shared_catalog(MENDLY_DEV_KEYS_DIR, std::chrono::system_clock::now(),
                                                     std::filesystem::path(MENDLY_RUNTIME_DIR) / "catalog");
    ASSERT_TRUE(offering.has_value()) << offering.error().message;
    service_->offer_catalog(std::move(*offering));

    // The program's store: this devservice, English words, and the printer group on Auto so that
    // the cancel runs without a press on its card.
    const auto data = sim_root() / "C/Users/ana/AppData/Roaming/app.mendly.desktop";
    std::filesystem::create_directories(data);
    {
      auto store = core::open_store((data / "mendly.sqlite").string());
      ASSERT_TRUE(store.has_value());
      ASSERT_TRUE(
          core::set_setting_string(*store, core::setting_keys::server_url, service_->base_url()).has_value());
      ASSERT_TRUE(core::set_setting_string(*store, core::setting_keys::language, "en").has_value());
      ASSERT_TRUE(
          core::set_permission_mode(*store, core::PermissionGroup::printer, core::PermissionMode::auto_)
              .has_value());
    }
    // Signed in already: devservice's e-mail code, its session kept in the PC's credential store.
    {
      auto pc = platform::sim::SimPc::open_file(kPrinterSmokeLaptop, sim_root());
      ASSERT_TRUE(pc.has_value()) << pc.error().message;
      const platform::Platform windows = platform::sim::make_sim_platform(**pc);
      core::auth::AuthClient auth(std::make_unique<core::auth::SystemCredentialStore>(windows.credentials),
                                  core::auth::new_http_transport(service_->base_url()), base::real_clock());
      const std::string email = "ana@example.test";
      ASSERT_TRUE(core::auth::auth_request_code(auth, email).has_value());
      const auto code = service_->last_email_code(email);
      ASSERT_TRUE(code.has_value());
      PrinterSmokeSession session;
      const auto verified = core::auth::auth_verify_code(auth, session, core::DeviceFacts{}, email, *code);
      ASSERT_TRUE(verified.has_value()) << verified.error();
    }
  }

  [[nodiscard]] std::filesystem::path sim_root() const { return home_.path() / "sim"; }
  [[nodiscard]] std::filesystem::path bus_path() const { return home_.path() / "session-bus"; }

  [[nodiscard]] std::unique_ptr<test_support::ChildProgram> start() {
    std::vector<std::pair<std::string, std::string>> environment = display_.environment();
    std::erase_if(environment, [](const auto& entry) { return entry.first == "DBUS_SESSION_BUS_ADDRESS"; });
    environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_path().string());
    environment.emplace_back("MENDLY_SIM_PROFILE", kPrinterSmokeLaptop.string());
    environment.emplace_back("MENDLY_SIM_ROOT", sim_root().string());
    environment.emplace_back("MENDLY_LOG_STYLE", "never");
    return std::make_unique<test_support::ChildProgram>(MENDLY_DESKTOP_PROGRAM, environment,
                                                        std::vector<std::string>{"MENDLY_LOG"},
                                                        std::vector<std::string>{"--shell=gtk"});
  }

  [[nodiscard]] std::string scenario_state() { return service_->ws_status().value("state", std::string()); }

  test_support::TempFolder home_{"gtk-printer-smoke"};
  testing::Xvfb display_{home_.path()};
  std::unique_ptr<test_support::ChildProgram> bus_ = std::make_unique<test_support::ChildProgram>(
      "/usr/bin/dbus-daemon", std::vector<std::pair<std::string, std::string>>{}, std::vector<std::string>{},
      std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=2",
                               "--address=unix:path=" + bus_path().string()});
  std::unique_ptr<devservice::DevService> service_;
};

TEST_F(GtkStuckPrinter, TypedIntoTheQuickBarItEndsFixedWithTheQueueEmpty) {
  // The first start takes the catalog update; a quit and a start again use it.
  {
    const auto first = start();
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(first->wait_for("it is used after the next restart", 90s)) << first->output();
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait_exit(60s, 20ms), 0) << first->output();
  }
  const int hellos_before = service_->ws_status().value("hellos", 0);
  const auto program = start();
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(program->wait_for("source: \"update:", 90s)) << program->output();
  ASSERT_TRUE(program->wait_for("the screens reported in", 90s)) << program->output();
  ASSERT_TRUE(
      printer_smoke_wait([&] { return service_->ws_status().value("hellos", 0) > hellos_before; }, 60s))
      << "the program did not greet devservice again";

  PrinterSmokeKeyboard keyboard(display_.display());
  ASSERT_TRUE(keyboard.open());
  ASSERT_TRUE(printer_smoke_wait([&] { return keyboard.viewable("Mendly"); }, 20s));
  keyboard.press(XK_space, true);
  ASSERT_TRUE(printer_smoke_wait([&] { return keyboard.viewable("Mendly quick bar"); }, 20s))
      << program->output();
  std::this_thread::sleep_for(500ms);
  keyboard.type("my printer is stuck");
  keyboard.press(XK_Return);

  ASSERT_TRUE(
      printer_smoke_wait([&] { return scenario_state() == "passed" || scenario_state() == "failed"; }, 120s))
      << service_->ws_status().dump();
  EXPECT_EQ(service_->ws_status().value("name", std::string()), "stuck_printer");
  EXPECT_EQ(scenario_state(), "passed") << service_->ws_status().dump();

  // The cancel reached the PC: the laptop's queue record holds no job for any printer.
  std::ifstream record(sim_root() / "state/print_queues.json");
  std::stringstream text;
  text << record.rdbuf();
  const auto queues = nlohmann::json::parse(text.str(), nullptr, false);
  ASSERT_TRUE(queues.is_object()) << text.str();
  for (const auto& [printer, jobs] : queues["queues"].items())
    EXPECT_TRUE(jobs.empty()) << "a job still waits";
  const std::string received = service_->ws_messages().dump();
  for (const char* name : {"Office Printer", "Living Room Printer", "Kitchen Printer", "Upstairs Printer"}) {
    EXPECT_EQ(received.find(name), std::string::npos) << name << " reached the service";
  }

  program->signal(SIGTERM);
  EXPECT_EQ(program->wait_exit(60s, 20ms), 0) << program->output();
}

}  // namespace
}  // namespace mendly::app
