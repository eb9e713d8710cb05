// The built-in tools end to end on the simulated laptop in a temporary sim root: the repository's
// own catalog (signed here with a test key), the call gate, the runner, the readers and the
// activity log, as a call from the service reaches them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../common/tests/catalog_fixture.h"
#include "mendly/app/core/activity.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/core/undo_change.h"
#include "mendly/app/core/undo_records.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/setup_app.h"
#include "mendly/base/slow_probe.h"
#include "mendly/devservice/devservice.h"
#include "mendly/devservice/test_certificates.h"
#include "mendly/platform/sim/sim_shell.h"
#include "mendly/platform/speed_service.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test sends calls through run_function_call to a Core whose ports are a simulated laptop,
// and compares the JSON that comes back with the laptop's known state. The fixture builds laptop,
// database and signed catalog anew for each test, so nothing carries over between tests. Within
// one test the calls share the store, which hands out the PRINTER_n and WIFI_n aliases and keeps
// the activity lines and undo records. The order of calls inside a test is therefore part of what
// it expects. Tests of changes read the undo id back from the activity log and pass it to
// undo_change.
class BuiltinToolsOnTheLaptop : public SimPcTest {
 protected:
  // The order matters: open_core takes the laptop's ports, and both the built-ins and the catalog
  // go into the Core it returns. A fatal assertion here makes GoogleTest skip the test body, so
  // the tests use core_ and laptop_ without checking them again.
  void SetUp() override {
    laptop_ = open_laptop();
    ASSERT_NE(laptop_, nullptr);
    // The database file lies in this test's own temporary directory. That is why tests can expect
    // exact line counts from the activity log and aliases that start at 1.
    auto opened = open_core((dir_.path() / "mendly.sqlite").string(), laptop_->ports());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    // The Core is moved out of the expected value onto the heap, because the fixture object exists
    // before SetUp has a Core to put in it.
    core_ = std::make_unique<Core>(std::move(*opened));
    functions::register_builtin_functions(core_->runner.builtins);

    // The catalog is read from the source tree, so a change to a tool's declared parameters in
    // catalog.json can change the results here without any change to this test.
    std::ifstream source(std::filesystem::path(MENDLY_SOURCE_ROOT) / "shared/catalog/catalog.json");
    std::stringstream text;
    text << source.rdbuf();
    // The same key signs the catalog and, through trusted_keys_for, is the one the loader is told
    // to trust. Signing with one key and trusting another would leave the catalog unverified.
    const auto key = common::testing::test_key(3);
    common::testing::write_signed_catalog(dir_.path() / "catalog", text.str(), key);
    load_catalog_into_core(*core_, common::catalog_location_same(dir_.path() / "catalog"),
                           dir_.path() / "none", common::testing::trusted_keys_for(key));
    // The status is a variant, and only the loaded alternative will do. Checking it here makes a
    // catalog problem show up once with its reason, instead of as a refusal in each later call.
    ASSERT_TRUE(std::holds_alternative<common::CatalogStatusLoaded>(core_->catalog_status))
        << common::catalog_status_debug(core_->catalog_status);
  }
  // TearDown runs before the members are destroyed, so slow probes still at work get up to five
  // seconds to end while the laptop, the Core and the directory exist. Workers that outlast the
  // wait fail the test.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }

  // Calls a function without parameters and records it, so each use adds a line to the activity
  // log that later counts must allow for. A failed call is reported without stopping the test and
  // gives JSON null, so a comparison with an expected object then fails as well.
  json run(const char* function) {
    const auto outcome = run_function_call(
        *core_, common::CallRequest{.call_id = "c1", .function = function, .problem_id = "p1"}, Record::yes);
    EXPECT_TRUE(outcome.is_ok()) << common::outcome_debug_text(outcome);
    return outcome.ok() ? outcome.ok()->result : json();
  }

  // Members are destroyed in reverse order of declaration: first the Core, which has the database
  // open and uses the laptop's ports, then this reference to the laptop, and the directory last.
  // Reordering the fields would take the directory away from under the other two.
  TempDir dir_;
  std::shared_ptr<platform::sim::SimPc> laptop_;
  std::unique_ptr<Core> core_;
};

// One test runs all the cases against one store, so the aliases made by an early case return in
// the later ones. The Brother printer is PRINTER_2 in printer.list and again in scanner.status.
TEST_F(BuiltinToolsOnTheLaptop, EachCallRunsThroughTheWholeRoad) {
  struct Case {
    const char* function;
    const char* result;
  };
  // printer.list has to stay ahead of the other printer cases, because it numbers the printers.
  // Several values agree across tools: 39330 of 57000 mWh is the 69 percent of battery.health, and
  // the 476.9 GB of drive C appears as 477 in system.device_info. PRINTER_4, marked windows_own,
  // is missing from printer.supplies.
  const Case cases[] = {
      {"system.device_info",
       R"json({"chip":"11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz","memory_gb":16,)json"
       R"json("model":"Northwind Aero 14 Gen 3","os_version":"Windows 11 Home 23H2 (10.0.22631.4317)",)json"
       R"json("storage_total_gb":477,"uptime_hours":77.4})json"},
      {"system.memory_pressure", R"({"pressure":"normal","swap_used_gb":0.4,"total_gb":16,"used_gb":10.1})"},
      {"system.disk_space",
       R"json({"volumes":[{"free_gb":4.3,"is_startup":true,"name":"Windows (C:)","total_gb":476.9},)json"
       R"json({"free_gb":570.4,"is_startup":false,"name":"Data (D:)","total_gb":931.5},)json"
       R"json({"free_gb":20.0,"is_startup":false,"name":"KINGSTON (E:)","total_gb":28.8}]})json"},
      {"system.disk_health",
       R"({"note":"The disk reports no problems.","smart_status":"Healthy","ssd_wear_percent":4,"status":"ok",)"
       R"("temperature_c":38,"uncorrected_errors":0})"},
      {"battery.health",
       R"({"charging":false,"condition":"worn","cycles":647,"design_capacity_mwh":57000,)"
       R"("full_charge_capacity_mwh":39330,"max_capacity_percent":69,"percent":62,"power_source":"battery",)"
       R"("present":true,"temperature_c":31.9,"time_to_empty_min":156,"time_to_full_min":null})"},
      // The printers' names go out as their aliases, made in the order they are listed.
      {"printer.list",
       R"json({"printers":[{"name":"PRINTER_1","display_name":"PRINTER_1",)json"
       R"json("model":"HP Alpha Pro Q404-Q405 PCL-6 (V4)","state":"paused","state_message":null,"is_default":true,)json"
       R"json("accepting_jobs":true,"connection":"network","address":"192.168.1.40"},)json"
       R"json({"name":"PRINTER_2","display_name":"PRINTER_2","model":"Brother ABC-L1234DW series",)json"
       R"json("state":"idle","state_message":null,"is_default":false,"accepting_jobs":true,"connection":"network",)json"
       R"json("address":"192.168.1.52"},)json"
       R"json({"name":"PRINTER_3","display_name":"PRINTER_3","model":"Canon ZX5000 series",)json"
       R"json("state":"idle","state_message":null,"is_default":false,"accepting_jobs":true,"connection":"usb",)json"
       R"json("address":null},)json"
       R"json({"name":"PRINTER_4","display_name":"PRINTER_4","model":"Microsoft Print To PDF",)json"
       R"json("state":"idle","state_message":null,"is_default":false,"accepting_jobs":true,"connection":"other",)json"
       R"json("address":null,"windows_own":true},)json"
       R"json({"name":"PRINTER_5","display_name":"PRINTER_5",)json"
       R"json("model":"Epson Beta 2800 Series","state":"idle","state_message":null,"is_default":false,)json"
       R"json("accepting_jobs":true,"connection":"network","address":null},)json"
       R"json({"name":"PRINTER_6","display_name":"PRINTER_6","model":"HP Gamma 2800-2850 PCL-6",)json"
       R"json("state":"idle","state_message":null,"is_default":false,"accepting_jobs":true,)json"
       R"json("connection":"network","address":"192.168.1.50"}]})json"},
      {"printer.queue",
       R"json({"jobs":[{"job_id":14,"printer":"PRINTER_1","title":"","state":"pending","waiting_min":185,"pages":3}]})json"},
      // The all-in-one's printer goes out as its alias; the camera, the installed Windows driver,
      // wiatwain and the unplugged scanner stay out; the second user is counted.
      {"scanner.status",
       R"json({"all_in_ones":[{"connection":"network","model":"Brother ABC-L1234DW","printer":"PRINTER_2",)json"
       R"json("printer_state":"idle","scanner_id":"14875df64fa9","scanning":"maker"}],"apple_silicon":false,)json"
       R"json("drivers":[{"kind":"wia","name":"Brother ABC-L1234DW LAN","native":null},)json"
       R"json({"kind":"wia","name":"EPSON Perfection V39","native":null},{"kind":"twain","name":"BrTwds","native":null}],)json"
       R"json("more":0,"other_users":1,"rosetta":"not_checked","service":"not_running",)json"
       R"json("usb":[{"kind":"other","maker":"Epson","model":"EPSON Scanner"},)json"
       R"json({"kind":"printer","maker":"other","model":"Thermal Label Printer"}]})json"},
      {"system.login_items",
       R"json({"items":[{"enabled":true,"kind":"app","name":"Acme Sync"},)json"
       R"json({"enabled":true,"kind":"app","name":"AudioControl"},)json"
       R"json({"all_users":true,"enabled":true,"kind":"app","name":"Backup Helper"},)json"
       R"json({"enabled":true,"kind":"helper","name":"CTF Loader"},{"enabled":true,"kind":"app","name":"Mendly"},)json"
       R"json({"enabled":true,"kind":"app","name":"Microsoft OneDrive"},)json"
       R"json({"enabled":true,"kind":"app","name":"Northwind Photos"},{"enabled":true,"kind":"app","name":"OldToolbar"},)json"
       R"json({"enabled":false,"kind":"app","name":"Phone Link"},)json"
       R"json({"all_users":true,"enabled":true,"kind":"app","name":"Realtek HD Audio Universal Service"},)json"
       R"json({"enabled":false,"kind":"app","name":"Spotify"},{"enabled":true,"kind":"app","name":"Teams"},)json"
       R"json({"enabled":true,"kind":"app","name":"Todos"},{"enabled":true,"kind":"app","name":"WhatsApp"},)json"
       R"json({"enabled":false,"kind":"app","name":"WindowsTerminal"},{"enabled":true,"kind":"app","name":"Zoom"}]})json"},
      // The office printer answers IPP on 631 though it prints on 9100; the WSD printer's address
      // has no IPP, and the USB and the shared printer have none to ask.
      {"printer.supplies",
       R"json({"printers":[{"printer":"PRINTER_1","reported":true},{"printer":"PRINTER_2","reported":false},)json"
       R"json({"printer":"PRINTER_3","reported":false},{"printer":"PRINTER_5","reported":false}],)json"
       R"json("supplies":[{"color":"black","kind":"toner","name":"Black Cartridge 410A","percent":9,)json"
       R"json("printer":"PRINTER_1","state":"low"},)json"
       R"json({"color":"cyan","kind":"toner","name":"Cyan Cartridge 410A","percent":0,)json"
       R"json("printer":"PRINTER_1","state":"empty"},)json"
       R"json({"color":"magenta","kind":"toner","name":"Magenta Cartridge 410A","percent":64,)json"
       R"json("printer":"PRINTER_1","state":"ok"},)json"
       R"json({"color":"yellow","kind":"toner","name":"Yellow Cartridge 410A","percent":71,)json"
       R"json("printer":"PRINTER_1","state":"ok"},)json"
       R"json({"color":"other","kind":"waste","name":"Toner Collection Unit","percent":35,)json"
       R"json("printer":"PRINTER_1","state":"ok"}]})json"},
  };
  // Both sides are compared as parsed JSON, so spaces and the order of keys do not matter, while
  // the order of array elements does. Decimals must match exactly, which means a tool has to round
  // to the digits written here: 10.1, not 10.08.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(run(c.function), json::parse(c.result));
  }
  // Each run is in the activity log as a check, with its result.
  auto lines = store_list_activity(core_->store, 100);
  ASSERT_TRUE(lines.has_value());
  // Ten cases give ten lines, although each call carries the same call id: a repeated id neither
  // replaces nor merges lines. The limit of 100 above must stay larger than the number of cases,
  // or the list would be cut short.
  ASSERT_EQ(lines->size(), std::size(cases));
  for (const auto& line : *lines) {
    EXPECT_EQ(line.kind, ActivityKind::check);
    EXPECT_EQ(line.status, "ok");
    // A check changes nothing, so its line offers nothing to undo. The tests of changes rely on
    // this when they look for the one line that has an undo id.
    EXPECT_EQ(line.undo_id, std::nullopt);
  }
}

// The built-in camera works, the unplugged webcam is still reported, the IR sensor never is;
// Teams uses the camera now and Phone Link was denied it.
TEST_F(BuiltinToolsOnTheLaptop, CameraStatusReportsTheLaptopsCamerasAndApps) {
  // Array order is part of the expectation here. Teams goes by two ids: ms-teams.exe where it is
  // open or using the camera, and MSTeams_8wekyb3d8bbwe among the permission answers. Both carry
  // the name Microsoft Teams.
  EXPECT_EQ(run("camera.status"),
            json::parse(
                R"json({"apps_access":true,"blocked_by_profile":false,"built_in_expected":true,"camera_access":true,)json"
                R"json("camera_addons":[],"camera_apps_open":[)json"
                R"json({"app_id":"ms-teams.exe","kind":"call","name":"Microsoft Teams"},)json"
                R"json({"app_id":"WhatsApp.exe","kind":"call","name":"WhatsApp"},)json"
                R"json({"app_id":"msedge.exe","kind":"browser","name":"Microsoft Edge"},)json"
                R"json({"app_id":"chrome.exe","kind":"browser","name":"Google Chrome"}],)json"
                R"json("cameras":[{"kind":"built_in","name":"Integrated Camera"}],)json"
                R"json("cameras_not_usable":[{"kind":"usb","name":"Logitech BRIO","state":"not_connected"}],)json"
                R"json("desktop_apps_access":true,"in_use":true,)json"
                R"json("in_use_by":[{"app_id":"ms-teams.exe","name":"Microsoft Teams"}],"log_readable":true,)json"
                R"json("managed":false,"permission_answers":[)json"
                R"json({"app_id":"Microsoft.YourPhone_8wekyb3d8bbwe","name":"Phone Link","permission":"denied"},)json"
                R"json({"app_id":"MSTeams_8wekyb3d8bbwe","name":"Microsoft Teams","permission":"allowed"},)json"
                R"json({"app_id":"Microsoft.WindowsCamera_8wekyb3d8bbwe","name":"Camera","permission":"allowed"}],)json"
                R"json("usb_cameras_not_seen":0,"usb_cameras_plugged":1})json"));
}

// These calls give the printers by their own names, while the answers carry aliases. The aliases
// are numbered as the calls below first need them, so moving, adding or removing a call can change
// the numbers expected further down.
TEST_F(BuiltinToolsOnTheLaptop, PrinterCallsNameOnePrinter) {
  // Parameters are moved into the request, and Record::no keeps these calls out of the activity
  // log, which this test does not look at.
  const auto call = [&](const char* function, json params) {
    return run_function_call(
        *core_, common::CallRequest{.call_id = "c3", .function = function, .params = std::move(params)},
        Record::no);
  };
  const auto office = call("printer.check_reachable", json{{"printer", "Office Printer"}});
  ASSERT_TRUE(office.is_ok()) << common::outcome_debug_text(office);
  const json& reached = office.ok()->result;
  EXPECT_EQ(reached["reachable"], true);
  EXPECT_EQ(reached["port"], 9100);
  // The time is measured while the call runs, so only its type can be fixed: a whole number that
  // is not negative.
  EXPECT_TRUE(reached["latency_ms"].is_number_unsigned());
  // The tool sends the key with a null value instead of leaving it out. The object is const here,
  // so operator[] cannot add a missing key, and the key has to be present for this line to be
  // valid.
  EXPECT_EQ(reached["note"], nullptr);

  const auto wsd = call("printer.check_reachable", json{{"printer", "living room printer"}});
  ASSERT_TRUE(wsd.is_ok()) << common::outcome_debug_text(wsd);
  // A printer that does not answer is still a successful call. The failure is told in the result:
  // reachable is false, latency and port are null, and the note names the port that was tried.
  EXPECT_EQ(
      wsd.ok()->result,
      json::parse(R"({"reachable":false,"latency_ms":null,"port":null,"note":"No answer on port 3911."})"));

  const auto queue = call("printer.queue", json{{"printer", "Canon ZX5000 series"}});
  ASSERT_TRUE(queue.is_ok()) << common::outcome_debug_text(queue);
  // With a name given, the queue holds only that printer's jobs. The laptop's one waiting job
  // belongs to another printer, so the answer is an empty list, not null and not an error.
  EXPECT_EQ(queue.ok()->result, json::parse(R"({"jobs":[]})"));

  // The upstairs printer's address no longer answers; its model is announced at another
  // address of the LAN, which answers on the queue's port. The alias of its name goes out (the
  // first alias this store makes).
  const auto found = call("printer.find_on_network", json{{"printer", "Upstairs Printer"}});
  ASSERT_TRUE(found.is_ok()) << common::outcome_debug_text(found);
  EXPECT_EQ(found.ok()->result, json::parse(R"({"printer":"PRINTER_1","connection":"address","verdict":"moved",
      "queue_answers":false,"queue_on_this_network":true,"certain":false,"found_id":"eca3684f5d53",
      "found_model":"HP Gamma 2850","found_address":"192.168.1.77","other_printer_at_old_address":false,
      "matches":1,"others":2})"));
  const auto office_found = call("printer.find_on_network", json{{"printer", "Office Printer"}});
  ASSERT_TRUE(office_found.is_ok()) << common::outcome_debug_text(office_found);
  EXPECT_EQ(office_found.ok()->result["verdict"], "works");
  // The office printer gets number 2 because the upstairs printer took number 1 just above. In the
  // test that starts with printer.list, numbering follows the list instead.
  EXPECT_EQ(office_found.ok()->result["printer"], "PRINTER_2");
  const auto usb_found = call("printer.find_on_network", json{{"printer", "Canon ZX5000 series"}});
  ASSERT_TRUE(usb_found.is_ok()) << common::outcome_debug_text(usb_found);
  // A USB printer has no place on the network to search for. The tool says so as a verdict in a
  // successful result, so a caller has to read the verdict and cannot rely on is_ok alone.
  EXPECT_EQ(usb_found.ok()->result["verdict"], "not_supported");
  EXPECT_FALSE(call("printer.find_on_network", json::object()).is_ok());

  // The laptop's scanners: the all-in-one once (announced over both schemes and installed with
  // its WS-Scan address) answering eSCL, the installed WS-Scan scanner nothing announces with a
  // jammed feeder, and the scanner at a public address, listed and never asked. The all-in-one's
  // id is the one scanner.status gives it.
  const auto scanners = call("scanner.find_on_network", json::object());
  ASSERT_TRUE(scanners.is_ok()) << common::outcome_debug_text(scanners);
  // The comparison is on the dumped text, so it also fixes the order of keys, which nlohmann::json
  // sorts by name, and the exact form of each value. PRINTER_4 depends on the aliases made earlier
  // in this test; the Brother is PRINTER_2 where printer.list ran first.
  EXPECT_EQ(scanners.ok()->result.dump(),
            R"json({"more":0,"scanners":[{"answers":true,"feeder":"loaded","model":"Brother ABC-L1234DW",)json"
            R"json("printer":"PRINTER_4","scanner_id":"14875df64fa9","status":"ready","this_machine":false},)json"
            R"json({"answers":true,"feeder":"jam","model":"HP ScanJet Delta 4500","printer":null,)json"
            R"json("scanner_id":"5c032e99d2e3","status":"stopped","this_machine":false},)json"
            R"json({"answers":false,"feeder":"none","model":"Canon Sigma 300","printer":null,)json"
            R"json("scanner_id":"91a088cd99da","status":"no_answer","this_machine":false}]})json");

  const auto unknown = call("printer.queue", json{{"printer", "Attic"}});
  // A name that matches no printer is an error with its own code. That keeps it apart from a known
  // printer with nothing waiting, which gave an empty list above.
  ASSERT_NE(unknown.error(), nullptr) << common::outcome_debug_text(unknown);
  EXPECT_EQ(unknown.error()->code, "unknown_printer");
  // The catalog declares the name required: the call gate refuses it before the run.
  EXPECT_FALSE(call("printer.check_reachable", json::object()).is_ok());
}

// The parameters choose both the order and the length: by memory, with a limit of 3, the answer is
// 900, 850 and 300 MB. The processor shares, which vary from run to run, are checked and removed
// before the rest is compared as a whole.
TEST_F(BuiltinToolsOnTheLaptop, TopAppsListTheLaptopsAppsByMemory) {
  const auto outcome =
      run_function_call(*core_,
                        common::CallRequest{.call_id = "c3",
                                            .function = "system.top_apps",
                                            .params = json{{"sort_by", "memory"}, {"limit", 3}}},
                        Record::no);
  ASSERT_TRUE(outcome.is_ok()) << common::outcome_debug_text(outcome);
  // This is a copy, because the outcome is const and the measured fields are erased from the
  // result below.
  json result = outcome.ok()->result;
  // Shares are measured over a real second: they are compared apart, within a few per cent.
  const double shares[] = {25.0, 4.5, 1.0};
  for (std::size_t i = 0; i < 3; ++i) {
    // The tolerance is 3 percent of the share plus a fixed 0.11, so that small shares keep some
    // room: 25.0 may differ by 0.86, 4.5 by 0.245 and 1.0 by 0.14. Were an app missing, the index
    // would yield null and get<double> would throw, which also fails the test.
    EXPECT_NEAR(result["apps"][i]["cpu_percent"].get<double>(), shares[i], shares[i] * 0.03 + 0.11) << i;
    result["apps"][i].erase("cpu_percent");
  }
  // The three listed shares add up to 30.5, or at most about 31.7 with their tolerances. A total
  // above 40 therefore shows that it covers more than the apps the limit let through.
  EXPECT_GT(result["total_cpu_percent"].get<double>(), 40.0);
  result.erase("total_cpu_percent");
  EXPECT_EQ(result, json::parse(R"({"apps":[
      {"app_id":"HandBrake.exe","energy_impact":null,"kind":"app","memory_mb":900,"name":"HandBrake"},
      {"app_id":"msedge.exe","energy_impact":null,"kind":"app","memory_mb":850,"name":"Microsoft Edge"},
      {"app_id":"Spotify.exe","energy_impact":null,"kind":"app","memory_mb":300,"name":"Spotify"}],
      "sorted_by":"memory"})"));
}

// Two layers judge the window. The catalog's schema looks at its type, and the tool looks at the
// word itself, so the test sends one bad value for each layer.
TEST_F(BuiltinToolsOnTheLaptop, DrainReportTellsWhatRunsTheBatteryDown) {
  const auto call = [&](json params) {
    return run_function_call(
        *core_,
        common::CallRequest{.call_id = "c6", .function = "battery.drain_report", .params = std::move(params)},
        Record::no);
  };
  const auto week = call(json{{"window", "week"}});
  ASSERT_TRUE(week.is_ok()) << common::outcome_debug_text(week);
  // The figures agree with battery.health on the same laptop: 62 percent left, and 156 minutes to
  // empty, which is 156 / 60 = 2.6 hours. The holders and busy_system are arrays, so their order
  // counts.
  EXPECT_EQ(week.ok()->result, json::parse(R"({"has_battery":true,"on_battery":true,"percent":62,
      "draw_watts":9.3,"drain_level":"heavy","hours_left":2.6,
      "awake_holders":[
        {"app_id":"msedge.exe","kind":"app","minutes":null,"name":"Microsoft Edge","reason":"playing_audio"},
        {"app_id":"Spotify.exe","kind":"app","minutes":null,"name":"Spotify","reason":"playing_audio"}],
      "more_holders":0,"held_awake":"pc","busy_system":["search_indexing","onedrive_sync"],
      "sleep_hours_on_battery":10.0,"sleep_percent_lost":9,"sleep_dark_wakes":null,
      "sleep_wake_reason":"unknown","screen_brightness":"medium"})"));

  // The catalog's schema keeps a window of another type from the tool; should one reach the tool,
  // it counts as missing: the day's report.
  EXPECT_FALSE(call(json{{"window", true}}).is_ok());
  // The tool function is called directly, past the call gate, because that is the only way to hand
  // it a value the schema refuses. The 2.0 hours of sleep checked below differ from the 10.0 of
  // the week, which shows that the day was used.
  const auto day = functions::run_battery_drain_report(laptop_->ports(), json{{"window", true}});
  ASSERT_TRUE(day.has_value()) << day.error().message;
  EXPECT_EQ((*day)["sleep_hours_on_battery"], 2.0);
  // Words are compared exactly.
  const auto refused = call(json{{"window", "Week"}});
  ASSERT_NE(refused.error(), nullptr) << common::outcome_debug_text(refused);
  EXPECT_EQ(refused.error()->code, "bad_params");
  EXPECT_EQ(refused.error()->message, "The battery report can only look back over a day or a week.");
}

// The quit is recorded because the undo needs a stored record, and the id of that record is
// reached through the activity line. The undo gets nothing but this id; which app to start comes
// from what was saved.
TEST_F(BuiltinToolsOnTheLaptop, QuitAppAndItsUndoStartTheAppAgain) {
  const auto quit = run_function_call(*core_,
                                      common::CallRequest{.call_id = "c4",
                                                          .function = "system.quit_app",
                                                          .problem_id = "p1",
                                                          .params = json{{"app_id", "WhatsApp.exe"}}},
                                      Record::yes);
  ASSERT_TRUE(quit.is_ok()) << common::outcome_debug_text(quit);
  EXPECT_EQ(quit.ok()->result, json::parse(R"({"quit":true,"note":null})"));
  auto lines = store_list_activity(core_->store, 10);
  ASSERT_TRUE(lines.has_value());
  // Exactly one line is expected, as nothing else in this test has been recorded. That makes
  // front() the line of the quit.
  ASSERT_EQ(lines->size(), 1u);
  ASSERT_TRUE(lines->front().undo_id.has_value());

  const auto undone = undo_change(*core_, *lines->front().undo_id);
  ASSERT_TRUE(undone.is_ok()) << common::outcome_debug_text(undone);
  // The undo answers in the same shape as the tool: quit is now false, and the note says what was
  // done instead.
  EXPECT_EQ(undone.ok()->result, json::parse(R"({"quit":false,"note":"Opened again."})"));
  const auto log = platform::sim::read_shell_log(laptop_->root());
  // The log is read after both the quit and the undo, so a single entry means that only the undo
  // went through the shell. WhatsApp is started through its AppsFolder name, not by the path of a
  // program file.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, "shell:AppsFolder\\5319275A.WhatsAppDesktop_cv1g1gvanyjgm!App");

  const auto unnamed = run_function_call(
      *core_, common::CallRequest{.call_id = "c5", .function = "system.quit_app", .params = json::object()},
      Record::no);
  EXPECT_FALSE(unnamed.is_ok());
}

// The scan combines what other tools report about the same laptop, so a change in the simulated
// laptop shows up here as well as in the tests of the single tools.
TEST_F(BuiltinToolsOnTheLaptop, TheHealthScanFindsTheLaptopsTroubles) {
  json scan = run("system.health_scan");
  // A failed run gives null, and indexing a null json would quietly turn it into an object.
  // Stopping here keeps the real failure the first one in the output.
  ASSERT_TRUE(scan.is_object());
  // The time differs on each run, so only its form is checked. The type is tested first because
  // get<std::string> throws on a value that is not a string.
  EXPECT_TRUE(scan["scanned_at"].is_string() && scan["scanned_at"].get<std::string>().ends_with("Z"));
  scan.erase("scanned_at");
  // The counts can be traced to the other tools. system.login_items lists 16 entries of which 3
  // are off, which leaves 13. printer.list has 6 printers, and without the one marked windows_own
  // there are 5. The critical entry comes before the warnings, and since this is an array, that
  // order is checked too.
  EXPECT_EQ(scan, json::parse(R"json({
      "attention": [
        {"area": "disk", "severity": "crit", "summary": "Only 4.3 GB of disk space is free."},
        {"area": "battery", "severity": "warn", "summary": "The battery holds 69% of its original charge."},
        {"area": "network", "severity": "warn", "summary": "The Wi-Fi signal is weak (-78 dBm)."},
        {"area": "printer", "severity": "warn", "summary": "1 print job is stuck on a paused printer."},
        {"area": "startup", "severity": "warn", "summary": "13 apps start when you sign in."}],
      "battery": {"condition": "worn", "cycles": 647, "max_capacity_percent": 69, "percent": 62, "present": true},
      "disk": {"free_gb": 4.3, "health": "ok", "total_gb": 476.9},
      "memory": {"pressure": "normal", "swap_used_gb": 0.4, "total_gb": 16},
      "network": {"connection": "wifi", "online": true, "wifi_quality": "poor", "wifi_signal_dbm": -78},
      "printer": {"count": 5, "paused": 1, "stuck_jobs": 1},
      "score": 40,
      "startup": {"login_items": 13}})json"));
}

// The scan command and the watch call the health scan with null parameters, which the catalog's
// schema must take as it takes the service's empty object.
TEST_F(BuiltinToolsOnTheLaptop, TheScanOfTheCommandAndOfTheWatchPassTheCatalogsChecks) {
  // Both forms must pass the call gate and give the same score that the plain call gives in the
  // test above, so the form must not influence how the laptop is judged.
  for (const ScanRun form : {ScanRun::full, ScanRun::check_only}) {
    SCOPED_TRACE(form == ScanRun::full ? "full" : "check only");
    const auto scan = save_last_scan(*core_, form);
    // On failure the error is the outcome of the call itself, so the message shows whether the
    // gate or the tool refused.
    ASSERT_TRUE(scan.has_value()) << common::outcome_debug_text(scan.error());
    EXPECT_EQ(scan->result["score"], 40);
  }
}

TEST_F(BuiltinToolsOnTheLaptop, TheDnsTestResolvesThroughTheSimulatedPcOnly) {
  const json result = run("network.dns_test");
  EXPECT_EQ(result["ok"], true);
  // The servers are the simulated laptop's own, one IPv4 and one IPv6 address, in the laptop's
  // order. The settings of the machine running the test must not appear here.
  EXPECT_EQ(result["servers"], json::parse(R"(["192.168.1.1", "fd00::53"])"));
  ASSERT_EQ(result["lookups"].size(), 3u);
  for (const auto& lookup : result["lookups"]) {
    EXPECT_EQ(lookup["resolved"], true) << lookup;
    // The duration varies between runs, so only its type is checked. The lookup is printed on
    // failure because the loop does not otherwise say which of the three went wrong.
    EXPECT_TRUE(lookup["ms"].is_number_unsigned()) << lookup;
  }
}

// The laptop's speed-test service moved to a stand-in on a free port; its roots still come from
// the laptop, which reads the CA file the stand-in's run wrote into the sim root.
class MovedSpeedService final : public platform::SpeedService {
 public:
  // The laptop's own service is kept as a shared pointer, so it stays alive for as long as this
  // replacement is in use.
  MovedSpeedService(std::string base, std::shared_ptr<platform::SpeedService> laptop)
      : base_(std::move(base)), laptop_(std::move(laptop)) {}
  std::string base() const override { return base_; }
  std::string extra_roots_pem() const override { return laptop_->extra_roots_pem(); }

 private:
  std::string base_;
  std::shared_ptr<platform::SpeedService> laptop_;
};

// The steps depend on each other: the certificates are needed to start the service, the service
// has to run before its address is known, and both the CA file and the new port must be in place
// before the tool is called.
TEST_F(BuiltinToolsOnTheLaptop, TheSpeedTestMeasuresTheLaptopsLineAgainstTheStandIn) {
  auto certificates = devservice::make_test_certificates();
  ASSERT_TRUE(certificates.has_value()) << certificates.error().message;
  // Port 0 lets the system pick a free port for the plain and for the TLS listener, so runs side
  // by side do not collide. The chosen port is known only after the start, which is why the
  // address is asked for later.
  auto service = devservice::DevService::start(devservice::DevServiceOptions{
      .port = 0,
      .tls = devservice::TlsOptions{.port = 0,
                                    .certificate_pem = certificates->loopback.certificate_pem,
                                    .key_pem = certificates->loopback.key_pem}});
  ASSERT_TRUE(service.has_value()) << service.error().message;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // is complete before the speed test needs it.
  std::ofstream(laptop_->root() / "devservice-ca.pem") << certificates->ca_pem;
  // The replacement goes into the ports of the Core's runner, after open_core has already taken
  // the laptop's ports. The other ports stay the laptop's, which is why the connection and the
  // echoes below are still its own. The address can be dereferenced because the service was
  // started with TLS options.
  core_->runner.ports.speed_service =
      std::make_shared<MovedSpeedService>(*(*service)->tls_base_url(), laptop_->speed_service());

  const json result = run("network.speed_test");
  EXPECT_EQ(result["connection"], "wifi") << result.dump();
  // One lost echo out of twenty is 1 / 20 = 5 percent.
  EXPECT_EQ(result["lost_percent"], 5) << "one echo of the laptop's twenty is lost";
  EXPECT_TRUE(result["jitter_ms"].is_number_integer());
  // The laptop answers in 22 to 45 ms, 27.8 on average. Each echo takes at least its time, and
  // the threads add to it, more on a busy machine: only that floor can be checked here.
  EXPECT_GE(result["idle_delay_ms"].get<std::int64_t>(), 28);
  EXPECT_GT(result["download_mbps"].get<double>(), 0);
  EXPECT_TRUE(result["upload_mbps"].is_number()) << result.dump();
  EXPECT_LE(result["data_used_mb"].get<std::int64_t>(), 700) << "the two budgets bound what moves";
  EXPECT_EQ(result["good_for"]["streaming"], "good");
  EXPECT_FALSE((*service)->requests().empty());
}

// Three changes cover the three ways this can go: a real change, a setting that is already as
// asked, and an entry for all users, which is refused. The first two can be undone, and the undo
// of the second must do nothing.
TEST_F(BuiltinToolsOnTheLaptop, StartupChangesAndTheirUndo) {
  auto change = [&](const char* id, json params) {
    return run_function_call(
        *core_, common::CallRequest{.call_id = id, .function = "system.set_login_item", .problem_id = "p1",
                                    .params = std::move(params)},
        Record::yes);
  };
  // The name is given with spaces around it and in lower case, and still finds the entry. The
  // result carries the entry's own spelling, Acme Sync.
  const auto off = change("c6", json{{"name", " acme sync "}, {"enabled", false}});
  ASSERT_TRUE(off.is_ok()) << common::outcome_debug_text(off);
  EXPECT_EQ(off.ok()->result, json::parse(R"({"changed": true, "enabled": false, "name": "Acme Sync"})"));
  const auto same = change("c7", json{{"name", "Spotify"}, {"enabled", false}});
  ASSERT_TRUE(same.is_ok()) << common::outcome_debug_text(same);
  // Spotify is already off on this laptop, so the call succeeds without changing anything. It gets
  // an undo record all the same, which the count below includes.
  EXPECT_EQ(same.ok()->result["changed"], false);
  // Backup Helper is listed with all_users set, and switching it off is refused, unlike the
  // entries of the signed-in user.
  const auto machine = change("c8", json{{"name", "Backup Helper"}, {"enabled", false}});
  ASSERT_FALSE(machine.is_ok());

  auto lines = store_list_activity(core_->store, 10);
  ASSERT_TRUE(lines.has_value());
  std::vector<std::int64_t> undo_ids;
  for (const auto& line : *lines) {
    if (line.undo_id) undo_ids.push_back(*line.undo_id);
  }
  // Three calls were recorded but only two undo ids exist, because the refused change left nothing
  // to take back.
  ASSERT_EQ(undo_ids.size(), 2u);
  for (const auto& id : undo_ids) {
    const auto undone = undo_change(*core_, id);
    EXPECT_TRUE(undone.is_ok()) << common::outcome_debug_text(undone);
  }
  // The items are copied out of the result. The result is a temporary that ends with this
  // statement, so a reference into it would be left dangling.
  const json items = run("system.login_items")["items"];
  for (const auto& item : items) {
    if (item["name"] == "Acme Sync") {
      EXPECT_EQ(item["enabled"], true) << "the change was undone";
    }
    if (item["name"] == "Spotify") {
      EXPECT_EQ(item["enabled"], false) << "the undo of no change changes nothing";
    }
  }
}

// The words stand for fixed levels: "half" becomes 50 percent and "full" becomes 100. Each answer
// carries the level before the change, and the undo has to bring exactly that level back.
TEST_F(BuiltinToolsOnTheLaptop, VolumeAndMicrophoneLevelsAndTheirUndos) {
  const auto call = [&](const char* id, const char* function, json params) {
    return run_function_call(*core_,
                             common::CallRequest{.call_id = id, .function = function, .problem_id = "p1",
                                                 .params = std::move(params)},
                             Record::yes);
  };
  // The laptop's speakers are at 8 %: half of full volume, then back.
  const auto set = call("a1", "audio.set_volume", json{{"level", "half"}});
  ASSERT_TRUE(set.is_ok()) << common::outcome_debug_text(set);
  EXPECT_EQ(set.ok()->result,
            json::parse(R"({"previous_percent":8,"previous_muted":false,"percent":50,"muted":false})"));
  const auto mic = call("a2", "audio.set_mic_level", json{{"level", "full"}});
  ASSERT_TRUE(mic.is_ok()) << common::outcome_debug_text(mic);
  EXPECT_EQ(mic.ok()->result,
            json::parse(R"({"previous_percent":70,"previous_muted":false,"percent":100,"muted":false})"));
  auto lines = store_list_activity(core_->store, 10);
  ASSERT_TRUE(lines.has_value());
  // The speakers and the microphone each have their own line and their own undo, so undoing one
  // must not depend on the other.
  ASSERT_EQ(lines->size(), 2u);
  for (const auto& line : *lines) {
    ASSERT_TRUE(line.undo_id.has_value());
    const auto undone = undo_change(*core_, *line.undo_id);
    ASSERT_TRUE(undone.is_ok()) << common::outcome_debug_text(undone);
  }
  // The test sound reports the volume it plays at, which serves here to read the speakers back. It
  // shows 8 percent, not the 50 set above, so the undo has worked.
  const auto after = call("a3", "audio.play_test_sound", json::object());
  ASSERT_TRUE(after.is_ok()) << common::outcome_debug_text(after);
  EXPECT_EQ(after.ok()->result, json::parse(R"({"played":true,"volume_percent":8,"muted":false})"));
  const auto mic_back = call("a4", "audio.set_mic_level", json{{"level", "half"}});
  ASSERT_TRUE(mic_back.is_ok());
  // The microphone is read back through another change: its previous level is 70 again, not the
  // 100 set above. This call leaves the microphone at half, which is fine only because nothing
  // later in the test looks at it.
  EXPECT_EQ(mic_back.ok()->result["previous_percent"], 70);

  // A missing level is the empty text, which the tool refuses in its own words (the catalog's
  // parameter check refuses a level of another type before the tool runs).
  const auto missing = call("a5", "audio.set_volume", json::object());
  ASSERT_FALSE(missing.is_ok());
  EXPECT_NE(common::outcome_debug_text(missing).find("This volume level is not one Mendly can set."),
            std::string::npos)
      << common::outcome_debug_text(missing);
}

TEST_F(BuiltinToolsOnTheLaptop, TheSoundSetupCheck) {
  const auto outcome = run_function_call(
      *core_, common::CallRequest{.call_id = "s1", .function = "audio.status", .params = json::object()},
      Record::no);
  ASSERT_TRUE(outcome.is_ok()) << common::outcome_debug_text(outcome);
  // Quiet speakers with a Bluetooth headset beside them unchosen, and a muted app.
  EXPECT_EQ(outcome.ok()->result, json::parse(R"json({
      "alert_volume_percent": 60,
      "findings": ["volume_low", "bluetooth_not_selected", "app_muted"],
      "input": {"kind": "built_in", "level_percent": 70, "muted": false,
                "name": "Microphone Array (Realtek(R) Audio)"},
      "other_inputs": [],
      "other_outputs": [{"kind": "bluetooth", "name": null},
                        {"kind": "hdmi", "name": "DELL U2720Q (Intel(R) Display Audio)"}],
      "output": {"kind": "built_in", "muted": false, "name": "Speakers (Realtek(R) Audio)", "volume_percent": 8}
  })json"));
}

TEST_F(BuiltinToolsOnTheLaptop, TheBluetoothCheck) {
  const auto outcome = run_function_call(
      *core_, common::CallRequest{.call_id = "b1", .function = "bluetooth.status", .params = json::object()},
      Record::no);
  ASSERT_TRUE(outcome.is_ok()) << common::outcome_debug_text(outcome);
  // A mouse over Bluetooth, but the lid is open: the built-in keyboard and touchpad remain.
  const json& result = outcome.ok()->result;
  EXPECT_EQ(result["hardware"], true);
  EXPECT_EQ(result["bluetooth_on"], true);
  // The number of devices is checked, but only the second one is compared in full, so the position
  // of the mouse in the list matters.
  EXPECT_EQ(result["devices"].size(), 4u);
  EXPECT_EQ(result["devices"][1],
            json::parse(R"({"kind":"mouse","maker":"other","connected":true,"battery_percent":72})"));
  EXPECT_EQ(result["keyboard"], "built_in");
  EXPECT_EQ(result["pointer"], "built_in");
  EXPECT_EQ(result["bluetooth_input"], true);
  // A connected Bluetooth mouse alone does not make a restart unsafe. What counts in this case is
  // that a built-in keyboard and pointer remain to work with while Bluetooth is off.
  EXPECT_EQ(result["safe_to_restart"], true);
}

// The built-in panel at 125 % and, left of it, a 4K monitor drawn at 2560x1440 with more space.
TEST_F(BuiltinToolsOnTheLaptop, TheDisplayCheck) {
  // The monitor draws 2560 points across 3840 pixels, a ratio of 1.5, and is expected as not sharp
  // with more space. The built-in panel draws 1920 on 1920 and is expected as sharp.
  // external_count leaves the panel out, while online_count has both.
  EXPECT_EQ(run("display.status"), json::parse(R"json({
      "approval_pending": null, "displaylink": "none", "external_count": 1, "external_limit": null,
      "lid": "open", "limit_note": "none", "links": null, "mode": "extend", "not_shown": [], "online_count": 2,
      "displays": [
        {"asleep": false, "best_hz": 60, "connection": "built_in", "hdr": "not_supported", "hz": 60,
         "kind": "built_in", "looks_like": "1920x1080", "main": true, "mirror_of": null, "name": null,
         "pixels": "1920x1080", "rotation": 0, "scale": 125, "sharp": true, "text_size": "default"},
        {"asleep": false, "best_hz": 60, "connection": "hdmi", "hdr": "off", "hz": 60,
         "kind": "external", "looks_like": "2560x1440", "main": false, "mirror_of": null, "name": "DELL U2720Q",
         "pixels": "3840x2160", "rotation": 0, "scale": 100, "sharp": false, "text_size": "more_space"}]
  })json"));
}

// The extra parameter has to get past two places: the catalog's check must let an undeclared name
// through, and the tool must not stumble over it.
TEST_F(BuiltinToolsOnTheLaptop, ToolsIgnoreParametersTheyDoNotRead) {
  const auto outcome = run_function_call(
      *core_,
      common::CallRequest{
          .call_id = "c2", .function = "system.memory_pressure", .params = json{{"verbose", true}}},
      Record::no);
  EXPECT_TRUE(outcome.is_ok()) << common::outcome_debug_text(outcome);
}

// The laptop's cleanup places: a week-old line in Temp, Edge and Chrome running with their caches
// open, a junction among Brave's profiles, a dump too deep to hold, a read-only report.
TEST_F(BuiltinToolsOnTheLaptop, CleanupScanCleanAndUndoOnTheLaptop) {
  // The sizes add up to the total: 1588 + 247 + 2150 = 3985 MB. The 80 MB already held are
  // reported beside that total and are not part of it.
  EXPECT_EQ(run("cleanup.scan"), json::parse(R"({"categories":[
      {"category":"caches","items":16,"note":"Temporary files nothing changed for a week, and the browsers' caches; apps make them again as needed. A browser's cache is cleaned only while that browser is closed.","size_mb":1588},
      {"category":"logs","items":3,"note":"Crash dumps and Windows' error reports; nothing an app needs.","size_mb":247},
      {"category":"trash","items":37,"note":"Emptying the Recycle Bin cannot be undone.","size_mb":2150}],
      "held_mb":80,"total_mb":3985})"));

  // The Recycle Bin is left out of the categories, since emptying it cannot be undone and this
  // test goes on to undo the cleaning.
  const auto clean = run_function_call(*core_,
                                       common::CallRequest{.call_id = "c6",
                                                           .function = "cleanup.clean",
                                                           .problem_id = "p1",
                                                           .params = json{{"categories", json::array({"caches", "logs"})}}},
                                       Record::yes);
  ASSERT_TRUE(clean.is_ok()) << common::outcome_debug_text(clean);
  json result = clean.ok()->result;
  // The folder id is new on each run, so it is checked for its form and removed before the rest is
  // compared. The undo relies on this id to find what was moved.
  EXPECT_TRUE(functions::is_holding_id(result["holding_id"].get<std::string>()));
  result.erase("holding_id");
  // The scan listed 16 caches and 3 logs, 19 items together; 16 are held and 3 skipped. Of the
  // 1588 + 247 = 1835 MB offered, 1030 MB are held.
  EXPECT_EQ(result, json::parse(R"({"held_mb":1030,"items":16,"skipped":3})"));
  const std::filesystem::path local = laptop_->root() / "C/Users/ana/AppData/Local";
  EXPECT_FALSE(std::filesystem::exists(local / "Temp/installer_cache.tmp"));
  // Chrome is running, so its cache must still be in place, while the old file in Temp is gone.
  EXPECT_TRUE(std::filesystem::exists(local / "Google/Chrome/User Data/Default/Cache/Cache_Data/data_0"));

  auto lines = store_list_activity(core_->store, 10);
  ASSERT_TRUE(lines.has_value());
  // The log also has the line of the scan above, which has no undo id. Searching for the id finds
  // the cleaning wherever the list puts it.
  const auto change = std::ranges::find_if(*lines, [](const auto& line) { return line.undo_id.has_value(); });
  ASSERT_NE(change, lines->end());
  const auto undone = undo_change(*core_, *change->undo_id);
  ASSERT_TRUE(undone.is_ok()) << common::outcome_debug_text(undone);
  // The undo restores the same 16 items that the cleaning moved. The skipped ones never left their
  // place, so they do not count here.
  EXPECT_EQ(undone.ok()->result, json::parse(R"({"restored":16,"skipped":0})"));
  EXPECT_TRUE(std::filesystem::exists(local / "Temp/installer_cache.tmp"));
}

TEST_F(BuiltinToolsOnTheLaptop, CleanupCleanTakesTheTextsOfItsList) {
  const auto clean = [&](json params) {
    return run_function_call(
        *core_, common::CallRequest{.call_id = "c7", .function = "cleanup.clean", .params = std::move(params)},
        Record::no);
  };
  const auto mixed = clean(json{{"categories", json::array({1, "logs"})}});
  ASSERT_TRUE(mixed.is_ok()) << common::outcome_debug_text(mixed);
  // Three items is the number the scan gives for logs alone, so the entry that is not text added
  // nothing and did not spoil the call.
  EXPECT_EQ(mixed.ok()->result["items"], 3) << "the number is passed over, logs is cleaned";
  // No list, an empty list and a list of numbers come to the same thing once entries that are not
  // text are passed over: nothing is chosen. The tool gives one sentence for all three and does
  // not fall back to cleaning everything.
  for (const json& params : {json::object(), json{{"categories", json::array()}},
                             json{{"categories", json::array({1, 2})}}}) {
    SCOPED_TRACE(params.dump());
    const auto refused = clean(params);
    ASSERT_NE(refused.error(), nullptr) << common::outcome_debug_text(refused);
    EXPECT_EQ(refused.error()->code, "bad_params");
    EXPECT_EQ(refused.error()->message, "Choose at least one category.");
  }
  // The undo is called directly with made-up stored data, because a real cleaning always writes
  // the id as text. A number in its place must end in a plain error before any folder is looked
  // for.
  const auto no_id = functions::undo_cleanup_clean(laptop_->ports(), json{{"params", json::object()},
                                                                          {"result", json{{"holding_id", 7}}}});
  ASSERT_FALSE(no_id.has_value());
  EXPECT_EQ(no_id.error(), functions::make_tool_error("bad_undo_data", "No holding folder id."));
}

TEST_F(BuiltinToolsOnTheLaptop, SpaceReportOnTheLaptop) {
  // Documents and Pictures live in OneDrive, which two accounts name in two cases: OneDrive
  // counts only its own Attachments. The cloud-only trip photos, the desktop's junction to D:
  // and the small music folder add nothing.
  EXPECT_EQ(run("cleanup.space_report"), json::parse(R"({"free_gb":4.3,"total_gb":476.9,"places":[
      {"place":"videos","gb":18.0},{"place":"downloads","gb":6.2},{"place":"pictures","gb":6.0},
      {"place":"apps","gb":5.0},{"place":"documents","gb":3.2},{"place":"recycle_bin","gb":2.1},
      {"place":"onedrive","gb":1.2},{"place":"temp","gb":0.4},{"place":"holding","gb":0.1}]})"));
}

// The laptop's four apps: the new Teams running with its caches, both Outlooks with the switch
// off, OneDrive per user holding Documents and Pictures, Zoom in the roaming folder.
TEST_F(BuiltinToolsOnTheLaptop, AppToolsOnTheLaptop) {
  // The keys named after macOS are used on Windows too, and carry the Windows version here. Null
  // means that a value does not apply to the app: only Teams has a cache size, and only OneDrive
  // says whether folders live in it.
  EXPECT_EQ(run("apps.app_status"), json::parse(R"({"macos":"10.0.22631.4317","apps":[
      {"app":"teams","installed":true,"variant":"new_teams","version":"25044.2208.3471.2155","running":true,
       "maker_supports_this_macos":true,"cache_mb":81,"folders_in_onedrive":null},
      {"app":"outlook","installed":true,"variant":"classic_outlook","version":"16.0.17928.20114","running":false,
       "maker_supports_this_macos":true,"cache_mb":null,"folders_in_onedrive":null},
      {"app":"onedrive","installed":true,"variant":"per_user","version":"24.226.1110.0004","running":true,
       "maker_supports_this_macos":true,"cache_mb":null,"folders_in_onedrive":true},
      {"app":"zoom","installed":true,"variant":null,"version":"6.3.11.60501","running":false,
       "maker_supports_this_macos":true,"cache_mb":null,"folders_in_onedrive":null}]})"));

  // Recording is off unless asked for. Only the clearing below turns it on, so its line is the
  // only one with an undo id.
  const auto call = [&](const char* function, json params, Record record = Record::no) {
    return run_function_call(
        *core_, common::CallRequest{.call_id = "c8", .function = function, .problem_id = "p1", .params = std::move(params)},
        record);
  };
  // The tool's own sentence answers a wrong or missing word, not the schema.
  for (const json& params : {json{{"app", "Teams"}}, json::object()}) {
    const auto refused = call("apps.restart_app", params);
    ASSERT_NE(refused.error(), nullptr) << common::outcome_debug_text(refused);
    EXPECT_EQ(refused.error()->code, "bad_params");
    EXPECT_EQ(refused.error()->message, "Choose Microsoft Teams, Outlook, OneDrive or Zoom.");
  }
  // The restart comes before the clearing and has to leave Teams open, because the clearing below
  // expects to find it running.
  const auto restarted = call("apps.restart_app", json{{"app", "teams"}});
  ASSERT_TRUE(restarted.is_ok()) << common::outcome_debug_text(restarted);
  EXPECT_EQ(restarted.ok()->result, json::parse(R"({"app":"teams","was_open":true,"restarted":true,"note":null})"));

  const auto cleared = call("apps.clear_cache", json{{"app", "teams"}}, Record::yes);
  ASSERT_TRUE(cleared.is_ok()) << common::outcome_debug_text(cleared);
  json result = cleared.ok()->result;
  EXPECT_TRUE(functions::is_holding_id(result["holding_id"].get<std::string>()));
  result.erase("holding_id");
  // The 81 MB held equal the cache_mb that apps.app_status gave for Teams. The app was open before
  // and is open again after, so the tool closes it for the move and starts it again.
  EXPECT_EQ(result, json::parse(R"({"app":"teams","held_mb":81,"items":6,"skipped":0,"zoom_version":null,
                                    "was_open":true,"open_now":true})"));
  const std::filesystem::path web_view =
      laptop_->root() / "C/Users/ana/AppData/Local/Packages/MSTeams_8wekyb3d8bbwe/LocalCache/Microsoft/MSTeams/EBWebView";
  EXPECT_FALSE(std::filesystem::exists(web_view / "Default/Cache"));
  // The preferences lie in the same Default folder as the cache. They must survive, since only
  // what the app can make again may be taken.
  EXPECT_TRUE(std::filesystem::exists(web_view / "Default/Preferences"));

  auto lines = store_list_activity(core_->store, 10);
  ASSERT_TRUE(lines.has_value());
  const auto change = std::ranges::find_if(*lines, [](const auto& line) { return line.undo_id.has_value(); });
  ASSERT_NE(change, lines->end());
  const auto undone = undo_change(*core_, *change->undo_id);
  ASSERT_TRUE(undone.is_ok()) << common::outcome_debug_text(undone);
  json back = undone.ok()->result;
  // The undo answers in the shape of the clearing. Erasing holding_id leaves its value unchecked
  // and lets the remaining fields be compared with the same numbers as before.
  back.erase("holding_id");
  EXPECT_EQ(back, json::parse(R"({"app":"teams","held_mb":81,"items":6,"skipped":0,"zoom_version":null,
                                  "was_open":true,"open_now":true})"));
  // One file from each of two separate cache folders is checked, so an undo that brings back only
  // the Default folder would fail.
  EXPECT_TRUE(std::filesystem::exists(web_view / "Default/Cache/Cache_Data/data_0"));
  EXPECT_TRUE(std::filesystem::exists(web_view / "GrShaderCache/data_0"));

  const auto outlook = call("apps.clear_cache", json{{"app", "outlook"}});
  ASSERT_NE(outlook.error(), nullptr) << common::outcome_debug_text(outlook);
  // Outlook is a word the restart accepts, but apps.app_status reports no cache size for it, and
  // clearing its cache is refused as a bad parameter.
  EXPECT_EQ(outlook.error()->code, "bad_params");
}


TEST_F(BuiltinToolsOnTheLaptop, NotificationSitesOnTheLaptop) {
  // Chrome (two profiles, running) and Edge (running) read their Preferences, Firefox (closed)
  // its database; ordinary and well-known sites are only counted, an expired permission not.
  EXPECT_EQ(run("browser.notification_sites"), json::parse(R"({
    "browsers":[
      {"allowed":4,"browser":"chrome","installed":true,"new_sites":"ask","others":2,"reopens_tabs":true,
       "running":true,"settings":"read"},
      {"allowed":1,"browser":"edge","installed":true,"new_sites":"blocked","others":1,"reopens_tabs":false,
       "running":true,"settings":"read"},
      {"allowed":2,"browser":"firefox","installed":true,"new_sites":"ask","others":1,"reopens_tabs":false,
       "running":false,"settings":"read"}],
    "flagged":[
      {"browser":"chrome","site":"security-alert-check.xyz","why":["scam_words","odd_ending"]},
      {"browser":"chrome","site":"x7k2m9pq.top","why":["odd_ending","random_name"]},
      {"browser":"firefox","site":"win-prize-now.cfd","why":["scam_words","odd_ending"]}],
    "more_flagged":0})"));
}

// Chrome runs on the laptop: the block of its flagged sites closes it, changes both profiles and
// starts it again with its tabs; the undo through the activity log puts the bytes back.
TEST_F(BuiltinToolsOnTheLaptop, BlockNotificationsAndItsUndoOnTheLaptop) {
  // Recording is off by default, so the refused calls below leave no lines and only the real block
  // can be found in the log.
  const auto call = [&](json params, Record record = Record::no) {
    return run_function_call(*core_,
                             common::CallRequest{.call_id = "c9",
                                                 .function = "browser.block_notifications",
                                                 .problem_id = "p1",
                                                 .params = std::move(params)},
                             record);
  };
  // The tool's own sentences answer wrong words, not the schema.
  struct Refusal {
    json params;
    const char* message;
  };
  // The last two cases show the order of the checks: the browser is right, so the tool goes on to
  // the word for what to block and then to the site. "localhost" is text but has no dot, and does
  // not count as a website's name.
  const Refusal refusals[] = {
      {json{{"browser", "Chrome"}}, "Mendly can stop notifications only in Chrome, Edge, Brave and Firefox."},
      {json::object(), "Mendly can stop notifications only in Chrome, Edge, Brave and Firefox."},
      {json{{"browser", "chrome"}, {"block", "some"}},
       "Mendly can block the websites that look like scams, all of them, or one by its name."},
      {json{{"browser", "chrome"}, {"block", "one"}, {"site", "localhost"}},
       "To block one website, Mendly needs its name, like example.com."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.params.dump());
    const auto refused = call(r.params);
    ASSERT_NE(refused.error(), nullptr) << common::outcome_debug_text(refused);
    EXPECT_EQ(refused.error()->code, "bad_params");
    EXPECT_EQ(refused.error()->message, r.message);
  }

  const std::filesystem::path data = laptop_->root() / "C/Users/ana/AppData/Local/Google/Chrome/User Data";
  // The file is read in binary mode, so Windows does not translate line ends and the comparison
  // after the undo is truly byte for byte.
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // Both profiles are read before the block, since the undo is judged against these bytes and not
  // against a rebuilt expectation.
  const std::string default_before = read(data / "Default/Preferences");
  const std::string work_before = read(data / "Profile 1/Preferences");

  // No "block" is given, and that means the sites that look like scams. The refusal of "some"
  // above shows that only a missing word gets this default, not a wrong one.
  const auto blocked = call(json{{"browser", "chrome"}}, Record::yes);
  ASSERT_TRUE(blocked.is_ok()) << common::outcome_debug_text(blocked);
  json result = blocked.ok()->result;
  ASSERT_TRUE(result["undo_id"].is_string());
  result.erase("undo_id");
  // The two names are the sites that browser.notification_sites flags for Chrome. Firefox has a
  // flagged site too, but the call names one browser and touches only that one.
  EXPECT_EQ(result, json::parse(R"({"blocked":2,"browser":"chrome","changed":true,"more_named":0,
      "named":["security-alert-check.xyz","x7k2m9pq.top"],"note":null,"reopened":true,"stopped_asking":false,
      "was_open":true})"));
  EXPECT_NE(read(data / "Default/Preferences"), default_before);
  EXPECT_NE(read(data / "Profile 1/Preferences"), work_before);
  const auto log = platform::sim::read_shell_log(laptop_->root());
  // A single entry also shows that the refused calls before it started nothing. The entry is
  // Chrome being opened again with the switch that brings its tabs back.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].verb, "open_app");
  EXPECT_EQ(log[0].target, "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
  EXPECT_EQ(log[0].parameters, "--restore-last-session");

  auto lines = store_list_activity(core_->store, 10);
  ASSERT_TRUE(lines.has_value());
  const auto change = std::ranges::find_if(*lines, [](const auto& line) { return line.undo_id.has_value(); });
  ASSERT_NE(change, lines->end());
  const auto undone = undo_change(*core_, *change->undo_id);
  ASSERT_TRUE(undone.is_ok()) << common::outcome_debug_text(undone);
  // The undo keeps the shape and the count of the block, but names no sites and has a null
  // undo_id.
  EXPECT_EQ(undone.ok()->result, json::parse(R"({"blocked":2,"browser":"chrome","changed":true,"more_named":0,
      "named":[],"note":null,"reopened":true,"stopped_asking":false,"undo_id":null,"was_open":true})"));
  EXPECT_EQ(read(data / "Default/Preferences"), default_before);
  EXPECT_EQ(read(data / "Profile 1/Preferences"), work_before);
  // Chrome was still running when the undo came, so it was closed and started once more: one start
  // for the block and one for the undo.
  EXPECT_EQ(platform::sim::read_shell_log(laptop_->root()).size(), 2u);
}

TEST_F(BuiltinToolsOnTheLaptop, AddonsOnTheLaptop) {
  // Chrome's store extensions (one named through its _locales), Edge's program-placed add-on and
  // its new-tab page first, Firefox's store add-on; built-in and component entries never.
  EXPECT_EQ(run("browser.addons"), json::parse(R"({
    "addons":[
      {"browser":"edge","from":"program","name":"Coupon Finder","on":true,"takes_over":[]},
      {"browser":"edge","from":"store","name":"Daily Photo New Tab","on":false,"takes_over":["new_tab"]},
      {"browser":"chrome","from":"store","name":"Grammar Helper","on":true,"takes_over":[]},
      {"browser":"chrome","from":"store","name":"uBlock Origin","on":true,"takes_over":[]},
      {"browser":"firefox","from":"store","name":"Bitwarden Password Manager","on":true,"takes_over":[]}],
    "browsers":["chrome","edge","firefox"],
    "forced":[{"browser":"chrome","sets":["extensions"]},{"browser":"edge","sets":["home_page"]},
              {"browser":"firefox","sets":["search"]}],
    "managed":false,"more_addons":0,"more_safari":0,"safari":[]})"));
}
}  // namespace
}  // namespace mendly::app::core::testing

namespace mendly::app::core::testing {
namespace {

// The laptop's Wi-Fi: on KOWALSKI-2G with a weak signal, three more saved networks (one an
// administrator's), and a dozen access points around. Network names leave as aliases.
TEST_F(BuiltinToolsOnTheLaptop, WifiDetailsAndScan) {
  // The details have to run before the scan: they give the laptop's own network the alias WIFI_1,
  // and the scan then numbers the others from 2.
  const json details = run("network.wifi_details");
  EXPECT_EQ(details, json::parse(R"({"band":"2.4ghz","channel":11,"connected":true,"link_speed_mbps":72,
      "network":"WIFI_1","noise_dbm":null,"note":null,"quality":"poor","security":"WPA2 Personal",
      "signal_dbm":-78,"wifi_on":true})"))
      << details.dump();
  const json scan = run("network.wifi_scan");
  // The PC's own network is left out; channel 11 has two hidden access points and one other name.
  EXPECT_EQ(scan, json::parse(R"({"current_channel_networks":3,"networks":[
      {"band":"2.4ghz","channel":6,"network":"WIFI_2","saved":false,"signal_dbm":-69},
      {"band":"5ghz","channel":36,"network":"WIFI_3","saved":true,"signal_dbm":-71},
      {"band":"2.4ghz","channel":11,"network":"WIFI_4","saved":false,"signal_dbm":-74},
      {"band":"5ghz","channel":100,"network":"WIFI_5","saved":false,"signal_dbm":-81},
      {"band":"6ghz","channel":5,"network":"WIFI_6","saved":false,"signal_dbm":-87},
      {"band":"2.4ghz","channel":1,"network":"WIFI_7","saved":true,"signal_dbm":-90}],
      "note":null,"saved_in_range":["WIFI_3","WIFI_7"]})"))
      << scan.dump();
}

}  // namespace
}  // namespace mendly::app::core::testing

namespace mendly::app::core::testing {
namespace {

// Join, its undo, forget and power cycle on the laptop, as the service calls them: with the
// aliases it was given. The laptop joins a network within a few checks and gets its address back.
TEST_F(BuiltinToolsOnTheLaptop, WifiJoinItsUndoForgetAndPowerCycle) {
  // Each call is recorded, because the join's undo is found through the log.
  const auto call = [&](const char* id, const char* function, json params) {
    return run_function_call(*core_,
                             common::CallRequest{.call_id = id, .function = function, .problem_id = "p1",
                                                 .params = std::move(params)},
                             Record::yes);
  };
  const json scan = run("network.wifi_scan");
  // Two entries are needed before the first can be picked. The scan runs first in this test, so
  // the aliases may be numbered differently from the test above, and they are read from the
  // results instead of being written out.
  ASSERT_EQ(scan["saved_in_range"].size(), 2u) << scan.dump();
  const std::string five_g = scan["saved_in_range"][0].get<std::string>();  // KOWALSKI-5G's alias
  const std::string home = run("network.wifi_details")["network"].get<std::string>();

  const auto joined = call("w1", "network.join_known_wifi", json{{"network", five_g}});
  ASSERT_TRUE(joined.is_ok()) << common::outcome_debug_text(joined);
  // The extra parentheses keep the commas inside the braces from being taken as separators of the
  // macro's arguments. The result names both networks by the aliases the caller already has.
  EXPECT_EQ(joined.ok()->result, (json{{"connected", true}, {"network", five_g}, {"note", nullptr},
                                       {"previous", home}}));
  // The answer of the join is confirmed by a second tool: the laptop was on 2.4 GHz and is now on
  // 5 GHz.
  EXPECT_EQ(run("network.wifi_details")["band"], "5ghz");

  auto lines = store_list_activity(core_->store, 10);
  ASSERT_TRUE(lines.has_value());
  // The log also holds the lines of the scan and of the details, which have no undo id, so the
  // join is the line that has one.
  const auto change = std::ranges::find_if(*lines, [](const auto& line) { return line.undo_id.has_value(); });
  ASSERT_NE(change, lines->end());
  // The saved result holds the alias the service saw; the undo finds the network behind it.
  const auto record = store_read_undo(core_->store, *change->undo_id);
  // There are two layers to check: whether the store could be read, and whether it has a record
  // under this id. Both must hold before the record is used below.
  ASSERT_TRUE(record.has_value() && record->has_value());
  EXPECT_EQ((**record).data["result"]["previous"], home) << (**record).data.dump();
  const auto undone = undo_change(*core_, *change->undo_id);
  ASSERT_TRUE(undone.is_ok()) << common::outcome_debug_text(undone);
  // Unlike the answer to the service, the undo's result has the networks' own names, and the two
  // have changed places: back on KOWALSKI-2G, coming from KOWALSKI-5G.
  EXPECT_EQ(undone.ok()->result, json::parse(R"({"connected":true,"network":"KOWALSKI-2G","note":null,
      "previous":"KOWALSKI-5G"})"));
  // Channel 11 is where the laptop was at the start, so the undo has really moved the connection
  // and not only reported it.
  EXPECT_EQ(run("network.wifi_details")["channel"], 11);

  // This network was set up by an administrator, and forgetting it is refused. It is given by its
  // own name here, so the tool takes names as well as aliases.
  const auto managed = call("w2", "network.forget_wifi", json{{"network", "NW-CORP"}});
  ASSERT_FALSE(managed.is_ok());
  EXPECT_NE(common::outcome_debug_text(managed).find("not_allowed"), std::string::npos)
      << common::outcome_debug_text(managed);
  const auto forgotten = call("w3", "network.forget_wifi", json{{"network", "Aroma Guest"}});
  ASSERT_TRUE(forgotten.is_ok()) << common::outcome_debug_text(forgotten);
  EXPECT_EQ(forgotten.ok()->result, json::parse(R"({"forgotten":true})"));
  // The earlier scan had two saved networks in range. With one forgotten the scan must show one,
  // which confirms that the network was removed and not merely reported as forgotten.
  EXPECT_EQ(run("network.wifi_scan")["saved_in_range"].size(), 1u) << "Aroma Guest is no longer saved";

  const auto missing = call("w4", "network.join_known_wifi", json::object());
  ASSERT_FALSE(missing.is_ok());
  // A missing name reaches the tool, which answers with the sentence it has for a network it does
  // not know, so the reader gets plain words instead of a schema error.
  EXPECT_NE(common::outcome_debug_text(missing).find("That isn't a Wi-Fi network this PC knows"), std::string::npos);

  const auto cycled = call("w5", "network.wifi_power_cycle", json::object());
  ASSERT_TRUE(cycled.is_ok()) << common::outcome_debug_text(cycled);
  // Switching Wi-Fi off drops the connection, so the tool has to wait until the laptop has joined
  // again. Wi-Fi being on is not enough: connected must be true as well.
  EXPECT_EQ(cycled.ok()->result, json::parse(R"({"connected":true,"wifi_on":true})"));
}

}  // namespace
}  // namespace mendly::app::core::testing
