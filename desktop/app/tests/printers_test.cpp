// The printer inventory, ports and identities, and printer.list and printer.queue: the status
// tables at their mask edges, the port readers as tables, then small simulated PCs for the
// connections, the identities, the queue's selection and the spooler's failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/printers/device_props.h"
#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/functions/windows/printers/printer_ports.h"
#include "mendly/app/functions/windows/printers/printer_tools.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/services.h"
#include "mendly/platform/spooler.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using platform::Hive;
using platform::sim::SimPcBuilder;
using platform::sim::SimPrinter;
using platform::sim::SimPrintJob;
using platform::sim::SimSpooler;
namespace kind = printer_connection_kind;
namespace status = printer_status;

// Pins down how raw spooler, registry and device data become the printer answers of the app. The
// first tests feed values straight into pure functions: status bits, names, URLs, driver texts and
// times. The PrintersOnSmallPcs tests fill a builder, open it as a simulated PC, list its printers
// and pass each one on to the connection and identity readers or to the JSON tools. Expected rows
// are matched to printers by position, so the order in the spooler setup matters. Slow calls run
// on workers under a time limit, and the fixture waits for those workers after each test.
constexpr std::string_view kTcpip =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

// State and text are worked out separately from the same bits. The state is the first rule that
// matches, while the text joins the words of the bits that have any, so a paused printer with a
// jam is "paused" with the text "Paper jam".
TEST(PrinterStatusWords, FirstRuleWinsAtEachMaskEdge) {
  struct Case {
    std::uint32_t status;
    std::uint32_t attributes;
    const char* state;
    std::optional<std::string> text;
  };
  // The rows fix the precedence: paused beats offline, offline beats error, and printing beats the
  // unknown that pending_deletion gives by itself. The general error sentence appears only when no
  // other bit explains the trouble, so error with paper_jam reads just "Paper jam". Low toner adds
  // words but leaves the state idle. Words come in a fixed order, with the open door ahead of "not
  // available".
  const Case cases[] = {
      {0, 0, "idle", std::nullopt},
      {status::paused | status::paper_jam, 0, "paused", "Paper jam"},
      {status::paper_out, kPrinterAttributeWorkOffline, "offline", "Use Printer Offline is on; Out of paper"},
      {status::paused, kPrinterAttributeWorkOffline, "paused", "Use Printer Offline is on"},
      {status::error, 0, "error", "The printer reports an error"},
      {status::error | status::paper_jam, 0, "error", "Paper jam"},
      {status::toner_low, 0, "idle", "Low on toner or ink"},
      {status::toner_low | status::printing, 0, "printing", "Low on toner or ink"},
      {status::pending_deletion, 0, "unknown", "It is being removed"},
      {status::server_unknown, 0, "unknown", "The computer that shares it cannot be reached"},
      {status::server_offline, 0, "offline", "The computer that shares it is offline"},
      {status::not_available | status::door_open, 0, "offline",
       "A door or cover is open; The printer is not available"},
      {status::driver_update_needed, 0, "error", "Its driver needs an update"},
      {status::io_active, 0, "printing", std::nullopt},
      {status::processing | status::pending_deletion, 0, "printing", "It is being removed"},
      {status::busy, 0, "printing", std::nullopt},
      // Bits outside every mask: 0x8000 and 0x1000000 say nothing.
      {0x8000 | 0x1000000, 0, "idle", std::nullopt},
      {status::no_toner | status::manual_feed | status::page_punt, 0, "error",
       "Waiting for paper to be fed by hand; Out of toner or ink; It could not print a page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status << " " << c.attributes);
    EXPECT_EQ(printer_state(c.status, c.attributes), c.state);
    EXPECT_EQ(printer_status_text(c.status, c.attributes), c.text);
  }
}

TEST(PrinterStatusWords, JobStates) {
  // An empty state means the job is over and is to be left out of the queue, unlike "pending",
  // which is also what unknown bits give.
  struct Case {
    std::uint32_t status;
    std::optional<std::string_view> state;
  };
  // Printed, retained and deleted are tested first, so a deleted job with an error is dropped and
  // not shown as stopped. After them come the stopping bits, then paused, then spooling or
  // printing: paused with error is "stopped", paused with printing is "held".
  const Case cases[] = {
      {0, "pending"},
      {job_status::printed | job_status::paused, std::nullopt},
      {job_status::retained, std::nullopt},
      {job_status::deleted | job_status::error, std::nullopt},
      {job_status::paused | job_status::error, "stopped"},
      {job_status::user_intervention, "stopped"},
      {job_status::blocked_devq | job_status::printing, "stopped"},
      {job_status::paused | job_status::printing, "held"},
      {job_status::spooling, "processing"},
      {job_status::printing, "processing"},
      {0x800 | 0x4000, "pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(job_state(c.status), c.state);
  }
}

TEST(PrinterLookups, NamesVirtualPrintersAndSharingComputers) {
  // The computer is the text between the two leading backslashes and the next one. Both it and the
  // share after it must be non-empty, otherwise the name counts as a local one.
  EXPECT_EQ(split_shared_printer_name("\\\\computer\\share"), "computer");
  EXPECT_EQ(split_shared_printer_name("\\\\computer\\share\\more"), "computer");
  EXPECT_EQ(split_shared_printer_name("\\\\computer\\"), std::nullopt);
  EXPECT_EQ(split_shared_printer_name("\\\\\\share"), std::nullopt);
  EXPECT_EQ(split_shared_printer_name("computer\\share"), std::nullopt);
  // The driver is compared whole and without regard to case, so a leading blank is enough to miss.
  // The printer name Fax has to match in exact case.
  EXPECT_TRUE(is_virtual_printer("My PDF", "microsoft PRINT to pdf"));
  EXPECT_TRUE(is_virtual_printer("Fax", "Some Driver"));
  EXPECT_FALSE(is_virtual_printer("fax", "Some Driver"));
  EXPECT_FALSE(is_virtual_printer("Office", " Microsoft Print To PDF"));

  // The lower-case entry stands first on purpose for the lookups below: an exact match must be
  // preferred even when an earlier entry matches without case.
  const std::vector<InstalledPrinter> printers = {{.name = "office printer"}, {.name = "Office Printer"}};
  EXPECT_EQ(find_printer_by_name(printers, "Office Printer")->name, "Office Printer");
  EXPECT_EQ(find_printer_by_name(printers, "OFFICE PRINTER")->name, "office printer");
  // Case folding maps one letter to one letter. Ä and ä meet, but ß is not widened to SS, so this
  // lookup fails.
  EXPECT_EQ(find_printer_by_name({{.name = "Straße"}}, "STRASSE").error().code, "unknown_printer");
  EXPECT_EQ(find_printer_by_name({{.name = "ÄRA"}}, "ära")->name, "ÄRA");
  EXPECT_EQ(find_printer_by_name(printers, "Attic"),
            std::unexpected(ToolError{"unknown_printer", "No printer called Attic is set up on this PC."}));
}

TEST(PrinterPorts, UrlHosts) {
  struct Case {
    const char* text;
    std::optional<HostPort> want;
  };
  // Without a port the scheme supplies one: 631 for ipp, 443 for ipps, 80 for http. The scheme
  // ignores case, while the host keeps its own. User details end at the last @, so a@b@Host gives
  // Host. A port may carry a plus sign and runs from 0 to 65535. A port that is empty or malformed
  // rejects the whole URL and does not fall back to the default.
  const Case cases[] = {
      {"ipp://printer.lan/ipp/print", HostPort{"printer.lan", 631}},
      {" HTTP://10.0.0.9 ", HostPort{"10.0.0.9", 80}},
      {"ipps://x", HostPort{"x", 443}},
      {"https://user:pw@[fe80::1%25eth0]:8443/p?q#f", HostPort{"fe80::1%25eth0", 8443}},
      {"http://Host:+81", HostPort{"Host", 81}},
      {"http://host:0", HostPort{"host", 0}},
      {"http://a@b@Host?x", HostPort{"Host", 80}},
      {"ftp://host", std::nullopt},
      {"http://host:65536", std::nullopt},
      {"http://host:", std::nullopt},
      {"http://host:+", std::nullopt},
      {"http://host:8a", std::nullopt},
      {"http://:80", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[::1]x", std::nullopt},
      {"host:80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(url_host(c.text), c.want);
  }
}

TEST(PrinterPorts, DriverModelNamesAndPortAddresses) {
  struct Case {
    const char* driver;
    std::optional<std::string> model;
  };
  // A name that tells nothing about the model gives no value, and neither does one with a control
  // character, be it a tab or the two-byte U+009F. That literal is split because the A of Alpha
  // would otherwise be read as part of the hex escape. The limit counts characters, not bytes: the
  // accented name has 61 characters in 65 bytes and loses just its last mark. In the Northwind row
  // the cut at 60 leaves 56 characters and four blanks, which are trimmed.
  const Case cases[] = {
      {"  HP Alpha Pro Q404-Q405 PCL-6 (V4) ", "HP Alpha Pro Q404-Q405 PCL-6 (V4)"},
      {"GENERIC / Text Only", std::nullopt},
      {"Microsoft IPP Class Driver", std::nullopt},
      {"HP Point and Print", std::nullopt},
      {"HP\tAlpha", std::nullopt},
      {"HP\xC2\x9F"
       "Alpha",
       std::nullopt},
      {"", std::nullopt},
      // Cut at 60 characters, inside the blanks, which go with the cut.
      {"Northwind Printing Alpha Office Laserjet Pro Q404dn Fast        Tail",
       "Northwind Printing Alpha Office Laserjet Pro Q404dn Fast"},
      {"Ünïcödé Printing Alpha Office Laserjet Pro Q404dn Fast Tail!!",
       "Ünïcödé Printing Alpha Office Laserjet Pro Q404dn Fast Tail!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    EXPECT_EQ(driver_model_name(c.driver), c.model);
  }
  // A blank host name gives way to the IP address, and port 0 counts as not set, which means 9100
  // for protocol 1.
  EXPECT_EQ(
      printer_port_address({.host_name = " ", .ip_address = "10.0.0.9", .port_number = 0, .protocol = 1}),
      (HostPort{"10.0.0.9", 9100}));
  // Protocol 2 means 515 whatever number is stored, here 9101.
  EXPECT_EQ(printer_port_address({.host_name = "prn", .ip_address = "", .port_number = 9101, .protocol = 2}),
            (HostPort{"prn", 515}));
  EXPECT_EQ(printer_port_address({.host_name = "prn", .ip_address = "", .port_number = std::nullopt}),
            (HostPort{"prn", 9100}));
  // With neither a host nor an address there is nothing to connect to, so no default port is
  // offered either.
  EXPECT_EQ(printer_port_address({.host_name = "", .ip_address = " "}), std::nullopt);
  // Leading zeros are refused because some parsers read such parts as octal, which would make the
  // same text mean two addresses.
  EXPECT_EQ(parse_dotted_ipv4("192.168.001.020"), std::nullopt);
  EXPECT_EQ(parse_dotted_ipv4("192.168.1.20"), (Ipv4Address{192, 168, 1, 20}));
  EXPECT_EQ(parse_dotted_ipv4("1.2.3.256"), std::nullopt);
  EXPECT_EQ(parse_dotted_ipv4("1.2.3"), std::nullopt);
  EXPECT_EQ(parse_dotted_ipv4("1.2.3.4."), std::nullopt);
}

TEST(PrinterJobs, FileTimesAndJobEntries) {
  // File times count units of 100 ns from the start of 1601. 1970 lies 11,644,473,600 seconds
  // later, and times 10,000,000 that is the number here.
  EXPECT_EQ(system_time_to_file_time({.year = 1970, .month = 1, .day = 1}), 116'444'736'000'000'000ULL);
  // One millisecond is 10,000 units, so this also shows that 1601 itself is zero.
  EXPECT_EQ(system_time_to_file_time({.year = 1601, .month = 1, .day = 1, .milliseconds = 1}), 10'000ULL);
  // 2026 is no leap year. A date that does not exist gives no value and is not rolled over to 1
  // March.
  EXPECT_EQ(system_time_to_file_time({.year = 2026, .month = 2, .day = 29}), std::nullopt);
  EXPECT_EQ(system_time_to_file_time({.year = 2026, .month = 13, .day = 1}), std::nullopt);
  EXPECT_EQ(system_time_to_file_time({.year = 0, .month = 1, .day = 1}), std::nullopt);

  // A fixed clock in file-time units, passed in as the current time so that the waiting minutes do
  // not depend on when the test runs.
  const std::uint64_t now = 133'000'000'000'000'000ULL;
  const std::uint64_t second = 10'000'000;
  const auto entry = [&](PrintJob job) { return print_job_entry("Office", job, now); };
  // 59 minutes and 59 seconds are reported as 59: minutes are rounded down.
  EXPECT_EQ(
      entry({.submitted = now - (59 * 60 + 59) * second, .job_id = 7, .status = 0, .pages = 3}),
      json::parse(
          R"({"job_id":7,"printer":"Office","title":"","state":"pending","waiting_min":59,"pages":3})"));
  // The job was submitted one second after now, as happens when a clock is set back. Both values
  // are unsigned, so a plain subtraction would wrap to a huge wait; the answer has to be 0.
  EXPECT_EQ((*entry({.submitted = now + second, .job_id = 8, .pages = 0}))["waiting_min"], 0);
  // A page count of 0 is taken as unknown and becomes null.
  EXPECT_EQ((*entry({.submitted = now + second, .job_id = 8, .pages = 0}))["pages"], nullptr);
  // A missing submission time does not drop the job.
  EXPECT_EQ((*entry({.submitted = std::nullopt, .job_id = 9, .status = job_status::paused}))["state"],
            "held");
  // A job whose state is empty yields no entry at all, which is how finished jobs stay out of the
  // queue.
  EXPECT_EQ(entry({.submitted = now, .job_id = 10, .status = job_status::printed}), std::nullopt);
}

class PrintersOnSmallPcs : public core::testing::SimPcTest {
 protected:
  // Tests with short limits get their answer while a worker is still busy. Waiting here keeps that
  // worker from overlapping the next test.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }

  // The builder comes back unopened, so a test can add ports, devices or services before it calls
  // open_pc.
  static SimPcBuilder with_printers(std::vector<SimPrinter> printers,
                                    std::optional<std::string> default_printer = {}) {
    SimPcBuilder builder;
    builder.spooler(
        SimSpooler{.printers = std::move(printers), .default_printer = std::move(default_printer)});
    return builder;
  }
  // Writes one TCP/IP port into the builder it was given and returns that same builder. An empty
  // number leaves PortNumber out of the registry, which is a different input from a stored 0.
  static SimPcBuilder& tcpip_port(SimPcBuilder& b, std::string port, std::string host, std::string ip,
                                  std::optional<std::uint32_t> number, std::uint32_t protocol = 1) {
    const std::string key = std::string(kTcpip) + port;
    b.string(Hive::local_machine, key, "HostName", std::move(host));
    b.string(Hive::local_machine, key, "IPAddress", std::move(ip));
    if (number) b.dword(Hive::local_machine, key, "PortNumber", *number);
    b.dword(Hive::local_machine, key, "Protocol", protocol);
    return b;
  }
  // Just the state varies between callers. "Spooler" is the name under which Windows registers the
  // print service.
  static platform::sim::SimService spooler_service(std::uint32_t state) {
    return {.name = "Spooler",
            .display_name = "Print Spooler",
            .binary_path = "C:\\Windows\\System32\\spoolsv.exe",
            .start_type = 2,
            .description = std::nullopt,
            .state = state};
  }
};

TEST_F(PrintersOnSmallPcs, ListingLeavesOutBlankNamesAndKeepsTheFirstPort) {
  // The blank-named printer must vanish from the list. The pooled one has two ports separated by a
  // comma, and the first is kept with its blanks trimmed.
  auto windows =
      open_pc(with_printers({{.name = "  ", .port = "USB001"},
                             {.name = "Pooled", .port = " LPT1: , LPT2:", .driver = "D", .jobs = {{}}}},
                            "Pooled"));
  const auto printers = list_printers(windows);
  ASSERT_TRUE(printers.has_value());
  // The closing 1 is the count of the single default job given above.
  EXPECT_EQ(*printers, (std::vector<InstalledPrinter>{{"Pooled", "LPT1:", "D", 0, 0, 1}}));
  EXPECT_EQ(default_printer_name(windows), "Pooled");

  // A PC without printers is a success with empty lists, not an error, for the listing and for
  // both tools.
  auto empty = open_pc(SimPcBuilder());
  EXPECT_EQ(list_printers(empty), std::vector<InstalledPrinter>{});
  const auto listing = enum_printers_with_timeout(empty);
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(listing->printers.empty());
  EXPECT_EQ(listing->default_printer, std::nullopt);
  EXPECT_EQ(printer_list(empty, {}), json::parse(R"({"printers":[]})"));
  EXPECT_EQ(printer_queue(empty, json::object(), {}), json::parse(R"({"jobs":[]})"));
}

TEST_F(PrintersOnSmallPcs, AFailedListingNamesTheStoppedService) {
  struct Case {
    // Empty means that the PC has no such service at all.
    std::optional<std::uint32_t> service;
    ToolError want;
  };
  // A stopped service gets its own code and message. A running one and an absent one both end in
  // the general failure.
  const Case cases[] = {
      {platform::service_state::stopped, {"spooler_stopped", std::string(kSpoolerStoppedMessage)}},
      {platform::service_state::running, {"spooler_failed", std::string(kSpoolerFailedMessage)}},
      {std::nullopt, {"spooler_failed", std::string(kSpoolerFailedMessage)}},
  };
  for (const auto& c : cases) {
    SimPcBuilder builder;
    // The enumeration fails with the same number in each case, so only the service's state can
    // account for the different answers.
    builder.spooler(SimSpooler{.printers = {{.name = "P"}}, .enum_error = 1722});
    if (c.service) builder.service(spooler_service(*c.service));
    auto windows = open_pc(builder);
    // The plain listing carries no reason. The tools add it by looking at the service.
    EXPECT_EQ(list_printers(windows), std::nullopt);
    EXPECT_EQ(printer_list(windows, {}), std::unexpected(c.want));
    EXPECT_EQ(printer_queue(windows, json::object(), {}), std::unexpected(c.want));
    // A failed listing is passed on as an error here too: without the list it is not known whether
    // the printer exists.
    EXPECT_EQ(check_printer_reachable(windows, "P"), std::unexpected(c.want));
  }
}

TEST_F(PrintersOnSmallPcs, ASpoolerThatHangsIsReportedLate) {
  // Opened with open_sim because the test needs the simulated PC itself to reach its controls; the
  // platform is then made from it.
  auto pc = open_sim(with_printers({{.name = "P", .jobs = {{.id = 1}}}}));
  ASSERT_NE(pc, nullptr);
  const auto windows = platform::sim::make_sim_platform(*pc);
  const ToolError late{"spooler_failed", std::string(kSpoolerLateMessage)};
  // Short limits keep the test quick, since each held call below has to run its limit out.
  const PrinterLimits limits{.listing = 100ms, .queue = 100ms, .reach = 100ms};
  {
    // The inner block ends this hold's lifetime before the queue is held, so the two probes are
    // not held together.
    auto held = pc->controls()->hold(platform::sim::SimProbe::spooler);
    EXPECT_EQ(printer_list(windows, limits), std::unexpected(late));
    // The tools answer a late spooler differently: the list turns it into an error, while the
    // reachability check gives a normal result that says no answer came in time.
    EXPECT_EQ(
        check_printer_reachable(windows, "P", limits),
        json::parse(R"({"reachable":false,"latency_ms":null,"port":null,"note":"No answer in time."})"));
  }
  // With only the queue held, the listing gets through and the stall comes in reading the jobs.
  // Printer P needs its one job for this, since a queue counted as empty is not read.
  auto held = pc->controls()->hold(platform::sim::SimProbe::print_queue);
  EXPECT_EQ(printer_queue(windows, json::object(), limits), std::unexpected(late));
}

TEST_F(PrintersOnSmallPcs, AWorkerThatCannotStartAnswersAsLate) {
  auto windows = open_pc(with_printers({{.name = "P", .jobs = {{.id = 1}}}}));
  // The starter reports failure and never runs the work it is handed. The tools must then answer
  // as if time had run out, not wait for a result that cannot come.
  const PrinterLimits no_thread{.start_worker = [](std::function<void()>) { return false; }};
  const ToolError late{"spooler_failed", std::string(kSpoolerLateMessage)};
  EXPECT_EQ(printer_list(windows, no_thread), std::unexpected(late));
  EXPECT_EQ(printer_queue(windows, json::object(), no_thread), std::unexpected(late));
  EXPECT_EQ(check_printer_reachable(windows, "P", no_thread),
            json::parse(R"({"reachable":false,"latency_ms":null,"port":null,"note":"No answer in time."})"));
  // Even a dotted address goes through the worker, so without a thread it gives nothing, while the
  // next line resolves the same text under the default limits.
  EXPECT_EQ(resolve_host_ipv4(windows, "10.0.0.7", no_thread), std::nullopt);
  EXPECT_EQ(resolve_host_ipv4(windows, "10.0.0.7"), (Ipv4Address{10, 0, 0, 7}));
}

TEST_F(PrintersOnSmallPcs, TheQueueTakesFiftyJobsInTheSpoolersOrder) {
  // Gives jobs consecutive ids from the first one, so an id in the answer tells which queue and
  // position it came from.
  const auto jobs = [](std::uint32_t first, std::size_t count) {
    std::vector<SimPrintJob> out;
    for (std::size_t i = 0; i < count; ++i)
      out.push_back({.id = first + static_cast<std::uint32_t>(i), .pages = 1});
    return out;
  };
  // Ids 100 to 130. With 103 marked as printed, 30 of the 31 remain to be reported.
  std::vector<SimPrintJob> first = jobs(100, 31);
  first[3].status = job_status::printed;  // finished: not reported, not counted
  // Empty contributes nothing, First gives 30 jobs, and Second fills the rest up to the limit of
  // 50. Counted none holds two jobs although its count says 0.
  auto windows = open_pc(with_printers({{.name = "Empty"},
                                        {.name = "First", .jobs = first},
                                        {.name = "Second", .jobs = jobs(200, 40)},
                                        {.name = "Counted none", .job_count = 0, .jobs = jobs(300, 2)}}));
  const auto all = printer_queue(windows, json::object(), {});
  ASSERT_TRUE(all.has_value());
  const json& list = (*all)["jobs"];
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0]["job_id"], 100);
  // Id 103 is missing, so everything after it moves up one place and 104 stands at index 3.
  EXPECT_EQ(list[3]["job_id"], 104);
  EXPECT_EQ(list[29]["printer"], "First");
  // Second starts right after the 30 jobs of First. The remaining 20 places take ids 200 to 219,
  // and its other 20 jobs are cut off.
  EXPECT_EQ(list[30]["job_id"], 200);
  EXPECT_EQ(list[49]["job_id"], 219);

  // A printer named in another case is found and read even when Windows counts no job for it.
  const auto named = printer_queue(windows, json{{"printer", "COUNTED NONE"}}, {});
  ASSERT_TRUE(named.has_value());
  ASSERT_EQ((*named)["jobs"].size(), 2u);
  EXPECT_EQ((*named)["jobs"][0]["printer"], "Counted none");
  // A number is no printer name: every queue with jobs is read.
  EXPECT_EQ(run_printer_queue(windows, json{{"printer", 7}}), all);
  EXPECT_EQ(printer_queue(windows, json{{"printer", "Attic"}}, {}).error().code, "unknown_printer");
}

TEST_F(PrintersOnSmallPcs, AQueueThatCannotBeReadAddsNoJobs) {
  // Each queue holds one job, and the comma in the first name is what sets the two apart.
  SimPcBuilder builder =
      with_printers({{.name = "A,B", .jobs = {{.id = 1}}}, {.name = "C", .jobs = {{.id = 2}}}});
  // Only one of the two jobs comes back. A queue that fails costs its own jobs and not the whole
  // answer.
  EXPECT_EQ(printer_queue(open_pc(builder), json::object(), {})->at("jobs").size(), 1u);
  // The printers are listed as usual and just the reading of jobs fails, which gives an empty list
  // and no error.
  builder.spooler(SimSpooler{.printers = {{.name = "C", .jobs = {{.id = 2}}}}, .jobs_error = 5});
  EXPECT_EQ(printer_queue(open_pc(builder), json::object(), {}), json::parse(R"({"jobs":[]})"));
}

TEST_F(PrintersOnSmallPcs, ConnectionsAndIdentitiesByPort) {
  const std::string wsd_port = "WSD-11111111-2222-3333-4444-555555555555";
  // The printers are set further down by a second call to spooler(), which names the default
  // again; this call gives the builder to start from.
  SimPcBuilder b = with_printers({}, "Lpr");
  tcpip_port(b, "IP_10.0.0.9", "", "10.0.0.9", 0);
  tcpip_port(b, "Lpr", "PRN-OFFICE.lan", "", 9101, 2);
  // Host and address are both blank, so this port exists but leads nowhere, and its printer must
  // fall back to a local connection.
  tcpip_port(b, "Blank", " ", "", 9100);
  b.key(Hive::local_machine, std::string(kWsdPortsKey) + "\\" + wsd_port);
  // The queue's own device. Its container id is the link to the devices below, and it differs from
  // theirs in letter case, as its own id does from the usual spelling.
  b.device({.id = "swd\\printenum\\{AAAA}",
            .friendly_name = "Hall",
            .location = std::nullopt,
            .container_id = "{C0000000-0000-0000-0000-000000000001}",
            .properties = {}});
  // Holds the model, maker and unique id texts but no location. The first id text is not a UUID
  // and must be passed over in favour of the second.
  b.device({.id = "SWD\\DAFWSDPROVIDER\\X",
            .friendly_name = std::nullopt,
            .location = std::nullopt,
            .container_id = "{c0000000-0000-0000-0000-000000000001}",
            .properties = {{"{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}", 8194, {"ABC-L1234DW"}, true},
                           {"{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}", 8192, {"Brother"}, true},
                           {"{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}",
                            4096,
                            {"not a uuid", "urn:uuid:5D3F8A21-6C4E-4B7A-9F10-2E8C7B6A5D49"},
                            true}}});
  // The location sits on a different device of the same container, so the readers must look
  // through all of its members and not stop at the first.
  b.device({.id = "SWD\\DAFWSDPROVIDER\\Y",
            .friendly_name = std::nullopt,
            .location = "http://192.168.1.52:3911/",
            .container_id = "{c0000000-0000-0000-0000-000000000001}",
            .properties = {}});
  // The null container id stands for no container. Treating it as a real one would tie unrelated
  // devices together, so Cellar gets no address.
  b.device({.id = "SWD\\PRINTENUM\\{BBBB}",
            .friendly_name = "Cellar",
            .location = std::nullopt,
            .container_id = std::string(kNullContainerId),
            .properties = {}});
  b.spooler(SimSpooler{
      .printers = {{.name = "\\\\DAD-PC\\Kitchen", .port = "IP_10.0.0.9", .driver = "Epson Beta 2800"},
                   {.name = "Fax", .port = "SHRFAX:", .driver = "Microsoft Shared Fax Driver"},
                   {.name = "Desk", .port = "usb002", .driver = "Canon ZX5000 series"},
                   {.name = "Desk 2", .port = "USB", .driver = "Generic"},
                   {.name = "Direct", .port = "IP_10.0.0.9", .driver = "Generic / Text"},
                   {.name = "Lpr", .port = "Lpr", .driver = "HP Alpha Pro Q404-Q405 PCL-6 (V4)"},
                   {.name = "Web", .port = "ipps://Printer.lan/ipp", .driver = "Office HP Gamma 2800"},
                   {.name = "Hall", .port = wsd_port, .driver = "Brother ABC-L1234DW series"},
                   {.name = "Cellar", .port = "WSD-9", .driver = "Microsoft IPP Class Driver"},
                   {.name = "Office HP Alpha Q404", .port = "Blank", .driver = "Generic"}},
      .default_printer = "Lpr"});
  auto windows = open_pc(b);
  const auto printers = list_printers(windows);
  ASSERT_TRUE(printers.has_value());
  // Stops the test here on a different count, because the loops below use the same index for
  // printers and for the ten expected rows.
  ASSERT_EQ(printers->size(), 10u);

  // The name decides before the port does: Kitchen sits on an IP port but is shared. "usb002" is
  // USB in any case, while "USB" without a number is just a local port. Hall becomes a network
  // printer through the location found in its container, and Cellar, without one, stays a bare
  // Wsd. Hosts keep their letter case here.
  const std::vector<PrinterConnection> want_connections = {
      kind::Shared{"DAD-PC"},
      kind::WindowsOwn{},
      kind::Local{"usb"},
      kind::Local{"other"},
      kind::Network{"10.0.0.9", 9100},
      kind::Network{"PRN-OFFICE.lan", 515},
      kind::Network{"Printer.lan", 443},
      kind::Network{"192.168.1.52", 3911},
      kind::Wsd{},
      kind::Local{"other"},
  };
  for (std::size_t i = 0; i < printers->size(); ++i) {
    SCOPED_TRACE((*printers)[i].name);
    EXPECT_EQ(printer_connection(windows, (*printers)[i]), want_connections[i]);
  }

  using A = AttachmentKind;
  using P = PortProtocol;
  // Identities lower the host's case and fill the IPv4 field only when the host is a dotted
  // address. Hall adds maker and model from its device as a second name, and its id loses the
  // urn:uuid: prefix. A generic driver gives no model, but the last printer's own name contains
  // one and is used, unlike Desk 2 or Direct. Cellar has no address and still gets port 80 for web
  // services.
  const std::vector<PrinterIdentity> want_identities = {
      {"", {"Epson Beta 2800"}, std::nullopt, 0, std::nullopt, P::unspecified, A::shared_by_computer},
      {"",
       {"Microsoft Shared Fax Driver"},
       std::nullopt,
       0,
       std::nullopt,
       P::unspecified,
       A::windows_virtual},
      {"", {"Canon ZX5000 series"}, std::nullopt, 0, std::nullopt, P::unspecified, A::usb},
      {"", {}, std::nullopt, 0, std::nullopt, P::unspecified, A::other_port},
      {"10.0.0.9", {}, std::nullopt, 9100, Ipv4Address{10, 0, 0, 9}, P::raw, A::ip_address},
      {"prn-office.lan",
       {"HP Alpha Pro Q404-Q405 PCL-6 (V4)"},
       std::nullopt,
       515,
       std::nullopt,
       P::lpr,
       A::host_name},
      {"printer.lan", {"Office HP Gamma 2800"}, std::nullopt, 443, std::nullopt, P::https, A::host_name},
      {"192.168.1.52",
       {"Brother ABC-L1234DW series", "Brother ABC-L1234DW"},
       "5d3f8a21-6c4e-4b7a-9f10-2e8c7b6a5d49",
       3911,
       Ipv4Address{192, 168, 1, 52},
       P::web_services,
       A::wsd_device},
      {"", {}, std::nullopt, 80, std::nullopt, P::web_services, A::wsd_device},
      {"", {"Office HP Alpha Q404"}, std::nullopt, 0, std::nullopt, P::unspecified, A::other_port},
  };
  for (std::size_t i = 0; i < printers->size(); ++i) {
    SCOPED_TRACE((*printers)[i].name);
    EXPECT_EQ(printer_identity(windows, (*printers)[i]), want_identities[i]);
  }
  EXPECT_EQ(printer_device_location(windows, "Hall"), "http://192.168.1.52:3911/");
  // This lookup respects case, unlike the one for a name typed by the user: "hall" does not find
  // Hall.
  EXPECT_EQ(printer_container_id(windows, "hall", device_instance_ids(windows)), std::nullopt);
  EXPECT_EQ(printer_container_id(windows, "Cellar", device_instance_ids(windows)), std::nullopt);

  const auto listed = printer_list(windows, {});
  ASSERT_TRUE(listed.has_value());
  const json& entries = (*listed)["printers"];
  // A shared printer is listed as a network one, but without the address of the port it carries.
  EXPECT_EQ(entries[0]["connection"], "network");
  EXPECT_EQ(entries[0]["address"], nullptr);
  // The windows_own field is present here and absent from the plain entry in the next test, so a
  // reader must treat a missing field as false.
  EXPECT_EQ(entries[1],
            json::parse(R"({"name":"Fax","display_name":"Fax","model":"Microsoft Shared Fax Driver",
      "state":"idle","state_message":null,"is_default":false,"accepting_jobs":true,"connection":"other",
      "address":null,"windows_own":true})"));
  EXPECT_EQ(entries[2]["connection"], "usb");
  EXPECT_EQ(entries[4]["address"], "10.0.0.9");
  // The address field takes IPv4 addresses. This port has a host name, so it is null although the
  // connection is known.
  EXPECT_EQ(entries[5]["address"], nullptr);
  EXPECT_EQ(entries[5]["is_default"], true);
  EXPECT_EQ(entries[7]["address"], "192.168.1.52");
  EXPECT_EQ(entries[8]["connection"], "network");
  // Counts over the entire list, since checking the Lpr entry alone would not notice a second
  // default.
  int defaults = 0;
  for (const auto& e : entries) defaults += e["is_default"].get<bool>() ? 1 : 0;
  EXPECT_EQ(defaults, 1);
}

TEST_F(PrintersOnSmallPcs, ListEntriesCarryOfflineAndRemovalFlags) {
  // The second printer is offline by its attribute, paused, and being removed all at once, to show
  // which fact reaches which field.
  auto windows =
      open_pc(with_printers({{.name = "Off", .port = "LPT1:", .attributes = kPrinterAttributeWorkOffline},
                             {.name = "Gone",
                              .port = "LPT1:",
                              .status = status::pending_deletion | status::paused,
                              .attributes = kPrinterAttributeWorkOffline}}));
  const auto listed = printer_list(windows, {});
  ASSERT_TRUE(listed.has_value());
  // Being offline does not stop a printer from accepting jobs, since Windows keeps them in the
  // queue. The empty driver becomes a null model.
  EXPECT_EQ((*listed)["printers"][0], json::parse(R"({"name":"Off","display_name":"Off","model":null,
      "state":"offline","state_message":"Use Printer Offline is on","is_default":false,"accepting_jobs":true,
      "connection":"other","address":null,"use_printer_offline":true})"));
  EXPECT_EQ((*listed)["printers"][1]["state"], "paused");
  // Removal is what turns this off. The first printer has the same offline attribute and still
  // accepts jobs.
  EXPECT_EQ((*listed)["printers"][1]["accepting_jobs"], false);
  // Paused shows up in the state but adds no words to the message.
  EXPECT_EQ((*listed)["printers"][1]["state_message"], "Use Printer Offline is on; It is being removed");
}

TEST_F(PrintersOnSmallPcs, DeviceReadersAndLocalNetworks) {
  SimPcBuilder b;
  std::vector<std::string> twenty;
  // Twenty texts padded with blanks, of which the one at index 2 is nothing but blanks.
  for (int i = 0; i < 20; ++i) twenty.push_back(i == 2 ? "   " : " t" + std::to_string(i) + " ");
  const platform::DevPropKey key{"{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}", 12297};
  b.device({.id = "A",
            .friendly_name = "  ",
            .location = std::nullopt,
            .container_id = std::nullopt,
            .properties = {{key.fmtid, key.pid, twenty, true}}});
  // Loopback addresses are left out although this adapter has the status that the listed ones
  // have. The next adapter has a LAN address but a different status, so the result is empty.
  b.adapter({.oper_status = 1, .addresses = {"127.0.0.1/8", "::1/128"}});
  b.adapter({.oper_status = 2, .addresses = {"192.168.7.3/24"}});
  auto windows = open_pc(b);
  EXPECT_EQ(device_instance_ids(windows), std::vector<std::string>{"A"});
  EXPECT_EQ(device_registry_text(windows, "A", platform::device_registry::friendly_name), std::nullopt);
  // The device is registered as A and asked for as a, so instance ids are matched without case.
  const auto texts = device_string_list(windows, "a", key);
  ASSERT_EQ(texts.size(), 16u);
  EXPECT_EQ(texts.front(), "t0");
  EXPECT_EQ(texts[2], "t3");
  // The limit of 16 counts the texts that are kept. The blank one is dropped first, so the list
  // holds t0, t1 and t3 to t16.
  EXPECT_EQ(texts.back(), "t16");
  EXPECT_TRUE(local_networks(windows).empty());

  SimPcBuilder many;
  // Sixty adapters show that the list of networks is not cut at some smaller number.
  for (int i = 0; i < 60; ++i)
    many.adapter({.oper_status = 1, .addresses = {fmt::format("10.0.{}.1/16", i)}});
  const auto networks = local_networks(open_pc(many));
  ASSERT_EQ(networks.size(), 60u);
  // The adapter's own address is kept with its prefix and is not masked down to 10.0.0.0.
  EXPECT_EQ(networks[59], (LocalNetwork{{10, 0, 59, 1}, 16}));
}

TEST_F(PrintersOnSmallPcs, TheLaptopsPrintersForThePrivacyFilter) {
  auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  const auto windows = platform::sim::make_sim_platform(*laptop);
  // ElementsAre checks the order as well as the names, so this is the spooler's list as it stands,
  // with shared and virtual printers included.
  EXPECT_THAT(spooler_printer_names(windows),
              testing::ElementsAre("Office Printer", "Living Room Printer", "Canon ZX5000 series",
                                   "Microsoft Print to PDF", "\\\\DAD-PC\\Kitchen Printer", "Upstairs Printer"));
  EXPECT_EQ(local_networks(windows), (std::vector<LocalNetwork>{{{192, 168, 1, 23}, 24}}));
  EXPECT_EQ(local_mdns_host_name(windows), "ana-laptop.local");
  EXPECT_EQ(spooler_running(windows), SpoolerState::running);
  const auto health = printer_health_items(windows);
  // The health list has one printer fewer than the six names above.
  ASSERT_EQ(health.printers.size(), 5u);
  EXPECT_EQ(health.printers[0], (PrinterHealthItem{"Office Printer", true, false}));
  EXPECT_EQ(health.open_jobs, (std::vector<OpenPrintJob>{{"Office Printer", 14}}));
}

TEST(LocalAddresses, OnlyLanAddressesMayBeAsked) {
  // One ordinary network and two odd prefixes. Taken literally, a prefix of 0 would match every
  // address there is, so it is skipped; 40 is more than an IPv4 address has and is treated as 32.
  const std::vector<LocalNetwork> networks = {{{203, 0, 113, 0}, 24}, {{198, 51, 100, 7}, 0}, {{8, 8, 8, 8}, 40}};
  struct Case {
    const char* note;
    std::array<std::uint8_t, 4> address;
    bool want;
  };
  const Case cases[] = {
      {"unspecified", {0, 0, 0, 0}, false},
      {"broadcast", {255, 255, 255, 255}, false},
      {"loopback", {127, 0, 0, 1}, false},
      {"loopback, end of the range", {127, 255, 255, 254}, false},
      {"multicast mDNS", {224, 0, 0, 251}, false},
      {"multicast, end of the range", {239, 255, 255, 255}, false},
      {"10/8", {10, 1, 2, 3}, true},
      {"100.64/10, first", {100, 64, 0, 1}, true},
      {"100.64/10, last", {100, 127, 255, 255}, true},
      {"just past 100.64/10", {100, 128, 0, 1}, false},
      {"link-local", {169, 254, 10, 20}, true},
      {"172.16/12, last", {172, 31, 255, 255}, true},
      {"just past 172.16/12", {172, 32, 0, 1}, false},
      {"192.168/16", {192, 168, 1, 40}, true},
      {"public, in this PC's /24", {203, 0, 113, 9}, true},
      {"public, next to this PC's /24", {203, 0, 114, 9}, false},
      {"a prefix of 0 is passed over", {198, 51, 100, 8}, false},
      {"a prefix above 32 compares all bits", {8, 8, 8, 8}, true},
      {"... and only those", {8, 8, 8, 9}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(is_local_ipv4(c.address, networks), c.want);
  }
}

}  // namespace
}  // namespace mendly::app::functions
