// Folding DNS-SD services into devices and ranking them against an installed printer: the
// filters, the merge, the model texts, the order and the cap, the port that stands for the
// queue, and the verdicts as one scenario table with a recording probe.
#include <gtest/gtest.h>

#include <set>

#include "mendly/app/functions/windows/printers/lookup/device_matching.h"

namespace mendly::app::functions {
namespace {

constexpr Ipv4Address kOld{192, 168, 1, 50};
constexpr Ipv4Address kNew{192, 168, 1, 77};
constexpr Ipv4Address kOther{192, 168, 1, 78};
constexpr const char* kUuid = "0e3c5a1b-2f4d-4b6e-8a9c-1d2e3f405162";

FoundService service(std::string name, std::string type, std::string host, std::uint16_t port, TxtPairs txt = {},
                     std::optional<Ipv4Address> ipv4 = std::nullopt) {
  return {.name = std::move(name),
          .service_type = std::move(type),
          .host = std::move(host),
          .txt = std::move(txt),
          .port = port,
          .ipv4 = ipv4};
}

PrinterIdentity tcpip_identity() {
  return {.address = "192.168.1.50",
          .names = {"Upstairs", "HP Gamma 2800-2850 PCL-6"},
          .port = 9100,
          .ipv4 = kOld,
          .protocol = PortProtocol::raw,
          .connection = AttachmentKind::ip_address};
}

TEST(MatchFoundDevices, DropsServicesThatCannotBeAPrinterOfTheLink) {
  struct Case {
    const char* note;
    FoundService service;
    bool kept;
  };
  const Case cases[] = {
      {"a plain printer", service("Hall", "_ipp._tcp", "hall.local", 631), true},
      {"upper case and trailing dots", service("Hall", "_ipp._tcp", "HALL1234.LOCAL..", 631), true},
      {"a printer-type key", service("Hall", "_ipp._tcp", "hall.local", 631, {{"printer-type", "0x1"}}), false},
      {"this PC's own name", service("Hall", "_ipp._tcp", "Laptop-Ana.local.", 631), false},
      {"not .local", service("Hall", "_ipp._tcp", "printer.office.lan", 631), false},
      {"a label with a hyphen at its end", service("Hall", "_ipp._tcp", "-bad-.local", 631), false},
      {"an underscore", service("Hall", "_ipp._tcp", "a_b.local", 631), false},
      {"too short", service("Hall", "_ipp._tcp", ".local", 631), false},
      {"69 characters", service("Hall", "_ipp._tcp", std::string(63, 'a') + ".local", 631), true},
      {"70 characters", service("Hall", "_ipp._tcp", std::string(64, 'a') + ".local", 631), false},
      {"an empty name", service("", "_ipp._tcp", "hall.local", 631), false},
      {"63 characters of name", service(std::string(63, 'n'), "_ipp._tcp", "hall.local", 631), true},
      {"64 characters of name", service(std::string(64, 'n'), "_ipp._tcp", "hall.local", 631), false},
      {"a C1 control in the name", service("Ha\xC2\x85ll", "_ipp._tcp", "hall.local", 631), false},
      {"a tab in the name", service("Ha\tll", "_ipp._tcp", "hall.local", 631), false},
      {"port 0", service("Hall", "_ipp._tcp", "hall.local", 0), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto search = match_found_devices({c.service}, "laptop-ana.local", tcpip_identity());
    EXPECT_EQ(search.devices.size(), c.kept ? 1u : 0u);
  }
}

TEST(MatchFoundDevices, FoldsServicesOfOneDeviceAndCollectsItsModels) {
  const std::vector<FoundService> services = {
      service("Upstairs HP", "_ipp._tcp", "PRN1234.local.", 631,
              {{"ty", "HP Gamma 2850"}, {"product", "(HP Gamma 2850)"}, {"uuid", "URN:UUID:0E3C5A1B-2F4D-4B6E-8A9C-1D2E3F405162"}},
              kNew),
      service("Upstairs HP", "_pdl-datastream._tcp", "prn1234.local", 9100,
              {{"usb_MFG", "x"}, {"usb_mfg", "HP"}, {"usb_mdl", "Gamma 2850"}, {"ty", "Other"}}, kOther),
      service("Upstairs HP", "_printer._tcp", "prn1234.local", 515, {{"usb_mfg", "HP"}, {"usb_mdl", "hp Gamma 2850"}}),
      // A printer-type service of the same device is dropped alone.
      service("Upstairs HP", "_ipps._tcp", "prn1234.local", 443, {{"printer-type", "0x1"}}),
  };
  const auto search = match_found_devices(services, "laptop-ana.local", tcpip_identity());
  ASSERT_EQ(search.devices.size(), 1u);
  const FoundDevice& d = search.devices[0];
  EXPECT_EQ(d.name, "Upstairs HP");
  EXPECT_EQ(d.host, "prn1234.local");
  EXPECT_EQ(d.models, (std::vector<std::string>{"HP Gamma 2850", "Other", "hp Gamma 2850"}));
  EXPECT_EQ(d.model, "HP Gamma 2850");
  EXPECT_EQ(d.uuid, kUuid);
  EXPECT_EQ(d.ipp_port, 631);
  EXPECT_EQ(d.pdl_port, 9100);
  EXPECT_EQ(d.lpd_port, 515);
  EXPECT_EQ(d.ipps_port, std::nullopt);
  EXPECT_EQ(d.ipv4, kNew);  // the first address seen
}

TEST(MatchFoundDevices, PutsLikelyDevicesFirstAndKeepsTwenty) {
  std::vector<FoundService> services;
  for (int i = 0; i < 22; ++i) {
    services.push_back(service("D" + std::to_string(i), "_ipp._tcp", "d" + std::to_string(i) + ".local", 631,
                               {{"ty", "Canon ZX" + std::to_string(5000 + i)}}));
  }
  services.push_back(service("Model", "_ipp._tcp", "m.local", 631, {{"ty", "HP Gamma 2850"}}));
  services.push_back(service("Address", "_ipp._tcp", "a.local", 631, {}, kOld));
  services.push_back(service("Late", "_ipp._tcp", "late.local", 631));
  const auto search = match_found_devices(services, "laptop-ana.local", tcpip_identity());
  ASSERT_EQ(search.devices.size(), 20u);
  EXPECT_EQ(search.dropped, 5u);
  EXPECT_EQ(search.devices[0].name, "Address");
  EXPECT_EQ(search.devices[1].name, "Model");
  EXPECT_EQ(search.devices[2].name, "D0");  // discovery order among equals
  EXPECT_EQ(search.devices[19].name, "D17");
}

TEST(ProbePort, FollowsTheQueuesProtocol) {
  FoundDevice all{.ipp_port = 631, .ipps_port = 443, .pdl_port = 9100, .lpd_port = 515};
  FoundDevice lpd_only{.lpd_port = 515};
  FoundDevice ipps_only{.ipps_port = 443};
  const FoundDevice none;
  PrinterIdentity identity = tcpip_identity();
  struct Case {
    PortProtocol protocol;
    const FoundDevice* device;
    std::optional<std::uint16_t> want;
  };
  const Case cases[] = {
      {PortProtocol::raw, &lpd_only, 9100},       {PortProtocol::lpr, &all, 9100},
      {PortProtocol::http, &all, 631},            {PortProtocol::http, &ipps_only, 443},
      {PortProtocol::https, &all, 443},           {PortProtocol::https, &lpd_only, std::nullopt},
      {PortProtocol::web_services, &all, 9100},   {PortProtocol::unspecified, &lpd_only, 515},
      {PortProtocol::unspecified, &none, std::nullopt},
  };
  for (const auto& c : cases) {
    identity.protocol = c.protocol;
    EXPECT_EQ(probe_port(identity, *c.device), c.want) << static_cast<int>(c.protocol);
  }
}

FoundDevice device(std::string name, std::optional<Ipv4Address> ipv4, std::vector<std::string> models,
                   std::optional<std::string> uuid = std::nullopt) {
  FoundDevice d{.name = std::move(name), .host = "x.local", .models = std::move(models), .uuid = std::move(uuid),
                .pdl_port = 9100, .ipv4 = ipv4};
  d.model = d.models.empty() ? "" : d.models.front();
  return d;
}

TEST(RankPrinterMatches, SettlesOnOneVerdict) {
  const std::vector<LocalNetwork> networks = {{{192, 168, 1, 23}, 24}};
  PrinterIdentity wsd = tcpip_identity();
  wsd.connection = AttachmentKind::wsd_device;
  wsd.uuid = kUuid;
  wsd.ipv4 = std::nullopt;
  PrinterIdentity plain = tcpip_identity();
  plain.names = {"Upstairs", "Generic Text Only"};
  PrinterIdentity usb = tcpip_identity();
  usb.connection = AttachmentKind::usb;
  PrinterIdentity with_uuid = tcpip_identity();
  with_uuid.uuid = kUuid;

  struct Case {
    const char* note;
    PrinterIdentity identity;
    std::vector<FoundDevice> devices;
    std::set<Ipv4Address> answering;
    Ranking want;
    std::size_t probes;
  };
  const Case cases[] = {
      {"works: the printer's model at its address",
       tcpip_identity(), {device("u", kOld, {"HP Gamma 2850"})}, {kOld},
       {.old_index = 0, .matches = 1, .queue_answers = true, .verdict = PrinterVerdict::works}, 1},
      {"works: nothing announced, the address answers",
       tcpip_identity(), {}, {kOld}, {.queue_answers = true, .verdict = PrinterVerdict::works}, 1},
      {"moved, found by model",
       tcpip_identity(), {device("n", kNew, {"HP Gamma 2850"}), device("c", kOther, {"Canon ZX5000"})}, {kNew},
       {.found_index = 0, .matches = 1, .queue_answers = false, .verdict = PrinterVerdict::moved}, 2},
      {"moved, found by UUID: certain",
       with_uuid, {device("n", kNew, {"Canon ZX5000"}, kUuid), device("m", kOther, {"HP Gamma 2850"})}, {kNew},
       {.found_index = 0, .matches = 1, .certain = true, .queue_answers = false, .verdict = PrinterVerdict::moved},
       2},
      {"works: a WSD queue's device, by its UUID anywhere",
       wsd, {device("w", kNew, {"Canon ZX5000"}, kUuid)}, {kNew},
       {.old_index = 0, .matches = 1, .queue_answers = true, .verdict = PrinterVerdict::works}, 1},
      {"several with the model",
       tcpip_identity(), {device("a", kNew, {"HP Gamma 2850"}), device("b", kOther, {"HP Gamma 2800"})}, {},
       {.matches = 2, .queue_answers = false, .verdict = PrinterVerdict::several}, 1},
      {"not answering: the printer at its address, silent",
       tcpip_identity(), {device("u", kOld, {"HP Gamma 2850"})}, {},
       {.old_index = 0, .matches = 1, .queue_answers = false, .verdict = PrinterVerdict::not_answering}, 1},
      {"not answering: found elsewhere, silent there",
       tcpip_identity(), {device("n", kNew, {"HP Gamma 2850"})}, {},
       {.found_index = 0, .matches = 1, .queue_answers = false, .verdict = PrinterVerdict::not_answering}, 2},
      {"not found: a model name, nothing like it",
       tcpip_identity(), {device("c", kOther, {"Canon ZX5000"})}, {},
       {.queue_answers = false, .verdict = PrinterVerdict::not_found}, 1},
      {"wrong printer: another model at the address, which answers",
       tcpip_identity(), {device("c", kOld, {"Canon ZX5000"})}, {kOld},
       {.old_index = 0, .other_printer_at_old_address = true, .queue_answers = true,
        .verdict = PrinterVerdict::wrong_printer}, 1},
      {"cannot tell: no model in the names",
       plain, {device("c", kOther, {"Canon ZX5000"})}, {},
       {.queue_answers = false, .verdict = PrinterVerdict::cannot_tell}, 1},
      {"not found: no model in the names and nothing seen",
       plain, {}, {}, {.queue_answers = false, .verdict = PrinterVerdict::not_found}, 1},
      {"not supported: no probe at all",
       usb, {device("u", kOld, {"HP Gamma 2850"})}, {kOld}, {.verdict = PrinterVerdict::not_supported}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::size_t probes = 0;
    const PrinterProbe probe = [&](const Ipv4Address& address, std::uint16_t) {
      ++probes;
      return c.answering.contains(address);
    };
    EXPECT_EQ(rank_printer_matches(c.identity, c.devices, probe, networks), c.want);
    EXPECT_EQ(probes, c.probes);
  }
}

TEST(RankPrinterMatches, NeverConnectsToAnAddressOutsideThisPcsNetworks) {
  const std::vector<LocalNetwork> networks = {{{192, 168, 1, 23}, 24}};
  const Ipv4Address announced[] = {{127, 0, 0, 1}, {203, 0, 113, 9}, {224, 0, 0, 251}, {0, 0, 0, 0},
                                   {255, 255, 255, 255}};
  for (const auto& address : announced) {
    std::vector<Ipv4Address> probed;
    const PrinterProbe probe = [&](const Ipv4Address& a, std::uint16_t) {
      probed.push_back(a);
      return a != kOld;
    };
    const Ranking ranking =
        rank_printer_matches(tcpip_identity(), {device("n", address, {"HP Gamma 2850"})}, probe, networks);
    // Only the queue's own (silent) address is tried; the device counts as not answering.
    EXPECT_EQ(probed, (std::vector<Ipv4Address>{kOld})) << int(address[0]);
    EXPECT_EQ(ranking.verdict, PrinterVerdict::not_answering);
    EXPECT_EQ(ranking.found_index, 0u);
  }
  // An address of this PC's own network outside the private ranges is tried.
  std::vector<Ipv4Address> probed;
  const PrinterProbe silent = [&](const Ipv4Address& a, std::uint16_t) {
    probed.push_back(a);
    return false;
  };
  (void)rank_printer_matches(tcpip_identity(), {device("n", Ipv4Address{198, 18, 0, 9}, {"HP Gamma 2850"})},
                             silent, {{{198, 18, 0, 1}, 24}});
  EXPECT_EQ(probed, (std::vector<Ipv4Address>{kOld, Ipv4Address{198, 18, 0, 9}}));

  // A WSD queue's device at an announced loopback address is not probed either.
  PrinterIdentity wsd = tcpip_identity();
  wsd.connection = AttachmentKind::wsd_device;
  wsd.uuid = kUuid;
  wsd.ipv4 = std::nullopt;
  probed.clear();
  const Ranking local = rank_printer_matches(
      wsd, {device("w", Ipv4Address{127, 0, 0, 1}, {"HP Gamma 2850"}, kUuid)}, silent, networks);
  EXPECT_TRUE(probed.empty());
  EXPECT_EQ(local.queue_answers, false);
}

}  // namespace
}  // namespace mendly::app::functions
