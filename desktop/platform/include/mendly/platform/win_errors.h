#pragma once
// Windows error numbers that the registry, credential, name, firmware, service and shell ports
// give, beside the ones in os_error.h.
#include <cstdint>

namespace mendly::platform::win_error {
inline constexpr std::uint32_t invalid_data = 13;           // ERROR_INVALID_DATA
inline constexpr std::uint32_t call_not_implemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED
inline constexpr std::uint32_t insufficient_buffer = 122;   // ERROR_INSUFFICIENT_BUFFER
inline constexpr std::uint32_t more_data = 234;             // ERROR_MORE_DATA
inline constexpr std::uint32_t no_more_items = 259;         // ERROR_NO_MORE_ITEMS
// ERROR_UNTRUSTED_MOUNT_POINT: what Windows gives a program that will not follow a junction or
// link it does not trust out of a path (the redirection guard). The simulated PC gives it for a
// path whose links lead out of the sim root.
inline constexpr std::uint32_t untrusted_mount_point = 448;
inline constexpr std::uint32_t key_deleted = 1018;                 // ERROR_KEY_DELETED
inline constexpr std::uint32_t invalid_service_control = 1052;     // ERROR_INVALID_SERVICE_CONTROL
inline constexpr std::uint32_t service_request_timeout = 1053;     // ERROR_SERVICE_REQUEST_TIMEOUT
inline constexpr std::uint32_t service_already_running = 1056;     // ERROR_SERVICE_ALREADY_RUNNING
inline constexpr std::uint32_t service_does_not_exist = 1060;      // ERROR_SERVICE_DOES_NOT_EXIST
inline constexpr std::uint32_t service_cannot_accept_ctrl = 1061;  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
inline constexpr std::uint32_t service_not_active = 1062;          // ERROR_SERVICE_NOT_ACTIVE
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: the dispatcher of a program the SCM did not start.
inline constexpr std::uint32_t failed_service_controller_connect = 1063;
inline constexpr std::uint32_t process_aborted = 1067;            // ERROR_PROCESS_ABORTED
inline constexpr std::uint32_t service_marked_for_delete = 1072;  // ERROR_SERVICE_MARKED_FOR_DELETE
inline constexpr std::uint32_t service_exists = 1073;             // ERROR_SERVICE_EXISTS
inline constexpr std::uint32_t service_not_in_exe = 1083;         // ERROR_SERVICE_NOT_IN_EXE
inline constexpr std::uint32_t not_found = 1168;                  // ERROR_NOT_FOUND
inline constexpr std::uint32_t cancelled = 1223;                  // ERROR_CANCELLED: the user said No
inline constexpr std::uint32_t resource_type_not_found = 1813;    // ERROR_RESOURCE_TYPE_NOT_FOUND
inline constexpr std::uint32_t resource_name_not_found = 1814;    // ERROR_RESOURCE_NAME_NOT_FOUND
inline constexpr std::uint32_t datatype_mismatch = 1629;          // ERROR_DATATYPE_MISMATCH
inline constexpr std::uint32_t unsupported_type = 1630;           // ERROR_UNSUPPORTED_TYPE
}  // namespace mendly::platform::win_error
