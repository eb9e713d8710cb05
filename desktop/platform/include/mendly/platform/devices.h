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
//   DEVPROP_TYPE_* and the bytes, with the same size rule. DEVPKEY_Device_ContainerId comes as
//   DEVPROP_TYPE_GUID: 16 bytes as Windows stores a GUID (Data1 to Data3 little-endian).
//   Booleans (0x11) are one byte, UINT32 (7) four, FILETIME (0x10) eight, all little-endian;
//   string lists (0x2012) a multi-string.
// - class_devices(class) is SetupDiGetClassDevsW(class, no enumerator, no window,
//   DIGCF_PRESENT): the set of the class's present devices, destroyed
//   (SetupDiDestroyDeviceInfoList) when the object goes, or the call's error.
//   DeviceInfoSet::device(index) is SetupDiEnumDeviceInfo: the index-th device's DEVINST, none
//   when the call fails (past the last device).
// - device_id(node, units) is CM_Get_Device_IDW into a buffer of `units` UTF-16 units: the
//   CONFIGRET and the text up to its first NUL. parent(node) is CM_Get_Parent.
// - filtered_id_list_size(filter, flags) and filtered_id_list(filter, flags, units) are the same
//   two calls with a filter text (a braced setup-class GUID for CM_GETIDLIST_FILTER_CLASS,
//   0x200; an enumerator name for CM_GETIDLIST_FILTER_ENUMERATOR, 0x1) and
//   CM_GETIDLIST_FILTER_PRESENT (0x100) for present devices only; without it, devices that were
//   connected once and are gone now are listed too.
// - locate_with(id, flags) is CM_Locate_DevNodeW with flags: CM_LOCATE_DEVNODE_PHANTOM (1)
//   finds a device that is not present; without it such a device answers 0x0D.
// - interface_list_size(interface class, id, flags) is CM_Get_Device_Interface_List_SizeW for
//   the braced interface-class GUID on that device instance: the units of the multi-string (its
//   final NUL included, so 1 for none), of the enabled interfaces of present devices with
//   CM_GET_DEVICE_INTERFACE_LIST_PRESENT (0), of every registered one with ..._ALL_DEVICES (1).
// - node_status(node) is CM_Get_DevNode_Status: the DN_* status bits and the CM_PROB_* problem
//   number (0: none).
//
// Win32 backend: CM_Get_Device_ID_List_SizeW, CM_Get_Device_ID_ListW, CM_Locate_DevNodeW,
// CM_Get_DevNode_Registry_PropertyW, CM_Get_DevNode_PropertyW, SetupDiGetClassDevsW,
// SetupDiEnumDeviceInfo, SetupDiDestroyDeviceInfoList, CM_Get_Device_IDW, CM_Get_Parent,
// CM_Get_Device_Interface_List_SizeW, CM_Get_DevNode_Status.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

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

inline constexpr std::uint32_t kDevpropTypeGuid = 0x0D;       // DEVPROP_TYPE_GUID
namespace device_flags {
inline constexpr std::uint32_t id_list_filter_enumerator = 0x001;  // CM_GETIDLIST_FILTER_ENUMERATOR
inline constexpr std::uint32_t id_list_filter_present = 0x100;     // CM_GETIDLIST_FILTER_PRESENT
inline constexpr std::uint32_t id_list_filter_class = 0x200;       // CM_GETIDLIST_FILTER_CLASS
inline constexpr std::uint32_t locate_phantom = 1;                 // CM_LOCATE_DEVNODE_PHANTOM
inline constexpr std::uint32_t interfaces_present = 0;             // CM_GET_DEVICE_INTERFACE_LIST_PRESENT
inline constexpr std::uint32_t interfaces_all_devices = 1;         // CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES
}  // namespace device_flags

inline constexpr std::uint32_t kDevpropTypeUint32 = 0x07;     // DEVPROP_TYPE_UINT32
inline constexpr std::uint32_t kDevpropTypeFiletime = 0x10;   // DEVPROP_TYPE_FILETIME
inline constexpr std::uint32_t kDevpropTypeBoolean = 0x11;    // DEVPROP_TYPE_BOOLEAN
inline constexpr std::uint32_t kDevpropTypeString = 0x12;     // DEVPROP_TYPE_STRING
inline constexpr std::uint32_t kDevpropTypemodList = 0x2000;  // DEVPROP_TYPEMOD_LIST

// DEVPROPKEY: the format id as a braced GUID text ("{656A3BB3-ECC0-43FD-8477-4AE0404A96CD}",
// compared without letter case) and the property id.
struct DevPropKey {
  std::string fmtid;
  std::uint32_t pid = 0;
  friend bool operator==(const DevPropKey&, const DevPropKey&) = default;
};

// DEVPKEY_Device_ContainerId.
inline const DevPropKey kDevpkeyDeviceContainerId{"{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}", 2};

// GUID_DEVCLASS_KEYBOARD and GUID_DEVCLASS_MOUSE (mice and other pointing devices).
inline constexpr std::string_view kDevClassKeyboard = "{4D36E96B-E325-11CE-BFC1-08002BE10318}";
inline constexpr std::string_view kDevClassMouse = "{4D36E96F-E325-11CE-BFC1-08002BE10318}";

class DeviceInfoSet {
 public:
  virtual ~DeviceInfoSet() = default;
  [[nodiscard]] virtual std::optional<std::uint32_t> device(std::uint32_t index) const = 0;
};

struct DeviceIdText {
  std::uint32_t result = config_ret::success;
  std::u16string id;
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

inline constexpr std::uint32_t kCmGetIdListFilterEnumerator = 0x1;  // CM_GETIDLIST_FILTER_ENUMERATOR
inline constexpr std::uint32_t kCmGetIdListFilterPresent = 0x100;   // CM_GETIDLIST_FILTER_PRESENT

struct DeviceNodeStatus {
  std::uint32_t result = config_ret::success;
  std::uint32_t status = 0;   // DN_*
  std::uint32_t problem = 0;  // CM_PROB_*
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
  [[nodiscard]] virtual OsResult<std::unique_ptr<DeviceInfoSet>> class_devices(std::string_view class_guid) const = 0;
  [[nodiscard]] virtual DeviceIdText device_id(std::uint32_t node, std::uint32_t units) const = 0;
  [[nodiscard]] virtual DeviceNode parent(std::uint32_t node) const = 0;
  [[nodiscard]] virtual DeviceIdListSize filtered_id_list_size(std::u16string_view filter,
                                                               std::uint32_t flags) const = 0;
  [[nodiscard]] virtual DeviceIdList filtered_id_list(std::u16string_view filter, std::uint32_t flags,
                                                      std::uint32_t units) const = 0;
  [[nodiscard]] virtual DeviceNode locate_with(std::u16string_view instance_id, std::uint32_t flags) const = 0;
  [[nodiscard]] virtual DeviceIdListSize interface_list_size(std::string_view interface_class,
                                                             std::u16string_view instance_id,
                                                             std::uint32_t flags) const = 0;
  [[nodiscard]] virtual DeviceNodeStatus node_status(std::uint32_t node) const = 0;
};

}  // namespace mendly::platform
