#pragma once
// The bridge's frames, as the browser shell reads and writes them (browser_shell.h has the
// contract). Pure functions over the bytes, so that the fuzz target reaches them directly; only
// the browser shell's own sources include this header.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/app/shell/commands.h"

namespace mendly::app::shell::browser {

struct BridgeCall {
  std::uint64_t id = 0;
  std::string cmd;
  nlohmann::json args;  // an object
};

// A frame that is no call: the id when one could be read from its top level, and why.
struct UnreadableFrame {
  std::optional<std::uint64_t> id;
  std::string message;
};

// {"id": <integer from 0>, "cmd": <string>, "args": <object, may be missing>}, read with the
// strict reader: nesting of 128 levels or more and a member given twice are refused.
[[nodiscard]] std::expected<BridgeCall, UnreadableFrame> read_bridge_frame(std::string_view text);

// {"id","ok":true,"value"} or {"error","id","ok":false}.
[[nodiscard]] std::string answer_frame(std::uint64_t id, const CommandAnswer& answer);
// {"event","payload"} with the payload as the shell recorded it (one JSON value).
[[nodiscard]] std::string event_frame(std::string_view event, std::string_view payload_json);

// The page-side script of /__bridge.js.
[[nodiscard]] std::string_view bridge_script();
// The page with <script src="/__bridge.js"></script> as its first script: right after the
// opening <head> tag, else after <html>, else at the start.
[[nodiscard]] std::string with_bridge_script(std::string_view html);

}  // namespace mendly::app::shell::browser
