#include "mendly/app/core/windows/hardware_id.h"

#include "mendly/base/crypto.h"
#include "mendly/base/text.h"

namespace mendly::app::core {
namespace {

bool is_lower_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::optional<std::string> hardware_id(std::string_view machine_id) {
  const std::string id = base::text::ascii_lowercase(base::text::trim_text(machine_id));
  std::size_t digits = 0;
  bool any_nonzero = false;
  for (const char c : id) {
    if (is_lower_hex_digit(c)) {
      ++digits;
      any_nonzero = any_nonzero || c != '0';
    } else if (c != '-') {
      return std::nullopt;
    }
  }
  // Images cloned without sysprep, and broken installs, carry empty or all-zero ids that many PCs
  // share; such an id would merge them into one device.
  if (digits < 16 || !any_nonzero) return std::nullopt;

  std::string message;
  message.reserve(kHardwareIdLabel.size() + 1 + id.size());
  message.append(kHardwareIdLabel);
  message.push_back('\n');
  message.append(id);
  return base::crypto::sha256_hex(std::string_view(message));
}

}  // namespace mendly::app::core
