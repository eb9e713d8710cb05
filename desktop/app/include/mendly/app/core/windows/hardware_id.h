#pragma once
// The hardware id: what the service sees of this PC in place of its MachineGuid. It is a one-way
// digest, so the service can tell one PC from another without ever learning Windows' own id.
#include <optional>
#include <string>
#include <string_view>

namespace mendly::app::core {

// Hashed in front of the machine id, followed by one line feed. It must never change: a new label
// would give every PC a new hardware id.
inline constexpr std::string_view kHardwareIdLabel = "mendly-hardware-id-v1";

// SHA-256 over the label line and the machine id (trimmed, ASCII letters lower-cased), as 64
// lower-case hexadecimal digits. Absent for a text that cannot be a real machine id: fewer than
// 16 hexadecimal digits, any character other than those digits and "-", or all zeros.
[[nodiscard]] std::optional<std::string> hardware_id(std::string_view machine_id);

}  // namespace mendly::app::core
