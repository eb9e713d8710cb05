#pragma once
// Small helpers shared by the platform tests: temporary folders and bounded reads of child pipes.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mendly/platform/pipe_end.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::platform::testing {

using mendly::test_support::TempFolder;

// Reads until the end of the stream (or `until` is seen) on a detached thread that owns its share
// of the pipe, so a test whose child never closes the pipe fails instead of hanging.
inline std::optional<std::string> read_pipe(std::shared_ptr<PipeEnd> pipe,
                                            std::chrono::milliseconds within = std::chrono::seconds(10),
                                            std::optional<char> until = std::nullopt) {
  auto result = std::make_shared<std::promise<std::string>>();
  auto done = result->get_future();
  std::thread([pipe = std::move(pipe), result, until] {
    std::string text;
    std::byte buffer[4096];
    for (;;) {
      auto n = pipe->read(buffer);
      if (!n || *n == 0) break;
      text.append(reinterpret_cast<const char*>(buffer), *n);
      if (until && text.find(*until) != std::string::npos) break;
    }
    result->set_value(std::move(text));
  }).detach();
  if (done.wait_for(within) != std::future_status::ready) return std::nullopt;
  return done.get();
}

inline bool write_text(PipeEnd& pipe, std::string_view text) {
  while (!text.empty()) {
    auto n = pipe.write(std::as_bytes(std::span(text)));
    if (!n) return false;
    text.remove_prefix(*n);
  }
  return true;
}

// The committed PC profiles.
inline const std::filesystem::path kProfiles = std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles";

// The test program the service and shell tests install on the PC.
inline constexpr std::string_view kTestProgram = "C:\\Program Files\\Test\\sim_program.exe";

// The script runner's bootstrap, kept here on its own so a change on either side shows.
inline constexpr std::string_view kRunnerBootstrap =
    "$ErrorActionPreference='Stop';$ProgressPreference='SilentlyContinue';$WarningPreference="
    "'SilentlyContinue';$u=New-Object System.Text.UTF8Encoding $false;$o=New-Object "
    "System.IO.StreamWriter ([Console]::OpenStandardOutput()),$u;$o.AutoFlush=$true;[Console]::"
    "SetOut($o);$e=New-Object System.IO.StreamWriter ([Console]::OpenStandardError()),$u;$e.Auto"
    "Flush=$true;[Console]::SetError($e);$i=[Console]::OpenStandardInput();$m=New-Object "
    "System.IO.MemoryStream;$i.CopyTo($m);$null=& ([scriptblock]::Create($u.GetString($m.ToArray"
    "())))";

// powershell.exe's arguments as the script runner starts it.
inline std::vector<std::string> runner_arguments() {
  return {"-NoLogo",
          "-NoProfile",
          "-NonInteractive",
          "-ExecutionPolicy",
          "Bypass",
          "-Command",
          std::string(kRunnerBootstrap)};
}

}  // namespace mendly::platform::testing
