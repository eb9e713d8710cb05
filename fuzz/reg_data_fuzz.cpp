// A registry value's data as any bytes under any type: the first four input bytes are the type
// (little-endian), the rest the data. Texts always come out as well-formed UTF-8 no longer than
// the data allows, a DWORD only from at least four bytes, binary data exactly as given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/text.h"

namespace functions = mendly::app::functions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t type =
      static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
      (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
  const std::span<const std::uint8_t> bytes(data + 4, size - 4);
  const functions::RegData decoded = functions::decode_reg_data(type, bytes);
  if (const auto* text = std::get_if<functions::RegText>(&decoded)) {
    MENDLY_FUZZ_CHECK(type == 1 || type == 2);
    MENDLY_FUZZ_CHECK(mendly::base::text::is_valid_utf8(text->text));
    // Each UTF-16 unit gives at most three bytes of UTF-8; a NUL ends the text.
    MENDLY_FUZZ_CHECK(text->text.size() <= bytes.size() / 2 * 3);
    MENDLY_FUZZ_CHECK(text->text.find('\0') == std::string::npos);
  } else if (std::holds_alternative<functions::RegDword>(decoded)) {
    MENDLY_FUZZ_CHECK(type == 4 && bytes.size() >= 4);
  } else if (const auto* binary = std::get_if<functions::RegBytes>(&decoded)) {
    MENDLY_FUZZ_CHECK(type == 3);
    MENDLY_FUZZ_CHECK(std::ranges::equal(binary->bytes, bytes));
  } else {
    MENDLY_FUZZ_CHECK(type != 1 && type != 2 && type != 3 && !(type == 4 && bytes.size() >= 4));
  }
  return 0;
}
