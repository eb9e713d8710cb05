#pragma once
// The script runner: runs one catalog PowerShell script and turns what it did into one
// FunctionOutcome. Both programs use it, the helper for scripts that run as LocalSystem.
//
// What callers rely on:
// - The file is read once and exactly the bytes whose SHA-256 matched the catalog's (compared as
//   exact lower-case text) go to PowerShell on standard input; a changed file never runs.
// - Arguments reach the script only in its environment, which is built from nothing: the fixed
//   Windows variables, a short list copied from this program's own environment, MDY_PARAMS_JSON,
//   one MDY_PARAM_<NAME> per argument and, for an undo, MDY_UNDO and MDY_UNDO_DATA. An argument
//   whose name holds "=" or a NUL, or whose text holds a NUL, would corrupt that block: the run is
//   refused ("bad_params") before anything starts.
// - The process runs in a job of its own from its first instruction; at the time-out the job is
//   ended, with everything the script started. A script that ended normally may leave processes
//   running that no longer hold its output.
// - At most 32,768 bytes of standard output and 4,096 of standard error are kept; the rest is
//   read and dropped, so a talkative script never stalls.
// - The three threads of a run (input writer, two output readers) own what they use and are
//   never joined; they end with their pipes, at the latest with the job's processes.
// - run_script blocks for about the time-out at most and writes no log lines.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/base/time.h"
#include "mendly/common/catalog.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/common/function_outcome.h"
#include "mendly/platform/environment.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/processes.h"

namespace mendly::common {

struct ScriptRef {
  std::filesystem::path path;  // the catalog's scripts_base joined with the script's file
  std::string sha256;          // as the catalog gives it
  friend bool operator==(const ScriptRef&, const ScriptRef&) = default;
};

// The ports a run goes through.
struct ScriptHost {
  std::shared_ptr<platform::Processes> processes;
  std::shared_ptr<const platform::KnownFolders> known_folders;
  std::shared_ptr<const platform::Environment> environment;  // the running program's own
};

// The ports of a Platform that a run uses.
[[nodiscard]] ScriptHost script_host(const platform::Platform& platform);

struct ScriptLimits {
  std::chrono::milliseconds poll_interval{25};  // longest time between two checks of the process
  std::size_t stdout_cap = 32'768;
  std::size_t stderr_cap = 4'096;
  std::size_t discard_piece = 8'192;
  std::size_t stderr_message_chars = 300;
};

// The first function with this id and its script for `platform`; nothing for a missing function,
// no entry for the platform, or a built-in one. Reads nothing from disk.
[[nodiscard]] std::optional<ScriptRef> resolve_function_impl(const Catalog& catalog,
                                                             const std::filesystem::path& scripts_base,
                                                             std::string_view function_id, Platform platform);
[[nodiscard]] std::optional<ScriptRef> resolve_function_impl(const LoadedCatalog& catalog,
                                                             std::string_view function_id, Platform platform);

// `undo_data` present marks the run as an undo. `timeout` is the function's timeout_sec.
[[nodiscard]] FunctionOutcome run_script(const ScriptHost& host, const ScriptRef& script,
                                         const nlohmann::json& params,
                                         const std::optional<nlohmann::json>& undo_data,
                                         std::chrono::nanoseconds timeout, base::MonotonicTime started,
                                         const ScriptLimits& limits = {});

// The error outcome of a script that exited with a code other than 0. `output` is standard
// output when it was one JSON value.
[[nodiscard]] FunctionOutcome script_exit_outcome(const std::optional<nlohmann::json>& output,
                                                  std::string_view stderr_bytes, std::int32_t exit_code,
                                                  std::size_t message_chars = 300);

// The shared Windows folder; "C:\Windows" when the system cannot give it (or gives 260 UTF-16
// units or more, which the system's own buffer could not hold). Asked afresh each time.
[[nodiscard]] std::string windows_folder(const platform::KnownFolders& folders);
// <Windows>\System32\WindowsPowerShell\v1.0\powershell.exe.
[[nodiscard]] std::string powershell_path(std::string_view windows_folder);
// <Windows>\System32;<Windows>;<Windows>\System32\Wbem;<Windows>\System32\WindowsPowerShell\v1.0
[[nodiscard]] std::string script_search_path(std::string_view windows_folder);

// The fixed PowerShell command that reads the script from standard input and runs it.
[[nodiscard]] std::string_view script_bootstrap() noexcept;
// -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <bootstrap>.
[[nodiscard]] std::vector<std::string> powershell_arguments();

// The script's whole environment, in order (a later setting of a name, compared without letter
// case, replaces an earlier one); "bad_params" for an argument the block cannot carry.
[[nodiscard]] OutcomeResult<std::vector<platform::EnvironmentVariable>> script_environment(
    std::string_view windows_folder, const std::optional<std::string>& temp_folder,
    const platform::Environment& own, const nlohmann::json& params,
    const std::optional<nlohmann::json>& undo_data);

// "MDY_PARAM_" and the name with a-z made upper case, everything else kept.
[[nodiscard]] std::string script_param_variable(std::string_view name);

}  // namespace mendly::common
