// Lossy UTF-8 decoding and the UTF-16 conversions for Windows calls, over any bytes. The lossy
// text is always valid and leaves valid input untouched; going through UTF-16 and back gives
// the lossy text; the byte-span and string forms agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/base/text.h"

namespace text = mendly::base::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string lossy = text::decode_utf8_lossy(bytes);
  MENDLY_FUZZ_CHECK(text::is_valid_utf8(lossy));
  MENDLY_FUZZ_CHECK(text::decode_utf8_lossy(std::span<const std::uint8_t>(data, size)) == lossy);
  if (text::is_valid_utf8(bytes)) MENDLY_FUZZ_CHECK(lossy == bytes);

  const std::u16string wide = text::utf8_to_utf16(bytes);
  MENDLY_FUZZ_CHECK(text::utf16_to_utf8(wide) == lossy);
  const auto terminated = text::utf8_to_wide(bytes);
  MENDLY_FUZZ_CHECK(terminated.size() == wide.size() + 1 && terminated.back() == u'\0');

  // The same bytes read as UTF-16 units, unpaired surrogates included.
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
  MENDLY_FUZZ_CHECK(text::is_valid_utf8(text::utf16_to_utf8(units)));
  return 0;
}
