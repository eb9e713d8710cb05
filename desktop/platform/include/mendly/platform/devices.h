#pragma once
// Devices: the Plug and Play device tree as the Configuration Manager answers. Raw answers only:
// buffers are the caller's size, texts the UTF-16 units Windows wrote, and results the CONFIGRET
// numbers (0 CR_SUCCESS, 0x0D CR_NO_SUCH_DEVNODE, 0x1A CR_BUFFER_SMALL, 0x25 CR_NO_SUCH_VALUE).
//
// What callers rely on:
// - device_id_list_size(flags) is CM_Get_Device_ID_List_SizeW with no filter text and `flags` (0,
//   or kGetIdListFilterPresent for the nodes present now) in units, the list's final NUL
//   included; device_id_list(units, flags) is CM_Get_Device_ID_ListW with the same flags into
//   that many units: the multi-string of the device instance ids, in Windows' order.
// - locate(id) is CM_Locate_DevNodeW(id, flags 0): the node's handle (a DEVINST).
// - registry_property(node, property, buffer_size) is CM_Get_DevNode_Registry_PropertyW for a
//   CM_DRP_* number into `buffer_size` bytes: the REG_* type and the bytes written (a text with
//   its NUL, a multi-string such as the compatible ids with its two); 0x1A with the size wanted
//   when they do not fit.
// - property(node, key, buffer_size) is CM_Get_DevNode_PropertyW for a DEVPROPKEY: the
//   DEVPROP_TYPE_* and the bytes, with the same size rule.
//
// Win32 backend: CM_Get_Device_ID_List_SizeW, CM_Get_Device_ID_ListW, CM_Locate_DevNodeW,
// CM_Get_DevNode_Registry_PropertyW, CM_Get_DevNode_PropertyW.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::platform {

namespace config_ret {
inline constexpr std::uint32_t success = 0x00;          // CR_SUCCESS
inline constexpr std::uint32_t no_such_devnode = 0x0D;  // CR_NO_SUCH_DEVNODE
inline constexpr std::uint32_t buffer_small = 0x1A;     // CR_BUFFER_SMALL
inline constexpr std::uint32_t no_such_value = 0x25;    // CR_NO_SUCH_VALUE
}  // namespace config_ret

inline constexpr std::uint32_t kGetIdListFilterPresent = 0x100;  // CM_GETIDLIST_FILTER_PRESENT

namespace device_registry {
inline constexpr std::uint32_t device_desc = 1;            // CM_DRP_DEVICEDESC
inline constexpr std::uint32_t compatible_ids = 3;         // CM_DRP_COMPATIBLEIDS
inline constexpr std::uint32_t class_guid = 9;             // CM_DRP_CLASSGUID
inline constexpr std::uint32_t driver = 10;                // CM_DRP_DRIVER
inline constexpr std::uint32_t friendly_name = 13;         // CM_DRP_FRIENDLYNAME
inline constexpr std::uint32_t location_information = 14;  // CM_DRP_LOCATION_INFORMATION
inline constexpr std::uint32_t base_container_id = 37;     // CM_DRP_BASE_CONTAINERID
}  // namespace device_registry

inline constexpr std::uint32_t kDevpropTypeString = 0x12;     // DEVPROP_TYPE_STRING
inline constexpr std::uint32_t kDevpropTypemodList = 0x2000;  // DEVPROP_TYPEMOD_LIST

// DEVPROPKEY: the format id as a braced GUID text ("{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}",
// compared without letter case) and the property id.
struct DevPropKey {
  std::string fmtid;
  std::uint32_t pid = 0;
  friend bool operator==(const DevPropKey&, const DevPropKey&) = default;
};

struct DeviceIdListSize {
  std::uint32_t result = config_ret::success;
  std::uint32_t units = 0;
};

struct DeviceIdList {
  std::uint32_t result = config_ret::success;
  std::u16string units;  // the multi-string as written, at most the units asked for
};

struct DeviceNode {
  std::uint32_t result = config_ret::success;
  std::uint32_t handle = 0;
};

struct DeviceProperty {
  std::uint32_t result = config_ret::success;
  std::uint32_t type = 0;  // REG_* for registry properties, DEVPROP_TYPE_* for the others
  std::uint32_t size = 0;  // bytes written, or wanted for 0x1A
  std::vector<std::uint8_t> data;
};

class Devices {
 public:
  virtual ~Devices() = default;
  [[nodiscard]] virtual DeviceIdListSize device_id_list_size(std::uint32_t flags) const = 0;
  [[nodiscard]] virtual DeviceIdList device_id_list(std::uint32_t units, std::uint32_t flags) const = 0;
  [[nodiscard]] virtual DeviceNode locate(std::u16string_view instance_id) const = 0;
  [[nodiscard]] virtual DeviceProperty registry_property(std::uint32_t node, std::uint32_t property,
                                                         std::uint32_t buffer_size) const = 0;
  [[nodiscard]] virtual DeviceProperty property(std::uint32_t node, const DevPropKey& key,
                                                std::uint32_t buffer_size) const = 0;
};

}  // namespace mendly::platform
