// scanner.find_on_network on a small simulated PC: eSCL scanners announced over DNS-SD whose LAN
// addresses lead to scanners of our own on 127.0.0.1, plain and TLS, an installed WS-Scan
// scanner, a scanner at a public address that is listed but never asked, and the one error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/scanner/scanner_find.h"
#include "mendly/base/slow_probe.h"
#include "mendly/devservice/test_certificates.h"
#include "scanner_peer.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using platform::Hive;
using platform::sim::SimAnnouncement;
using platform::sim::SimPcBuilder;
using platform::sim::SimPeerAnswer;
using testing::ScannerPeer;
using testing::ScannerPeerMode;

// Feeds scanner_find_on_network a whole PC built in memory and checks both the JSON it returns and
// the requests that reached the peers. Each test fills a SimPcBuilder, opens it with open_pc and
// calls the function with the short limits of scan_quick. The ScannerPeer objects must exist
// before the net table is written, because each picks its port at construction and the table
// forwards LAN addresses to those ports. Browsing, device nodes and printers are simulated, while
// the HTTP and TLS exchanges run over real loopback sockets.
constexpr const char* kScanFindGuid = "6f1d2c3b-4a5e-4f60-8b7a-9c0d1e2f3a4b";
constexpr const char* kMfpUuid = "5d3f8a21-6c4e-4b7a-9f10-2e8c7b6a5d49";
constexpr const char* kImageClass = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// Holds just the two elements the status is read from. The scan and pwg prefixes are never
// declared, so the body suits a reader that goes by local names, not a strict XML parser.
std::string escl_body(std::string_view state, std::string_view adf) {
  return "<scan:ScannerStatus><pwg:State>" + std::string(state) + "</pwg:State><scan:AdfState>" + std::string(adf) +
         "</scan:AdfState></scan:ScannerStatus>";
}

// Keys left out of txt stay absent from the announcement, as with rs for "Secure Only", which has
// to be asked at the default path.
SimAnnouncement escl(std::string instance, std::string type, std::string host, std::uint16_t port, std::string ipv4,
                     std::vector<std::pair<std::string, std::optional<std::string>>> txt) {
  SimAnnouncement a;
  a.instance = std::move(instance);
  a.type = std::move(type);
  a.host = std::move(host);
  a.port = port;
  a.ipv4 = std::move(ipv4);
  a.txt = std::move(txt);
  return a;
}

// Short limits keep the unanswered cases quick. The request limit of 3,000 ms still leaves room
// for connecting and reading together, 500 + 2,000 ms.
ScannerFindLimits scan_quick() {
  ScannerFindLimits limits;
  limits.browse = 100ms;
  limits.browse_resolve = 500ms;
  limits.resolve = 300ms;
  limits.request = 3'000ms;
  limits.http = {.connect = 500ms, .socket_timeout_ms = 1'000, .reading = 2'000ms};
  return limits;
}

class FindingScanners : public core::testing::SimPcTest {
 protected:
  // Runs after the test body, when its peers are already destroyed. A probe worker still busy
  // after 10 s fails the test instead of running on into the next one.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(10s)); }
};

TEST_F(FindingScanners, AnnouncedAndInstalledScannersAreAskedAndListed) {
  auto made = devservice::make_test_certificates();
  ASSERT_TRUE(made.has_value());
  ScannerPeer plain(ScannerPeerMode::length_kept_open, escl_body("Idle", "ScannerAdfLoaded"));
  // Same device as the plain peer but with another state and feeder, so the ready and loaded
  // expected below can only have come from the plain answer.
  ScannerPeer secure(ScannerPeerMode::chunked, escl_body("Processing", "ScannerAdfEmpty"),
                     testing::ScannerPeerTls{made->self_signed_expired.certificate_pem, made->self_signed_expired.key_pem});
  ScannerPeer tls_only(ScannerPeerMode::length_kept_open, escl_body("Stopped", "ScannerAdfJam"),
                       testing::ScannerPeerTls{made->self_signed_expired.certificate_pem, made->self_signed_expired.key_pem});
  const std::string wsd_answer =
      "<soap:Envelope><soap:Body><sca:ScannerStatus><sca:ScannerState>Idle</sca:ScannerState></sca:ScannerStatus>"
      "</soap:Body></soap:Envelope>";
  ScannerPeer wsd(ScannerPeerMode::length_kept_open, wsd_answer);

  SimPcBuilder b;
  b.computer("LAPTOP-ANA", "Laptop-Ana");
  b.string(Hive::local_machine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid", kScanFindGuid);
  // The printer shares its name with the PRINTENUM node, that node shares its container with the
  // scanner node, and the container's UUID is also the one announced. This chain is what lets the
  // announced scanner carry the printer's name.
  b.spooler({.printers = {{.name = "Living Room", .port = "WSD-1", .driver = "Brother ABC-L1234DW series"}}});
  b.device({.id = "SWD\\PRINTENUM\\{1}", .friendly_name = "Living Room", .container_id = "{5d3f8a21-6c4e-4b7a-9f10-2e8c7b6a5d49}"});
  platform::sim::SimDeviceNode mfp{.id = "SWD\\DAFWSDPROVIDER\\1", .container_id = "{5d3f8a21-6c4e-4b7a-9f10-2e8c7b6a5d49}",
                                   .setup_class = kImageClass, .device_desc = "Brother MFP"};
  // Gives the node the announced UUID and a WS-Scan address. Nothing is set up at port 3911, so
  // the ready status has to come from eSCL.
  mfp.properties = {{.fmtid = "{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}", .pid = 4096, .strings = {kMfpUuid}},
                    {.fmtid = "{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}", .pid = 16384,
                     .strings = {"http://192.168.1.52:3911/wsd/scan"}}};
  b.device(mfp);
  platform::sim::SimDeviceNode installed{.id = "SWD\\DAFWSDPROVIDER\\2", .setup_class = kImageClass,
                                         .device_desc = "WSD Scan Device"};
  // Carries an address but no UUID, which is why its scanner_id is expected to be null.
  installed.properties = {{.fmtid = "{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}", .pid = 16384,
                           .strings = {"http://192.168.1.61:5357/scan"}}};
  b.device(installed);
  b.adapter({.addresses = {"192.168.1.23/24"}, .if_index = 12, .name = "{4F1C2D3E-5A6B-4C7D-8E9F-A0B1C2D3E4F5}"});
  b.net({.hosts = {},
         .host_delays_ms = {},
         .peers = {{.address = "192.168.1.52", .port = 80, .answer = SimPeerAnswer::forward, .forward_port = plain.port()},
                   {.address = "192.168.1.52", .port = 443, .answer = SimPeerAnswer::forward, .forward_port = secure.port()},
                   {.address = "192.168.1.70", .port = 443, .answer = SimPeerAnswer::forward, .forward_port = tls_only.port()},
                   {.address = "192.168.1.61", .port = 5357, .answer = SimPeerAnswer::forward, .forward_port = wsd.port()},
                   {.address = "8.8.8.8", .port = 80, .answer = SimPeerAnswer::listen}}});
  platform::sim::SimDnsSd services;
  // Five announcements make three scanners: the two with kMfpUuid are one device, and "Me" bears
  // this PC's own host name and address and is left out.
  services.announcements = {
      escl("Brother MFP", "_uscan._tcp", "brn001.local", 80, "192.168.1.52",
           {{"uuid", kMfpUuid}, {"ty", "Brother ABC-L1234DW"}, {"rs", "/eSCL/"}}),
      escl("Brother MFP", "_uscans._tcp", "brn001.local", 443, "192.168.1.52", {{"uuid", kMfpUuid}, {"rs", "eSCL"}}),
      escl("Secure Only", "_uscans._tcp", "secure.local", 443, "192.168.1.70", {{"ty", "Canon Sigma"}}),
      escl("Faraway", "_uscan._tcp", "faraway.local", 80, "8.8.8.8", {{"ty", "Far Scanner"}}),
      escl("Me", "_uscan._tcp", "laptop-ana.local", 80, "192.168.1.23", {{"ty", "Own"}}),
  };
  b.dns_sd(services);
  const auto windows = open_pc(b);

  const auto result = scanner_find_on_network(windows, scan_quick());
  ASSERT_TRUE(result.has_value()) << result.error().code;
  const json& list = (*result)["scanners"];
  // Three announced scanners plus the installed one without a UUID.
  ASSERT_EQ(list.size(), 4u) << result->dump();
  EXPECT_EQ((*result)["more"], 0);
  // The all-in-one first, once (its WS-Scan node is the same device), answered over plain HTTP.
  EXPECT_EQ(list[0]["printer"], "Living Room");
  // Taken from the announcement's ty, not from the driver name, which ends in "series", nor from
  // the device description.
  EXPECT_EQ(list[0]["model"], "Brother ABC-L1234DW");
  EXPECT_EQ(list[0]["status"], "ready");
  EXPECT_EQ(list[0]["feeder"], "loaded");
  EXPECT_EQ(list[0]["answers"], true);
  EXPECT_TRUE(list[0]["scanner_id"].is_string());
  EXPECT_EQ(list[0]["this_machine"], false);
  // Gives a null value when no entry matches, so a missing scanner fails the status check. Check
  // the status before scanner_id, since is_null would also hold for a missing entry.
  const auto by_model = [&](std::string_view model) {
    for (const auto& entry : list) {
      if (entry["model"] == model) return entry;
    }
    return json();
  };
  EXPECT_EQ(by_model("Canon Sigma")["status"], "stopped");  // over TLS alone
  EXPECT_EQ(by_model("Canon Sigma")["feeder"], "jam");
  EXPECT_EQ(by_model("Far Scanner")["status"], "no_answer");  // a public address is never asked
  EXPECT_EQ(by_model("WSD Scan Device")["status"], "ready");
  EXPECT_TRUE(by_model("WSD Scan Device")["scanner_id"].is_null());  // no UUID to make it from
  // Count requests before the second run below, which may ask the same peers again.
  EXPECT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(secure.requests().size(), 1u);  // both schemes asked; the plain answer wins
  EXPECT_EQ(wsd.requests().size(), 1u);

  // The same scanners give the same ids on the next run.
  const auto again = scanner_find_on_network(windows, scan_quick());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["scanners"][0]["scanner_id"], list[0]["scanner_id"]);
}

TEST_F(FindingScanners, BrowseFailedOnlyWithoutAnInstalledScanner) {
  SimPcBuilder b;
  // Both service types have to fail here, and no device is installed yet, so there is nothing at
  // all to list.
  b.dns_sd({.announcements = {}, .failing_browses = {"_uscan._tcp", "_uscans._tcp"}});
  const auto failed = scanner_find_on_network(open_pc(b), scan_quick());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "browse_failed");
  EXPECT_EQ(failed.error().message, "Windows couldn't look for scanners on the network just now.");

  platform::sim::SimDeviceNode installed{.id = "SWD\\DAFWSDPROVIDER\\2", .setup_class = kImageClass,
                                         .device_desc = "WSD Scan Device"};
  installed.properties = {{.fmtid = "{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}", .pid = 16384,
                           .strings = {"http://192.168.1.61:5357/scan"}}};
  // Added to the same builder, so the second PC has the same failing browses and differs only by
  // this scanner. That alone turns the error into a result.
  b.device(installed);
  const auto listed = scanner_find_on_network(open_pc(b), scan_quick());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ((*listed)["scanners"].size(), 1u);
  EXPECT_EQ((*listed)["scanners"][0]["status"], "no_answer");  // nothing listens there
}

}  // namespace
}  // namespace mendly::app::functions
