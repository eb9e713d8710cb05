// The imaging-device inventory, the printer identities handed to the scanner search, and
// scanner.status: the address, USB-id and feeder tables, then small simulated PCs for the device
// nodes, the service, the sessions, the TWAIN folders and the result's caps and cut.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/printers/device_props.h"
#include "mendly/app/functions/windows/printers/network_identities.h"
#include "mendly/app/functions/windows/scanner/imaging_devices.h"
#include "mendly/app/functions/windows/scanner/scanner_status.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/devices.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using platform::Hive;
using platform::sim::SimDeviceNode;
using platform::sim::SimDeviceProperty;
using platform::sim::SimPcBuilder;
using platform::sim::SimPrinter;
using platform::sim::SimSpooler;

// Exercises the scanner code at two levels. Plain parsing and ranking functions get tables of
// literal inputs, while the functions that read Windows run on a PC described through SimPcBuilder
// and opened with open_pc. A test fills the builder first and opens the PC afterwards; registry
// values, device nodes, queues, services, processes and files then flow through
// list_imaging_devices or its neighbours into structs or a JSON result. The last tests skip the PC
// and hand-build ScannerStatusFacts, so that size limits can be hit with exact numbers.
constexpr std::string_view kPnpx = "{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}";
// A node's driver value is appended to this prefix to reach its key, for example "{x}\0001".
constexpr std::string_view kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr std::string_view kImage = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";  // any case matches

// Sets list to true even for one string, so the property arrives as a string list; a plain text
// property, like the one in the USB grouping test, needs list = false.
SimDeviceProperty pnpx(std::uint32_t pid, std::vector<std::string> strings) {
  return {.fmtid = std::string(kPnpx), .pid = pid, .strings = std::move(strings), .list = true};
}

// Each case passes the service addresses plus an optional IPv4 address from elsewhere; nullopt
// means that none of the addresses could be used.
TEST(ServiceEndpoint, FirstUsableAddress) {
  struct Case {
    const char* note;
    std::vector<std::string> addresses;
    std::optional<Ipv4Address> ipv4;
    std::optional<ServiceEndpoint> want;
  };
  const Ipv4Address ten{10, 0, 0, 5};
  const Case cases[] = {
      {"ftp is no web service", {"ftp://10.0.0.5/scan"}, ten, std::nullopt},
      {"a host name without a PnP-X address", {"http://scanner.local/scan"}, std::nullopt, std::nullopt},
      {"a host name takes the PnP-X address", {"http://scanner.local/scan"}, ten, ServiceEndpoint{"/scan", ten, 80, false}},
      {"https without a path", {"https://10.0.0.5:8443"}, std::nullopt, ServiceEndpoint{"/", ten, 8443, true}},
      {"a query is not a path", {"http://10.0.0.5/a?b=1"}, std::nullopt, std::nullopt},
      {"a climbing path", {"http://10.0.0.5/a/../b"}, std::nullopt, std::nullopt},
      {"port 0", {"http://10.0.0.5:0/x"}, std::nullopt, std::nullopt},
      {"scheme in upper case, blanks trimmed", {"  HTTP://10.0.0.5:5357/WSD/scan-1_~%20 "}, std::nullopt,
       ServiceEndpoint{"/WSD/scan-1_~%20", ten, 5357, false}},
      {"96 bytes of path", {"http://10.0.0.5/" + std::string(95, 'a')}, std::nullopt,
       ServiceEndpoint{"/" + std::string(95, 'a'), ten, 80, false}},
      {"97 bytes of path", {"http://10.0.0.5/" + std::string(96, 'a')}, std::nullopt, std::nullopt},
      {"the first usable one wins", {"ftp://x", "http://10.0.0.7/a", "http://10.0.0.8/b"}, std::nullopt,
       ServiceEndpoint{"/a", {10, 0, 0, 7}, 80, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(service_endpoint(c.addresses, c.ipv4), c.want);
  }
}

// The third field of UsbIds tells an interface of a device (an id with "&MI_") from the device
// itself.
TEST(UsbIds, VendorProductAndInterface) {
  struct Case {
    const char* id;
    std::optional<UsbIds> want;
  };
  // The shortest accepted id is 4 bytes of "USB\", 8 of "VID_04A9", 1 of "&" and 8 of "PID_1234",
  // 21 together. In the plus case only three hex digits are left after the sign, so "+234" becomes
  // 0x0234. Letter case does not matter, but the bus must be USB and the separator must be "&".
  const Case cases[] = {
      {"USB\\VID_04A9&PID_1234\\5&1A", UsbIds{0x04A9, 0x1234, false}},
      {"usb\\vid_04a9&pid_1234&mi_00\\6&2B", UsbIds{0x04A9, 0x1234, true}},
      {"USB\\VID_04A9&PID_1234", UsbIds{0x04A9, 0x1234, false}},  // exactly 21 bytes
      {"USB\\VID_+4A9&PID_+234", UsbIds{0x04A9, 0x0234, false}},  // a leading plus, as a number parser takes it
      {"USB\\VID_04A9&PID_123", std::nullopt},                    // one byte short
      {"USB\\VID_04G9&PID_1234", std::nullopt},
      {"USB\\VID_04A9-PID_1234", std::nullopt},
      {"USB\\ROOT_HUB30\\4&1", std::nullopt},
      {"HID\\VID_04A9&PID_1234", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(parse_usb_vid_pid(c.id), c.want);
  }
  // A printer class anywhere in the list outranks an imaging class, even one listed before it, so
  // a multifunction device counts as a printer here.
  EXPECT_EQ(usb_device_kind({"USB\\Class_06&SubClass_01", "USB\\Class_07"}), "printer");
  EXPECT_EQ(usb_device_kind({"USB\\CLASS_06&SubClass_01"}), "imaging");
  // SubClass_01 alone decides nothing; the class number has to match.
  EXPECT_EQ(usb_device_kind({"USB\\Class_03&SubClass_01"}), "other");
  EXPECT_EQ(usb_maker_name(0x0A5F), "Zebra");
  EXPECT_EQ(usb_maker_name(0x132B), "Konica Minolta");
  // An id without a known maker gives nullopt, not a word; the inventory supplies "other" as the
  // maker text in such a case, as the grouping test shows for 0x1A2B.
  EXPECT_EQ(usb_maker_name(0x046D), std::nullopt);
}

// Combines the states of two feeders into the single one that is reported.
TEST(FeederStates, WorseOfTwo) {
  struct Case {
    const char* first;
    const char* second;
    const char* want;
  };
  // "loaded" beats a jam from either side, because one usable feeder is enough to report paper.
  // Without it the more serious state wins: jam over open and empty, and a problem over none. The
  // jam and loaded pair appears in both orders to show that the position of the arguments does not
  // matter.
  const Case cases[] = {
      {"empty", "jam", "jam"},    {"jam", "open", "jam"},       {"open", "open", "open"},
      {"none", "problem", "problem"}, {"loaded", "jam", "loaded"}, {"jam", "loaded", "loaded"},
      {"loaded", "other", "loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    EXPECT_EQ(worse_feeder_state(c.first, c.second), c.want);
  }
  // Blanks and letter case are ignored when the provider is compared with Microsoft; an empty
  // provider falls to "maker".
  EXPECT_EQ(driver_source(" Microsoft "), "windows");
  EXPECT_EQ(driver_source("MICROSOFT"), "windows");
  EXPECT_EQ(driver_source(""), "maker");
  EXPECT_EQ(driver_source("Canon"), "maker");
}

// Extends the shared PC fixture with a helper for image-class nodes and a check after each test
// that background work has ended.
class ScannersOnSmallPcs : public core::testing::SimPcTest {
 protected:
  // Gives slow-probe workers up to 5 s to finish and fails the test otherwise, so that a worker
  // does not carry on into the next test.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }

  // An image-class node with a driver key holding `type` (none: no DeviceType value).
  static void scanner(SimPcBuilder& b, std::string id, std::string driver, std::optional<std::uint32_t> type,
                      std::string desc = "Maker Scan Driver", std::string provider = "Maker") {
    // The key must be built before the device line below, which moves driver away.
    const std::string key = std::string(kClassKey) + driver;
    b.string(Hive::local_machine, key, "DriverDesc", std::move(desc));
    b.string(Hive::local_machine, key, "ProviderName", std::move(provider));
    // With no type the value is left out altogether, which is a different case from a stored 0.
    if (type) b.dword(Hive::local_machine, key, "DeviceType", *type);
    b.device({.id = std::move(id), .setup_class = std::string(kImage), .driver = std::move(driver)});
  }
};

// Each row gets a PC with one image-class node, so the device count is 1 when the type is kept and
// 0 when it is filtered out.
TEST_F(ScannersOnSmallPcs, CamerasAndVideoAreLeftOut) {
  struct Case {
    std::optional<std::uint32_t> type;
    bool kept;
  };
  // Both 16-bit halves of the value matter: a 2 or 3 in either one drops the node. 0x20000 has the
  // 2 in its upper half, 0x10002 in its lower half, and 0x30001 is dropped for the upper 3 despite
  // the lower 1. 1 and 0x10000 contain neither, and a missing value is no reason to drop the
  // device.
  const Case cases[] = {{2, false}, {3, false},       {0x20000, false}, {0x30001, false}, {0x10002, false},
                        {1, true},  {0x10000, true},  {std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type ? std::to_string(*c.type) : "none");
    SimPcBuilder b;
    // The driver value spells the class GUID in lower case while kImage is in upper case.
    scanner(b, "ROOT\\IMAGE\\0000", "{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0000", c.type);
    EXPECT_EQ(list_imaging_devices(open_pc(b), {}).devices.size(), c.kept ? 1u : 0u);
  }
  // A text DeviceType and a node without any driver key stay.
  SimPcBuilder b;
  // The text "2" would mean a dropped device if it were read as a number; only a real DWORD may
  // filter.
  b.string(Hive::local_machine, std::string(kClassKey) + "{x}\\0001", "DeviceType", "2");
  b.device({.id = "ROOT\\IMAGE\\0001", .setup_class = std::string(kImage), .driver = "{x}\\0001"});
  // A driver value with a ".." step leads to no description, yet the node itself still counts.
  b.device({.id = "ROOT\\IMAGE\\0002", .setup_class = std::string(kImage), .driver = "{x}\\..\\0002"});
  b.device({.id = "ROOT\\IMAGE\\0003", .setup_class = std::string(kImage), .device_desc = "Bare Scanner"});
  // A node that is not plugged in now and a node of another class are not read.
  b.device({.id = "ROOT\\IMAGE\\0004", .setup_class = std::string(kImage), .present = false, .device_desc = "Gone"});
  b.device({.id = "ROOT\\MEDIA\\0005", .setup_class = "{4d36e96c-e325-11ce-bfc1-08002be10318}", .device_desc = "Audio"});
  const auto inventory = list_imaging_devices(open_pc(b), {});
  // The three are 0001, 0002 and 0003. ASSERT stops here on a wrong count, since the lines below
  // index into the list.
  ASSERT_EQ(inventory.devices.size(), 3u);
  // The key of 0001 holds nothing but DeviceType, so the missing DriverDesc reads as an empty
  // string.
  EXPECT_EQ(inventory.devices[0].driver_desc, "");
  // With neither a friendly name nor network properties, the device description becomes the name.
  EXPECT_EQ(inventory.devices[2].name, "Bare Scanner");
  EXPECT_TRUE(inventory.usb.empty());
}

// Follows the link from scanner to printer: the scanner's container id leads to a print queue node
// with the same container, and that node's friendly name must equal the name of an installed
// printer exactly.
TEST_F(ScannersOnSmallPcs, NamesLinksAndNetworkFacts) {
  SimPcBuilder b;
  // The second printer is in lower case on purpose: the node of container b spells it "Office MFP
  // 2", so the container matches but the name does not.
  b.spooler(SimSpooler{.printers = {{.name = "Office MFP", .port = "WSD-1", .driver = "X"},
                                    {.name = "office mfp 2", .port = "WSD-2", .driver = "X"}}});
  // Print queues: one linked by name and container, one differing in case, one with the null container.
  b.device({.id = "SWD\\PRINTENUM\\{A}", .friendly_name = "Office MFP", .container_id = "{C0FFEE00-0000-0000-0000-00000000000A}"});
  b.device({.id = "SWD\\PRINTENUM\\{B}", .friendly_name = "Office MFP 2", .container_id = "{c0ffee00-0000-0000-0000-00000000000b}"});
  // This name does equal an installed printer. Only the null container, which unrelated devices
  // can share, keeps the third scanner from being linked to it.
  b.device({.id = "SWD\\PRINTENUM\\{N}", .friendly_name = "office mfp 2", .container_id = std::string(kNullContainerId)});
  // Gives its nodes the same description, "WSD Scan Device", so the differing names expected below
  // can only come from the properties.
  const auto node = [&](std::string id, std::string container, std::vector<SimDeviceProperty> props) {
    SimDeviceNode n{.id = std::move(id), .container_id = std::move(container), .setup_class = std::string(kImage),
                    .device_desc = "WSD Scan Device"};
    n.properties = std::move(props);
    b.device(std::move(n));
  };
  node("SWD\\DAFWSDPROVIDER\\1", "{c0ffee00-0000-0000-0000-00000000000a}",
       {pnpx(8194, {"HP LaserJet 100"}), pnpx(8192, {"HP"}), pnpx(12297, {"fe80::1", "192.168.1.60"}),
        pnpx(16384, {"http://scanner.local:5357/6c8f-wsd"}),
        pnpx(4096, {"not a uuid", "urn:uuid:6C8F0000-1111-2222-3333-444455556666"})});
  // The maker is put before a model that lacks it: "HP" and "LaserJet 100" give "HP LaserJet 100".
  node("SWD\\DAFWSDPROVIDER\\2", "{c0ffee00-0000-0000-0000-00000000000b}", {pnpx(8194, {"LaserJet 100"}), pnpx(8192, {"HP"})});
  // The model already begins with the maker in another letter case, so "HP" is not added a second
  // time.
  node("SWD\\DAFWSDPROVIDER\\3", std::string(kNullContainerId), {pnpx(8194, {"hp laserjet"}), pnpx(8192, {"HP"})});
  b.device({.id = "USB\\VID_04A9&PID_1234\\7", .setup_class = std::string(kImage), .device_desc = "Canon Scanner"});
  // The installed printers are passed in by the caller; the inventory does the linking against
  // that list.
  const auto inventory = list_imaging_devices(open_pc(b), list_printers(open_pc(b)).value());
  ASSERT_EQ(inventory.devices.size(), 4u);
  const ImagingDevice& wsd = inventory.devices[0];
  EXPECT_EQ(wsd.name, "HP LaserJet 100");
  EXPECT_EQ(wsd.printer, "Office MFP");
  EXPECT_EQ(wsd.uuid, "6c8f0000-1111-2222-3333-444455556666");
  EXPECT_EQ(wsd.ipv4, (Ipv4Address{192, 168, 1, 60}));
  EXPECT_EQ(wsd.service, (ServiceEndpoint{"/6c8f-wsd", {192, 168, 1, 60}, 5357, false}));
  EXPECT_FALSE(wsd.usb);
  EXPECT_EQ(inventory.devices[1].name, "HP LaserJet 100");
  EXPECT_EQ(inventory.devices[1].printer, std::nullopt);  // its queue's name differs in case
  EXPECT_EQ(inventory.devices[2].name, "hp laserjet");
  EXPECT_EQ(inventory.devices[2].printer, std::nullopt);  // the null container links nothing
  // The USB flag follows from the node id, and without network properties there is no service
  // endpoint.
  EXPECT_TRUE(inventory.devices[3].usb);
  EXPECT_EQ(inventory.devices[3].service, std::nullopt);
}

// Nodes with the same vendor and product id become one entry that takes its parts from different
// nodes: the kind from the interface and the name from the parent.
TEST_F(ScannersOnSmallPcs, UsbDevicesGroupByVendorAndProduct) {
  SimPcBuilder b;
  // On its own the parent would give no useful kind, since "USB\COMPOSITE" names no class.
  SimDeviceNode parent{.id = "USB\\VID_04A9&PID_1234\\SERIAL", .device_desc = "USB Composite Device",
                       .compatible_ids = {"USB\\COMPOSITE"}};
  // This text is preferred to the description "USB Composite Device", which says nothing about the
  // product.
  parent.properties.push_back({.fmtid = "{540B947E-8B40-45BC-A8A2-6A0B894CBDA2}", .pid = 4,
                               .strings = {"Canon PIXMA"}, .list = false});
  // The interface is added before its parent, so the result must not rest on the parent being met
  // first.
  b.device({.id = "USB\\VID_04A9&PID_1234&MI_00\\6&1", .device_desc = "Interface",
            .compatible_ids = {"USB\\Class_06&SubClass_01&Prot_01"}});
  b.device(std::move(parent));
  b.device({.id = "USB\\VID_1A2B&PID_0001\\X", .device_desc = "Label Printer",
            .compatible_ids = {"USB\\Class_07&SubClass_01"}});
  // Its kind is "other", so the mouse is absent from the expected list.
  b.device({.id = "USB\\VID_046D&PID_C077\\Y", .device_desc = "USB Mouse", .compatible_ids = {"USB\\Class_03&SubClass_01"}});
  const auto inventory = list_imaging_devices(open_pc(b), {});
  // None of these nodes has the image setup class, so the USB list is filled independently of the
  // scanner list.
  EXPECT_TRUE(inventory.devices.empty());
  const std::vector<UsbDevice> want = {{"Canon", "Canon PIXMA", "imaging"}, {"other", "Label Printer", "printer"}};
  EXPECT_EQ(inventory.usb, want);
}

// One call returns both the imaging devices and the printers with their identities, and either
// half must survive the failure of the other's source as far as tested here: a failing spooler
// leaves the devices intact.
TEST_F(ScannersOnSmallPcs, PrinterIdentitiesComeWithTheDevices) {
  SimPcBuilder b;
  b.spooler(SimSpooler{.printers = {{.name = "Microsoft Print to PDF", .port = "PORTPROMPT:", .driver = "Microsoft Print To PDF"},
                                    {.name = "Desk", .port = "USB001", .driver = "Canon"}}});
  b.device({.id = "ROOT\\IMAGE\\0000", .setup_class = std::string(kImage), .device_desc = "Scanner"});
  const auto message = printer_ports_thread(open_pc(b));
  ASSERT_EQ(message.devices.size(), 1u);
  ASSERT_EQ(message.printers.size(), 2u);
  EXPECT_EQ(message.printers[0].name, "Microsoft Print to PDF");
  EXPECT_EQ(message.printers[0].identity.connection, AttachmentKind::windows_virtual);
  EXPECT_EQ(message.printers[1].identity.connection, AttachmentKind::usb);

  SimPcBuilder failing;
  // The enumeration reports an error although a printer is configured, so an empty printer list
  // below shows that the error was met and not passed on.
  failing.spooler(SimSpooler{.printers = {{.name = "P"}}, .enum_error = 1722});
  failing.device({.id = "ROOT\\IMAGE\\0000", .setup_class = std::string(kImage), .device_desc = "Scanner"});
  const auto alone = printer_ports_thread(open_pc(failing));
  EXPECT_EQ(alone.devices.size(), 1u);
  EXPECT_TRUE(alone.printers.empty());
}

TEST_F(ScannersOnSmallPcs, StatusOfAPcWithoutScanners) {
  SimPcBuilder b;
  b.service({.name = "stisvc", .display_name = "Windows Image Acquisition (WIA)", .start_type = 3});
  // An unknown argument is accepted and changes nothing.
  const auto result = run_scanner_status(open_pc(b), json{{"ignored", 1}});
  ASSERT_TRUE(result.has_value());
  // The whole text is compared, so a new, renamed or missing field fails here. This is stable
  // because nlohmann::json keeps object keys sorted.
  EXPECT_EQ(result->dump(),
            R"({"all_in_ones":[],"apple_silicon":false,"drivers":[],"more":0,"other_users":0,)"
            R"("rosetta":"not_checked","service":"idle","usb":[]})");
}

// The all-in-one entry needs a printer to link to; when the thread that lists printers cannot be
// started, the entry goes but the call still succeeds.
TEST_F(ScannersOnSmallPcs, APrinterWorkerThatCannotStartMeansNoPrinters) {
  SimPcBuilder b;
  b.spooler(SimSpooler{.printers = {{.name = "Office MFP", .port = "WSD-1", .driver = "X"}}});
  b.device({.id = "SWD\\PRINTENUM\\{A}", .friendly_name = "Office MFP", .container_id = "{c0ffee00-0000-0000-0000-00000000000a}"});
  b.device({.id = "SWD\\DAFWSDPROVIDER\\1", .container_id = "{c0ffee00-0000-0000-0000-00000000000a}",
            .setup_class = std::string(kImage), .device_desc = "MFP Scanner"});
  const auto windows = open_pc(b);
  // Control run with the default limits: the link works on this PC, so the empty list further down
  // is due to the worker alone.
  ASSERT_EQ(scanner_status(windows, {})->at("all_in_ones").size(), 1u);
  // The listing limit is a generous 10 s, which rules out a timeout as the cause of the empty
  // list.
  const ScannerStatusLimits no_threads{.listing = 10'000ms, .start_worker = [](std::function<void()>) { return false; }};
  EXPECT_TRUE(list_printers_with_limit(windows, no_threads).empty());
  const auto result = scanner_status(windows, no_threads);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE((*result)["all_in_ones"].empty());
  // There is no stisvc on this PC; the word would be "idle" if the scanner had been lost along
  // with the printers.
  EXPECT_EQ((*result)["service"], "not_running");  // the scanner is still there
}

TEST_F(ScannersOnSmallPcs, ServiceWord) {
  struct Case {
    const char* note;
    std::optional<std::uint32_t> start_type;  // none: no stisvc at all
    bool running;
    bool devices;
    const char* want;
  };
  // A running service is reported as such. A disabled one is "not_running" even without a scanner,
  // because it could not start on demand. For a stopped or absent service the scanner decides:
  // without one "idle" is normal, with one it is "not_running".
  const Case cases[] = {
      {"stopped on demand, no scanner", 3, false, false, "idle"},
      {"stopped on demand, a scanner", 3, false, true, "not_running"},
      {"disabled, no scanner", 4, false, false, "not_running"},
      {"running", 3, true, true, "running"},
      {"not installed, no scanner", std::nullopt, false, false, "idle"},
      {"not installed, a scanner", std::nullopt, false, true, "not_running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    SimPcBuilder b;
    if (c.start_type) {
      // State 4 is set only for the running case; it is unrelated to start type 4, which means
      // disabled in the table above.
      b.service({.name = "stisvc", .display_name = "WIA", .start_type = *c.start_type,
                 .state = c.running ? std::optional<std::uint32_t>(4) : std::nullopt});
    }
    // The presence of a scanner is an argument here, so no device node has to be simulated.
    EXPECT_EQ(wia_service_state(open_pc(b), c.devices), c.want);
  }
}

// Counts sessions, not processes. Of the explorers, session 0 is passed over, session 1 is our
// own, session 3 has a name that merely starts alike, and the two in session 2 count once, which
// leaves 1.
TEST_F(ScannersOnSmallPcs, OtherSessionsCountExplorersElsewhere) {
  SimPcBuilder b;
  platform::sim::SimProcess own{.pid = 4242, .parent_pid = 4, .session_id = 1, .name = "mendly-desktop.exe"};
  // Marks the process whose session is taken as our own.
  own.own = true;
  b.process(own);
  b.process({.pid = 600, .session_id = 0, .name = "explorer.exe"});
  b.process({.pid = 601, .session_id = 2, .name = "EXPLORER.EXE"});
  b.process({.pid = 602, .session_id = 2, .name = "explorer.exe"});
  b.process({.pid = 603, .session_id = 1, .name = "explorer.exe"});
  b.process({.pid = 604, .session_id = 3, .name = "explorer.exe.bak"});
  EXPECT_EQ(count_other_sessions(open_pc(b)), 1u);
}

// The source list still contains wiatwain; it is dropped only when the result is put together.
TEST_F(ScannersOnSmallPcs, TwainSourcesSkipWiaTwainInTheResult) {
  SimPcBuilder b;
  b.file({.path = "C:\\Windows\\twain_32\\wiatwain.ds", .text = "x"});
  b.file({.path = "C:\\Windows\\twain_32\\Vendor.DS", .text = "x"});
  b.file({.path = "C:\\Windows\\twain_32\\readme.txt", .text = "x"});
  // Nothing stands before the extension, so there is no name to list.
  b.file({.path = "C:\\Windows\\twain_32\\.ds", .text = "x"});
  b.file({.path = "C:\\Windows\\twain_64\\Maker\\Maker64.ds", .text = "x"});
  // Two folders below twain_64 is too deep; Maker64.ds, one folder down, is found.
  b.file({.path = "C:\\Windows\\twain_64\\Maker\\Deeper\\Hidden.ds", .text = "x"});
  const auto windows = open_pc(b);
  // The twain_32 names come before those of twain_64, and Vendor precedes wiatwain although its
  // file was added later. The extension matches in any case and is removed.
  const std::vector<std::string> want = {"Vendor", "wiatwain", "Maker64"};
  EXPECT_EQ(twain_sources(windows), want);
  const auto result = run_scanner_status(windows, json::object());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["drivers"].dump(),
            R"([{"kind":"twain","name":"Vendor","native":null},{"kind":"twain","name":"Maker64","native":null}])");
}

// Builds count scanners, each paired by name with an installed printer, so that each one qualifies
// as an all-in-one.
ScannerStatusFacts aio_facts(std::size_t count) {
  ScannerStatusFacts facts;
  facts.service = "running";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "Printer " + std::to_string(i);
    // A Microsoft provider with an empty description adds nothing to the drivers list, so the
    // all-in-ones alone fill the text.
    ImagingDevice device{.name = "Maker All-in-One Model " + std::to_string(i), .driver_desc = "", .provider = "Microsoft"};
    device.printer = name;
    // Starting at 10 keeps the number at two digits, which completes the 12 digits of the last
    // group for counts up to 90.
    device.uuid = "00000000-0000-0000-0000-0000000000" + std::to_string(10 + i);
    facts.inventory.devices.push_back(device);
    facts.printers.push_back({InstalledPrinter{.name = name}, "network"});
  }
  return facts;
}

TEST(ScannerStatusResult, ListsStopAtTenAndTheTextAt1024Bytes) {
  // Two limits act in turn: the list cap turns twelve entries into ten, then entries are removed
  // until the text fits 1,024 bytes.
  const json twelve = scanner_status_result(aio_facts(12), std::string("machine"));
  EXPECT_LE(twelve.dump().size(), 1'024u);
  const std::size_t kept = twelve["all_in_ones"].size();
  EXPECT_LT(kept, 10u);  // ten entries of this size do not fit
  // Entries lost to either limit are counted, so kept and more add up to 12; with 7 kept, for
  // example, more would be 2 + 3 = 5.
  EXPECT_EQ(twelve["more"], 2 + (10 - kept));
  EXPECT_EQ(twelve["all_in_ones"][0]["printer"], "Printer 0");
  EXPECT_EQ(twelve["all_in_ones"][0]["scanning"], "windows");
  EXPECT_TRUE(twelve["all_in_ones"][0]["scanner_id"].is_string());
  EXPECT_EQ(twelve["all_in_ones"][0]["scanner_id"].get<std::string>().size(), 12u);

  // Without a machine id no scanner gets a key; a device whose printer is not installed does not count.
  ScannerStatusFacts two = aio_facts(2);
  // The second scanner now points to a printer missing from the printers list; more stays 0
  // because it was no all-in-one to begin with.
  two.inventory.devices[1].printer = "Not Installed";
  const json plain = scanner_status_result(two, std::nullopt);
  ASSERT_EQ(plain["all_in_ones"].size(), 1u);
  EXPECT_TRUE(plain["all_in_ones"][0]["scanner_id"].is_null());
  EXPECT_EQ(plain["more"], 0);

  // Caps on output.
  ScannerStatusFacts crowded;
  crowded.service = "idle";
  // 25 sessions are reported as 20.
  crowded.other_sessions = 25;
  EXPECT_EQ(scanner_status_result(crowded, std::nullopt)["other_users"], 20);
}

TEST(ScannerStatusResult, DriversAreMakersOnlyAndOnce) {
  ScannerStatusFacts facts;
  facts.service = "idle";
  // A and B collapse into one driver, C is Microsoft's despite the trailing blank, and D has only
  // blanks for a name, so one WIA driver remains.
  facts.inventory.devices = {
      {.name = "A", .driver_desc = "Maker WIA", .provider = "Maker"},
      {.name = "B", .driver_desc = "Maker WIA", .provider = "Maker"},
      {.name = "C", .driver_desc = "WSD Scan", .provider = "Microsoft "},
      {.name = "D", .driver_desc = "  ", .provider = "Maker"},
  };
  // WIATWAIN is skipped in any letter case. "Maker WIA" stays although a WIA driver has the same
  // name, because duplicates are judged within a kind.
  facts.twain_sources = {"WIATWAIN", "Maker WIA"};
  const json result = scanner_status_result(facts, std::nullopt);
  EXPECT_EQ(result["drivers"].dump(),
            R"([{"kind":"wia","name":"Maker WIA","native":null},{"kind":"twain","name":"Maker WIA","native":null}])");

  // Twelve distinct drivers: ten listed, two counted; then the cut takes from the longest list.
  facts.inventory.devices.clear();
  facts.twain_sources.clear();
  for (int i = 0; i < 12; ++i) facts.twain_sources.push_back(std::string(38, 'a' + i));
  // Exactly ten USB entries meet the list cap without exceeding it, so the 2 in the sum below
  // comes from the drivers alone.
  for (int i = 0; i < 10; ++i) facts.inventory.usb.push_back({"Canon", std::string(58, 'a' + i), "imaging"});
  const json full = scanner_status_result(facts, std::nullopt);
  EXPECT_LE(full.dump().size(), 1'024u);
  EXPECT_EQ(full["more"], 2 + (10 - full["drivers"].size()) + (10 - full["usb"].size()));
  const auto d = full["drivers"].size();
  const auto u = full["usb"].size();
  // Both lists enter the cut with ten entries. Taking from the longer one each time gives 10 and
  // 10, then 10 and 9, then 9 and 9, so their lengths can differ by one at most.
  EXPECT_TRUE(d == u || d + 1 == u || u + 1 == d) << d << " " << u;
}

}  // namespace
}  // namespace mendly::app::functions
