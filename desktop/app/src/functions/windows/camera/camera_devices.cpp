/*
 * Lists the cameras Windows knows about, including ones no longer connected, and classifies them
 * for display. list_camera_devices walks two setup classes, reads each device node's properties
 * and interfaces, and fills one CameraDevice per accepted node. The functions after it work on
 * those records alone and decide the connection kind, the state, a presentable name and the JSON
 * views. listed_cameras takes out devices with the sensor interface; the views and counts do not
 * check that flag themselves, so it matters which list they are given.
 */
#include "mendly/app/functions/windows/camera/camera_devices.h"

#include <array>

#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using platform::DevPropKey;

// Setup classes by their braced lower-case GUID texts, as the device-id filter takes them.
constexpr std::string_view kCameraSetupClass = "{ca3e7ab9-b4c3-4ae6-8251-579ef933890f}";
constexpr std::string_view kCameraImageClass = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr std::string_view kCameraVideoInterface = "{E5323777-F976-4F5B-9B55-B94699C46E44}";
constexpr std::string_view kCameraSensorInterface = "{24E552D7-6523-47F7-A647-D3465BF1F5CA}";

const DevPropKey kCameraCompatibleIds{"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", 4};
const DevPropKey kCameraIsPresent{"{540B947E-8B40-45BC-A8A2-6A0B894CBDA2}", 5};
const DevPropKey kCameraFriendlyName{"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", 14};
const DevPropKey kCameraDeviceDesc{"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", 2};
const DevPropKey kCameraProblemCode{"{4340A6C5-93FA-4706-972C-7B648008A5A7}", 3};
const DevPropKey kCameraInMachineContainer{"{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}", 4};
const DevPropKey kCameraEnumeratorName{"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", 24};
const DevPropKey kCameraLastRemovalDate{"{83DA6326-97A6-4088-9453-A1923F573B29}", 103};

// Property type for a list of strings: the string type 0x12 combined with the list modifier
// 0x2000.
constexpr std::uint32_t kCameraStringListType = 0x2012;
constexpr std::uint32_t kCameraProblemDisabled = 22;  // CM_PROB_DISABLED
// File times count steps of 100 nanoseconds, so a day is 86,400 seconds times 10,000,000.
constexpr std::uint64_t kCameraFileTimeDay = 864'000'000'000;
constexpr std::size_t kCameraViewsMax = 4;
constexpr std::size_t kPlainNameMax = 48;

// Holds the raw bytes of a property. Their meaning depends on type, so callers check it, and the
// length, before decoding.
struct CameraProperty {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// Two calls: the size and type first (a size of 0 is no property), then into that many bytes.
std::optional<CameraProperty> camera_property(const platform::Devices& devices, std::uint32_t node,
                                              const DevPropKey& key) {
  // A call with no buffer normally reports that the buffer is too small and gives the needed size,
  // so that result is not a failure here.
  const auto sized = devices.property(node, key, 0);
  if (sized.result != platform::config_ret::success && sized.result != platform::config_ret::buffer_small)
    return std::nullopt;
  if (sized.size == 0) return std::nullopt;
  auto read = devices.property(node, key, sized.size);
  if (read.result != platform::config_ret::success) return std::nullopt;
  // Cuts off anything beyond the size announced by the first call, so later decoding sees only the
  // property's own bytes.
  if (read.data.size() > sized.size) read.data.resize(sized.size);
  return CameraProperty{read.type, std::move(read.data)};
}

// Joins byte pairs with the low byte first. An odd byte at the end is ignored: 41 00 42 gives just
// "A".
std::u16string camera_utf16_units(std::span<const std::uint8_t> bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return units;
}

// A missing property, another type or empty data all read as false. Any non-zero byte is true,
// since Windows stores a true property as all bits set, not as 1.
bool camera_flag(const platform::Devices& devices, std::uint32_t node, const DevPropKey& key) {
  const auto p = camera_property(devices, node, key);
  return p && p->type == platform::kDevpropTypeBoolean && !p->data.empty() && p->data[0] != 0;
}

// The caller must make sure that bytes holds at least count bytes and that count is at most 8. The
// bytes 16 00 00 00 give 22.
std::uint64_t camera_little_endian(std::span<const std::uint8_t> bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

// Looks for the USB video class among the compatible ids, a list of NUL-terminated strings.
// "USB\Class_0E&SubClass_03" matches by its prefix after upper-casing.
bool camera_is_usb_video_class(const platform::Devices& devices, std::uint32_t node) {
  const auto p = camera_property(devices, node, kCameraCompatibleIds);
  if (!p || p->type != kCameraStringListType) return false;
  const std::u16string units = camera_utf16_units(p->data);
  std::size_t start = 0;
  while (start < units.size()) {
    // If no NUL follows, find returns npos and the minimum turns that into the end of the text, so
    // an unterminated last string is still read.
    const std::size_t end = std::min(units.find(u'\0', start), units.size());
    const std::string id = text::ascii_uppercase(text::utf16_to_utf8(std::u16string_view(units).substr(start, end - start)));
    if (id.size() >= 12 && id.starts_with("USB\\CLASS_0E")) return true;
    start = end + 1;
  }
  return false;
}

// An empty interface list still holds its terminating NUL, so a size of 1 means none and only 2 or
// more proves an interface.
bool camera_has_interface(const platform::Devices& devices, std::string_view interface_class, std::u16string_view id,
                   std::uint32_t flags) {
  const auto size = devices.interface_list_size(interface_class, id, flags);
  return size.result == platform::config_ret::success && size.units >= 2;
}

// Returns the device ids of one setup class. A failed call also gives an empty list, so callers
// cannot tell an error from a class without devices.
std::vector<std::u16string> camera_class_device_ids(const platform::Devices& devices, std::string_view setup_class) {
  const std::u16string filter = text::utf8_to_utf16(setup_class);
  const auto size = devices.filtered_id_list_size(filter, platform::device_flags::id_list_filter_class);
  if (size.result != platform::config_ret::success || size.units < 2) return {};
  const auto list = devices.filtered_id_list(filter, platform::device_flags::id_list_filter_class, size.units);
  if (list.result != platform::config_ret::success) return {};
  std::vector<std::u16string> ids;
  std::size_t start = 0;
  const std::u16string_view units = std::u16string_view(list.units).substr(0, size.units);
  while (start < units.size()) {
    const std::size_t end = std::min(units.find(u'\0', start), units.size());
    // The extra NUL that closes the list produces an empty piece, which is not an id.
    if (end > start) ids.emplace_back(units.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

// Decides which cameras are worth reporting as a problem. A connected one counts if it does not
// work. An absent one counts if it is built in, or was removed less than 31 days ago: 30 days
// counts, 31 does not, and an unknown removal date does not either.
bool is_unusable_camera(const CameraDevice& camera) {
  if (camera.present) return !is_working_camera(camera);
  return camera_connection_kind(camera) == "built_in" ||
         (camera.removed_days_ago && *camera.removed_days_ago < 31);
}

nlohmann::json camera_text_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// Accepts only single-string properties, stops at the first NUL and trims the rest. Blank text
// becomes nullopt, which lets list_camera_devices fall back from the friendly name to the
// description.
std::optional<std::string> read_devnode_text(const platform::Devices& devices, std::uint32_t node,
                                             const DevPropKey& key) {
  const auto p = camera_property(devices, node, key);
  if (!p || p->type != platform::kDevpropTypeString) return std::nullopt;
  std::u16string units = camera_utf16_units(p->data);
  if (const auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  const std::string converted = text::utf16_to_utf8(units);
  const std::string_view trimmed = text::trim_text(converted);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The time now must be a file time, since it is compared with the removal date stored by Windows.
// Devices come out in setup class order, and one that cannot be located is skipped.
std::vector<CameraDevice> list_camera_devices(const platform::Devices& devices, std::uint64_t now) {
  std::vector<CameraDevice> found;
  for (const std::string_view setup_class : {kCameraSetupClass, kCameraImageClass}) {
    for (const std::u16string& id : camera_class_device_ids(devices, setup_class)) {
      // The phantom flag also finds nodes of devices that are not connected; without it removed
      // cameras would not appear.
      const auto located = devices.locate_with(id, platform::device_flags::locate_phantom);
      if (located.result != platform::config_ret::success) continue;
      const std::uint32_t node = located.handle;
      // The Image class holds scanners too: only camera-like devices of it count.
      const bool uvc = camera_is_usb_video_class(devices, node);
      // Asks for interfaces of absent devices as well, so an unplugged camera in the Image class
      // still passes the test below.
      const bool registered =
          camera_has_interface(devices, kCameraVideoInterface, id, platform::device_flags::interfaces_all_devices);
      if (setup_class == kCameraImageClass && !uvc && !registered) continue;
      CameraDevice camera;
      camera.present = camera_flag(devices, node, kCameraIsPresent);
      camera.name = read_devnode_text(devices, node, kCameraFriendlyName);
      if (!camera.name) camera.name = read_devnode_text(devices, node, kCameraDeviceDesc);
      if (const auto p = camera_property(devices, node, kCameraProblemCode);
          p && p->type == platform::kDevpropTypeUint32 && p->data.size() >= 4)
        camera.problem_code = static_cast<std::uint32_t>(camera_little_endian(p->data, 4));
      camera.in_machine_container = camera_flag(devices, node, kCameraInMachineContainer);
      camera.enumerator = read_devnode_text(devices, node, kCameraEnumeratorName).value_or("");
      camera.sensor =
          camera_has_interface(devices, kCameraSensorInterface, id, platform::device_flags::interfaces_all_devices);
      // Unlike the registration test above, this counts only interfaces that are active now, which
      // is_working_camera relies on.
      camera.has_camera_interface =
          camera_has_interface(devices, kCameraVideoInterface, id, platform::device_flags::interfaces_present);
      if (!camera.present) {
        if (const auto p = camera_property(devices, node, kCameraLastRemovalDate);
            p && p->type == platform::kDevpropTypeFiletime && p->data.size() >= 8) {
          const std::uint64_t removed = camera_little_endian(p->data, 8);
          // A removal date later than now, as after a clock change, counts as 0 days, because the
          // unsigned subtraction would otherwise wrap to a huge number. Part days are dropped, so
          // two and a half days give 2.
          camera.removed_days_ago = (removed > now ? 0 : now - removed) / kCameraFileTimeDay;
        }
      }
      found.push_back(std::move(camera));
    }
  }
  return found;
}

// The order of the tests matters. Software devices are sorted out before the container is looked
// at, and the container is tested before the bus, so a laptop camera wired over USB is built in
// rather than usb.
std::string_view camera_connection_kind(const CameraDevice& camera) {
  const std::string upper = text::ascii_uppercase(camera.enumerator);
  if (upper == "ROOT" || upper == "SWD") return "virtual";
  if (camera.in_machine_container) return "built_in";
  if (upper == "USB") return "usb";
  return "other";
}

std::optional<std::string> plain_name(std::string_view value) {
  const std::string_view trimmed = text::trim_text(value);
  if (trimmed.empty() || text::count_chars(trimmed) > kPlainNameMax) return std::nullopt;
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(trimmed.front())) return std::nullopt;
  constexpr std::string_view kAllowed = " ()+.&_-";
  for (const char c : trimmed) {
    // Any byte of a non-ASCII character fails both tests.
    if (!alnum(c) && kAllowed.find(c) == std::string_view::npos) return std::nullopt;
  }
  return std::string(trimmed);
}

// A camera whose connection kind is other gets no name, even if its stored name would pass
// plain_name.
std::optional<std::string> camera_name(const CameraDevice& camera) {
  if (!camera.name || camera_connection_kind(camera) == "other") return std::nullopt;
  return plain_name(*camera.name);
}

// All three conditions are needed: a device can be connected without a problem code and still
// offer no active camera interface.
bool is_working_camera(const CameraDevice& camera) {
  return camera.present && camera.problem_code == 0 && camera.has_camera_interface;
}

// Meant for cameras that is_unusable_camera has picked out, as it does not check whether the
// camera works. Problem code 22 gives disabled; any other connected camera, including one with
// code 0 but no interface, gives driver_problem.
std::string_view camera_state(const CameraDevice& camera) {
  if (!camera.present) return "not_connected";
  if (camera.problem_code == kCameraProblemDisabled) return "disabled";
  return "driver_problem";
}

std::vector<CameraDevice> listed_cameras(std::span<const CameraDevice> devices) {
  std::vector<CameraDevice> listed;
  for (const CameraDevice& d : devices)
    if (!d.sensor) listed.push_back(d);
  return listed;
}

std::vector<nlohmann::json> working_camera_views(std::span<const CameraDevice> cameras) {
  std::vector<nlohmann::json> views;
  for (const CameraDevice& c : cameras) {
    if (views.size() == kCameraViewsMax) break;
    if (!is_working_camera(c)) continue;
    views.push_back({{"kind", camera_connection_kind(c)}, {"name", camera_text_json(camera_name(c))}});
  }
  return views;
}

// The state is read only after the filter has passed, so a working camera is not labelled with a
// problem. The cap of four counts reported cameras, not those skipped.
std::vector<nlohmann::json> unusable_camera_views(std::span<const CameraDevice> cameras) {
  std::vector<nlohmann::json> views;
  for (const CameraDevice& c : cameras) {
    if (views.size() == kCameraViewsMax) break;
    if (!is_unusable_camera(c)) continue;
    views.push_back({{"kind", camera_connection_kind(c)},
                     {"name", camera_text_json(camera_name(c))},
                     {"state", camera_state(c)}});
  }
  return views;
}

// A camera in not_seen is also in plugged, so the difference between the two is the number of
// working USB cameras.
UsbCameraCounts usb_camera_counts(std::span<const CameraDevice> cameras) {
  UsbCameraCounts counts;
  for (const CameraDevice& c : cameras) {
    // The bus itself, not the kind: a built-in camera on USB counts.
    if (!c.present || !text::equals_ignore_ascii_case(c.enumerator, "usb")) continue;
    ++counts.plugged;
    if (!is_working_camera(c)) ++counts.not_seen;
  }
  return counts;
}

// Presence is not checked, so a built-in camera that Windows remembers but no longer finds still
// counts.
bool has_built_in_camera(std::span<const CameraDevice> cameras) {
  for (const CameraDevice& c : cameras)
    if (camera_connection_kind(c) == "built_in") return true;
  return false;
}

}  // namespace mendly::app::functions
