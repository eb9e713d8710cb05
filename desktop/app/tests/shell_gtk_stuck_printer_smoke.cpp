// The stuck printer through the gtk shell's real window, as a signed-in user of the simulated
// laptop meets it: the real mendly-desktop under an Xvfb of the test's own, against devservice
// in-process offering its signed catalog update and picking scenarios by the problem's words. The
// first start downloads the update; the next start uses it; then the problem is typed into the
// quick bar through XTest, and devservice's stuck_printer scenario runs to its end on the
// program's own printer tools and the update's printer.cancel_jobs, whose change the printer
// group's Auto permission approves, and checks the queue empty before it ends the problem fixed.
// The laptop's queue record then holds no job, and nothing the program sent names a printer.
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
#include "gtk_program_fixture.h"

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

class GtkStuckPrinter : public testing::GtkProgramTest {
 protected:
  void SetUp() override {
    testing::GtkProgramTest::SetUp();
    if (HasFatalFailure()) return;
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

  [[nodiscard]] std::unique_ptr<test_support::ChildProgram> start() {
    return GtkProgramTest::start(kPrinterSmokeLaptop);
  }

  [[nodiscard]] std::string scenario_state() { return service_->ws_status().value("state", std::string()); }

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
      testing::wait_until([&] { return service_->ws_status().value("hellos", 0) > hellos_before; }, 60s))
      << "the program did not greet devservice again";

  testing::Screen screen(display_.display());
  ASSERT_TRUE(screen.open());
  ASSERT_TRUE(testing::wait_until([&] { return screen.viewable("Mendly").has_value(); }, 20s));
  screen.press(XK_space, true);
  ASSERT_TRUE(testing::wait_until([&] { return screen.viewable("Mendly quick bar").has_value(); }, 20s))
      << program->output();
  std::this_thread::sleep_for(500ms);
  screen.type("my printer is stuck");
  screen.press(XK_Return);

  ASSERT_TRUE(
      testing::wait_until([&] { return scenario_state() == "passed" || scenario_state() == "failed"; }, 120s))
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
