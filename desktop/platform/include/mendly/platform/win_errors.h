#pragma once
// Windows error numbers that the registry, credential, name and firmware ports give, beside the
// ones in os_error.h.
#include <cstdint>

namespace mendly::platform::win_error {
inline constexpr std::uint32_t invalid_data = 13;          // ERROR_INVALID_DATA
inline constexpr std::uint32_t insufficient_buffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr std::uint32_t more_data = 234;            // ERROR_MORE_DATA
inline constexpr std::uint32_t no_more_items = 259;        // ERROR_NO_MORE_ITEMS
// ERROR_UNTRUSTED_MOUNT_POINT: what Windows gives a program that will not follow a junction or
// link it does not trust out of a path (the redirection guard). The simulated PC gives it for a
// path whose links lead out of the sim root.
inline constexpr std::uint32_t untrusted_mount_point = 448;
inline constexpr std::uint32_t key_deleted = 1018;         // ERROR_KEY_DELETED
inline constexpr std::uint32_t not_found = 1168;           // ERROR_NOT_FOUND
inline constexpr std::uint32_t resource_type_not_found = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND
inline constexpr std::uint32_t resource_name_not_found = 1814;  // ERROR_RESOURCE_NAME_NOT_FOUND
inline constexpr std::uint32_t datatype_mismatch = 1629;   // ERROR_DATATYPE_MISMATCH
inline constexpr std::uint32_t unsupported_type = 1630;    // ERROR_UNSUPPORTED_TYPE
}  // namespace mendly::platform::win_error
