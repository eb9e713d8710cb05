// printer.find_on_network on a small simulated PC: its queues, its network, the announcements
// of the devices on its link and the address map's loopback listeners behind their LAN
// addresses. Limits are cut to milliseconds; the result object is checked whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/printers/lookup/find_on_network.h"
#include "mendly/app/functions/windows/printers/lookup/name_matching.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/services.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using platform::Hive;
using platform::sim::SimAnnouncement;
using platform::sim::SimPcBuilder;
using platform::sim::SimPeerAnswer;

// Ends in a backslash because the port's name is appended directly to form its key.
constexpr std::string_view kPorts = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";
// Stored as the simulated PC's MachineGuid and also passed to device_key, so that a test can work
// out the found_id it expects.
constexpr const char* kGuid = "6f1d2c3b-4a5e-4f60-8b7a-9c0d1e2f3a4b";

// The model travels in the TXT record under "ty", apart from the instance name, so a test can give
// a device a name that says nothing about its model.
SimAnnouncement announce(std::string instance, std::string type, std::string host, std::uint16_t port,
                         std::string ipv4, std::string model) {
  SimAnnouncement a;
  a.instance = std::move(instance);
  a.type = std::move(type);
  a.host = std::move(host);
  a.port = port;
  a.ipv4 = std::move(ipv4);
  a.txt = {{"ty", std::move(model)}};
  return a;
}

// Limits not set here keep their defaults. Browsing always costs its time, so these values bound
// how long most tests in this file take.
PrinterLimits quick() {
  PrinterLimits limits;
  limits.browse = 100ms;
  limits.browse_resolve = 500ms;
  limits.resolve = 300ms;
  limits.probe = 300ms;
  return limits;
}

class FindingPrinters : public core::testing::SimPcTest {
 protected:
  void SetUp() override { windows_ = open_pc(builder()); }
  // Lookups run on worker threads that can outlast the call that started them. Waiting here keeps
  // them from running on into the next test, and a worker that hangs fails this one.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(10s)); }

  // Returns a fresh builder on each call, so a test can change one part, such as the spooler, and
  // open its own PC without touching windows_.
  static SimPcBuilder builder() {
    SimPcBuilder b;
    b.computer("LAPTOP-ANA", "Laptop-Ana");
    b.string(Hive::local_machine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", kGuid);
    const auto port = [&](const std::string& name, const std::string& host, std::uint32_t number) {
      b.string(Hive::local_machine, std::string(kPorts) + name, "HostName", host);
      b.dword(Hive::local_machine, std::string(kPorts) + name, "PortNumber", number);
      b.dword(Hive::local_machine, std::string(kPorts) + name, "Protocol", 1);
    };
    // One port for each outcome: an address that answers, one that refuses, a name that doesn't
    // resolve, an address outside the PC's network, and a name that leads to the first printer.
    port("IP_192.168.1.40", "192.168.1.40", 9100);
    port("IP_192.168.1.50", "192.168.1.50", 9100);
    port("Gone", "gone-printer.lan", 9100);
    port("Far", "10.20.30.40", 9100);
    port("Named", "office-printer.lan", 9100);
    b.spooler({.printers = {{.name = "Office", .port = "IP_192.168.1.40", .driver = "HP Alpha Pro Q404-Q405 PCL-6"},
                            {.name = "Upstairs", .port = "IP_192.168.1.50", .driver = "HP Gamma 2800-2850 PCL-6"},
                            {.name = "Gone", .port = "Gone", .driver = "Epson Beta 8010 series"},
                            {.name = "Far", .port = "Far", .driver = "Office Printer Driver"},
                            {.name = "Named", .port = "Named", .driver = "HP Alpha Pro Q404-Q405 PCL-6"},
                            {.name = "USB", .port = "USB001", .driver = "Canon ZX5000 series"},
                            {.name = "Microsoft Print to PDF", .port = "PORTPROMPT:"}}});
    b.adapter({.addresses = {"192.168.1.23/24"}, .if_index = 12, .name = "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}"});
    b.net({.hosts = {{"office-printer.lan", {"192.168.1.40"}}},
           .peers = {{"192.168.1.40", 9100, SimPeerAnswer::listen},
                     {"192.168.1.50", 9100, SimPeerAnswer::refuse},
                     {"192.168.1.77", 9100, SimPeerAnswer::listen},
                     {"203.0.113.9", 9100, SimPeerAnswer::listen}}});
    platform::sim::SimDnsSd services;
    // Of the five devices announced, three count as printers. "Me" has this PC's own host name and
    // address, and the share added below is another computer's queue. Both carry the Upstairs
    // model, so counting either would spoil its single match.
    services.announcements = {
        announce("Office HP", "_pdl-datastream._tcp", "prn1234.local", 9100, "192.168.1.40", "HP Alpha Pro Q404dn"),
        announce("Upstairs HP", "_pdl-datastream._tcp", "upstairs.local", 9100, "192.168.1.77", "HP Gamma 2850"),
        announce("Faraway", "_ipp._tcp", "faraway.local", 631, "203.0.113.9", "Brother ABC-L1234DW"),
        announce("Me", "_ipp._tcp", "laptop-ana.local", 631, "192.168.1.23", "HP Gamma 2850"),
    };
    auto spooler = announce("Spooler share", "_ipp._tcp", "shared.local", 631, "192.168.1.61", "HP Gamma 2850");
    spooler.txt.emplace_back("printer-type", "0x809046");
    services.announcements.push_back(spooler);
    b.dns_sd(services);
    return b;
  }

  json find(json params, const platform::Platform* on = nullptr) {
    auto answer = printer_find_on_network(on ? *on : windows_, params, quick());
    // The error is read only when the check fails, because gtest skips the streamed part on
    // success. The caller then gets a null object.
    EXPECT_TRUE(answer.has_value()) << answer.error().code << ": " << answer.error().message;
    return answer.value_or(json());
  }

  platform::Platform windows_;
};

TEST_F(FindingPrinters, TellsWhereEachPrinterIs) {
  // The queue answers at its own address, so nothing is reported as found: the found fields are
  // filled only for a printer that moved. One match and two others make up the three printers that
  // count.
  EXPECT_EQ(find({{"printer", "Office"}}), json::parse(R"({
      "printer":"Office","connection":"address","verdict":"works","queue_answers":true,
      "queue_on_this_network":true,"certain":false,"found_id":null,"found_model":null,"found_address":null,
      "other_printer_at_old_address":false,"matches":1,"others":2})"));

  // Asked for in lower case, the queue is still found, and the answer carries the name as Windows
  // has it.
  const json moved = find({{"printer", "upstairs"}});
  EXPECT_EQ(moved["verdict"], "moved");
  EXPECT_EQ(moved["printer"], "Upstairs");
  EXPECT_EQ(moved["queue_answers"], false);
  // A matching model at a new address is a likely move, not a proven one, so the result must not
  // claim certainty.
  EXPECT_EQ(moved["certain"], false);
  EXPECT_EQ(moved["found_address"], "192.168.1.77");
  EXPECT_EQ(moved["found_model"], "HP Gamma 2850");
  EXPECT_EQ(moved["found_id"], *device_key(kGuid, "Upstairs HP"));
  EXPECT_EQ(moved["matches"], 1);
  EXPECT_EQ(moved["others"], 2);  // the office printer and the one at a public address

  const json gone = find({{"printer", "Gone"}});
  EXPECT_EQ(gone["connection"], "name");
  EXPECT_EQ(gone["queue_answers"], false);
  // Null and not false: the name gave no address, so there is nothing to compare with the PC's
  // network.
  EXPECT_EQ(gone["queue_on_this_network"], nullptr);
  EXPECT_EQ(gone["verdict"], "not_found");

  const json named = find({{"printer", "Named"}});
  EXPECT_EQ(named["connection"], "name");
  EXPECT_EQ(named["queue_answers"], true);
  EXPECT_EQ(named["queue_on_this_network"], true);
  EXPECT_EQ(named["verdict"], "works");

  const json far = find({{"printer", "Far"}});
  EXPECT_EQ(far["queue_on_this_network"], false);
  // Announcements come from the local link only, so silence says nothing about a printer on
  // another network. That is why this isn't "not_found".
  EXPECT_EQ(far["verdict"], "cannot_tell");
}

TEST_F(FindingPrinters, LocalPrintersAreNotSearchedFor) {
  // A browse would take half a minute: an answer well within it did not browse.
  PrinterLimits slow = quick();
  // The 10 seconds checked below lie far under these 30, so even a slow machine passes unless the
  // call really browses.
  slow.browse = 30s;
  slow.browse_resolve = 30s;
  for (const char* name : {"USB", "Microsoft Print to PDF"}) {
    SCOPED_TRACE(name);
    const auto started = std::chrono::steady_clock::now();
    const auto answer = printer_find_on_network(windows_, json{{"printer", name}}, slow);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const json& result = *answer;
    EXPECT_EQ(result["verdict"], "not_supported");
    // Neither port has a network address, but they are told apart: USB001 is "local" and
    // PORTPROMPT: is "other".
    EXPECT_EQ(result["connection"], std::string(name) == "USB" ? "local" : "other");
    // Null because the queue was never tried; false would claim that it was tried and stayed
    // silent.
    EXPECT_EQ(result["queue_answers"], nullptr);
    EXPECT_EQ(result["queue_on_this_network"], nullptr);
    EXPECT_EQ(result["others"], 0);
  }
}

TEST_F(FindingPrinters, RefusesInTheToolsWords) {
  struct Case {
    const char* note;
    json params;
    ToolError want;
  };
  // A value of the wrong type and a missing one are refused as parameters. An empty string is
  // still a string, so it passes that check and fails later, as a name no printer has.
  const Case cases[] = {
      {"a number", {{"printer", 7}}, {"bad_params", "printer is required"}},
      {"missing", json::object(), {"bad_params", "printer is required"}},
      {"no such printer", {{"printer", "Attic"}}, {"unknown_printer", "This PC has no printer by that name."}},
      {"empty", {{"printer", ""}}, {"unknown_printer", "This PC has no printer by that name."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(printer_find_on_network(windows_, c.params, quick()), std::unexpected(c.want));
  }

  auto failing = builder();
  // Every service type fails to browse. The tool must then report an error, since "not_found"
  // would claim a search that never took place.
  failing.dns_sd({.announcements = {},
                  .failing_browses = {"_ipp._tcp", "_ipps._tcp", "_pdl-datastream._tcp", "_printer._tcp"}});
  const auto no_browse = open_pc(failing);
  EXPECT_EQ(printer_find_on_network(no_browse, {{"printer", "Gone"}}, quick()),
            std::unexpected(ToolError{"browse_failed", "Windows couldn't look for printers on the network just now."}));

  auto stopped = builder();
  // Listing the printers fails and the service is registered as stopped. Together they give the
  // more exact spooler_stopped instead of the general spooler_failed.
  stopped.spooler({.printers = {{.name = "Office"}}, .enum_error = 1722});
  stopped.service({.name = "Spooler", .display_name = "Print Spooler", .binary_path = "C:\\Windows\\System32\\spoolsv.exe",
                   .start_type = 2, .description = std::nullopt, .state = platform::service_state::stopped});
  EXPECT_EQ(printer_find_on_network(open_pc(stopped), {{"printer", "Office"}}, quick()),
            std::unexpected(ToolError{"spooler_stopped", std::string(kSpoolerStoppedMessage)}));
}

TEST_F(FindingPrinters, AResolverThatCannotStartLeavesTheAddressUnknown) {
  PrinterLimits limits = quick();
  // The listing's worker starts; the resolver's does not.
  static int starts = 0;
  // Being static, the counter can be used by the lambda without a capture. The reset keeps the
  // test right when it is repeated in one process.
  starts = 0;
  limits.start_worker = [](std::function<void()> body) {
    // Returning false without running the body tells the caller that no thread was started.
    if (++starts > 1) return false;
    return base::start_worker_thread(std::move(body));
  };
  auto answer = printer_find_on_network(windows_, {{"printer", "Named"}}, limits);
  ASSERT_TRUE(answer.has_value());
  // Without a resolver there is no address to try, so the queue counts as not answering and its
  // network stays unknown. The call itself still succeeds.
  EXPECT_EQ((*answer)["queue_answers"], false);
  EXPECT_EQ((*answer)["queue_on_this_network"], nullptr);
  // Now even the thread that lists the printers can't start, and without the list there is no
  // result to give, only an error.
  limits.start_worker = [](std::function<void()>) { return false; };
  EXPECT_EQ(printer_find_on_network(windows_, {{"printer", "Office"}}, limits),
            std::unexpected(ToolError{"spooler_failed", std::string(kSpoolerFailedMessage)}));
}

TEST(PrinterFindResult, ReportsOnlyWhatMayLeaveThePc) {
  const PrinterIdentity identity{.address = "192.168.1.50",
                                 .names = {"Upstairs", "HP Gamma 2800-2850 PCL-6"},
                                 .port = 9100,
                                 .ipv4 = Ipv4Address{192, 168, 1, 50},
                                 .protocol = PortProtocol::raw,
                                 .connection = AttachmentKind::ip_address};
  const FoundDevice public_device{.name = "P", .host = "p.local", .models = {"HP Gamma 2850"},
                                  .model = "HP Gamma 2850", .ipv4 = Ipv4Address{203, 0, 113, 9}};
  // found_index points into the list of devices passed along, here its only entry.
  const Ranking moved{.found_index = 0, .matches = 1, .queue_answers = false, .verdict = PrinterVerdict::moved};
  const json result = printer_find_result("Upstairs", identity, moved, {public_device}, 0, {}, std::nullopt);
  // The device was found, but its address is a public one and is held back even though the verdict
  // is "moved".
  EXPECT_EQ(result["found_address"], nullptr);
  EXPECT_EQ(result["found_id"], nullptr);  // no machine GUID
  EXPECT_EQ(result["queue_on_this_network"], nullptr);  // no network at all

  struct Case {
    Ipv4Address queue;
    json want;
  };
  // Taken literally, a prefix length of 0 would cover every address. The first and last cases
  // below expect false, so such a network must be ignored.
  const std::vector<LocalNetwork> networks = {{{192, 168, 1, 23}, 24}, {{172, 16, 5, 5}, 0}};
  const Case cases[] = {{{10, 20, 30, 40}, false}, {{169, 254, 3, 4}, true}, {{192, 168, 1, 200}, true},
                        {{192, 168, 2, 1}, false}};
  for (const auto& c : cases) {
    PrinterIdentity at = identity;
    at.ipv4 = c.queue;
    EXPECT_EQ(printer_find_result("U", at, moved, {public_device}, 0, networks, std::nullopt)["queue_on_this_network"],
              c.want)
        << int(c.queue[0]);
  }

  // Thirty seen, twenty kept and ten dropped, one of them the printer.
  std::vector<FoundDevice> twenty(20, public_device);
  const Ranking works{.old_index = 0, .matches = 1, .queue_answers = true, .verdict = PrinterVerdict::works};
  const json counted = printer_find_result("U", identity, works, twenty, 10, networks, kGuid);
  EXPECT_EQ(counted["matches"], 1);
  // 20 kept + 10 dropped - 1 match = 29. The dropped devices must be counted too, or the number
  // would be too small on a busy network.
  EXPECT_EQ(counted["others"], 29);
  EXPECT_EQ(counted["found_id"], nullptr);  // only a moved printer is named
  EXPECT_EQ(counted["found_model"], nullptr);
  std::vector<FoundDevice> many(20, public_device);
  // 20 + 500 = 520 devices with no match among them, but the count stops at 100.
  EXPECT_EQ(printer_find_result("U", identity, {.matches = 0}, many, 500, networks, kGuid)["others"], 100);
}

}  // namespace
}  // namespace mendly::app::functions
