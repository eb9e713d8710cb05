// The helper's request line as it comes off the pipe: any bytes, trimmed and read strictly as a
// HelperRequest. A request that reads is written back as the desktop program writes one and
// reads the same again; a refusal of it always encodes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/text.h"
#include "mendly/helper/protocol.h"

namespace helper = mendly::helper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!mendly::base::text::is_valid_utf8(bytes)) return 0;  // the pipe reader refuses those first
  const auto request = helper::read_helper_request(mendly::base::text::trim_text(bytes));
  if (!request) {
    MENDLY_FUZZ_CHECK(!request.error().message.empty());
    const std::string reply = helper::write_helper_response(
        helper::make_refusal("bad_request", "the request is not valid: " + request.error().to_text()));
    MENDLY_FUZZ_CHECK(reply.find('\n') == std::string::npos);
    return 0;
  }
  MENDLY_FUZZ_CHECK(request->params.is_object());
  MENDLY_FUZZ_CHECK(!request->undo || !request->undo->is_null());

  mendly::base::json::ObjectWriter line;
  line.field("version", request->version)
      .field("catalog_dir", request->catalog_dir)
      .field("scripts_base", request->scripts_base)
      .field("function", request->function)
      .field("params", request->params);
  if (request->undo) line.field("undo", *request->undo);
  const auto again = helper::read_helper_request(std::move(line).finish());
  MENDLY_FUZZ_CHECK(again.has_value());
  MENDLY_FUZZ_CHECK(again->version == request->version && again->catalog_dir == request->catalog_dir &&
                    again->scripts_base == request->scripts_base && again->function == request->function &&
                    again->params == request->params && again->undo == request->undo);
  return 0;
}
