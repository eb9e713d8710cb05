/*
 * Sends one catalog function call to the admin helper over a named pipe and turns the reply into a
 * function outcome. Each try opens a new connection, checks which program serves it, writes one
 * line of JSON and reads one line back. call_helper is the way in: it probes for the pipe, builds
 * the request and makes the first round trip. A failed trip says whether the request may already
 * have left, and wait_for_updated_helper uses that to avoid running a function twice.
 */
#include "mendly/app/core/helper/helper_client.h"

#include <thread>

#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"
#include "mendly/common/pipe_client.h"
#include "mendly/common/text.h"
#include "mendly/common/windows_paths.h"
#include "mendly/platform/environment.h"
#include "mendly/platform/win_errors.h"

namespace mendly::app::core {
namespace {

// Goes out with every request. A helper that refuses it as unsupported_protocol is taken to be
// older than this program.
constexpr std::uint32_t kProtocolVersion = 2;
constexpr std::string_view kHelperProgram = "mendly-helper.exe";
constexpr std::string_view kNotInstalled = "This needs the admin helper, which is not installed.";
constexpr std::string_view kOutdated =
    "Mendly's admin helper is still the one from before the update. Restart the PC to finish updating it, "
    "then try "
    "again.";

// What the running program's folder holds as mendly-helper.exe; none without its own path.
std::optional<std::string> helper_exe_path(platform::Processes& processes) {
  auto own = processes.own_image_path();
  if (!own) return std::nullopt;
  const auto folder_end = own->find_last_of('\\');
  if (folder_end == std::string::npos) return std::nullopt;
  // The backslash is kept: C:\Apps\Mendly\app.exe gives C:\Apps\Mendly\mendly-helper.exe.
  return own->substr(0, folder_end + 1) + std::string(kHelperProgram);
}

// A folder of the catalog as the helper reads it: its Windows form, else the path as text (which
// the helper then refuses as not absolute).
std::string folder_text(platform::FilePaths& paths, const std::filesystem::path& folder) {
  if (auto windows = paths.windows_path(folder)) return std::move(*windows);
  return common::path_text(folder);
}

// Marks a failure from before the first byte went out, so the same request may be sent again
// without running twice.
HelperExchangeFailed not_sent(std::string text) {
  return HelperExchangeFailed{std::move(text), false};
}
// Marks a failure from the write onwards. The helper may have acted on the request even though no
// usable answer came, so it must not be repeated.
HelperExchangeFailed sent(std::string text) {
  return HelperExchangeFailed{std::move(text), true};
}

// The HelperResponse in a line, or the reader's description of why it is none.
std::expected<HelperExchange, std::string> read_response(std::string_view line) {
  // The line is trimmed first, so a line ending does not count against the strict parse. Fields
  // other than the ones looked up below are ignored.
  auto document = base::json::parse_strict(common::trim_text(line));
  if (!document) return std::unexpected(document.error().to_text());
  if (!document->is_object())
    return std::unexpected(std::string("invalid type: expected internally tagged enum HelperResponse"));
  const auto type = document->find("type");
  if (type == document->end()) return std::unexpected(std::string("missing field `type`"));
  if (!type->is_string()) return std::unexpected(std::string("invalid type: expected a string for `type`"));
  const std::string& word = type->get_ref<const std::string&>();
  if (word == "outcome") {
    const auto outcome = document->find("outcome");
    if (outcome == document->end()) return std::unexpected(std::string("missing field `outcome`"));
    auto parsed = common::parse_function_outcome(*outcome);
    if (!parsed) return std::unexpected(parsed.error());
    return HelperAnswered{std::move(*parsed)};
  }
  if (word == "refused") {
    const auto code = document->find("code");
    const auto message = document->find("message");
    if (code == document->end()) return std::unexpected(std::string("missing field `code`"));
    if (message == document->end()) return std::unexpected(std::string("missing field `message`"));
    if (!code->is_string() || !message->is_string()) {
      return std::unexpected(std::string("invalid type: expected a string for `code` and `message`"));
    }
    return HelperRefusal{code->get<std::string>(), message->get<std::string>()};
  }
  return std::unexpected("unknown variant `" + word + "`, expected `outcome` or `refused`");
}

common::FunctionOutcome outdated() {
  return common::error_outcome("helper_outdated", kOutdated);
}

}  // namespace

// Ports missing from the platform are passed on as they are, and call_helper checks for them.
// Without an own path helper_path stays empty, and helper_round_trip then refuses whatever serves
// the pipe. The restart set here always fails with a text, which call_helper only logs.
HelperClient new_helper_client(const platform::Platform& windows) {
  HelperClient client;
  std::optional<std::string> variable;
  if (windows.environment) variable = windows.environment->get(common::kHelperPipeVariable);
  client.pipe_name =
      common::helper_pipe_name(variable ? std::optional<std::string_view>(*variable) : std::nullopt);
  if (windows.processes) client.helper_path = helper_exe_path(*windows.processes);
  client.restart = []() -> std::expected<void, std::string> {
    return std::unexpected(std::string("the helper is restarted by Mendly's installer"));
  };
  client.pipes = windows.named_pipes;
  client.processes = windows.processes;
  client.file_paths = windows.file_paths;
  return client;
}

bool helper_pipe_present(platform::NamedPipes& pipes, std::string_view pipe_name,
                         std::chrono::milliseconds wait) {
  // A timeout means the pipe exists but all its instances are busy, so it counts as present. Other
  // errors count as absent.
  auto room = pipes.wait_for_room(pipe_name, wait);
  return room || room.error().code == platform::win_error::sem_timeout;
}

// Needs file_paths to be set. The undo field is left out altogether when there is none, rather
// than sent as null. The line end is added later by helper_round_trip.
std::string helper_request_line(const HelperClient& client, const common::LoadedCatalog& catalog,
                                std::string_view function_id, const nlohmann::json& params,
                                const std::optional<nlohmann::json>& undo) {
  base::json::ObjectWriter request;
  request.field("version", kProtocolVersion)
      .field("catalog_dir", folder_text(*client.file_paths, catalog.catalog_dir))
      .field("scripts_base", folder_text(*client.file_paths, catalog.scripts_base))
      .field("function", function_id)
      .field("params", params);
  if (undo) request.field("undo", *undo);
  return std::move(request).finish();
}

// One connection, one request, one answer. pipes, processes and file_paths must be set;
// call_helper checks them. Failures up to the identity check are reported as not sent, later ones
// as sent.
HelperExchange helper_round_trip(const HelperClient& client, std::string_view request,
                                 std::chrono::nanoseconds read_limit) {
  auto connection = common::connect_pipe(*client.pipes, client.pipe_name, client.limits.connect);
  if (!connection) return not_sent("cannot reach the admin helper: " + connection.error().text());

  // Before a byte goes out: the process that serves the pipe must be the helper beside us.
  auto server = common::pipe_peer_process_id(*connection);
  if (!server) return not_sent("cannot tell what serves the pipe: " + server.error().text());
  auto image = common::process_image_path(*client.processes, *server);
  if (!image)
    return not_sent("cannot tell what serves the pipe: " + platform::os_error("", image.error()).rendered());
  // An unknown path of our own counts as a mismatch: without something to compare with, nothing is
  // sent.
  if (!client.helper_path || !common::same_file_path(*client.file_paths, *image, *client.helper_path)) {
    base::log::warn(kHelperClientLogTarget, "the helper's pipe is served by {}", *image);
    return not_sent("the admin helper's pipe is not served by Mendly's helper");
  }

  std::string line(request);
  line.push_back('\n');
  // A failed write may still have delivered part or all of the line, so it already counts as sent.
  if (auto written = common::write_pipe_all(*connection, line, client.limits.write); !written) {
    return sent("cannot talk to the admin helper: " + written.error().text());
  }
  auto answer = common::read_pipe_line(*connection, common::kHelperReplyMaxBytes, read_limit);
  if (!answer) return sent("the admin helper did not answer: " + answer.error().text());
  auto response = read_response(*answer);
  if (!response) return sent("the admin helper's answer is not valid: " + response.error());
  return std::move(*response);
}

// Repeats the round trip while the old helper gives way to the new one. It goes on after a
// connection that failed before sending, or a refusal for the protocol or the update; an answer,
// another refusal or a failure after sending ends it.
common::FunctionOutcome wait_for_updated_helper(const HelperClient& client, std::string_view request,
                                                std::chrono::nanoseconds read_limit) {
  const auto deadline = std::chrono::steady_clock::now() + client.limits.update_wait;
  for (;;) {
    HelperExchange exchange = helper_round_trip(client, request, read_limit);
    if (auto* answered = std::get_if<HelperAnswered>(&exchange)) return std::move(answered->outcome);
    if (const auto* failed = std::get_if<HelperExchangeFailed>(&exchange)) {
      // Once the request may have reached a helper it is not sent again.
      if (failed->sent) return common::error_outcome("helper_unreachable", failed->text);
    } else if (const auto& refused = std::get<HelperRefusal>(exchange);
               refused.code != "unsupported_protocol" && refused.code != "helper_updated") {
      return common::error_outcome(refused.code, refused.message);
    }
    // Checked after a try, so even a wait of zero gives one attempt. The last try may run past the
    // deadline by its own connect, write and read limits.
    if (std::chrono::steady_clock::now() >= deadline) return outdated();
    std::this_thread::sleep_for(client.limits.update_retry);
  }
}

// Chooses between four ends: not installed when the pipe is absent, the helper's answer, a failure
// passed on as it is, or the handling of an outdated helper. The first trip is not repeated when
// it fails, even if nothing was sent; only a helper_updated refusal leads to the waiting loop.
common::FunctionOutcome call_helper(const HelperClient& client, const common::LoadedCatalog& catalog,
                                    std::string_view function_id, const nlohmann::json& params,
                                    const std::optional<nlohmann::json>& undo) {
  // A client built without the platform's pipes reaches no helper.
  if (!client.pipes || !client.processes || !client.file_paths ||
      !helper_pipe_present(*client.pipes, client.pipe_name, client.limits.probe)) {
    return common::error_outcome("helper_not_installed", kNotInstalled);
  }
  const std::string request = helper_request_line(client, catalog, function_id, params, undo);
  // Taken from the catalog for this function, so the client's read limit follows the function
  // being run.
  const auto read_limit = common::helper_reply_timeout(catalog.catalog, function_id);

  HelperExchange exchange = helper_round_trip(client, request, read_limit);
  if (auto* answered = std::get_if<HelperAnswered>(&exchange)) return std::move(answered->outcome);
  if (const auto* failed = std::get_if<HelperExchangeFailed>(&exchange)) {
    return common::error_outcome("helper_unreachable", failed->text);
  }
  const auto& refused = std::get<HelperRefusal>(exchange);
  // The helper found itself replaced by an update and refused the request, so the same line can go
  // to its successor.
  if (refused.code == "helper_updated") return wait_for_updated_helper(client, request, read_limit);
  if (refused.code != "unsupported_protocol") return common::error_outcome(refused.code, refused.message);

  // The helper is older than this program; its restart is tried once per process.
  if (client.restart_tried->exchange(true)) return outdated();
  // Only the first call to get past the exchange above comes here. An unset restart counts as a
  // failed one with an empty text.
  auto restarted =
      client.restart ? client.restart() : std::expected<void, std::string>(std::unexpected(std::string()));
  if (!restarted)
    base::log::warn(kHelperClientLogTarget, "the older admin helper could not be restarted: {}",
                    restarted.error());
  // Given even after a restart that worked: this call is not sent again, and the user is asked to
  // retry.
  return outdated();
}

}  // namespace mendly::app::core
