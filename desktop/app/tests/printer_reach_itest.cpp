// printer.check_reachable and the timed connect against the simulated PC's address map: real
// loopback listeners, a loopback port nobody listens on, and a peer that stays silent, all
// reached through the printers' LAN addresses of a small PC.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/printers/printer_tools.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/net.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using platform::Hive;
using platform::sim::SimPcBuilder;
using platform::sim::SimPeerAnswer;

// Asks whether printers can be reached, from the tool's entry point down to a single timed
// connect. The fixture builds a fresh small PC for each test: port entries in the registry,
// printers in the spooler, and a map of hosts and peers. A printer's port field names a registry
// key, the key gives host, number and protocol, and the peer map decides how a connect to that
// address ends. Most tests go in by printer name through reach(), while the last calls the connect
// and the resolver directly. Probes run on worker threads, so TearDown waits for them before the
// PC goes away.
constexpr std::string_view kTcpipPorts =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

class ReachingPrinters : public core::testing::SimPcTest {
 protected:
  void SetUp() override {
    SimPcBuilder b;
    // Writes one port key. The name must equal the .port of a printer below, since that text is
    // what joins the two.
    const auto port = [&](const std::string& name, const std::string& host, std::uint32_t number,
                          std::uint32_t protocol) {
      b.string(Hive::local_machine, std::string(kTcpipPorts) + name, "HostName", host);
      b.dword(Hive::local_machine, std::string(kTcpipPorts) + name, "PortNumber", number);
      b.dword(Hive::local_machine, std::string(kTcpipPorts) + name, "Protocol", protocol);
    };
    port("IP_192.168.1.40", "192.168.1.40", 9100, 1);
    port("IP_192.168.1.41", "192.168.1.41", 9100, 1);
    // Protocol 2 overrides the stored number: the key says 9100, yet the check tries 515.
    port("Lpr", "lpr-printer.lan", 9100, 2);
    // Number 0 falls back to 9100. The host is missing from the map below, so the failure comes
    // from the lookup, but the note still names port 9100.
    port("Nameless", "nowhere.lan", 0, 1);
    port("Silent", "192.168.1.42", 9100, 1);
    // The two Wsd printers differ in status alone, and that flips their answer, because no address
    // is known to try. Refusing also has a status set, but its answer comes from the connect.
    b.spooler(
        {.printers = {{.name = "Listening", .port = "IP_192.168.1.40"},
                      {.name = "Refusing", .port = "IP_192.168.1.41", .status = 0x80},
                      {.name = "Lpr", .port = "Lpr"},
                      {.name = "Nameless", .port = "Nameless"},
                      {.name = "Silent", .port = "Silent"},
                      {.name = "\\\\DAD-PC\\Kitchen", .port = "IP_192.168.1.40", .server = "\\\\DAD-PC"},
                      {.name = "\\\\GONE-PC\\Hall", .port = "x", .server = "\\\\GONE-PC"},
                      {.name = "USB", .port = "USB001"},
                      {.name = "Microsoft Print to PDF", .port = "PORTPROMPT:"},
                      {.name = "Wsd on", .port = "WSD-1"},
                      {.name = "Wsd off", .port = "WSD-2", .status = 0x1000}}});
    b.net({.hosts = {{"lpr-printer.lan", {"192.168.1.43", "192.168.1.40"}},
                     {"dad-pc", {"192.168.1.60"}},
                     {"gone-pc", {"192.168.1.61"}},
                     {"v6-only", {"fe80::1"}}},
           .peers = {{"192.168.1.40", 9100, SimPeerAnswer::listen},
                     {"192.168.1.41", 9100, SimPeerAnswer::refuse},
                     {"192.168.1.42", 9100, SimPeerAnswer::silence},
                     {"192.168.1.43", 515, SimPeerAnswer::refuse},
                     {"192.168.1.40", 515, SimPeerAnswer::listen},
                     {"192.168.1.60", 445, SimPeerAnswer::listen},
                     {"fe80::1", 631, SimPeerAnswer::listen}}});
    windows_ = open_pc(b);
  }
  // A tool that answers at its own limit leaves its worker connecting. The wait keeps that worker
  // from running on into the next test.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(10s)); }

  // The error code is read only when the expectation fails, so a good answer never touches
  // error(). After a failure the caller gets a null json.
  json reach(std::string_view printer, const PrinterLimits& limits = {}) {
    auto answer = check_printer_reachable(windows_, printer, limits);
    EXPECT_TRUE(answer.has_value()) << answer.error().code;
    return answer.value_or(json());
  }

  platform::Platform windows_;
};

TEST_F(ReachingPrinters, NetworkPrintersAreTriedOnTheirPort) {
  // The lower-case name finds the printer installed as Listening.
  const json listening = reach("listening");
  EXPECT_EQ(listening["reachable"], true);
  EXPECT_EQ(listening["port"], 9100);
  EXPECT_TRUE(listening["latency_ms"].is_number_unsigned());
  EXPECT_LT(listening["latency_ms"].get<std::uint64_t>(), 4'000u);
  EXPECT_EQ(listening["note"], nullptr);

  // The whole object is compared: on failure the port field is null and the number tried appears
  // in the note alone.
  const json no_answer =
      json::parse(R"({"reachable":false,"latency_ms":null,"port":null,"note":"No answer on port 9100."})");
  EXPECT_EQ(reach("Refusing"), no_answer);
  EXPECT_EQ(reach("Nameless"), no_answer);
  // The first address of the name refuses on 515; the second, which listens, is not tried.
  EXPECT_EQ(reach("Lpr")["note"], "No answer on port 515.");
}

TEST_F(ReachingPrinters, SharedQueuesAreTriedOnTheirComputer) {
  const json shared = reach("\\\\DAD-PC\\Kitchen");
  EXPECT_EQ(shared["reachable"], true);
  EXPECT_EQ(shared["port"], 445);
  EXPECT_EQ(shared["note"], "Shared by another computer, which answers.");
  EXPECT_EQ(reach("\\\\gone-pc\\hall"), json::parse(R"({"reachable":false,"latency_ms":null,"port":null,
                "note":"Shared by another computer, which does not answer. It may be off or asleep."})"));
}

TEST_F(ReachingPrinters, OtherPrintersAnswerWithoutTheNetwork) {
  struct Case {
    const char* printer;
    bool reachable;
    const char* note;
  };
  const Case cases[] = {
      {"USB", true, "Not a network printer (usb); it is connected to this PC directly."},
      {"Microsoft Print to PDF", true,
       "Not a network printer: one of Windows' own, which saves a file or sends the document on, never on "
       "paper."},
      {"Wsd on", true, "Windows finds this printer on the network by itself, and says it answers."},
      {"Wsd off", false,
       "Windows finds this printer on the network by itself, and says it is offline. It may be off or on "
       "another "
       "network."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer);
    // The expected value comes from the production helper, so this checks which verdict and note
    // were chosen, not the shape of the object.
    EXPECT_EQ(reach(c.printer), unprobed_reach_result(c.reachable, c.note));
  }
  // A local connection of kind "other" drops the bracketed kind that "usb" gets.
  EXPECT_EQ(reachability_result(printer_connection_kind::Local{"other"}, 0, false, 0)["note"],
            "Not a network printer; it is connected to this PC directly.");
  // An unknown name is an error, not an answer with reachable false.
  EXPECT_EQ(check_printer_reachable(windows_, "Attic"),
            std::unexpected(ToolError{"unknown_printer", "No printer called Attic is set up on this PC."}));
  // A value of the wrong type gets the same error as a missing one.
  EXPECT_EQ(run_printer_check_reachable(windows_, json{{"printer", 5}}),
            std::unexpected(ToolError{"bad_params", "printer is required"}));
  EXPECT_EQ(run_printer_check_reachable(windows_, json::object()),
            std::unexpected(ToolError{"bad_params", "printer is required"}));
}

TEST_F(ReachingPrinters, ASilentPrinterRunsOutTheLimits) {
  // The connect waits out its own limit; with a shorter wait the tool answers first.
  EXPECT_EQ(reach("Silent", {.connect = 200ms})["note"], "No answer on port 9100.");
  // The 100 ms wait ends while the connect still has most of its second left, so the note can name
  // no port.
  EXPECT_EQ(reach("Silent", {.reach = 100ms, .connect = 1s}),
            json::parse(R"({"reachable":false,"latency_ms":null,"port":null,"note":"No answer in time."})"));
}

TEST_F(ReachingPrinters, TimedConnectsAndTheResolver) {
  EXPECT_TRUE(tcp_connect_ms(windows_, "192.168.1.40", 9100, 1s).connected);
  EXPECT_FALSE(tcp_connect_ms(windows_, "192.168.1.40", 9101, 1s).connected);  // not in the map
  EXPECT_FALSE(tcp_connect_ms(windows_, "10.0.0.1", 80, 1s).connected);
  EXPECT_TRUE(tcp_connect_ms(windows_, "fe80::1", 631, 1s).connected);
  EXPECT_TRUE(probe_ipv4_port(windows_, {192, 168, 1, 40}, 515).connected);
  EXPECT_FALSE(probe_ipv4_port(windows_, {192, 168, 1, 41}, 9100).connected);

  EXPECT_EQ(resolve_host_ipv4(windows_, "dad-pc"), (Ipv4Address{192, 168, 1, 60}));
  // The IPv4 resolver finds nothing for a name with only an IPv6 address, although a connect to
  // that address itself succeeds above.
  EXPECT_EQ(resolve_host_ipv4(windows_, "v6-only"), std::nullopt);
  EXPECT_EQ(resolve_host_ipv4(windows_, "nowhere.lan"), std::nullopt);
  // A dotted address resolves to itself without an entry in the host map.
  EXPECT_EQ(resolve_host_ipv4(windows_, "10.0.0.7"), (Ipv4Address{10, 0, 0, 7}));
}

}  // namespace
}  // namespace mendly::app::functions
