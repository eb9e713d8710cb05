/*
 * Runs a catalog script in Windows PowerShell and turns what it prints and its exit status into a
 * function outcome. The script file is read once, checked against its catalog hash, and fed to the
 * child over stdin, while its parameters travel as environment variables. Three detached threads
 * serve the pipes, and the two output readers report through an OutputChannel that the polling
 * loop also uses to notice an early end. The child lives in a job, which is ended on a timeout or
 * a failed wait. Exit status, stdout and stderr are judged only after the process and both streams
 * have ended.
 */
#include "mendly/common/script_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <span>
#include <thread>

#include "mendly/base/crypto.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/text.h"
#include "powershell/output_channel.h"

namespace mendly::common {
namespace {

namespace text = base::text;
using platform::EnvironmentVariable;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDefaultWindowsFolder = "C:\\Windows";
// GetSystemWindowsDirectoryW's buffer: a folder of this many UTF-16 units or more does not fit.
constexpr std::size_t kWindowsFolderBuffer = 260;
constexpr std::int32_t kJobEndExitCode = 1;

// Replaces both console writers with auto-flushing UTF-8 ones without a byte order mark, reads
// stdin to its end, and runs that text as a script block. Nothing runs until stdin is closed. The
// block's pipeline output goes to $null, so a script has to write its result to the console.
constexpr std::string_view kBootstrap =
    "$ErrorActionPreference='Stop';$ProgressPreference='SilentlyContinue';$WarningPreference='"
    "SilentlyContinue';"
    "$u=New-Object System.Text.UTF8Encoding $false;"
    "$o=New-Object System.IO.StreamWriter "
    "([Console]::OpenStandardOutput()),$u;$o.AutoFlush=$true;[Console]::SetOut($o);"
    "$e=New-Object System.IO.StreamWriter "
    "([Console]::OpenStandardError()),$u;$e.AutoFlush=$true;[Console]::SetError($e);"
    "$i=[Console]::OpenStandardInput();$m=New-Object System.IO.MemoryStream;$i.CopyTo($m);"
    "$null=& ([scriptblock]::Create($u.GetString($m.ToArray())))";
static_assert(kBootstrap.size() == 528);

// script_environment copies these from the app's own environment when they are set; it carries
// over no other variable of the app.
constexpr std::string_view kCopiedVariableNames[] = {
    "ALLUSERSPROFILE",
    "APPDATA",
    "CommonProgramFiles",
    "CommonProgramFiles(x86)",
    "CommonProgramW6432",
    "LOCALAPPDATA",
    "NUMBER_OF_PROCESSORS",
    "PROCESSOR_ARCHITECTURE",
    "ProgramData",
    "ProgramFiles",
    "ProgramFiles(x86)",
    "ProgramW6432",
    "PUBLIC",
    "USERPROFILE",
};

[[nodiscard]] std::string join_windows(std::string_view folder, std::string_view leaf) {
  std::string out(folder);
  // The separator is added only where it is missing: "C:\Windows" and "System32" give
  // "C:\Windows\System32", and so does "C:\Windows\". An empty folder gives the leaf alone.
  if (!out.empty() && out.back() != '\\') out.push_back('\\');
  out += leaf;
  return out;
}

// Windows compares variable names without letter case, beyond ASCII too.
[[nodiscard]] bool same_variable_name(std::string_view a, std::string_view b) {
  const auto ascii = [](std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // Plain ASCII names, the usual case, are compared without building lowercase copies.
  if (ascii(a) && ascii(b)) return text::equals_ignore_ascii_case(a, b);
  return text::to_lowercase(a) == text::to_lowercase(b);
}

class EnvironmentBlock {
 public:
  // Keeps one entry per name: a later value replaces the earlier one in place and brings its own
  // spelling of the name, so "Path" after "PATH" leaves a single "Path".
  void set(std::string_view name, std::string value) {
    for (auto& variable : variables_) {
      if (same_variable_name(variable.name, name)) {
        variable.name = std::string(name);
        variable.value = std::move(value);
        return;
      }
    }
    variables_.push_back(EnvironmentVariable{std::string(name), std::move(value)});
  }
  [[nodiscard]] std::vector<EnvironmentVariable> take() && { return std::move(variables_); }

 private:
  std::vector<EnvironmentVariable> variables_;
};

struct ReadFailure {
  int errno_value;
};

[[nodiscard]] std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path) {
  // fopen need not set errno on every failure, so it is cleared first and a leftover zero is
  // reported as EIO.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(ReadFailure{errno != 0 ? errno : EIO});
  std::string bytes;
  std::array<char, 16'384> buffer{};
  for (;;) {
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    bytes.append(buffer.data(), got);
    // A short read means either the end of the file or an error; ferror below tells them apart.
    if (got < buffer.size()) break;
  }
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite errno.
  const int err = errno;
  std::fclose(file);
  if (failed) return std::unexpected(ReadFailure{err != 0 ? err : EIO});
  return bytes;
}

// The span points into the string's own buffer, so the string must not be resized while it is in
// use, and `from` must not exceed its size.
[[nodiscard]] std::span<std::byte> as_writable(std::string& s, std::size_t from) {
  return {reinterpret_cast<std::byte*>(s.data()) + from, s.size() - from};
}

// Sends one message, and only once the stream has ended, failed or run out of memory, so two
// queued messages tell run_script that both readers are done. At most `cap` bytes are kept; with a
// cap of 10 and a first read of 6, the next read is offered 4.
void spawn_output_reader(std::shared_ptr<platform::PipeEnd> pipe, script::OutputSender sender,
                         std::size_t cap, std::size_t discard_piece, bool is_stdout) {
  std::thread([pipe = std::move(pipe), sender = std::move(sender), cap, discard_piece, is_stdout]() mutable {
    std::string kept;
    bool ended = false;
    try {
      kept.resize(cap);
      std::size_t held = 0;
      while (held < cap) {
        auto got = pipe->read(as_writable(kept, held));
        if (!got || *got == 0) {
          ended = true;
          break;
        }
        held += *got;
      }
      kept.resize(held);
      // Keep draining so that the script never blocks on a full pipe.
      std::string piece(discard_piece, '\0');
      while (!ended) {
        auto got = pipe->read(as_writable(piece, 0));
        if (!got || *got == 0) ended = true;
      }
    } catch (...) {
      // Out of memory: what was kept so far is sent; the pipe closes below.
    }
    // The message has to go before the reset, since a sender that has been reset drops what it is
    // given.
    sender.send(script::CapturedOutput{is_stdout, std::move(kept)});
    pipe->close();
    sender.reset();
  }).detach();
}

// The thread is detached and may outlive run_script, so it shares ownership of the pipe and the
// script text instead of borrowing them.
void spawn_stdin_writer(std::shared_ptr<platform::PipeEnd> pipe, std::shared_ptr<const std::string> bytes) {
  std::thread([pipe = std::move(pipe), bytes = std::move(bytes)] {
    std::span<const std::byte> left{reinterpret_cast<const std::byte*>(bytes->data()), bytes->size()};
    while (!left.empty()) {
      auto wrote = pipe->write(left);
      if (!wrote || *wrote == 0) break;  // the script stopped reading (it has ended, say)
      left = left.subspan(std::min(*wrote, left.size()));
    }
    // Closing the pipe is the end of input that the bootstrap waits for; without it the script
    // would never start.
    pipe->close();
  }).detach();
}

[[nodiscard]] Clock::time_point deadline_after_script_runner(Clock::time_point now,
                                                             std::chrono::nanoseconds timeout) {
  // A zero or negative timeout expires at once. One that would pass the clock's largest value
  // becomes that value, because the addition would overflow.
  if (timeout <= std::chrono::nanoseconds::zero()) return now;
  if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

[[nodiscard]] FunctionOutcome spawn_failed(std::string_view message) {
  return error_outcome("spawn_failed", message);
}

}  // namespace

ScriptHost script_host(const platform::Platform& platform) {
  return ScriptHost{platform.processes, platform.known_folders, platform.environment};
}

// Gives nothing for an unknown function, for one without an implementation on this platform, and
// for one whose implementation is not a script. The hash travels with the path so that run_script
// can compare it with the bytes it reads.
std::optional<ScriptRef> resolve_function_impl(const Catalog& catalog,
                                               const std::filesystem::path& scripts_base,
                                               std::string_view function_id, Platform platform) {
  const CatalogFunction* function = find_catalog_function(catalog, function_id);
  if (function == nullptr) return std::nullopt;
  const Impl* impl = impl_for(*function, platform);
  if (impl == nullptr) return std::nullopt;
  const auto* script = std::get_if<ScriptImpl>(impl);
  if (script == nullptr) return std::nullopt;
  return ScriptRef{scripts_base / script->file, script->sha256};
}

std::optional<ScriptRef> resolve_function_impl(const LoadedCatalog& catalog, std::string_view function_id,
                                               Platform platform) {
  return resolve_function_impl(catalog.catalog, catalog.scripts_base, function_id, platform);
}

std::string windows_folder(const platform::KnownFolders& folders) {
  auto folder = folders.windows_folder();
  // The length is counted in UTF-16 units, not UTF-8 bytes: 259 units are accepted, 260 fall back
  // to the default folder.
  if (!folder || folder->empty() || text::utf8_to_utf16(*folder).size() >= kWindowsFolderBuffer) {
    return std::string(kDefaultWindowsFolder);
  }
  return *std::move(folder);
}

std::string powershell_path(std::string_view windows) {
  return join_windows(windows, "System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

std::string script_search_path(std::string_view windows) {
  const std::string system32 = join_windows(windows, "System32");
  // "C:\Windows" gives
  // "C:\Windows\System32;C:\Windows;C:\Windows\System32\Wbem;C:\Windows\System32\WindowsPowerShell\v1.0".
  return fmt::format("{};{};{};{}", system32, windows, join_windows(system32, "Wbem"),
                     join_windows(system32, "WindowsPowerShell\\v1.0"));
}

std::string_view script_bootstrap() noexcept {
  return kBootstrap;
}

std::vector<std::string> powershell_arguments() {
  // -Command has to come last, because PowerShell takes everything after it as command text. Only
  // the bootstrap stands on the command line; the script itself arrives on stdin.
  return {"-NoLogo", "-NoProfile", "-NonInteractive",      "-ExecutionPolicy",
          "Bypass",  "-Command",   std::string(kBootstrap)};
}

std::string script_param_variable(std::string_view name) {
  std::string out = "MDY_PARAM_";
  // Only ASCII letters change: "userName" becomes "MDY_PARAM_USERNAME".
  for (const char c : name) out.push_back(text::ascii_to_upper(c));
  return out;
}

OutcomeResult<std::vector<EnvironmentVariable>> script_environment(
    std::string_view windows, const std::optional<std::string>& temp_folder, const platform::Environment& own,
    const nlohmann::json& params, const std::optional<nlohmann::json>& undo_data) {
  // An environment block is NUL-separated "name=value" entries: a NUL or a "=" in a name, or a
  // NUL in a value, would let an argument end its variable early or set another one.
  if (params.is_object()) {
    for (const auto& [name, value] : params.items()) {
      // The explicit length of 2 keeps the NUL in the search set; a view made from the bare
      // literal would stop before it.
      if (name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
        return std::unexpected(error_outcome(
            "bad_params",
            fmt::format("/{} cannot be passed to a script: its name holds = or a NUL character", name)));
      }
      // Only direct strings need this check. Other values are passed as JSON text, in which a NUL
      // inside a nested string is written as an escape.
      if (value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        return std::unexpected(error_outcome(
            "bad_params", fmt::format("/{} cannot be passed to a script: it holds a NUL character", name)));
      }
    }
  }

  const std::string system32 = join_windows(windows, "System32");
  EnvironmentBlock block;
  block.set("SystemRoot", std::string(windows));
  block.set("windir", std::string(windows));
  // The first two characters are the drive: "C:\Windows" gives "C:".
  block.set("SystemDrive", text::take_chars(windows, 2));
  block.set("PATH", script_search_path(windows));
  block.set("PATHEXT", ".COM;.EXE");
  block.set("ComSpec", join_windows(system32, "cmd.exe"));
  block.set("PSModulePath", join_windows(system32, "WindowsPowerShell\\v1.0\\Modules"));
  if (temp_folder) {
    block.set("TEMP", *temp_folder);
    block.set("TMP", *temp_folder);
  }
  block.set("OS", "Windows_NT");
  for (const std::string_view name : kCopiedVariableNames) {
    if (auto value = own.get(name)) block.set(name, std::move(*value));
  }
  block.set("MDY_PARAMS_JSON", base::json::write_compact(params));
  if (undo_data) {
    block.set("MDY_UNDO", "1");
    block.set("MDY_UNDO_DATA", base::json::write_compact(*undo_data));
  }
  if (params.is_object()) {
    // These names cannot replace a variable set above: they all begin with "MDY_PARAM_", while
    // MDY_PARAMS_JSON has an S where they have the second underscore. Strings go in as they are,
    // other values as compact JSON, so a list arrives as [1,2].
    for (const auto& [name, value] : params.items()) {
      block.set(script_param_variable(name),
                value.is_string() ? value.get<std::string>() : base::json::write_compact(value));
    }
  }
  return std::move(block).take();
}

FunctionOutcome script_exit_outcome(const std::optional<nlohmann::json>& output,
                                    std::string_view stderr_bytes, std::int32_t exit_code,
                                    std::size_t message_chars) {
  std::string code = "script_failed";
  if (output && output->is_object()) {
    const auto it = output->find("error");
    if (it != output->end() && it->is_string()) code = it->get<std::string>();
  }
  const std::string decoded = text::decode_utf8_lossy(stderr_bytes);
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    // A last line without a line feed leaves nothing over, which ends the loop.
    rest = feed == std::string_view::npos ? std::string_view{} : rest.substr(feed + 1);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!text::trim_text(line).empty()) return error_outcome(code, text::take_chars(line, message_chars));
  }
  return error_outcome(code, fmt::format("The script exited with status {}.", exit_code));
}

FunctionOutcome run_script(const ScriptHost& host, const ScriptRef& script, const nlohmann::json& params,
                           const std::optional<nlohmann::json>& undo_data, std::chrono::nanoseconds timeout,
                           base::MonotonicTime started, const ScriptLimits& limits) {
  auto bytes = read_whole_file(script.path);
  if (!bytes) {
    return spawn_failed("could not read the script: " +
                        platform::os_error_from_errno("open", bytes.error().errno_value).rendered());
  }
  // The hash covers the very bytes later written to stdin, so a change to the file after this
  // point cannot alter what runs.
  if (base::crypto::sha256_hex(std::string_view(*bytes)) != script.sha256) {
    return error_outcome("script_changed",
                         "The script for this changed after Mendly checked it, so it did not run.");
  }

  const std::string windows = windows_folder(*host.known_folders);
  std::optional<std::string> temp;
  // Without a temp folder the run goes on, and TEMP and TMP are left unset.
  if (auto folder = host.known_folders->temp_folder()) temp = std::move(*folder);
  auto environment = script_environment(windows, temp, *host.environment, params, undo_data);
  if (!environment) return std::move(environment).error();

  auto job = host.processes->create_job();
  if (!job) return spawn_failed("could not start the script.");

  const platform::ProcessStart start{
      .program = powershell_path(windows),
      .arguments = powershell_arguments(),
      .environment = std::move(*environment),
      .working_folder = join_windows(windows, "System32"),
  };
  // The job's spawn puts the child into the job before it runs, so nothing it starts escapes.
  auto spawned = (*job)->spawn(start);
  if (!spawned) return spawn_failed("could not start the script: " + spawned.error().rendered());
  const std::shared_ptr<platform::Process> process = std::move(spawned->process);

  // Both senders are made before the first wait below; with none counted yet, wait_settled would
  // take the streams for ended.
  script::OutputChannel channel;
  try {
    spawn_output_reader(std::move(spawned->output), channel.make_sender(), limits.stdout_cap,
                        limits.discard_piece, true);
    spawn_output_reader(std::move(spawned->error), channel.make_sender(), limits.stderr_cap,
                        limits.discard_piece, false);
    spawn_stdin_writer(std::move(spawned->input), std::make_shared<const std::string>(std::move(*bytes)));
  } catch (...) {
    // No thread to spare: whatever did start ends with its pipe once the job is gone.
    (void)(*job)->end(kJobEndExitCode);
    return spawn_failed("could not start the script.");
  }

  // The timeout counts from here, so reading, hashing and spawning do not use it up.
  const Clock::time_point deadline = deadline_after_script_runner(Clock::now(), timeout);
  std::int32_t exit_code = 0;
  int settled_checks = 0;
  for (;;) {
    // The exit is checked before the deadline, so a script that has already ended is not reported
    // as timed out by this loop.
    auto ended = process->exit_code();
    if (!ended) {
      (void)(*job)->end(kJobEndExitCode);
      return spawn_failed("could not wait for the script: " + ended.error().rendered());
    }
    if (*ended) {
      exit_code = **ended;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      (void)(*job)->end(kJobEndExitCode);
      (void)process->terminate(kJobEndExitCode);
      (void)process->wait();
      return TimeoutOutcome{};
    }
    // Between two checks, wake early once both streams have ended, as they do when the script
    // exits; a quick script is then seen at once rather than a whole interval later.
    if (channel.wait_settled(2, std::min(deadline, now + limits.poll_interval))) {
      // The streams have ended and the process is about to be seen ending, or it closed them and
      // runs on. An exiting process becomes waitable microseconds after its streams close: look
      // again at once, then after pauses doubling from 20 us up to the usual interval.
      if (settled_checks++ == 0) continue;
      // The first settled check skips the pause, so the second arrives here with a count of 2 and
      // waits 20 us, the third 40 us, the fourth 80 us. The cap of 16 on the shift limits the
      // doubling to about 1.3 s before the poll interval is applied.
      const auto pause = std::min<std::chrono::nanoseconds>(
          std::chrono::microseconds(std::int64_t{20} << std::min(settled_checks - 2, 16)),
          limits.poll_interval);
      std::this_thread::sleep_until(std::min(deadline, Clock::now() + pause));
    }
  }

  std::optional<std::string> out;
  std::optional<std::string> err;
  // The two messages come in either order and are told apart by their flag. A stream can stay open
  // after the exit when another process still holds its pipe, so this wait keeps to the deadline
  // too and can still end in a timeout.
  for (int i = 0; i < 2; ++i) {
    auto message = channel.receive_until(deadline);
    if (!message) {
      (void)(*job)->end(kJobEndExitCode);
      return TimeoutOutcome{};
    }
    (message->is_stdout ? out : err) = std::move(message->bytes);
  }

  const std::string decoded = text::decode_utf8_lossy(out.value_or(std::string{}));
  std::optional<nlohmann::json> value;
  // The trimmed stdout is parsed as a whole. A failure only leaves `value` empty here, because a
  // nonzero exit status is judged first and does not need JSON.
  if (auto parsed = base::json::parse_strict(text::trim_text(decoded))) value = std::move(*parsed);

  if (exit_code != 0) {
    return script_exit_outcome(value, err.value_or(std::string{}), exit_code, limits.stderr_message_chars);
  }
  // A zero status is not enough: a list, a number or output cut off at the cap in the middle of
  // its JSON ends as "bad_result".
  if (!value || !value->is_object())
    return error_outcome("bad_result", "The script did not return a JSON object.");
  // The reported duration runs from the caller's `started`, not from the spawn.
  return ok_outcome(limit_result_size(std::move(*value)), millis_since(started));
}

}  // namespace mendly::common
