// A WebSocket text frame from the service: any bytes. The reader must answer without running
// out of stack, and an error of a frame that failed always has a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/app/core/protocol/server_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto frame = mendly::app::core::parse_server_frame(text);
  const auto message = mendly::app::core::parse_server_message(text);
  if (!frame) MENDLY_FUZZ_CHECK(!frame.error().message.empty());
  // The frame rule only ever refuses more than the message reader does.
  if (frame) MENDLY_FUZZ_CHECK(message.has_value() && *message == *frame);
  return 0;
}
