#pragma once
// The scanners Windows knows: every present device node of the image class with its driver key's
// values, a display name, the installed printer sharing its physical device, its UUID and, for a
// network scanner, where its web service answers; beside them the plugged-in USB devices that
// matter for scanning and printing, grouped by vendor and product. Nothing here fails: what
// Windows does not say is absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/functions/windows/printers/printer_ports.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

inline constexpr std::string_view kImageClassGuid = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

struct ServiceEndpoint {
  std::string path;  // 1 to 96 characters, begins with "/"
  Ipv4Address ipv4{};
  std::uint16_t port = 0;
  bool tls = false;
  friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

struct ImagingDevice {
  std::string name;
  std::string driver_desc;
  std::string provider;
  std::optional<std::string> printer;
  std::optional<std::string> uuid;
  std::optional<ServiceEndpoint> service;
  bool usb = false;
  std::optional<Ipv4Address> ipv4;
  friend bool operator==(const ImagingDevice&, const ImagingDevice&) = default;
};

struct UsbDevice {
  std::string maker;  // a maker of usb_maker_name or "other"
  std::string model;
  std::string kind;   // "printer", "imaging" or "other"
  friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

struct ImagingInventory {
  std::vector<ImagingDevice> devices;
  std::vector<UsbDevice> usb;
};

struct UsbIds {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  bool interface = false;  // one interface of a composite device (&MI_ follows the product id)
  friend bool operator==(const UsbIds&, const UsbIds&) = default;
};

[[nodiscard]] ImagingInventory list_imaging_devices(const platform::Platform& windows,
                                                    const std::vector<InstalledPrinter>& printers);
// One CM_DRP_* property read into 4,096 bytes: its texts trimmed, blanks left out, at most 32.
[[nodiscard]] std::vector<std::string> device_registry_strings(const platform::Platform& windows,
                                                               std::string_view instance_id,
                                                               std::uint32_t property);
// The instance ids of the nodes present now, in Windows' order.
[[nodiscard]] std::vector<std::string> present_device_ids(const platform::Platform& windows);
// (container id in lower case, friendly name) of every print queue that is an installed printer.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> printer_container_links(
    const platform::Platform& windows, const std::vector<std::string>& ids,
    const std::vector<InstalledPrinter>& printers);
[[nodiscard]] std::optional<ServiceEndpoint> service_endpoint(const std::vector<std::string>& addresses,
                                                              const std::optional<Ipv4Address>& ipv4);
[[nodiscard]] std::optional<UsbIds> parse_usb_vid_pid(std::string_view instance_id);
[[nodiscard]] std::string_view usb_device_kind(const std::vector<std::string>& compatible_ids);
[[nodiscard]] std::optional<std::string_view> usb_maker_name(std::uint16_t vendor_id);

}  // namespace mendly::app::functions
