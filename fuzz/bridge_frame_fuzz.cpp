// A frame a page sends over the browser shell's bridge, over any bytes. A frame that reads is a
// call with an object of arguments; one that does not is answered, when it names an id, with an
// error frame that reads back strictly with that id; and nesting of any depth never exhausts the
// stack. The frame reads exactly as its definition over the whole strict tree says: the same
// call, or the same reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "mendly/app/shell/bridge_frame.h"
#include "mendly/base/json_reader.h"

namespace browser = mendly::app::shell::browser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto frame = browser::read_bridge_frame(bytes);
  const auto tree = mendly::base::json::parse_strict(bytes);
  if (!tree) {
    MENDLY_FUZZ_CHECK(!frame && frame.error().message ==
                                    "The bridge could not read the message: " + tree.error().to_text() + ".");
  } else {
    const auto id = tree->is_object() ? tree->find("id") : tree->end();
    const auto cmd = tree->is_object() ? tree->find("cmd") : tree->end();
    const auto args = tree->is_object() ? tree->find("args") : tree->end();
    const bool reads = tree->is_object() && id != tree->end() && id->is_number_unsigned() &&
                       cmd != tree->end() && cmd->is_string() && (args == tree->end() || args->is_object());
    MENDLY_FUZZ_CHECK(frame.has_value() == reads);
    if (reads) {
      MENDLY_FUZZ_CHECK(frame->id == id->get<std::uint64_t>() && frame->cmd == cmd->get<std::string>() &&
                        frame->args == (args == tree->end() ? nlohmann::json::object() : *args));
    }
  }
  if (frame) {
    MENDLY_FUZZ_CHECK(frame->args.is_object());
    const auto answer = browser::answer_frame(frame->id, frame->args);
    const auto back = mendly::base::json::parse_strict(answer);
    MENDLY_FUZZ_CHECK(back.has_value() && back->at("id") == frame->id && back->at("value") == frame->args);
    return 0;
  }
  MENDLY_FUZZ_CHECK(!frame.error().message.empty());
  if (!frame.error().id) return 0;
  const auto answer =
      browser::answer_frame(*frame.error().id, std::unexpected(nlohmann::json(frame.error().message)));
  const auto back = mendly::base::json::parse_strict(answer);
  MENDLY_FUZZ_CHECK(back.has_value() && back->at("id") == *frame.error().id && back->at("ok") == false);
  return 0;
}
