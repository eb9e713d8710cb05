#pragma once
// UTF-16LE bytes, the form the registry and the Credential Manager hold text in. Private to the
// platform library; text conversion itself is base's.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/base/text.h"

namespace mendly::platform::detail {

using base::text::utf16_to_utf8;
using base::text::utf8_to_utf16;

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units);
// An odd final byte is dropped.
std::u16string utf16_from_le_bytes(std::span<const std::uint8_t> bytes);

}  // namespace mendly::platform::detail
