/*
 * Turns the JSON text a page sends over its WebSocket into a checked call, writes the answers and
 * events that go back, and puts the script that speaks this protocol into the page's HTML. Reading
 * ends in either a BridgeCall or an UnreadableFrame; the latter carries the call's id when one can
 * be found, so that the page's pending promise can still be rejected. The script tells an event
 * from an answer by a string `event` member, so the member names written in C++ and read in the
 * script must change together. The C++ side keeps no state between calls.
 */
#include "mendly/app/shell/bridge_frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <string>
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
    // The object's end and a syntax error leave the same way, with the id found so far: a frame
    // broken after `"id":7` still gives 7.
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
  // The full stop is added here, so the reasons written in this code are clauses without one.
  return UnreadableFrame{.id = id, .message = fmt::format("The bridge could not read the message: {}.", why)};
}

// Calls made before the socket opens wait in `outbox` and leave in order; each promise stays in
// `waiting` until its answer comes or the close rejects it. `listen` stores its handler only once
// the program has given the listener id, which is also the key for removing it. Handlers run from
// a copy of the list, so one may unlisten meanwhile, and a thrown error is raised again from a
// timer so that the remaining handlers still run.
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

// The path must match the one the server answers with bridge_script(). Without `async` or `defer`
// the script runs before any script that follows it in the page.
constexpr std::string_view kScriptTag = R"(<script src="/__bridge.js"></script>)";

// Where the tag `<name` opens (case-insensitive, followed by '>' or white space), its end.
std::optional<std::size_t> after_open_tag(std::string_view html, std::string_view name) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const auto rest = html.substr(at + 1);
    // The character after the name is needed too, and every later '<' leaves even less text, so
    // the search can end here.
    if (rest.size() <= name.size()) return std::nullopt;
    // Only the page's side is lowered, so `name` must be given in lower case.
    if (!std::equal(name.begin(), name.end(), rest.begin(), [&](char a, char b) { return a == lower(b); })) {
      continue;
    }
    const char next = rest[name.size()];
    // Keeps `<header>` from passing for `<head>`: the character after the four letters is 'e'.
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
    const auto close = html.find('>', at);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
  }
  return std::nullopt;
}

}  // namespace

// Runs on the thread that serves the pages and, for long frames, on reader threads, so it must
// share no state. The result must not refer to `text`, whose buffer is emptied while the call is
// still in use.
std::expected<BridgeCall, UnreadableFrame> read_bridge_frame(std::string_view text) {
  // The top level is read here member by member, as the strict reader reads an object, so that
  // no tree of the frame is built only to be taken apart; every value below it is read by the
  // strict reader itself. The members are judged once the whole frame has been read.
  base::json::Reader reader(text);
  if (reader.peek() != '{') {
    // Parsed only to choose the reason: `[1` reports its syntax error, `[1]` that it is no object.
    auto parsed = base::json::parse_strict(text);
    if (!parsed) return std::unexpected(unreadable(top_level_id(text), parsed.error().to_text()));
    return std::unexpected(unreadable(std::nullopt, "it is no JSON object"));
  }
  const auto refused = [&](const base::json::ReadError& why) {
    return std::unexpected(unreadable(top_level_id(text), why.to_text()));
  };
  // What was found of each member; a member of the wrong kind is kept as it was read.
  std::optional<base::json::Number> id;
  std::optional<std::string> cmd;
  std::optional<nlohmann::json> args;
  // Kept apart from the values, since `"id":"x"` leaves `id` empty and a second `id` must still
  // count as a duplicate. `args` needs no flag: whatever its value, even null, it is stored.
  bool id_seen = false;
  bool cmd_seen = false;
  // Unknown members are allowed and their values dropped; the names are kept only to refuse a
  // repeat.
  std::set<std::string, std::less<>> others;
  if (auto begun = reader.begin_object(); !begun) return refused(begun.error());
  for (;;) {
    auto key = reader.next_key();
    if (!key) return refused(key.error());
    if (!*key) break;
    std::string& name = **key;
    const bool is_id = name == "id";
    const bool is_cmd = name == "cmd";
    const bool is_args = name == "args";
    const bool seen = is_id     ? id_seen
                      : is_cmd  ? cmd_seen
                      : is_args ? args.has_value()
                                : others.contains(name);
    if (seen) {
      return refused(
          reader.locate_in_object(base::json::ReadError{fmt::format("duplicate field `{}`", name)}));
    }
    if (auto colon = reader.colon(); !colon) return refused(colon.error());
    const auto next = reader.peek();
    // An id of another kind, such as `"7"`, falls through to read_value, so its syntax is still
    // checked before the frame is refused for it.
    if (is_id && next && (*next == '-' || (*next >= '0' && *next <= '9'))) {
      auto number = reader.read_number();
      if (!number) return refused(number.error());
      id_seen = true;
      id = *number;
      continue;
    }
    if (is_cmd && next == '"') {
      auto value = reader.read_string();
      if (!value) return refused(value.error());
      cmd_seen = true;
      cmd = std::move(*value);
      continue;
    }
    auto value = reader.read_value(base::json::DuplicateKeys::refuse);
    if (!value) return refused(value.error());
    if (is_id) {
      id_seen = true;
    } else if (is_cmd) {
      cmd_seen = true;
    } else if (is_args) {
      args = std::move(*value);
    } else {
      others.insert(std::move(name));
    }
  }
  if (auto ended = reader.end_object(); !ended) return refused(ended.error());
  if (auto finished = reader.finish(); !finished) return refused(finished.error());

  const auto* whole = id ? std::get_if<std::uint64_t>(&*id) : nullptr;
  // Without an id no promise can be matched, so the caller can only log this; the refusals below
  // carry the id and reach the page.
  if (whole == nullptr) return std::unexpected(unreadable(std::nullopt, "its id is no whole number"));
  // A call without `args` gets an empty object, whereas `"args":null` is refused below.
  BridgeCall call{.id = *whole, .cmd = {}, .args = nlohmann::json::object()};
  if (!cmd) return std::unexpected(unreadable(call.id, "its cmd is no string"));
  call.cmd = std::move(*cmd);
  if (args) {
    if (!args->is_object()) return std::unexpected(unreadable(call.id, "its args are no object"));
    call.args = std::move(*args);
  }
  return call;
}

std::string answer_frame(std::uint64_t id, const CommandAnswer& answer) {
  // Put together by hand: it is on every answer's way back.
  const fmt::format_int digits(id);
  // A view into the buffer of `digits`, which must therefore outlive it.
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

// The name is escaped here, but the payload goes in as it stands and must be one complete JSON
// value: otherwise the script's JSON.parse fails and the event is dropped without a sign.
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
  // The earliest place in the head comes first, so that the bridge exists before the page's own
  // scripts run: for `<html><head><title>` the split is at 12, just before `<title>`.
  auto at = after_open_tag(html, "head");
  if (!at) at = after_open_tag(html, "html");
  std::string page;
  page.reserve(html.size() + kScriptTag.size());
  // With neither tag the script goes in front of everything, so a fragment or an empty page gets
  // it too.
  const std::size_t split = at.value_or(0);
  page.append(html.substr(0, split)).append(kScriptTag).append(html.substr(split));
  return page;
}

}  // namespace mendly::app::shell::browser
