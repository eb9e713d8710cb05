// One client of the helper pipe, from the caller check to the reply.
#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "mendly/common/catalog_loader.h"
#include "mendly/common/text.h"
#include "mendly/common/undo_rules.h"
#include "mendly/helper/pipe_server.h"
#include "mendly/helper/protocol.h"

namespace mendly::helper {
namespace {

constexpr common::Platform kWindows = common::Platform::windows;

bool needs_admin(const common::CatalogFunction& function) {
  return function.needs_admin_windows.value_or(function.needs_admin);
}

// The reply to a connection whose caller is refused; its reason goes to the error stream only.
Refused refuse_caller(const ConnectionContext& context, std::string_view reason) {
  if (context.error_line) context.error_line(fmt::format("refused a connection: {}", reason));
  return make_refusal("peer_refused", "Only the Mendly app may use the helper.");
}

// The file-system form of a folder the request names; what cannot be translated cannot hold a
// catalog: it is refused as the loader refuses a folder without one.
std::expected<std::filesystem::path, std::string> local_folder(platform::FilePaths& paths,
                                                               const std::string& folder) {
  auto local = paths.local_path(folder);
  if (!local) return std::unexpected(fmt::format("missing {}\\catalog.json", folder));
  return std::move(*local);
}

// Steps 2 to 14 for an accepted caller: the reply.
HelperResponse answer(common::PipeConnection& connection, HelperServerState& state,
                      const ConnectionContext& context) {
  auto line = common::read_pipe_line(connection, context.limits.request_bytes, context.limits.read_request);
  if (!line) return make_refusal("bad_request", "could not read the request: " + line.error().text());
  // Every byte of the request came from the process that was checked, which holds its end of the
  // connection alone: nothing else wrote the request or would read the reply. Looked at once,
  // before anything runs; after this the caller is the app itself.
  if (auto reason = check_peer_unchanged(connection.stream(), platform::PeerCheck::connection)) {
    return refuse_caller(context, *reason);
  }

  const std::string_view trimmed = common::trim_text(*line);
  if (trimmed.empty()) return make_refusal("bad_request", "empty request");
  auto request = read_helper_request(trimmed);
  if (!request) return make_refusal("bad_request", "the request is not valid: " + request.error().to_text());
  if (request->version < kOldestProtocol || request->version > kNewestProtocol) {
    return make_refusal("unsupported_protocol", "This helper speaks protocols 1 to 2.");
  }
  if (!is_absolute_windows_path(request->catalog_dir) || !is_absolute_windows_path(request->scripts_base)) {
    return make_refusal("bad_request", "Catalog folders must be absolute paths.");
  }

  platform::FilePaths& paths = *context.windows.file_paths;
  auto catalog_dir = local_folder(paths, request->catalog_dir);
  if (!catalog_dir) return make_refusal("catalog_rejected", catalog_dir.error());
  auto scripts_base = local_folder(paths, request->scripts_base);
  if (!scripts_base) return make_refusal("catalog_rejected", scripts_base.error());
  auto loaded =
      common::load_catalog_dir(common::catalog_location(std::move(*catalog_dir), std::move(*scripts_base)),
                               kWindows, state.trusted_keys);
  if (!loaded) return make_refusal("catalog_rejected", loaded.error().text());

  auto found = common::find_runnable_function(loaded->catalog.functions, kWindows, request->function);
  if (!found) return refusal_from_check(found.error());
  const common::CatalogFunction& function = **found;
  if (auto checked = common::check_params(loaded->catalog.version, kWindows, function, state.schema_cache,
                                          request->params);
      !checked) {
    return refusal_from_check(checked.error());
  }
  if (!needs_admin(function)) {
    return make_refusal("not_admin_function",
                        fmt::format("{} does not need admin rights; the app runs it itself.", function.id));
  }
  const common::Impl* impl = common::impl_for(function, kWindows);
  if (impl == nullptr || std::holds_alternative<common::BuiltinImpl>(*impl)) {
    return make_refusal("not_a_script", "Only signed scripts run in the helper.");
  }
  auto script = common::resolve_function_impl(*loaded, function.id, kWindows);
  if (!script) return make_refusal("not_a_script", "No script for this platform.");

  nlohmann::json params = std::move(request->params);
  std::optional<nlohmann::json> undo_data;
  if (request->undo) {
    auto undo = common::prepare_undo(loaded->catalog, kWindows, state.schema_cache, function.id, params,
                                     *request->undo);
    if (!undo) return refusal_from_check(undo.error());
    params = std::move(undo->params);
    undo_data = std::move(undo->saved);
  }
  const auto started = std::chrono::steady_clock::now();
  return OutcomeReply{common::run_script(common::script_host(context.windows), *script, params, undo_data,
                                         std::chrono::seconds(function.timeout_sec), started,
                                         context.limits.script)};
}

}  // namespace

void serve_connection(common::PipeConnection& connection, const PeerPolicy& policy, HelperServerState& state,
                      const ConnectionContext& context) {
  HelperResponse response = make_refusal("bad_request", "The call was rejected.");
  auto reason =
      check_caller(connection.stream(), policy, *context.windows.processes, *context.windows.file_paths);
  // The program just read must still be the caller's: nothing ran another one under its id.
  if (!reason) reason = check_peer_unchanged(connection.stream(), platform::PeerCheck::process);
  if (reason) {
    response = refuse_caller(context, *reason);
  } else {
    response = answer(connection, state, context);
    // Whatever ran, its outcome goes only to the process that asked for it.
    if (std::holds_alternative<OutcomeReply>(response)) {
      if (auto changed = check_peer_unchanged(connection.stream(), platform::PeerCheck::process)) {
        response = refuse_caller(context, *changed);
      }
    }
  }
  std::string line = write_helper_response(response);
  line.push_back('\n');
  static_cast<void>(common::write_pipe_all(connection, line, context.limits.write_reply));
}

}  // namespace mendly::helper
