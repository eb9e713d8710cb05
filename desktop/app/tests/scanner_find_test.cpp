// Finding scanners: the eSCL resource path as a table, the announcements folded into scanners,
// the merge with the installed WS-Scan scanners and its order, and the result's 1,024-byte cut.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/scanner/scanner_find.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// Checks the steps of a scanner search as plain functions on values, with no network or simulated
// PC. The tests follow the data: escl_resource_path settles one path, browse_escl_scanners folds
// announcements by key, collect_scanners joins those with installed devices and printers, and
// scanner_find_result cuts the list to size. Keys matter throughout, since they decide which
// entries are one scanner and in what order they come out.
FoundService found_scanner_service(std::string name, std::string type, std::string host, std::uint16_t port, TxtPairs txt,
                     std::optional<Ipv4Address> ipv4 = std::nullopt) {
  return {std::move(name), std::move(type), std::move(host), std::move(txt), port, ipv4};
}

// Outer slashes are stripped, and when nothing is left the default eSCL is used, so "///" counts
// as no path. An empty inner segment, a dot or a 33rd character refuses the path instead of
// repairing it.
TEST(ScannerFind, ResourcePaths) {
  struct Case {
    std::optional<std::string> rs;
    // No value means the path is refused, unlike a missing rs, which gets the default.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/eSCL/", "eSCL"},
      {std::nullopt, "eSCL"},
      {"///", "eSCL"},
      {"a/b_c-1", "a/b_c-1"},
      {"a//b", std::nullopt},
      {"a/b.c", std::nullopt},
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(33, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rs.value_or("(none)"));
    EXPECT_EQ(escl_resource_path(c.rs), c.want);
  }
}

TEST(ScannerFind, AnnouncementsFoldIntoScanners) {
  const std::string uuid = "6c8f0000-1111-2222-3333-444455556666";
  // The first two entries must meet under one key although one UUID has the urn:uuid: prefix and
  // the hosts differ in case and a final dot. From "Self" on, each entry has one reason to be
  // dropped: own host, a host outside .local, an underscore in the host, port 0, a refused path, a
  // foreign service type, a control character in the name.
  const std::vector<FoundService> services = {
      found_scanner_service("MFP", "_uscan._tcp", "mfp.local.", 80, {{"uuid", "urn:uuid:" + uuid}, {"ty", "Brother MFP"}, {"rs", "/eSCL"}},
              Ipv4Address{192, 168, 1, 52}),
      found_scanner_service("MFP", "_uscans._tcp", "MFP.local", 443, {{"uuid", uuid}, {"ty", "other name"}}),
      found_scanner_service("MFP", "_uscan._tcp", "mfp.local", 81, {{"uuid", uuid}}),  // a second plain one: dropped
      found_scanner_service("Plain", "_uscan._tcp", "plain.local", 80, {}),
      found_scanner_service("Plain", "_uscan._tcp", "plain.local", 8080, {}),  // same instance and host: one scanner
      found_scanner_service("Plain 2", "_uscan._tcp", "plain.local", 80, {}),  // another instance name: two
      found_scanner_service("Self", "_uscan._tcp", "laptop-ana.local", 80, {}),
      found_scanner_service("Lan", "_uscan._tcp", "scanner.lan", 80, {}),
      found_scanner_service("Under", "_uscan._tcp", "my_scanner.local", 80, {}),
      found_scanner_service("Zero", "_uscan._tcp", "zero.local", 0, {}),
      found_scanner_service("Deep", "_uscan._tcp", "deep.local", 80, {{"rs", "a//b"}}),
      found_scanner_service("Ipp", "_ipp._tcp", "printer.local", 631, {}),
      found_scanner_service("Ctl\x7F", "_uscan._tcp", "ctl.local", 80, {}),
  };
  const auto scanners = browse_escl_scanners(services, "laptop-ana.local");
  ASSERT_EQ(scanners.size(), 3u);
  EXPECT_EQ(scanners[0].key, uuid);
  EXPECT_EQ(scanners[0].name, "Brother MFP");
  EXPECT_EQ(scanners[0].http, (EsclEndpoint{"mfp.local", "eSCL", 80, Ipv4Address{192, 168, 1, 52}}));
  // The TLS announcement came without an address, and the plain one's address is not copied over
  // to it.
  EXPECT_EQ(scanners[0].https, (EsclEndpoint{"mfp.local", "eSCL", 443, std::nullopt}));
  // Without a UUID the key is instance name, a bar and the host. Keys sort by byte, so "Plain 2"
  // comes before "Plain|" because a blank is lower than a bar.
  EXPECT_EQ(scanners[1].key, "Plain 2|plain.local");
  EXPECT_EQ(scanners[2].key, "Plain|plain.local");
  EXPECT_EQ(scanners[2].http->port, 80);
}

TEST(ScannerFind, MergeLinksPrintersAndOrders) {
  const std::string uuid = "6c8f0000-1111-2222-3333-444455556666";
  const std::vector<EsclScanner> scanners = {
      {uuid, "MFP", uuid, EsclEndpoint{"mfp.local", "eSCL", 80, Ipv4Address{192, 168, 1, 52}}, std::nullopt},
      {"a|lone.local", "Lone", std::nullopt, EsclEndpoint{"lone.local", "eSCL", 80, Ipv4Address{8, 8, 8, 8}}, std::nullopt},
      {"b|by-address.local", "ByAddress", std::nullopt, std::nullopt,
       EsclEndpoint{"by-address.local", "eSCL", 443, Ipv4Address{192, 168, 1, 70}}},
  };
  // Shares its UUID with the first announced scanner, so it adds no entry of its own and only
  // hands over its printer.
  ImagingDevice same{.name = "WSD MFP", .uuid = uuid, .service = ServiceEndpoint{"/wsd", {192, 168, 1, 52}, 3911, false}};
  same.printer = "Living Room";
  ImagingDevice installed{.name = "ScanJet", .uuid = "9b6e2c14-7a3f-4d58-b1e0-3c7a9d2f6e81",
                          .service = ServiceEndpoint{"/x", {192, 168, 1, 61}, 5357, false}};
  ImagingDevice nameless{.name = "Nameless", .service = ServiceEndpoint{"/y", {10, 0, 0, 9}, 80, true}};
  // Has a service address like the others, but the usb flag keeps it out of the list.
  ImagingDevice usb{.name = "USB", .service = ServiceEndpoint{"/z", {10, 0, 0, 8}, 80, false}, .usb = true};
  const std::vector<PrinterNetworkIdentity> printers = {
      {"Upstairs", PrinterIdentity{.ipv4 = Ipv4Address{192, 168, 1, 70}}},
  };
  const auto candidates = collect_scanners(scanners, {same, installed, nameless, usb}, printers);
  // Three announced scanners, plus the installed and the nameless device.
  ASSERT_EQ(candidates.size(), 5u);
  // Linked to a printer first, each group by key.
  EXPECT_EQ(candidates[0].key, uuid);
  EXPECT_EQ(candidates[0].printer, "Living Room");  // the claimed device's printer
  EXPECT_EQ(candidates[0].id_key, uuid);
  EXPECT_EQ(candidates[1].key, "b|by-address.local");
  EXPECT_EQ(candidates[1].printer, "Upstairs");  // a printer at the scanner's address
  EXPECT_EQ(candidates[1].id_key, "b|by-address.local");
  EXPECT_EQ(candidates[2].key, "9b6e2c14-7a3f-4d58-b1e0-3c7a9d2f6e81");  // installed, never announced
  EXPECT_TRUE(std::holds_alternative<ServiceEndpoint>(candidates[2].source));
  EXPECT_EQ(candidates[3].key, "a|lone.local");
  // With no UUID the key is built from the service address, here https because the endpoint's last
  // field is true. Such a key orders the list but gives no id_key.
  EXPECT_EQ(candidates[4].key, "https://10.0.0.9:80/y");
  EXPECT_EQ(candidates[4].id_key, std::nullopt);
}

TEST(ScannerFind, ResultKeepsEntriesUntilTheFirstThatDoesNotFit) {
  const auto entry = [](std::size_t model) {
    return json{{"scanner_id", nullptr}, {"printer", nullptr}, {"model", std::string(model, 'm')},
                {"answers", false},      {"status", "no_answer"}, {"feeder", "none"}, {"this_machine", false}};
  };
  // Three of about 300 bytes fit; the fourth does not, and the small fifth is dropped with it.
  const json result = scanner_find_result({entry(200), entry(200), entry(200), entry(200), entry(1)}, 3);
  EXPECT_EQ(result["scanners"].size(), 3u);
  // The two entries cut here plus the 3 passed in as already left out.
  EXPECT_EQ(result["more"], 5);
  EXPECT_LE(result.dump().size(), 1'024u);
  // The count stops at 100, however many were left out.
  EXPECT_EQ(scanner_find_result({}, 150)["more"], 100);
  EXPECT_EQ(scanner_find_result({}, 0).dump(), R"({"more":0,"scanners":[]})");
}

}  // namespace
}  // namespace mendly::app::functions
