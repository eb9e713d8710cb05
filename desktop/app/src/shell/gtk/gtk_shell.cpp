/*
 * Runs the program's pages in GTK windows and carries commands, events and scheme requests between
 * them and the program. make_gtk_shell creates the shell; schemes are registered before run(),
 * which builds the web context and the windows, runs the main loop and tears everything down. A
 * page's message is judged by decide_command and ends in run_shell_command or the dispatcher, and
 * the answer returns through ReplyState. Widgets belong to the loop thread, so work from other
 * threads is queued for it; one mutex guards the shared lists, loop_mutex the task queue.
 */
#include "mendly/app/shell/gtk_shell.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/app/shell/builtin_assets.h"
#include "mendly/app/shell/command_authority.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/gtk_shell_impl.h"
#include "shell/webview_page.h"

namespace mendly::app::shell {
namespace gtk {
namespace {

// The pages see a Windows user agent: the front end takes its platform from it.
std::string user_agent(const AppIdentity& identity) {
  return fmt::format(
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "mendly-desktop/{}",
      identity.version);
}

// A request body is read whole into memory; the program's pages send none this large.
constexpr gsize kMaxRequestBody = 16 * 1024 * 1024;

// These four names must stay equal to the ones kBridgeScript sends. They are also the ones
// run_shell_command has a branch for.
constexpr std::string_view kListenCommand = "plugin:event|listen";
constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";
constexpr std::string_view kDragCommand = "plugin:window|start_dragging";
constexpr std::string_view kMaximizeCommand = "plugin:window|internal_toggle_maximize";

// A scheme begins with a letter and goes on with letters, digits, '+', '-' or '.'. Capitals are
// refused here, so "app+v1" passes while "App", "1app" and an empty name do not.
bool valid_scheme_name(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// The lower bound is applied last and so wins when the two cross: 500 with low 600 and high 400
// becomes 400 and then 600. A missing bound does not limit.
double clamp_to(double value, std::optional<double> low, std::optional<double> high) {
  if (high && value > *high) value = *high;
  if (low && value < *low) value = *low;
  return value;
}

// Rounds to the nearest whole number, halves away from zero, so 800.5 gives 801. No scale factor
// is applied, because GTK window sizes are logical already.
int pixels(double logical) {
  return static_cast<int>(std::lround(logical));
}

// The task is called from a GLib callback, and an exception must not unwind through C frames.
// Catching it here also lets the remaining tasks of the batch run.
void run_guarded(const Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    base::log::error(kLogTarget, "a task on the main loop failed: {}", e.what());
  } catch (...) {
    base::log::error(kLogTarget, "a task on the main loop failed");
  }
}

// --- Answers and events to pages ---------------------------------------------------------

// {"ok":true,"value":...} or {"ok":false,"error":...}: what the page script parses.
[[nodiscard]] std::string answer_text(const CommandAnswer& answer) {
  // The value is inserted as write() returns it, so a result made with CommandValue::written
  // reaches the page without being parsed and written again.
  if (answer) return "{\"ok\":true,\"value\":" + answer->write() + "}";
  return "{\"error\":" + base::json::write_compact(answer.error()) + ",\"ok\":false}";
}

// One pending reply of a page's message. Whoever answers first wins; the last copy of an
// unanswered one answers kUnansweredCommand. The reply itself is touched on the loop only.
struct ReplyState {
  // Weak, so that a responder kept somewhere for a long time does not keep the whole shell alive.
  std::weak_ptr<Impl> impl;
  WebKitScriptMessageReply* reply = nullptr;  // one reference, given up on the loop
  JSCContext* context = nullptr;              // the message's context, one reference
  std::mutex mutex;
  bool answered = false;

  ReplyState(std::weak_ptr<Impl> i, WebKitScriptMessageReply* r, JSCContext* c)
      : impl(std::move(i)), reply(r), context(c) {}
  // A copy would own the same two references and release them a second time. Responders share one
  // object through a shared_ptr instead.
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;
  // Does nothing after an answer, because give() returns at once. For a command that dropped its
  // responder, it makes the page's promise fail instead of staying open while the shell runs.
  ~ReplyState() { give(std::unexpected(nlohmann::json(kUnansweredCommand))); }

  // May be called from any thread and more than once. The mutex covers only the decision who
  // answers; writing the text and sending it happen outside, so a slow answer does not hold up
  // another caller.
  void give(const CommandAnswer& answer) {
    WebKitScriptMessageReply* taken = nullptr;
    JSCContext* in = nullptr;
    {
      std::lock_guard lock(mutex);
      if (answered) return;
      answered = true;
      // The exchange leaves null behind, which moves ownership of the reference out of the object
      // and into the deliver lambda.
      taken = std::exchange(reply, nullptr);
      in = std::exchange(context, nullptr);
    }
    std::string text = answer_text(answer);
    auto deliver = [taken, in, text = std::move(text)] {
      // A JS string: the page parses it, never runs it.
      JSCValue* value = jsc_value_new_string(in, text.c_str());
      // The reply has to be sent before the context and the reply are released below, since the
      // value lives in that context.
      webkit_script_message_reply_return_value(taken, value);
      g_object_unref(value);
      g_object_unref(in);
      webkit_script_message_reply_unref(taken);
    };
    const auto shell = impl.lock();
    if (!shell) return;  // the shell is gone; so is the page
    // On the loop thread the page is answered at once. From any other thread the answer takes its
    // turn in the task queue, because WebKit objects may not be touched there.
    if (shell->on_loop_thread()) {
      deliver();
      return;
    }
    (void)shell->post(std::move(deliver));  // a loop that ended drops it with the page
  }
};

// Loop thread: hands the event to every listening view of `label` (all windows when none).
[[nodiscard]] base::Result<void> deliver_event(Impl& impl, std::optional<std::string_view> label,
                                               std::string_view event, const std::string& payload) {
  // Given an explicit length, g_utf8_validate also refuses a zero byte, so the c_str() calls below
  // cannot cut a text short. g_variant_new_string needs valid UTF-8 in any case.
  if (!g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr) ||
      !g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr)) {
    return std::unexpected(error("event_not_sent", "an event's name and payload must be UTF-8"));
  }
  std::vector<std::shared_ptr<ViewRecord>> targets;
  {
    // The lock covers only the choice of targets. The shared pointers keep the records alive
    // afterwards, and WebKit is called with the mutex free, so a signal handler that locks it
    // cannot block.
    std::lock_guard lock(impl.mutex);
    for (const auto& w : impl.windows) {
      if (w->closed || (label && w->config.label != *label)) continue;
      // The count is the number of listens still open on the page for this event. Windows without
      // one are skipped, which saves their web process the call and the parsing.
      if (const auto it = w->listening.find(event); it != w->listening.end() && it->second > 0) {
        targets.push_back(w);
      }
    }
  }
  // Having no target is success: an unknown label or an event nobody listens to costs nothing more
  // than the search.
  if (targets.empty()) return {};
  // One copy of the payload for every view: each call holds a reference.
  GVariant* name = g_variant_ref_sink(g_variant_new_string(std::string(event).c_str()));
  // g_variant_ref_sink turns the new floating variant into one owned here. Otherwise the first
  // dictionary would take the only reference, and the next window's call could use freed memory.
  GVariant* text = g_variant_ref_sink(g_variant_new_string(payload.c_str()));
  for (const auto& w : targets) {
    GVariantDict arguments;
    // Each view needs a dictionary of its own, because g_variant_dict_end below empties it and
    // hands the result to the call.
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "event", name);
    g_variant_dict_insert_value(&arguments, "payload", text);
    // Name and payload travel as argument values and not as part of the script text, so quotes or
    // code inside a payload cannot change what runs.
    webkit_web_view_call_async_javascript_function(
        w->view, kDeliverFunctionBody.data(), static_cast<gssize>(kDeliverFunctionBody.size()),
        g_variant_dict_end(&arguments), nullptr /*world: the page's*/, nullptr /*source uri*/,
        nullptr /*cancellable*/, nullptr /*callback: the page does not answer*/, nullptr);
  }
  g_variant_unref(text);
  g_variant_unref(name);
  return {};
}

// The strings are taken by value and moved into the lambda, so they stay valid on the loop thread
// whatever becomes of the caller's buffers.
[[nodiscard]] base::Result<void> send_event(Impl& impl, std::optional<std::string> label, std::string event,
                                            std::string payload) {
  return impl.on_loop<base::Result<void>>(
      [&impl, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
        return deliver_event(impl, label, event, payload);
      });
}

// --- The windows ----------------------------------------------------------------------

DefaultAction run_window_handlers(Impl& impl, const std::shared_ptr<ViewRecord>& record,
                                  const WindowEvent& event);

// GTK signals carry a bare record pointer; this finds the owner of it. The result keeps the record
// alive even if a handler closes the window halfway. Null means that the window has left the list,
// and the caller must stop.
std::shared_ptr<ViewRecord> shared_record(Impl& impl, const ViewRecord* raw) {
  std::lock_guard lock(impl.mutex);
  for (const auto& w : impl.windows) {
    if (w.get() == raw) return w;
  }
  return nullptr;
}

// Loop thread only. Setting closed first makes a second call return at once. The record can live
// on inside a GtkShellWindow, whose calls test closed before they use the pointers that are null
// from then on.
void close_window(Impl& impl, const std::shared_ptr<ViewRecord>& record) {
  if (record->closed) return;
  record->closed = true;
  {
    std::lock_guard lock(impl.mutex);
    std::erase(impl.windows, record);
  }
  // The handlers are cut before the widget is destroyed, because destroying it can still raise
  // signals such as focus-out with the record's bare pointer. The content manager is a separate
  // object with its own connection and needs its own call.
  g_signal_handlers_disconnect_by_data(record->view, record.get());
  g_signal_handlers_disconnect_by_data(record->window, record.get());
  if (auto* manager = webkit_web_view_get_user_content_manager(record->view)) {
    g_signal_handlers_disconnect_by_data(manager, record.get());
  }
  // This destroys the view as well, since it is a child of the window; both pointers are cleared
  // for that reason.
  gtk_widget_destroy(record->window);
  record->window = nullptr;
  record->view = nullptr;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* raw = static_cast<ViewRecord*>(data);
  Impl& impl = *raw->impl;
  const auto record = shared_record(impl, raw);
  if (!record) return TRUE;
  // DefaultAction::keep means that the usual outcome goes ahead, which here is closing. A handler
  // that returns prevent leaves the window open.
  if (run_window_handlers(impl, record, {.kind = WindowEventKind::close_requested}) == DefaultAction::keep) {
    close_window(impl, record);
  }
  return TRUE;  // the shell closes the window itself, or it stays
}

// Serves both focus-in and focus-out; the event's own field in tells them apart, nonzero for
// gained.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* raw = static_cast<ViewRecord*>(data);
  Impl& impl = *raw->impl;
  if (const auto record = shared_record(impl, raw)) {
    (void)run_window_handlers(
        impl, record,
        {.kind = WindowEventKind::focus_changed, .focus = event->in != 0 ? Focus::gained : Focus::lost});
  }
  return FALSE;  // GTK's own focus handling goes on
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* record = static_cast<ViewRecord*>(data);
  // Double and triple clicks come as extra events of other types and are left out. The press is
  // stored because a drag command arrives later as a plain message, while
  // gtk_window_begin_move_drag wants the button, root position and time of the press behind it.
  if (event->type == GDK_BUTTON_PRESS) {
    record->last_press = ViewRecord::Press{.button = event->button,
                                           .x_root = static_cast<gint>(event->x_root),
                                           .y_root = static_cast<gint>(event->y_root),
                                           .time = event->time};
  }
  return FALSE;  // the page gets the press as well
}

// Every navigation of any frame to another address than the program's own pages, and every new
// window, is refused: a dropped file, a link or a script never replaces the page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request without an address is treated like a foreign one and refused.
      if (uri != nullptr && is_local_page_address(uri)) return FALSE;  // WebKit's default: go
      base::log::warn(kLogTarget, "a page tried to leave the program's pages; refused");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    // Other kinds, such as the decision about a response, stay with WebKit, which FALSE asks for.
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Commit is the moment the view switches to the new document. Acting earlier would judge the old
  // page's commands by an address that is not yet shown.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* record = static_cast<ViewRecord*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  record->committed = uri != nullptr ? uri : "";
  // A new document: the old page's listeners went with it.
  std::lock_guard lock(record->impl->mutex);
  // Counts left behind would send events to a page that never asked for them, and no unlisten
  // would ever take them down.
  record->listening.clear();
}

// The shell's own commands.
[[nodiscard]] CommandAnswer run_shell_command(ViewRecord& record, std::string_view name,
                                              const nlohmann::json& args) {
  // Both commands need the same string argument. It is checked before the lock is taken, so a bad
  // message costs other threads no waiting.
  if (name == kListenCommand || name == kUnlistenCommand) {
    const auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      return std::unexpected(nlohmann::json("missing required key event"));
    }
    const auto& event_name = event->get_ref<const std::string&>();
    std::lock_guard lock(record.impl->mutex);
    if (name == kListenCommand) {
      // A count and not a flag, because a page may listen to one event several times: two listens
      // and one unlisten leave 1, and events keep coming.
      ++record.listening[event_name];
    } else if (const auto it = record.listening.find(event_name); it != record.listening.end()) {
      // The entry is removed at zero, so the map holds only events that are listened to. An
      // unlisten without an entry changes nothing and still succeeds.
      if (--it->second <= 0) record.listening.erase(it);
    }
    return nlohmann::json(nullptr);
  }
  if (name == kDragCommand) {
    if (!record.last_press)
      return std::unexpected(nlohmann::json("no pointer press to drag the window with"));
    const auto& press = *record.last_press;
    // The window manager takes over the move from here. It needs the data of the original press,
    // since the script message carries no GDK event.
    gtk_window_begin_move_drag(GTK_WINDOW(record.window), static_cast<gint>(press.button), press.x_root,
                               press.y_root, press.time);
    return nlohmann::json(nullptr);
  }
  if (name == kMaximizeCommand) {
    // A window that may not be maximized stays as it is, and the page still gets success. Both
    // settings must allow it.
    if (record.config.resizable && record.config.maximizable) {
      auto* window = GTK_WINDOW(record.window);
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    }
    return nlohmann::json(nullptr);
  }
  // Reached by names that the authority may grant but that have no branch here,
  // "plugin:window|title" for one. A new shell command therefore needs a row in the table and a
  // branch above.
  return std::unexpected(nlohmann::json(command_not_found_text(name)));
}

// A message from a page: one JSON text {"cmd","args"}.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* raw = static_cast<ViewRecord*>(data);
  Impl& impl = *raw->impl;
  // Owns the record for the whole call, so a command that closes its own window does not free the
  // record while it is still used below.
  const auto record = shared_record(impl, raw);
  auto state = std::make_shared<ReplyState>(impl.weak_from_this(), webkit_script_message_reply_ref(reply),
                                            JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
  // The reply state exists before this first check, so each early return can answer the page
  // through it. Its references are needed because the signal only lends the reply and the context.
  if (!record) {
    state->give(std::unexpected(nlohmann::json("the window has been closed")));
    return TRUE;
  }

  // With exceptions off, parse returns this same discarded value for bad text. A message that is
  // not a string and one that is not JSON thus end in the same refusal below.
  nlohmann::json parsed = nlohmann::json::value_t::discarded;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    g_free(text);
  }
  const auto cmd = parsed.is_object() ? parsed.find("cmd") : parsed.end();
  if (!parsed.is_object() || cmd == parsed.end() || !cmd->is_string()) {
    state->give(std::unexpected(nlohmann::json("the bridge message is not a command")));
    return TRUE;
  }
  const std::string name = cmd->get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  // Missing or null arguments count as an empty object. A list or a number is refused, so
  // run_shell_command and the dispatcher can rely on getting an object.
  if (const auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) {
    if (!it->is_object()) {
      state->give(std::unexpected(nlohmann::json("the arguments of a command are an object")));
      return TRUE;
    }
    args = std::move(*it);
  }

  // The origin is what this view committed and shows, never anything the page said.
  const char* current = webkit_web_view_get_uri(record->view);
  const PageOrigin origin = webview_page_origin(record->committed, current != nullptr ? current : "");
  const std::string& label = record->config.label;
  // With an authority, the decision picks the route, and the one label stands for both window and
  // webview. Without one, a local page reaches the dispatcher with any name and other pages are
  // refused.
  if (const auto& authority = impl.options.config.authority) {
    const auto decision =
        decide_command(*authority, {.name = name, .window = label, .webview = label, .origin = origin});
    if (decision.refused()) {
      state->give(std::unexpected(nlohmann::json(decision.error)));
      return TRUE;
    }
    if (decision.route == CommandDecision::Route::shell) {
      state->give(run_shell_command(*record, name, args));
      return TRUE;
    }
  } else if (!origin.is_local()) {
    state->give(std::unexpected(nlohmann::json(command_not_allowed_text(name))));
    return TRUE;
  }

  CommandDispatcher dispatcher;
  {
    std::lock_guard lock(impl.mutex);
    // The dispatcher is copied and then called without the lock, so a command may itself use the
    // shell, and set_command_dispatcher may replace it meanwhile.
    dispatcher = impl.dispatcher;
  }
  if (!dispatcher) {
    state->give(std::unexpected(nlohmann::json("no command dispatcher is set")));
    return TRUE;
  }
  // All copies share the one state. A command may therefore keep the responder and answer after
  // this function has returned, from whatever thread it finishes on.
  CommandResponder responder = [state](CommandAnswer answer) { state->give(answer); };
  state.reset();  // from here on the responder's copies hold it
  const CommandCall call{name, args, label, origin};
  try {
    dispatcher(*impl.owner, call, std::move(responder));
  } catch (const std::exception& e) {
    // No answer is given here. Once the last copy of the responder goes, the state answers by
    // itself; a copy the command kept can still give a real answer.
    base::log::error(kLogTarget, "the command {} failed: {}", name, e.what());
  }
  return TRUE;
}

// --- The scheme --------------------------------------------------------------------------

struct SchemeBinding {
  // Weak, because Impl holds the web context, and the context owns this binding until its destroy
  // notice runs. A strong pointer would close a circle and keep Impl alive.
  std::weak_ptr<Impl> impl;
  std::string scheme;
};

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body has no stream, which gives an empty vector.
  if (stream == nullptr) return body;
  std::uint8_t buffer[16384];
  for (;;) {
    const gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0 || body.size() + static_cast<gsize>(got) > kMaxRequestBody) break;
    body.insert(body.end(), buffer, buffer + got);
  }
  // webkit_uri_scheme_request_get_http_body returns a reference that belongs to the caller.
  g_object_unref(stream);
  return body;
}

// Runs on the loop thread, and so does the handler: a slow one holds up every window. The handler
// is copied under the lock and called after it, which lets it use the shell without blocking on
// the same mutex.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* binding = static_cast<const SchemeBinding*>(data);
  const auto impl = binding->impl.lock();
  SchemeHandler handler;
  if (impl) {
    std::lock_guard lock(impl->mutex);
    if (const auto it = impl->schemes.find(binding->scheme); it != impl->schemes.end()) handler = it->second;
  }
  SchemeRequest req;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) req.method = method;
  req.url = webkit_uri_scheme_request_get_uri(request);
  if (const auto parsed = parse_scheme_url(req.url)) {
    req.path = parsed->path;
    req.query = parsed->query;
  } else {
    // An address that cannot be parsed still goes to the handler, with "/" as its path, an empty
    // query and the full text in url.
    req.path = "/";
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // The C function takes a plain function pointer, so the lambda captures nothing and gets the
    // request through the user-data argument.
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
          static_cast<SchemeRequest*>(out)->headers.emplace_back(name, value);
        },
        &req);
  }
  req.body = read_body(request);

  SchemeResponse answer;
  // A shell that is gone and a scheme without a handler both give 404.
  if (handler) {
    try {
      answer = deliverable_response(handler(*impl->owner, req));
    } catch (const std::exception& e) {
      // An exception may not pass through WebKit's C code, so it becomes an empty 500 answer. The
      // page gets a failed request and not one that hangs.
      base::log::error(kLogTarget, "the {} scheme's handler failed: {}", binding->scheme, e.what());
      answer = SchemeResponse{.status = 500, .headers = {}, .body = {}};
    }
  } else {
    answer = SchemeResponse{.status = 404, .headers = {}, .body = {}};
  }

  // g_bytes_new copies the body. WebKit reads the stream after this function has returned, when
  // answer no longer exists.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  // The response holds its own reference to the stream, so the local one is given up here.
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Header names ignore case, so "Content-Type" is found however the handler spells it. WebKit
    // keeps the type as a property of the response, apart from the header list.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

// May be called from any thread and also before the loop runs, in which case the task waits.
// Success means queued and not run: tear_down drops what is left at the end.
base::Result<void> Impl::post(Task task) {
  bool schedule = false;
  {
    std::lock_guard lock(loop_mutex);
    if (loop_ended) return std::unexpected(loop_ended_error());
    tasks.push_back(std::move(task));
    // One idle callback serves many posts. The first post finds the flag false and schedules; a
    // second before the drain finds it true and only queues. Flag and queue change under one lock,
    // so no task is left without a drain.
    schedule = !std::exchange(drain_scheduled, true);
  }
  if (schedule) {
    // Safe from any thread: the default main context wakes up for it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // The callback can fire after the shell is gone; the weak pointer then gives null and
          // nothing runs.
          if (const auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock()) impl->drain();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
  }
  return {};
}

// Runs the tasks queued when it began, in order; what they queue runs in a later round, so that
// a busy thread never starves the windows of their own events.
void Impl::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(loop_mutex);
    // Taking the whole queue in one step lets the tasks run without the lock, so a task can call
    // post() itself without blocking.
    batch.swap(tasks);
  }
  while (!batch.empty()) {
    {
      std::lock_guard lock(loop_mutex);
      // Tested before each task, so a quit() made by one task stops those behind it. They go back
      // from the rear with push_front, which keeps their order: B and C put back before a newer D
      // give B, C, D.
      if (loop_ended || exit_code) {
        // The loop is ending: what is left is dropped with the queue.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) tasks.push_front(std::move(*it));
        drain_scheduled = false;
        return;
      }
    }
    Task task = std::move(batch.front());
    batch.pop_front();
    // The task has left the batch by now and is destroyed at the end of this round, so what it
    // captured is released before the next one starts.
    run_guarded(task);
  }
  bool again = false;
  {
    std::lock_guard lock(loop_mutex);
    // The flag stayed true while the batch ran, so posts made meanwhile only queued their tasks.
    // This round has to schedule a drain for them, or they would wait for ever.
    again = !tasks.empty() && !loop_ended;
    drain_scheduled = again;
  }
  if (again) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          if (const auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock()) impl->drain();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Impl>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
  }
}

// Loop thread only. The queue is closed first, so later posts fail; then the windows go, and the
// context last, because the views use it. The destructor calls this again after run() has done so,
// and then finds no windows and a null context.
void Impl::tear_down() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(loop_mutex);
    loop_ended = true;
    dropped.swap(tasks);
  }
  dropped.clear();  // outside the lock: a task may own a responder, whose release posts
  std::vector<std::shared_ptr<ViewRecord>> open;
  {
    std::lock_guard lock(mutex);
    // A copy is needed because close_window locks the same mutex and erases from the list that
    // would be walked.
    open = windows;
  }
  for (const auto& w : open) close_window(*this, w);
  destroy_trays();
  unbind_shortcuts();
  if (context != nullptr) {
    g_object_unref(context);
    // Null keeps a second call from releasing the context twice.
    context = nullptr;
  }
}

namespace {

// Calls the handlers in the order they were added. Each one runs even after another has prevented
// the default, and one prevent decides: keep, prevent, keep gives prevent. A handler that throws a
// std::exception counts as keep.
DefaultAction run_window_handlers(Impl& impl, const std::shared_ptr<ViewRecord>& record,
                                  const WindowEvent& event) {
  // A handler may add another one through Window::on_event, which can move the vector's storage
  // during the loop. With the copy, a new handler is first called for the next event.
  std::vector<WindowEventHandler> handlers = record->handlers;
  DefaultAction action = DefaultAction::keep;
  auto handle = impl.owner->window(record->config.label);
  if (!handle) return action;
  for (const auto& handler : handlers) {
    try {
      if (handler && handler(*impl.owner, *handle, event) == DefaultAction::prevent) {
        action = DefaultAction::prevent;
      }
    } catch (const std::exception& e) {
      base::log::error(kLogTarget, "a window event handler failed: {}", e.what());
    }
  }
  return action;
}

// The handle the program gets for a window, usable from any thread because its work goes through
// on_loop. It owns the record but only watches the shell, so it may outlive both the window and
// the shell; calls then return the window_closed error.
class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(std::weak_ptr<Impl> impl, std::shared_ptr<ViewRecord> record)
      : impl_(std::move(impl)), record_(std::move(record)), label_(record_->config.label) {}

  // Reads the copy made at construction, so it needs neither the lock nor the loop and still works
  // after the window has closed.
  [[nodiscard]] const std::string& label() const noexcept override { return label_; }

  base::Result<void> show() override {
    return change([](ViewRecord& w) { gtk_widget_show(w.window); });
  }
  base::Result<void> hide() override {
    return change([](ViewRecord& w) { gtk_widget_hide(w.window); });
  }
  base::Result<void> unminimize() override {
    return change([](ViewRecord& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }
  base::Result<void> set_focus() override {
    return change([](ViewRecord& w) {
      gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
      // Raising the window does not by itself put the keyboard in the page; the view must have the
      // focus inside the window too.
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }
  base::Result<void> center() override {
    return change([](ViewRecord& w) {
      auto* window = GTK_WINDOW(w.window);
      GdkDisplay* display = gtk_widget_get_display(w.window);
      GdkMonitor* monitor = nullptr;
      // A window that is not realized yet has no GdkWindow, and a display may name no primary
      // monitor. Each step falls back to the next, down to monitor 0; with no monitor at all the
      // window stays where it is.
      if (GdkWindow* own = gtk_widget_get_window(w.window)) {
        monitor = gdk_display_get_monitor_at_window(display, own);
      }
      if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
      if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
      if (monitor == nullptr) return;
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      int width = 0;
      int height = 0;
      gtk_window_get_size(window, &width, &height);
      // The monitor's own offset is added, since monitors share one coordinate space. For a
      // monitor at x = 1920 that is 1920 wide and a window 800 wide, x is 1920 + (1920 - 800) / 2
      // = 2480.
      gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    });
  }
  base::Result<void> set_size(LogicalSize size) override {
    // NaN would pass the tests against zero, because any comparison with it is false, and infinity
    // would pass as well. Both must be stopped before they are turned into int.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0) {
      return std::unexpected(
          error("invalid_size", fmt::format("a window cannot be {} x {}", size.width, size.height)));
    }
    return change([size](ViewRecord& w) {
      const auto& min = w.config.min_size;
      const auto& max = w.config.max_size;
      // Each axis is limited on its own: 300 x 900 with a minimum of 400 x 300 and no maximum
      // becomes 400 x 900.
      const int width = pixels(clamp_to(size.width, min ? std::optional(min->width) : std::nullopt,
                                        max ? std::optional(max->width) : std::nullopt));
      const int height = pixels(clamp_to(size.height, min ? std::optional(min->height) : std::nullopt,
                                         max ? std::optional(max->height) : std::nullopt));
      if (!w.config.resizable) {
        // A window the user may not resize takes the size its content asks for.
        gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
      }
      gtk_window_resize(GTK_WINDOW(w.window), width, height);
    });
  }
  base::Result<bool> is_visible() override {
    const auto impl = impl_.lock();
    if (!impl) return std::unexpected(closed());
    return impl->on_loop<base::Result<bool>>([this]() -> base::Result<bool> {
      // Read on the loop thread, where close_window also sets it, so the window cannot close
      // between this test and the use of the widget.
      if (record_->closed) return std::unexpected(closed());
      return gtk_widget_get_visible(record_->window) != 0;
    });
  }
  base::Result<void> on_event(WindowEventHandler handler) override {
    const auto impl = impl_.lock();
    if (!impl) return std::unexpected(closed());
    // The handler is borrowed by reference and moved into the record on the loop, so the lambda
    // must have run before this function returns.
    return impl->on_loop<base::Result<void>>([this, &handler]() -> base::Result<void> {
      if (record_->closed) return std::unexpected(closed());
      record_->handlers.push_back(std::move(handler));
      return {};
    });
  }

 private:
  // The shared path of the calls that change a window. The test for closed and the change run in
  // one piece on the loop thread, so apply can rely on window and view being set.
  template <typename F>
  base::Result<void> change(F&& apply) {
    const auto impl = impl_.lock();
    if (!impl) return std::unexpected(closed());
    return impl->on_loop<base::Result<void>>([this, &apply]() -> base::Result<void> {
      if (record_->closed) return std::unexpected(closed());
      apply(*record_);
      return {};
    });
  }

  // Uses label_ and not the record, so it is valid on the calling thread when the shell is already
  // gone.
  [[nodiscard]] base::Error closed() const {
    return error("window_closed", fmt::format("the window \"{}\" has been closed", label_));
  }

  std::weak_ptr<Impl> impl_;
  std::shared_ptr<ViewRecord> record_;
  std::string label_;
};

// Loop thread: the web context with every registered scheme, secure, so pages on it may use
// what browsers keep for secure origins. WebKit keeps its own data (storage, caches) in the
// program's data folder, beside the store, as WebView2 keeps its user data folder with the app:
// by default it would go to $XDG_DATA_HOME/<program name>, outside the simulated PC, and
// survive removing the PC's folder to start over.
void make_context(Impl& impl) {
  if (impl.options.app_data_dir) {
    const std::filesystem::path own = *impl.options.app_data_dir / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (own / "data").c_str(), "base-cache-directory", (own / "cache").c_str(), nullptr);
    impl.context = webkit_web_context_new_with_website_data_manager(data);
    // The context keeps its own reference to the data manager.
    g_object_unref(data);
  } else {
    impl.context = webkit_web_context_new();
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  std::vector<std::string> names;
  {
    std::lock_guard lock(impl.mutex);
    // The names are copied so that WebKit is called without the lock. The handlers stay in the
    // map, where on_scheme_request looks them up for each request.
    for (const auto& [name, handler] : impl.schemes) names.push_back(name);
  }
  for (const auto& name : names) {
    // Each scheme gets its own binding, which tells the shared callback the scheme it serves.
    // WebKit deletes it through the last argument.
    webkit_web_context_register_uri_scheme(impl.context, name.c_str(), on_scheme_request,
                                           new SchemeBinding{impl.weak_from_this(), name},
                                           [](gpointer data) { delete static_cast<SchemeBinding*>(data); });
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  }
}

// The order matters. The signals are connected and the record is in the list before the page is
// loaded; otherwise on_load_changed could miss the first commit, and shared_record would not find
// the record for an early message.
void create_window(Impl& impl, const WindowConfig& config) {
  auto record = std::make_shared<ViewRecord>();
  record->config = config;
  record->impl = &impl;

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // data() is passed as a C string here and for the channel name. That works because both
  // constants come from string literals, which end in a zero byte; a view into a longer text would
  // not do.
  WebKitUserScript* script = webkit_user_script_new(
      kBridgeScript.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr /*allow list*/, nullptr /*block list*/);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageChannel.data(),
                                                                         nullptr /*the page's world*/);
  // The word after "::" must equal kMessageChannel and the handler name used in kBridgeScript. If
  // one of the three differs, the page's messages do not arrive here.
  g_signal_connect(manager, "script-message-with-reply-received::mendly", G_CALLBACK(on_script_message),
                   record.get());

  // Every window after the first shares the first one's web process (and so its context): a
  // hidden window such as the quick bar then costs a page, not a process of its own.
  WebKitWebView* related = nullptr;
  {
    std::lock_guard lock(impl.mutex);
    for (const auto& open : impl.windows) {
      // Any open window will do, so sharing goes on after the first one has closed. Only when none
      // is open does the new view take the context from Impl.
      if (!open->closed && open->view != nullptr) {
        related = open->view;
        break;
      }
    }
  }
  auto* view =
      WEBKIT_WEB_VIEW(related != nullptr ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", manager, nullptr)
                                         : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                                        "user-content-manager", manager, nullptr));
  g_object_unref(manager);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // A user agent set for the window replaces the common one completely.
  const std::string agent = config.user_agent.value_or(user_agent(impl.options.config.identity));
  webkit_settings_set_user_agent(settings, agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  webkit_settings_set_enable_javascript(settings, config.javascript_disabled ? FALSE : TRUE);
  record->view = view;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = window;
  auto* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, pixels(config.size.width), pixels(config.size.height));
  // The hints tell GTK which fields of the geometry count. A bound that is not configured stays
  // zero in the struct and is not read.
  if (config.min_size || config.max_size) {
    GdkGeometry geometry{};
    int hints = 0;
    if (config.min_size) {
      geometry.min_width = pixels(config.min_size->width);
      geometry.min_height = pixels(config.min_size->height);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_size) {
      geometry.max_width = pixels(config.max_size->width);
      geometry.max_height = pixels(config.max_size->height);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (!config.resizable) {
    // A window that cannot be resized follows the size request of its content and not the default
    // size above, so the view has to ask for the configured size.
    gtk_widget_set_size_request(GTK_WIDGET(view), pixels(config.size.width), pixels(config.size.height));
  }
  gtk_window_set_resizable(gtk_window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(gtk_window, config.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(gtk_window, config.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(gtk_window, config.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(gtk_window, config.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(gtk_window, config.focus ? TRUE : FALSE);
  gtk_window_set_accept_focus(gtk_window, config.focusable ? TRUE : FALSE);
  gtk_window_set_deletable(gtk_window, config.closable ? TRUE : FALSE);
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (config.position) gtk_window_move(gtk_window, pixels(config.position->x), pixels(config.position->y));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  // The signals get the bare pointer and own nothing; the entry in impl.windows keeps the record
  // alive. close_window disconnects by this same pointer, so a new connection on these objects
  // must pass it too.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), record.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), record.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), record.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), record.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), record.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), record.get());

  {
    std::lock_guard lock(impl.mutex);
    impl.windows.push_back(record);
  }
  webkit_web_view_load_uri(view, webview_address(config.url).c_str());
  if (config.maximized) gtk_window_maximize(gtk_window);
  // Shown after everything is set, so the window first appears with its final size, decorations
  // and state.
  if (config.visible) gtk_widget_show(window);
}

void create_windows(Impl& impl) {
  for (const auto& config : impl.options.config.windows) {
    if (!config.create) continue;
    // The first window with a label wins, since labels are how windows are looked up and how
    // grants are matched. The search also sees windows made earlier in this loop, because
    // create_window lists them at once.
    if (impl.find_window(config.label)) {
      base::log::warn(kLogTarget, "a second window labelled \"{}\" was not created", config.label);
      continue;
    }
    create_window(impl, config);
  }
}

// The public face of the shell; its state lives in Impl. That is held by shared_ptr so that idle
// callbacks, replies and window handles can watch it with weak pointers and notice when it is
// gone.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options) : impl_(std::make_shared<Impl>(*this, std::move(options))) {}

  ~GtkShell() override {
    impl_->instance_server.reset();
    if (impl_->on_loop_thread()) impl_->tear_down();
    if (impl_->tray_dir) {
      // A destructor cannot report a failure, and the error_code overload does not throw for a
      // file that cannot be removed.
      std::error_code ignored;
      std::filesystem::remove_all(*impl_->tray_dir, ignored);
    }
  }

  [[nodiscard]] const AppIdentity& identity() const noexcept override {
    return impl_->options.config.identity;
  }

  [[nodiscard]] base::Result<std::filesystem::path> app_data_dir() const override {
    if (!impl_->options.app_data_dir) {
      return std::unexpected(error("no_app_data_dir", "this shell was given no application-data folder"));
    }
    return *impl_->options.app_data_dir;
  }

  [[nodiscard]] base::Result<std::filesystem::path> resource_dir() const override {
    if (!impl_->options.resource_dir) {
      return std::unexpected(error("no_resource_dir", "this shell was given no resource folder"));
    }
    return *impl_->options.resource_dir;
  }

  [[nodiscard]] const UpdaterSettings& updater_settings() const noexcept override {
    return impl_->options.config.updater;
  }

  [[nodiscard]] const std::optional<std::string>& content_security_policy() const noexcept override {
    return impl_->options.config.content_security_policy;
  }

  [[nodiscard]] std::optional<EmbeddedAsset> builtin_asset(std::string_view path) const override {
    const auto& assets = impl_->options.config.assets;
    // A program without built-in assets answers like one that lacks this path.
    if (!assets) return std::nullopt;
    return assets->get(path);
  }

  [[nodiscard]] base::Result<InstanceRole> claim_single_instance(const Invocation& self,
                                                                 SecondInstanceHandler handler) override {
    if (!impl_->options.runtime_dir) {
      return std::unexpected(error("single_instance_failed", "this shell was given no runtime folder"));
    }
    // The claim can be made once per shell. The stored server is the mark for it, so a claim that
    // ended as secondary does not set it.
    if (impl_->instance_server) {
      return std::unexpected(error("single_instance_failed", "this shell has claimed the instance already"));
    }
    {
      std::lock_guard lock(impl_->mutex);
      // Stored before the claim is made, because another start may be handed over as soon as the
      // claim succeeds.
      impl_->second_instance = std::move(handler);
    }
    // The receiver runs on the hand-over thread and only queues the handler.
    std::weak_ptr<Impl> weak = impl_;
    // Returns whether the start was queued, which is false once the shell is gone or its loop has
    // ended. The handler is read when the task runs, on the loop thread, and called without the
    // lock.
    auto receiver = [weak](Invocation start) {
      const auto impl = weak.lock();
      if (!impl) return false;
      auto posted = impl->post([weak, start = std::move(start)] {
        const auto shell = weak.lock();
        if (!shell) return;
        SecondInstanceHandler call;
        {
          std::lock_guard lock(shell->mutex);
          call = shell->second_instance;
        }
        if (call) call(*shell->owner, start);
      });
      return posted.has_value();
    };
    MENDLY_TRY(auto claim, instance::claim_instance(*impl_->options.runtime_dir,
                                                    impl_->options.config.identity.identifier, self,
                                                    std::move(receiver)));
    // Only the primary instance gets a server. It is kept in Impl so that it goes on receiving
    // later starts for as long as the shell exists.
    if (auto* server = std::get_if<std::unique_ptr<instance::InstanceServer>>(&claim)) {
      impl_->instance_server = std::move(*server);
      return InstanceRole::primary;
    }
    return InstanceRole::secondary;
  }

  [[nodiscard]] base::Result<void> register_scheme(std::string_view scheme, SchemeHandler handler) override {
    if (!valid_scheme_name(scheme)) {
      return std::unexpected(error("invalid_scheme", fmt::format("\"{}\" cannot name a URL scheme", scheme)));
    }
    std::lock_guard lock(impl_->mutex);
    // make_context goes through the scheme map once, so a name added later would never reach
    // WebKit. The context's existence marks that moment.
    if (impl_->context != nullptr) {
      return std::unexpected(error("invalid_scheme", "schemes are registered before the shell runs"));
    }
    // try_emplace leaves an existing entry alone: the second registration fails and the first
    // handler keeps serving.
    if (!impl_->schemes.try_emplace(std::string(scheme), std::move(handler)).second) {
      return std::unexpected(
          error("scheme_taken", fmt::format("the scheme \"{}\" has a handler already", scheme)));
    }
    return {};
  }

  void set_command_dispatcher(CommandDispatcher dispatcher) override {
    // Script messages read the dispatcher under the same lock. A command already under way keeps
    // the copy it took.
    std::lock_guard lock(impl_->mutex);
    impl_->dispatcher = std::move(dispatcher);
  }

  [[nodiscard]] base::Result<int> run(SetupHook setup) override {
    if (!impl_->on_loop_thread()) {
      return std::unexpected(error("not_loop_thread", "run() belongs on the shell's loop thread"));
    }
    {
      std::lock_guard lock(impl_->loop_mutex);
      // The flag is never cleared, so a shell can run only once, also when its setup failed.
      if (impl_->started) return std::unexpected(error("already_started", "the shell has started already"));
      impl_->started = true;
    }
    make_context(*impl_);
    create_windows(*impl_);
    // Setup comes after the windows so that it can find them by label. The main loop is not
    // running yet, so messages from pages and posted tasks wait until setup is done.
    if (setup) {
      if (auto done = setup(*this); !done) {
        // The windows exist already when setup fails, and the loop that would normally end with
        // tear_down is never entered.
        impl_->tear_down();
        return std::unexpected(error(done.error().code, "Failed to setup app: " + done.error().message));
      }
    }
    bool quit_already = false;
    {
      std::lock_guard lock(impl_->loop_mutex);
      impl_->loop = g_main_loop_new(nullptr, FALSE);
      // Setup may have called quit() already, in which case the loop is not entered at all. A
      // quit() after this block is seen by its idle callback, which runs inside the loop and can
      // stop it.
      quit_already = impl_->exit_code.has_value();
    }
    if (!quit_already) g_main_loop_run(impl_->loop);
    int code = 0;
    {
      std::lock_guard lock(impl_->loop_mutex);
      code = impl_->exit_code.value_or(0);
      // Cleared under the lock because the callback in quit() reads the pointer under it too. A
      // late callback then finds null and not a freed loop.
      g_main_loop_unref(std::exchange(impl_->loop, nullptr));
    }
    impl_->tear_down();
    return code;
  }

  [[nodiscard]] base::Result<void> post(Task task) override { return impl_->post(std::move(task)); }

  void quit(int exit_code) override {
    {
      std::lock_guard lock(impl_->loop_mutex);
      // The first code stands: quit(2) followed by quit(0) ends with 2. Once it is set, drain()
      // also stops before its next task.
      if (impl_->exit_code) return;
      impl_->exit_code = exit_code;
    }
    // The loop is told on the loop itself, so a quit that comes before it runs is not lost.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          if (const auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
            std::lock_guard lock(impl->loop_mutex);
            if (impl->loop != nullptr) g_main_loop_quit(impl->loop);
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Impl>(impl_),
        [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
  }

  [[nodiscard]] bool on_loop_thread() const noexcept override { return impl_->on_loop_thread(); }

  // Gives null for a label without an open window. Each call makes a new handle, but they share
  // one record, so an event handler added through one applies to the window as a whole.
  [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) override {
    auto record = impl_->find_window(label);
    if (!record) return nullptr;
    return std::make_shared<GtkShellWindow>(impl_, std::move(record));
  }

  // The payload is written once here, and the same text then goes to each listening window.
  [[nodiscard]] base::Result<void> emit(std::string_view event, const nlohmann::json& payload) override {
    return send_event(*impl_, std::nullopt, std::string(event), base::json::write_compact(payload));
  }

  // Sends the text as it comes and does not check that it is JSON. Text that is not JSON makes the
  // page's parse throw, and no listener is called.
  [[nodiscard]] base::Result<void> emit_text(std::string_view event, std::string_view payload_json) override {
    return send_event(*impl_, std::nullopt, std::string(event), std::string(payload_json));
  }

  // Only the window with this label is considered, and only if its page listens. If there is none,
  // the call still succeeds.
  [[nodiscard]] base::Result<void> emit_to(std::string_view label, std::string_view event,
                                           const nlohmann::json& payload) override {
    return send_event(*impl_, std::string(label), std::string(event), base::json::write_compact(payload));
  }

  [[nodiscard]] base::Result<std::shared_ptr<TrayIcon>> create_tray(TrayIconSpec spec) override {
    return gtk::create_tray(*impl_, std::move(spec));
  }

  [[nodiscard]] std::shared_ptr<TrayIcon> tray(std::string_view id) override { return find_tray(*impl_, id); }

  [[nodiscard]] base::Result<void> register_shortcut(const Shortcut& shortcut,
                                                     ShortcutHandler handler) override {
    return gtk::register_shortcut(*impl_, shortcut, std::move(handler));
  }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace
}  // namespace gtk

// Painting the tiles on GL costs most where GL itself is software (Mesa's llvmpipe: Xvfb, a
// virtual machine, no GPU driver): every Skia shader is compiled by LLVM in the web process, so
// the main window's first paint came 0.25 to 0.6 s later and the web process held about 50 MiB
// more than with CPU painting. The pixels are the same either way, and compositing (CSS
// animations, backdrop filters) stays on GL; a user's own setting of the variable is kept.
void prepare_gtk_environment() {
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0 /*keep a set value*/);
}

base::Result<std::shared_ptr<Shell>> make_gtk_shell(GtkShellOptions options) {
  // Must come before anything that uses GTK. Unlike gtk_init, it returns when no display can be
  // opened, so the caller gets an error and the process is not ended.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return std::unexpected(gtk::error("no_display", "GTK could not open a display"));
  }
  return std::make_shared<gtk::GtkShell>(std::move(options));
}

}  // namespace mendly::app::shell
