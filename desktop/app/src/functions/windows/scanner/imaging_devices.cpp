/*
 * Builds an inventory of imaging devices and USB printers or scanners from the device nodes that
 * are present. The list of instance ids is read once and then walked three times: to link print
 * queues to container ids, to describe devices of the image class, and to group USB nodes by
 * vendor and product. The container id, in lowercase, is what ties an imaging device to an
 * installed printer. Properties that cannot be read come back as empty lists, so one missing
 * property leaves a field unset and does not stop the scan.
 */
#include "mendly/app/functions/windows/scanner/imaging_devices.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "mendly/app/functions/windows/printers/device_props.h"
#include "mendly/app/functions/windows/printers/lookup/name_matching.h"
#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/text.h"
#include "mendly/platform/devices.h"
#include "mendly/platform/registry.h"

namespace mendly::app::functions {
namespace {

constexpr std::uint32_t kImagingPropertyBytes = 4'096;
// Half of kImagingPropertyBytes, since a UTF-16 unit takes two bytes; the two must change
// together.
constexpr std::size_t kImagingPropertyUnits = 2'048;
constexpr std::size_t kImagingPropertyTexts = 32;
constexpr std::size_t kImagingPathMax = 96;
constexpr std::string_view kImagingQueuePrefix = "SWD\\PRINTENUM\\{";
constexpr std::string_view kImagingClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\";

constexpr std::string_view kImagingPnpxFormat = "{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}";
const platform::DevPropKey kImagingPnpxManufacturer{std::string(kImagingPnpxFormat), 8192};
const platform::DevPropKey kImagingPnpxModelName{std::string(kImagingPnpxFormat), 8194};
const platform::DevPropKey kImagingPnpxGlobalIdentity{std::string(kImagingPnpxFormat), 4096};
const platform::DevPropKey kImagingPnpxIpAddress{std::string(kImagingPnpxFormat), 12297};
const platform::DevPropKey kImagingPnpxServiceAddress{std::string(kImagingPnpxFormat), 16384};
const platform::DevPropKey kImagingBusReportedDesc{"{540B947E-8B40-45BC-A8A2-6A0B894CBDA2}", 4};

// Vendor ids mapped to the label reported for them. A USB device whose vendor is not listed here
// is reported only if it is a printer, and then as "other".
constexpr std::pair<std::uint16_t, std::string_view> kImagingUsbMakers[] = {
    {0x03F0, "HP"},        {0x04A9, "Canon"},          {0x04B8, "Epson"},
    {0x04F9, "Brother"},   {0x04C5, "Fujitsu"},        {0x0924, "Xerox"},
    {0x040A, "Kodak"},     {0x07B3, "Plustek"},        {0x04E8, "Samsung"},
    {0x04A7, "Visioneer"}, {0x0638, "Avision"},        {0x05CA, "Ricoh"},
    {0x0482, "Kyocera"},   {0x043D, "Lexmark"},        {0x055F, "Mustek"},
    {0x05DA, "Microtek"},  {0x132B, "Konica Minolta"}, {0x0A5F, "Zebra"},
};

std::optional<std::string> imaging_first(std::vector<std::string> texts) {
  if (texts.empty()) return std::nullopt;
  return std::move(texts.front());
}

// Four bytes as a hexadecimal number, as an ordinary number parser reads them (a leading "+").
std::optional<std::uint16_t> imaging_hex4(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  // "+3F0" therefore reads as 0x03F0, while "++12" and "+-12" are refused below.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // All the characters must be used up; "03G0" would otherwise pass as 0x03.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Characters such as "?", "#", ":" and "@" are not accepted, so an address with a query string is
// passed over as a whole.
bool imaging_path_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '-' ||
         c == '.' || c == '/' || c == '_' || c == '~';
}

// Texts stay empty when the value is missing or not text. device_type is optional so that an
// absent value can be told from a stored 0.
struct ImagingDriverValues {
  std::string driver_desc;
  std::string provider;
  std::optional<std::uint32_t> device_type;
};

ImagingDriverValues imaging_driver_values(const platform::Platform& windows, std::string_view instance_id) {
  ImagingDriverValues values;
  const auto driver =
      imaging_first(device_registry_strings(windows, instance_id, platform::device_registry::driver));
  // The driver text names a key under the class keys; anything that could climb out is refused.
  if (!driver || !driver->starts_with('{') || driver->find("..") != std::string::npos || !windows.registry) {
    return values;
  }
  auto key =
      windows.registry->open_key(platform::Hive::local_machine, std::string(kImagingClassKey) + *driver);
  if (!key) return values;
  const auto text_of = [&](std::string_view name) -> std::string {
    const auto data = find_reg_value(**key, name);
    if (!data) return {};
    if (const auto* text = std::get_if<RegText>(&*data)) return text->text;
    return {};
  };
  values.driver_desc = text_of("DriverDesc");
  values.provider = text_of("ProviderName");
  if (const auto data = find_reg_value(**key, "DeviceType")) {
    if (const auto* number = std::get_if<RegDword>(&*data)) values.device_type = number->value;
  }
  return values;
}

// Prefers the model name, then the device description, then the driver's text. The maker is put in
// front unless the model already starts with it, ignoring case: "Acme" and "Scan 10" give "Acme
// Scan 10", while "ACME Scan 10" stays as it is.
std::string imaging_device_name(const platform::Platform& windows, std::string_view id,
                                const std::string& driver_desc) {
  if (auto model = imaging_first(device_string_list(windows, id, kImagingPnpxModelName))) {
    if (auto maker = imaging_first(device_string_list(windows, id, kImagingPnpxManufacturer))) {
      if (!base::text::to_lowercase(*model).starts_with(base::text::to_lowercase(*maker))) {
        return *maker + " " + *model;
      }
    }
    return *model;
  }
  if (auto description =
          imaging_first(device_registry_strings(windows, id, platform::device_registry::device_desc))) {
    return *description;
  }
  return driver_desc;
}

std::optional<Ipv4Address> imaging_short_ipv4(std::string_view text) {
  // The longest dotted IPv4 text, four groups of three digits and three dots, has 15 characters.
  if (text.size() >= 16) return std::nullopt;
  return parse_dotted_ipv4(text);
}

// One vendor and product pair with the compatible ids of all its nodes pooled. The interface flag
// in ids is that of the node seen first and says nothing about the group.
struct ImagingUsbGroup {
  UsbIds ids;
  std::vector<std::string> compatible_ids;
  std::string description;
};

std::string imaging_usb_description(const platform::Platform& windows, std::string_view id) {
  if (auto reported = imaging_first(device_string_list(windows, id, kImagingBusReportedDesc)))
    return *reported;
  if (auto description =
          imaging_first(device_registry_strings(windows, id, platform::device_registry::device_desc))) {
    return *description;
  }
  return {};
}

}  // namespace

// Finds the node by instance id, reads one property and splits it into texts. A missing device
// service, an unknown node and a failed read all give an empty list, so callers cannot tell them
// apart from a property with no text.
std::vector<std::string> device_registry_strings(const platform::Platform& windows,
                                                 std::string_view instance_id, std::uint32_t property) {
  if (!windows.devices) return {};
  const auto node = windows.devices->locate(base::text::utf8_to_utf16(instance_id));
  if (node.result != platform::config_ret::success) return {};
  const auto answer = windows.devices->registry_property(node.handle, property, kImagingPropertyBytes);
  if (answer.result != platform::config_ret::success) return {};
  return multi_string_texts(device_units(answer.data, answer.size, kImagingPropertyUnits),
                            kImagingPropertyTexts);
}

std::vector<std::string> present_device_ids(const platform::Platform& windows) {
  if (!windows.devices) return {};
  const auto size = windows.devices->device_id_list_size(platform::kGetIdListFilterPresent);
  if (size.result != platform::config_ret::success || size.units == 0) return {};
  // The buffer size comes from the call before, made with the same filter; the two filters must
  // stay equal for the size to fit.
  const auto list = windows.devices->device_id_list(size.units, platform::kGetIdListFilterPresent);
  if (list.result != platform::config_ret::success) return {};
  std::vector<std::string> ids;
  std::u16string_view rest(list.units);
  // The ids are separated by NULs, with an extra one at the end: "A", NUL, "B", NUL, NUL gives A
  // and B, and the empty piece is skipped. A last id without a NUL is still kept.
  while (!rest.empty()) {
    const auto nul = rest.find(u'\0');
    if (const auto piece = rest.substr(0, nul); !piece.empty())
      ids.push_back(base::text::utf16_to_utf8(piece));
    if (nul == std::u16string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return ids;
}

// Pairs the container id of each print queue node with its queue name, for names that exactly
// equal an installed printer's.
std::vector<std::pair<std::string, std::string>> printer_container_links(
    const platform::Platform& windows, const std::vector<std::string>& ids,
    const std::vector<InstalledPrinter>& printers) {
  std::vector<std::pair<std::string, std::string>> links;
  for (const auto& id : ids) {
    if (id.size() <= 14 || !base::text::ascii_uppercase(id).starts_with(kImagingQueuePrefix)) continue;
    auto name = imaging_first(device_registry_strings(windows, id, platform::device_registry::friendly_name));
    if (!name) continue;
    auto container =
        imaging_first(device_registry_strings(windows, id, platform::device_registry::base_container_id));
    // Devices that share this placeholder id are unrelated. Dropping it here is enough to keep
    // them unlinked, as the imaging pass matches only against these links.
    if (!container || base::text::equals_ignore_ascii_case(*container, kNullContainerId)) continue;
    const bool installed = std::any_of(printers.begin(), printers.end(),
                                       [&](const InstalledPrinter& p) { return p.name == *name; });
    // Lowercase because list_imaging_devices lowercases its own id and then compares with plain
    // equality.
    if (installed) links.emplace_back(base::text::ascii_lowercase(*container), std::move(*name));
  }
  return links;
}

// Returns the first address that passes every check; one that fails is skipped and the next is
// tried. The ipv4 argument stands in when the host part is not a dotted address, for example a
// host name.
std::optional<ServiceEndpoint> service_endpoint(const std::vector<std::string>& addresses,
                                                const std::optional<Ipv4Address>& ipv4) {
  for (const auto& address : addresses) {
    const std::string_view text = base::text::trim_text(address);
    const auto sep = text.find("://");
    if (sep == std::string_view::npos) continue;
    const std::string scheme = base::text::ascii_lowercase(text.substr(0, sep));
    if (scheme != "http" && scheme != "https") continue;
    const auto host = url_host(text);
    if (!host) continue;
    // The search starts after "://" so that its slashes are not taken for the path. For "http",
    // sep is 4 and the search begins at 7.
    const auto slash = text.find('/', sep + 3);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view("/") : text.substr(slash);
    std::optional<Ipv4Address> at = imaging_short_ipv4(host->host);
    if (!at) at = ipv4;
    if (!at || host->port == 0) continue;
    if (path.empty() || path.size() > kImagingPathMax || !path.starts_with('/') ||
        path.find("..") != std::string_view::npos ||
        !std::all_of(path.begin(), path.end(), imaging_path_byte)) {
      continue;
    }
    return ServiceEndpoint{std::string(path), *at, host->port, scheme == "https"};
  }
  return std::nullopt;
}

// Reads fixed positions: 8 to 11 hold the vendor, 12 to 16 "&PID_", 17 to 20 the product.
// "USB\VID_04A9&PID_1234&MI_00" gives 0x04A9, 0x1234 and interface true, as "&MI_" follows at 21.
// The length test keeps the substr calls in range.
std::optional<UsbIds> parse_usb_vid_pid(std::string_view instance_id) {
  const std::string upper = base::text::ascii_uppercase(instance_id);
  if (!upper.starts_with("USB\\VID_") || upper.size() < 21) return std::nullopt;
  const auto vendor = imaging_hex4(std::string_view(upper).substr(8, 4));
  if (!vendor || std::string_view(upper).substr(12, 5) != "&PID_") return std::nullopt;
  const auto product = imaging_hex4(std::string_view(upper).substr(17, 4));
  if (!product) return std::nullopt;
  return UsbIds{*vendor, *product, std::string_view(upper).substr(21).starts_with("&MI_")};
}

std::string_view usb_device_kind(const std::vector<std::string>& compatible_ids) {
  const auto any_class = [&](std::string_view prefix) {
    return std::any_of(compatible_ids.begin(), compatible_ids.end(), [&](const std::string& id) {
      return id.size() >= 12 && base::text::ascii_uppercase(id).starts_with(prefix);
    });
  };
  // Printer is tested first, so a multifunction device that offers both class 07 and class 06
  // counts as a printer.
  if (any_class("USB\\CLASS_07")) return "printer";
  if (any_class("USB\\CLASS_06")) return "imaging";
  return "other";
}

std::optional<std::string_view> usb_maker_name(std::uint16_t vendor_id) {
  for (const auto& [id, maker] : kImagingUsbMakers) {
    if (id == vendor_id) return maker;
  }
  return std::nullopt;
}

ImagingInventory list_imaging_devices(const platform::Platform& windows,
                                      const std::vector<InstalledPrinter>& printers) {
  ImagingInventory inventory;
  const std::vector<std::string> ids = present_device_ids(windows);
  const auto links = printer_container_links(windows, ids, printers);

  for (const auto& id : ids) {
    const auto class_guid =
        imaging_first(device_registry_strings(windows, id, platform::device_registry::class_guid));
    if (!class_guid || !base::text::equals_ignore_ascii_case(*class_guid, kImageClassGuid)) continue;
    ImagingDriverValues driver = imaging_driver_values(windows, id);
    // Still-image device types 2 (a camera) and 3 (streaming video), in the low or the high half.
    if (driver.device_type &&
        ((*driver.device_type & 0xFFFEU) == 2 || (*driver.device_type & 0xFFFE0000U) == 0x20000U)) {
      continue;
    }
    ImagingDevice device;
    auto container =
        imaging_first(device_registry_strings(windows, id, platform::device_registry::base_container_id));
    if (container) container = base::text::ascii_lowercase(*container);
    // Must come before the driver texts are moved out below, since the name may fall back to
    // driver_desc.
    device.name = imaging_device_name(windows, id, driver.driver_desc);
    device.driver_desc = std::move(driver.driver_desc);
    device.provider = std::move(driver.provider);
    if (id.size() >= 4 && base::text::ascii_uppercase(id).starts_with("USB\\")) {
      device.usb = true;
    } else {
      for (const auto& text : device_string_list(windows, id, kImagingPnpxIpAddress)) {
        if (auto address = imaging_short_ipv4(text)) {
          device.ipv4 = address;
          break;
        }
      }
      // Needs device.ipv4 to be settled first, because it replaces a host that is not a dotted
      // address. USB devices skip this branch and get neither field.
      device.service =
          service_endpoint(device_string_list(windows, id, kImagingPnpxServiceAddress), device.ipv4);
    }
    if (container) {
      // The first linked queue wins when several share the container.
      for (const auto& [linked, name] : links) {
        if (linked == *container) {
          device.printer = name;
          break;
        }
      }
    }
    for (const auto& identity : device_string_list(windows, id, kImagingPnpxGlobalIdentity)) {
      if (auto uuid = normalize_uuid(identity)) {
        device.uuid = std::move(uuid);
        break;
      }
    }
    inventory.devices.push_back(std::move(device));
  }

  // A composite USB device appears as a parent node plus one node per interface, so nodes are
  // merged by vendor and product. Two identical devices plugged in together therefore become one
  // entry.
  std::vector<ImagingUsbGroup> groups;
  for (const auto& id : ids) {
    const auto usb = parse_usb_vid_pid(id);
    if (!usb) continue;
    auto compatible = device_registry_strings(windows, id, platform::device_registry::compatible_ids);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const ImagingUsbGroup& g) {
      return g.ids.vendor_id == usb->vendor_id && g.ids.product_id == usb->product_id;
    });
    if (group != groups.end()) {
      group->compatible_ids.insert(group->compatible_ids.end(), compatible.begin(), compatible.end());
    } else {
      // An interface node leaves the description empty, since its text would describe one function
      // and not the whole device.
      groups.push_back({*usb, std::move(compatible),
                        usb->interface ? std::string() : imaging_usb_description(windows, id)});
      // push_back may have moved the storage, so the iterator is taken again before it is used
      // below.
      group = std::prev(groups.end());
    }
    // Fills in the description when the parent node turns up after its interfaces. A group made of
    // interface nodes alone keeps an empty one.
    if (!usb->interface && group->description.empty())
      group->description = imaging_usb_description(windows, id);
  }
  // The kind is decided only now, when the compatible ids of all nodes are pooled; earlier, a
  // printer interface might not have been seen yet. Listed makers are reported whatever the kind,
  // including "other".
  for (const auto& group : groups) {
    const std::string_view kind = usb_device_kind(group.compatible_ids);
    if (const auto maker = usb_maker_name(group.ids.vendor_id)) {
      inventory.usb.push_back({std::string(*maker), group.description, std::string(kind)});
    } else if (kind == "printer") {
      inventory.usb.push_back({"other", group.description, "printer"});
    }
  }
  return inventory;
}

}  // namespace mendly::app::functions
