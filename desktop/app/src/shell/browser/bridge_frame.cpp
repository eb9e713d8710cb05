#include "mendly/app/shell/bridge_frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <variant>

#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::shell::browser {
namespace {

// The id of a frame the strict reader refused, read from its top level alone: members before it
// are passed over without being built, so a value nested past any limit does not hide it. None
// for a frame that is no object, or whose id is not an integer from 0 or is given twice.
std::optional<std::uint64_t> top_level_id(std::string_view text) {
  base::json::Reader reader(text);
  if (reader.peek() != '{' || !reader.begin_object()) return std::nullopt;
  std::optional<std::uint64_t> id;
  for (;;) {
    auto key = reader.next_key();
    if (!key || !*key || !reader.colon()) return id;
    if (**key != "id") {
      if (!reader.skip_value()) return id;
      continue;
    }
    if (id) return std::nullopt;
    const auto number = reader.read_number();
    if (!number) return std::nullopt;
    const auto* whole = std::get_if<std::uint64_t>(&*number);
    if (whole == nullptr) return std::nullopt;
    id = *whole;
  }
}

UnreadableFrame unreadable(std::optional<std::uint64_t> id, std::string why) {
  return UnreadableFrame{.id = id, .message = fmt::format("The bridge could not read the message: {}.", why)};
}

constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  // The program's own web view names Windows; so does this page.
  const agent =
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36 Edg/156.0.0.0';
  Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => agent, configurable: true });
  Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Win32', configurable: true });

  const label = location.hash === '#quick' ? 'quick' : 'main';
  const socket = new WebSocket(`ws://${location.host}/__bridge?label=${label}`);
  const closed = 'the connection to the program has closed';
  const waiting = new Map();
  const handlers = new Map();
  const outbox = [];
  let nextId = 1;

  socket.addEventListener('open', () => {
    for (const text of outbox.splice(0)) socket.send(text);
  });
  socket.addEventListener('close', () => {
    for (const call of waiting.values()) call.reject(closed);
    waiting.clear();
  });
  socket.addEventListener('message', (message) => {
    let frame;
    try {
      frame = JSON.parse(message.data);
    } catch {
      return;
    }
    if (typeof frame.event === 'string') {
      const listeners = handlers.get(frame.event);
      if (!listeners) return;
      for (const handler of [...listeners.values()]) {
        try {
          handler(frame.payload);
        } catch (error) {
          setTimeout(() => {
            throw error;
          });
        }
      }
      return;
    }
    const call = waiting.get(frame.id);
    if (!call) return;
    waiting.delete(frame.id);
    if (frame.ok) call.resolve(frame.value);
    else call.reject(frame.error);
  });

  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      if (socket.readyState > WebSocket.OPEN) {
        reject(closed);
        return;
      }
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      const text = JSON.stringify({ id, cmd, args });
      if (socket.readyState === WebSocket.OPEN) socket.send(text);
      else outbox.push(text);
    });

  const listen = async (event, handler) => {
    const eventId = await invoke('plugin:event|listen', { event });
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(eventId, handler);
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      handlers.get(event)?.delete(eventId);
      invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
    };
  };

  const bridge = Object.freeze({
    invoke,
    listen,
    startDragging: () => invoke('plugin:window|start_dragging', {}).then(() => undefined),
    toggleMaximize: () => invoke('plugin:window|internal_toggle_maximize', {}).then(() => undefined),
  });
  Object.defineProperty(window, '__MENDLY_BRIDGE__', { value: bridge, enumerable: false });
})();
)JS";

constexpr std::string_view kScriptTag = R"(<script src="/__bridge.js"></script>)";

// Where the tag `<name` opens (case-insensitive, followed by '>' or white space), its end.
std::optional<std::size_t> after_open_tag(std::string_view html, std::string_view name) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const auto rest = html.substr(at + 1);
    if (rest.size() <= name.size()) return std::nullopt;
    if (!std::equal(name.begin(), name.end(), rest.begin(), [&](char a, char b) { return a == lower(b); })) {
      continue;
    }
    const char next = rest[name.size()];
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
    const auto close = html.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
  }
  return std::nullopt;
}

}  // namespace

std::expected<BridgeCall, UnreadableFrame> read_bridge_frame(std::string_view text) {
  auto parsed = base::json::parse_strict(text);
  if (!parsed) return std::unexpected(unreadable(top_level_id(text), parsed.error().to_text()));
  nlohmann::json& frame = *parsed;
  if (!frame.is_object()) return std::unexpected(unreadable(std::nullopt, "it is no JSON object"));
  const auto id = frame.find("id");
  if (id == frame.end() || !id->is_number_unsigned()) {
    return std::unexpected(unreadable(std::nullopt, "its id is no whole number"));
  }
  BridgeCall call{.id = id->get<std::uint64_t>(), .cmd = {}, .args = nlohmann::json::object()};
  const auto cmd = frame.find("cmd");
  if (cmd == frame.end() || !cmd->is_string()) {
    return std::unexpected(unreadable(call.id, "its cmd is no string"));
  }
  call.cmd = cmd->get<std::string>();
  if (const auto args = frame.find("args"); args != frame.end()) {
    if (!args->is_object()) return std::unexpected(unreadable(call.id, "its args are no object"));
    call.args = std::move(*args);
  }
  return call;
}

std::string answer_frame(std::uint64_t id, const CommandAnswer& answer) {
  // Put together by hand: it is on every answer's way back.
  const fmt::format_int digits(id);
  const std::string_view number(digits.data(), digits.size());
  std::string frame;
  if (answer) {
    const std::string value = answer->write();
    frame.reserve(value.size() + number.size() + 24);
    frame.append(R"({"id":)").append(number).append(R"(,"ok":true,"value":)").append(value).push_back('}');
    return frame;
  }
  const std::string error = base::json::write_compact(answer.error());
  frame.reserve(error.size() + number.size() + 24);
  frame.append(R"({"error":)").append(error).append(R"(,"id":)").append(number).append(R"(,"ok":false})");
  return frame;
}

std::string event_frame(std::string_view event, std::string_view payload_json) {
  std::string frame = R"({"event":)";
  base::json::append_string(frame, event);
  frame.append(R"(,"payload":)").append(payload_json).push_back('}');
  return frame;
}

std::string_view bridge_script() {
  return kScript;
}

std::string with_bridge_script(std::string_view html) {
  auto at = after_open_tag(html, "head");
  if (!at) at = after_open_tag(html, "html");
  std::string page;
  page.reserve(html.size() + kScriptTag.size());
  const std::size_t split = at.value_or(0);
  page.append(html.substr(0, split)).append(kScriptTag).append(html.substr(split));
  return page;
}

}  // namespace mendly::app::shell::browser
