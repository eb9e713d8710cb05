// What a scanner on the network sends back: the HTTP framing (whole or not, status line, chunks)
// and the eSCL and WS-Scan bodies. A reply's body is never longer than what came after its head,
// decoding chunks never grows the bytes, every found element lies inside the text, and the
// readers answer only words of their fixed vocabularies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/scanner/scanner_protocols.h"

namespace functions = mendly::app::functions;

namespace {

bool scanner_fuzz_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)functions::reply_complete(bytes);
  const std::string dechunked = functions::decode_chunked(bytes);
  MENDLY_FUZZ_CHECK(dechunked.size() <= bytes.size());
  if (const auto reply = functions::parse_http_response(bytes)) {
    MENDLY_FUZZ_CHECK(reply->status <= 999);
    (void)functions::wsd_status_from_reply(reply);
  }
  for (const auto found : functions::find_elements(bytes, "State")) {
    MENDLY_FUZZ_CHECK(found.data() >= bytes.data() && found.data() + found.size() <= bytes.data() + bytes.size());
  }
  const auto [escl_state, escl_feeder] = functions::parse_escl_status(bytes);
  MENDLY_FUZZ_CHECK(scanner_fuzz_one_of(escl_state, {"ready", "busy", "stopped", "down", "unknown"}));
  MENDLY_FUZZ_CHECK(scanner_fuzz_one_of(escl_feeder, {"none", "jam", "empty", "loaded", "open", "busy", "problem"}));
  const auto [wsd_state, wsd_feeder] = functions::parse_wsd_status(bytes);
  MENDLY_FUZZ_CHECK(scanner_fuzz_one_of(wsd_state, {"ready", "busy", "stopped", "unknown"}));
  MENDLY_FUZZ_CHECK(scanner_fuzz_one_of(wsd_feeder, {"none", "jam", "empty", "open", "problem"}));
  return 0;
}
