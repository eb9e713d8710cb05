// The simulated PC's spooler, device nodes, adapters and network: the raw answers with Windows'
// size rules, the profile's checks, the Print Spooler's state, and the address map's loopback
// listeners.
#include <gtest/gtest.h>

#include <algorithm>

#include "mendly/base/text.h"
#include "mendly/platform/devices.h"
#include "mendly/platform/ip_helper.h"
#include "mendly/platform/net.h"
#include "mendly/platform/services.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/spooler.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::kProfiles;
using platform::testing::TempFolder;
using namespace std::chrono_literals;

// Asks the simulated PC's spooler, services, device nodes, adapters and network the way a Windows
// caller would, and compares the raw answers. Most tests open the laptop profile in a temporary
// folder and then talk to one or two of its ports. Answers of variable length follow one pattern:
// a call with too little room fails, and the size learned from the port is then enough when passed
// back exactly. The last test needs no PC, as it only parses faulty profiles and looks for the
// path of the faulty member in the error.
class SimPrinting : public ::testing::Test {
 protected:
  // A function that returns a value cannot use the fatal ASSERT macros, so a failed open is
  // recorded and gives null; callers stop on that themselves.
  std::shared_ptr<SimPc> laptop() {
    auto pc = SimPc::open_file(kProfiles / "laptop.json", temp_.path() / "laptop");
    EXPECT_TRUE(pc.has_value()) << pc.error().message;
    return pc.value_or(nullptr);
  }
  TempFolder temp_;
};

TEST_F(SimPrinting, TheSpoolerAnswersWithItsSizeRule) {
  auto pc = laptop();
  ASSERT_NE(pc, nullptr);
  const Spooler& spooler = *pc->spooler();
  // A buffer of 0 bytes is the size query: error 122 comes with the size in needed. One byte less
  // than that still fails and exactly that size succeeds, so the reported size is neither too
  // small nor too generous.
  const auto first = spooler.enum_printers_2(kPrinterEnumLocal | kPrinterEnumConnections, 0);
  EXPECT_EQ(first.error, 122u);
  ASSERT_GT(first.needed, 0u);
  EXPECT_EQ(spooler.enum_printers_2(kPrinterEnumLocal | kPrinterEnumConnections, first.needed - 1).error,
            122u);
  const auto all = spooler.enum_printers_2(kPrinterEnumLocal | kPrinterEnumConnections, first.needed);
  ASSERT_EQ(all.error, 0u);
  // The six are the five local printers and the one connection that the level 4 calls below list
  // separately.
  ASSERT_EQ(all.entries.size(), 6u);
  EXPECT_EQ(all.entries[0].printer_name, "Office Printer");
  EXPECT_EQ(all.entries[0].jobs, 1u);
  // Connections only when asked for.
  const auto local = spooler.enum_printers_4(kPrinterEnumLocal, 4096);
  EXPECT_EQ(local.entries.size(), 5u);
  const auto shared = spooler.enum_printers_4(kPrinterEnumConnections, 4096);
  ASSERT_EQ(shared.entries.size(), 1u);
  EXPECT_EQ(shared.entries[0].server_name, "\\\\DAD-PC");

  // The size counts characters with the NUL: "Office Printer" has 14, so 15 are needed, and 15 are
  // enough in the next call.
  const auto size = spooler.default_printer(0);
  EXPECT_EQ(size.error, 122u);
  EXPECT_EQ(size.needed, 15u);
  EXPECT_EQ(spooler.default_printer(15).name, "Office Printer");

  // The name is given in lower case on purpose, since printers are found without regard to letter
  // case.
  auto office = spooler.open_printer("office printer");
  ASSERT_TRUE(office.has_value());
  // Jobs follow the same two steps as printers: ask with no room, then pass back the size that was
  // needed.
  const auto jobs_size = (*office)->enum_jobs(0, 255, 0);
  EXPECT_EQ(jobs_size.error, 122u);
  const auto jobs = (*office)->enum_jobs(0, 255, jobs_size.needed);
  ASSERT_EQ(jobs.entries.size(), 1u);
  EXPECT_EQ(jobs.entries[0].job_id, 14u);
  EXPECT_GE(jobs.entries[0].submitted.year, 2024);
  EXPECT_EQ(spooler.open_printer("Attic").error().code, 1801u);
}

TEST_F(SimPrinting, TheSpoolerServiceRunsWithoutAProgram) {
  auto pc = laptop();
  ASSERT_NE(pc, nullptr);
  auto manager = pc->services()->open_manager(manager_access::connect);
  ASSERT_TRUE(manager.has_value());
  auto spooler = (*manager)->open_service("Spooler", service_access::query_status);
  ASSERT_TRUE(spooler.has_value());
  const auto status = (*spooler)->query_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->current_state, service_state::running);
  EXPECT_EQ(status->service_type, kServiceWin32ShareProcess);

  // A profile that describes the Spooler service itself decides its state: here the query must
  // answer stopped, not the running state seen on the laptop.
  auto stopped = SimPcBuilder()
                     .service({.name = "Spooler",
                               .display_name = "",
                               .binary_path = "C:\\x.exe",
                               .start_type = 2,
                               .description = std::nullopt,
                               .state = service_state::stopped})
                     .open(temp_.path() / "stopped");
  ASSERT_TRUE(stopped.has_value());
  auto m = (*stopped)->services()->open_manager(manager_access::connect);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ((*(*m)->open_service("Spooler", service_access::query_status))->query_status()->current_state,
            service_state::stopped);
}

TEST_F(SimPrinting, DeviceNodesAndAdapters) {
  auto pc = laptop();
  ASSERT_NE(pc, nullptr);
  const Devices& devices = *pc->devices();
  // The size is in UTF-16 units and includes the closing NULs, so the list fills it exactly and
  // one unit less is refused.
  const auto size = devices.device_id_list_size(0);
  const auto list = devices.device_id_list(size.units, 0);
  ASSERT_EQ(list.result, config_ret::success);
  EXPECT_EQ(list.units.size(), size.units);
  EXPECT_EQ(devices.device_id_list(size.units - 1, 0).result, config_ret::buffer_small);
  const auto node = devices.locate(u"swd\\printenum\\{0f4b1c7a-9e2d-4b6f-a3c1-7d5e8f2a9b04}");
  ASSERT_EQ(node.result, config_ret::success);
  const auto name = devices.registry_property(node.handle, device_registry::friendly_name, 1024);
  EXPECT_EQ(name.type, 1u);
  // Property sizes are in bytes and include the NUL: 19 characters and the NUL are 20 units, so 40
  // bytes. That is why the 8-byte buffer below is too small.
  EXPECT_EQ(name.size, (std::string_view("Living Room Printer").size() + 1) * 2);
  EXPECT_EQ(devices.registry_property(node.handle, device_registry::friendly_name, 8).result,
            config_ret::buffer_small);
  // A node that exists but lacks the property answers differently from an id that matches no node,
  // and callers can tell the two apart.
  EXPECT_EQ(devices.registry_property(node.handle, device_registry::location_information, 1024).result,
            config_ret::no_such_value);
  EXPECT_EQ(devices.locate(u"NOPE").result, config_ret::no_such_devnode);

  const IpHelper& ip = *pc->ip_helper();
  // Adapters have their own error for a buffer that is too small, not the spooler's 122, but
  // needed is used in the same way.
  const auto small = ip.adapters_addresses(kAfInet, 0xE, 100);
  EXPECT_EQ(small.error, kErrorBufferOverflow);
  const auto answer = ip.adapters_addresses(kAfInet, 0xE, small.needed);
  ASSERT_EQ(answer.error, 0u);
  ASSERT_EQ(answer.adapters.size(), 3u);
  ASSERT_EQ(answer.adapters[0].unicast.size(), 1u);
  EXPECT_EQ(answer.adapters[0].unicast[0].address, (std::vector<std::uint8_t>{192, 168, 1, 23}));
  EXPECT_EQ(answer.adapters[0].unicast[0].on_link_prefix_length, 24);
  EXPECT_EQ(answer.adapters[1].oper_status, 2u);
}

// The laptop's cameras: listed by setup class with the gone webcam, found only as a phantom, with
// their interfaces and the Configuration Manager's typed properties.
TEST_F(SimPrinting, CameraNodesByClassWithTheirInterfacesAndProperties) {
  auto pc = laptop();
  ASSERT_NE(pc, nullptr);
  const Devices& devices = *pc->devices();
  const std::u16string camera_class = u"{ca3e7ab9-b4c3-4ae6-8251-579ef933890f}";
  const auto size = devices.filtered_id_list_size(camera_class, device_flags::id_list_filter_class);
  const auto all = devices.filtered_id_list(camera_class, device_flags::id_list_filter_class, size.units);
  ASSERT_EQ(all.result, config_ret::success);
  EXPECT_EQ(std::ranges::count(all.units, u'\0'), 4);  // three ids and the list's end
  EXPECT_EQ(devices.filtered_id_list(camera_class, device_flags::id_list_filter_class, size.units - 1).result,
            config_ret::buffer_small);
  // The gone webcam drops out when only present devices are asked for, so this list must be
  // shorter than the full one.
  const auto present = devices.filtered_id_list_size(
      camera_class, device_flags::id_list_filter_class | device_flags::id_list_filter_present);
  EXPECT_LT(present.units, size.units);
  // Every camera is a USB device; the USB list holds the scanners' and printers' devices too.
  const auto usb_size = devices.filtered_id_list_size(u"usb", device_flags::id_list_filter_enumerator);
  const auto usb = devices.filtered_id_list(u"usb", device_flags::id_list_filter_enumerator, usb_size.units);
  ASSERT_EQ(usb.result, config_ret::success);
  // Walks a list of NUL-terminated ids: at is the start of an id, end its NUL, and the next id
  // begins at end + 1. An empty entry marks the end of the list.
  for (std::size_t at = 0; at < all.units.size() && all.units[at] != u'\0';) {
    const std::size_t end = all.units.find(u'\0', at);
    // The id keeps its NUL for the search, so it cannot match a USB id that merely begins with the
    // same text.
    const std::u16string id = all.units.substr(at, end - at) + u'\0';
    EXPECT_TRUE(usb.units.starts_with(id) || usb.units.find(u"\0" + id) != std::u16string::npos);
    at = end + 1;
  }

  // A device that is no longer plugged in is hidden from a plain locate and turns up only with the
  // phantom flag; the handle from that second call serves the property reads below.
  const std::u16string webcam = u"USB\\VID_046D&PID_085E&MI_00\\7&2F3E4D5C&0&0000";
  EXPECT_EQ(devices.locate(webcam).result, config_ret::no_such_devnode);
  const auto node = devices.locate_with(webcam, device_flags::locate_phantom);
  ASSERT_EQ(node.result, config_ret::success);
  const std::string_view video = "{E5323777-F976-4F5B-9B55-B94699C46E44}";
  // The sizes include the list's closing NUL. A size of 1 is therefore an empty list, while 2 or
  // more means that at least one interface is there.
  EXPECT_GE(devices.interface_list_size(video, webcam, device_flags::interfaces_all_devices).units, 2u);
  EXPECT_EQ(devices.interface_list_size(video, webcam, device_flags::interfaces_present).units, 1u);

  const DevPropKey is_present{"{540B947E-8B40-45BC-A8A2-6A0B894CBDA2}", 5};
  // A boolean property is a single byte, and 0 is false, which agrees with the device being found
  // only as a phantom.
  const auto flag = devices.property(node.handle, is_present, 16);
  EXPECT_EQ(flag.type, kDevpropTypeBoolean);
  EXPECT_EQ(flag.data, std::vector<std::uint8_t>{0});
  const DevPropKey removed{"{83DA6326-97A6-4088-9453-A1923F573B29}", 103};
  // A buffer of 0 bytes is refused even though the property exists; a FILETIME is 64 bits, so 8
  // bytes are just enough.
  EXPECT_EQ(devices.property(node.handle, removed, 0).result, config_ret::buffer_small);
  const auto when = devices.property(node.handle, removed, 8);
  EXPECT_EQ(when.type, kDevpropTypeFiletime);
  EXPECT_EQ(when.size, 8u);
  const DevPropKey compatible{"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", 4};
  // A list of strings has the string type combined with the list modifier, so comparing with the
  // plain string type would fail.
  EXPECT_EQ(devices.property(node.handle, compatible, 1024).type, kDevpropTypeString | kDevpropTypemodList);
  const DevPropKey problem{"{4340A6C5-93FA-4706-972C-7B648008A5A7}", 3};
  EXPECT_EQ(devices.property(node.handle, problem, 4).data, (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST_F(SimPrinting, TheAddressMapReachesOnlyItsPeers) {
  auto pc = laptop();
  ASSERT_NE(pc, nullptr);
  const Net& net = *pc->net();
  // Takes the first resolved address without a check, so it is meant for hosts that resolve; the
  // unknown name below calls resolve directly.
  const auto at = [&](std::string_view host, std::uint16_t port) {
    return net.resolve(host, port).value().at(0);
  };
  EXPECT_TRUE(net.connect(at("192.168.1.40", 9100), 1s).has_value());
  EXPECT_TRUE(net.connect(at("192.168.1.40", 9100), 1s).has_value());  // the listener goes on accepting
  EXPECT_EQ(net.connect(at("192.168.1.52", 3911), 1s).error().code, wsa_error::connection_refused);
  EXPECT_EQ(net.connect(at("192.168.1.40", 80), 1s).error().code, wsa_error::connection_refused);
  EXPECT_EQ(net.connect(at("127.0.0.1", 22), 1s).error().code, wsa_error::connection_refused);
  // A silent peer has to use up the caller's whole timeout, as a real one would, and not fail at
  // once. The short 150 ms keeps the test quick, and the steady clock is not disturbed by changes
  // of the system time.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(net.connect(at("DAD-PC", 445), 150ms).error().code, wsa_error::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  // An unknown name fails when it is resolved, before there is anything to connect to.
  EXPECT_EQ(net.resolve("printer.lan", 631).error().code, wsa_error::host_not_found);
  EXPECT_TRUE(at("fe80::1", 0).ipv6);
}

TEST_F(SimPrinting, ProfilesAreChecked) {
  // Each profile has one fault, paired with the path the error must name; list positions count
  // from zero. The faults are misspelled or unknown names, values of the wrong form or type, and
  // numbers out of range, such as 300 in an IPv4 address. In the last case the faulty member is
  // absent, so the path ends at the interface that lacks it.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"spooler": {"printers": [{"nmae": "x"}]}})", "spooler.printers[0].nmae"},
      {R"({"spooler": {"printers": [{"name": "x", "jobs": [{"submitted": "yesterday"}]}]}})",
       "spooler.printers[0].jobs[0].submitted"},
      {R"({"devices": [{"id": "A", "properties": [{"key": "pnpx_colour", "string": "x"}]}]})",
       "devices[0].properties[0].key"},
      {R"({"adapters": [{"addresses": ["192.168.1.300/24"]}]})", "adapters[0].addresses[0]"},
      {R"({"net": {"peers": [{"address": "printer.lan", "port": 9100}]}})", "net.peers[0].address"},
      {R"({"services": [{"name": "Spooler", "state": "paused"}]})", "services[0].state"},
      {R"({"devices": [{"id": "A", "present": "no"}]})", "devices[0].present"},
      {R"({"devices": [{"id": "A", "removed_days_ago": -1}]})", "devices[0].removed_days_ago"},
      {R"({"devices": [{"id": "A", "interfaces": [{"enabled": true}]}]})", "devices[0].interfaces[0]"},
  };
  for (const auto& [text, where] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_sim_profile(text);
    ASSERT_FALSE(parsed.has_value());
    // Only the path is looked for, so the rest of the message can be reworded without breaking the
    // test.
    EXPECT_NE(parsed.error().message.find(where), std::string::npos) << parsed.error().message;
  }
}

}  // namespace
}  // namespace mendly::platform::sim
