#pragma once
// The page side of the gtk shell's command bridge: the object desktop/web/e2e/README.md
// describes, put on every top frame before the page's own script runs.
//
// - A command travels as one JSON text {"cmd","args"} over the script message channel "mendly";
//   the shell answers with one JSON text {"ok":true,"value":...} or {"ok":false,"error":...},
//   which is parsed here: nothing the program sends is ever run as script.
// - The shell delivers an event by calling kDeliverFunctionBody with the arguments `event` (its
//   name) and `payload` (its JSON text). The hook it calls cannot be replaced by the page.
// - listen() tells the shell with "plugin:event|listen" {"event"} before it settles, so that the
//   shell sends a window only the events its page listens to; each stop sends
//   "plugin:event|unlisten" {"event"} once.
#include <string_view>

namespace mendly::app::shell::gtk {

inline constexpr std::string_view kMessageChannel = "mendly";

inline constexpr std::string_view kBridgeScript = R"js((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mendly;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const send = (cmd, args) =>
    post(stringify({ cmd: String(cmd), args: args === undefined ? {} : args })).then((text) => {
      const answer = parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  const handlers = new Map();
  const deliver = (event, payload) => {
    const set = handlers.get(event);
    if (set === undefined || set.size === 0) return;
    const value = parse(payload);
    for (const handler of [...set]) {
      try {
        handler(value);
      } catch (failure) {
        console.error(failure);
      }
    }
  };
  Object.defineProperty(window, '__MENDLY_SHELL_DELIVER__', { value: deliver });
  const bridge = {
    invoke: (cmd, args) => send(cmd, args),
    listen: (event, handler) => {
      const name = String(event);
      let set = handlers.get(name);
      if (set === undefined) {
        set = new Set();
        handlers.set(name, set);
      }
      const entry = (payload) => handler(payload);
      set.add(entry);
      return send('plugin:event|listen', { event: name }).then(
        () => {
          let stopped = false;
          return () => {
            if (stopped) return;
            stopped = true;
            set.delete(entry);
            send('plugin:event|unlisten', { event: name }).catch(() => {});
          };
        },
        (failure) => {
          set.delete(entry);
          throw failure;
        },
      );
    },
    startDragging: () => send('plugin:window|start_dragging', {}).then(() => undefined),
    toggleMaximize: () => send('plugin:window|internal_toggle_maximize', {}).then(() => undefined),
  };
  Object.defineProperty(window, '__MENDLY_BRIDGE__', { value: Object.freeze(bridge) });
})();
)js";

// Called through webkit_web_view_call_async_javascript_function with `event` and `payload`.
inline constexpr std::string_view kDeliverFunctionBody =
    "window.__MENDLY_SHELL_DELIVER__ && window.__MENDLY_SHELL_DELIVER__(event, payload);";

}  // namespace mendly::app::shell::gtk
