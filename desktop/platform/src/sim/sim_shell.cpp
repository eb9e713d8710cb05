// The shell of the simulated PC: an elevation prompt that answers as its file says, and a record
// of what was started and opened (see mendly/platform/sim/sim_shell.h).
#include "mendly/platform/sim/sim_shell.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/unique_handle.h"
#include "mendly/platform/win_errors.h"
#include "sim_backend.h"
#include "sim_elevation.h"
#include "sim_launch.h"
#include "sim_process_world.h"
#include "state_file.h"

namespace mendly::platform::sim {
namespace {

using namespace std::chrono_literals;

// The open() method cuts this prefix off and passes on the rest, so "ms-settings:display" reaches
// the world as "display".
constexpr std::string_view kSettingsScheme = "ms-settings:";
// Compared whole, unlike the settings scheme: with anything after the colon the address no longer
// matches.
constexpr std::string_view kScreenClipAddress = "ms-screenclip:";
constexpr std::uint32_t kStillActive = 259;  // STILL_ACTIVE, what GetExitCodeProcess gives a running process

// Used by the free functions below, which get the root of the simulated PC; SimShell gets its
// state folder ready-made. Both must name the same folder, or a prompt that was set is not the one
// the shell reads.
std::filesystem::path state_of(const std::filesystem::path& root) {
  return root / "state";
}
std::filesystem::path prompt_file(const std::filesystem::path& state) {
  return state / "elevation_prompt.json";
}
std::filesystem::path log_file(const std::filesystem::path& state) {
  return state / "shell_log.jsonl";
}

// These words go both into the prompt file and into the log. A value outside the enum reads as
// "accept", the same way run_elevated treats it.
std::string_view answer_word(PromptAnswer answer) {
  switch (answer) {
    case PromptAnswer::decline:
      return "decline";
    case PromptAnswer::fail:
      return "fail";
    case PromptAnswer::no_handle:
      return "no_handle";
    case PromptAnswer::hang:
      return "hang";
    case PromptAnswer::accept:
    default:
      return "accept";
  }
}

// Inverts answer_word by trying each answer in turn, so the spelling lives in one place. A new
// answer has to join this list too: otherwise read_prompt takes its word for a broken file.
std::optional<PromptAnswer> answer_from_word(std::string_view word) {
  for (PromptAnswer answer : {PromptAnswer::accept, PromptAnswer::decline, PromptAnswer::fail,
                              PromptAnswer::no_handle, PromptAnswer::hang}) {
    if (answer_word(answer) == word) return answer;
  }
  return std::nullopt;
}

// The prompt as its file says; a file that cannot be read makes the prompt fail with 31, so a
// broken test set-up never passes for a user who said yes.
ElevationPrompt read_prompt(const std::filesystem::path& state) {
  auto bytes = read_state_file(prompt_file(state));
  if (!bytes) return {PromptAnswer::fail, win_error::gen_failure};
  // The read worked but brought no content: the default ElevationPrompt applies, and this does not
  // count as a broken file.
  if (!*bytes) return {};
  auto document = base::json::parse_strict(**bytes);
  if (!document || !document->is_object()) return {PromptAnswer::fail, win_error::gen_failure};
  const auto answer = document->find("answer");
  if (answer == document->end() || !answer->is_string()) return {PromptAnswer::fail, win_error::gen_failure};
  const auto chosen = answer_from_word(answer->get_ref<const std::string&>());
  if (!chosen) return {PromptAnswer::fail, win_error::gen_failure};
  ElevationPrompt prompt{*chosen, 0};
  // The code is optional. If it is missing, negative or not a whole number it stays 0, and
  // run_elevated looks at it only when the answer is "fail".
  if (const auto code = document->find("code"); code != document->end() && code->is_number_unsigned()) {
    prompt.code = code->get<std::uint32_t>();
  }
  return prompt;
}

// Adds one JSON object as one line. The lock is held until the function returns, so a line that
// takes several writes is not mixed with another writer's that takes the same lock. A failure is
// dropped silently: callers return their own result whether or not the record was kept.
void append_record(const std::filesystem::path& state, const nlohmann::json& record) {
  auto lock = lock_state(state / "shell_log.lock");
  if (!lock) return;
  UniqueFd fd{::open(log_file(state).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (!fd) return;
  const std::string line = base::json::write_compact(record) + "\n";
  std::size_t done = 0;
  // A write may take only part of the line, so the loop goes on from where the last one stopped,
  // and an interrupted call is simply repeated.
  while (done < line.size()) {
    const ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The arguments of a command line as CommandLineToArgvW splits it: white space between them,
// double quotes around one that holds spaces, 2n backslashes before a quote giving n.
std::vector<std::string> split_parameters(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) break;
    std::string argument;
    bool quoted = false;
    while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
      // Backslashes are counted before any is added, since their meaning depends on whether a
      // quote follows the run.
      std::size_t slashes = 0;
      while (i < text.size() && text[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < text.size() && text[i] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote; two and a quote
        // give one backslash, and the quote opens or closes a quoted stretch.
        argument.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          argument.push_back('"');
        } else {
          // The quote itself is not kept and does not end the argument: a"b c"d becomes ab cd, and
          // a bare pair of quotes gives an empty argument. A quote never closed runs to the end of
          // the text.
          quoted = !quoted;
        }
        ++i;
      } else {
        // Not followed by a quote, backslashes stand for themselves, so C:\dir\file comes through
        // unchanged.
        argument.append(slashes, '\\');
        // The run of backslashes may have ended at the end of the text or at a separating space,
        // so both are checked again before a character is taken.
        if (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t'))) argument.push_back(text[i++]);
      }
    }
    out.push_back(std::move(argument));
  }
  return out;
}

// A child of this process: waited for without reaping until the object goes.
class LaunchedProcess final : public ElevatedProcess {
 public:
  explicit LaunchedProcess(pid_t pid) : pid_(pid) {}
  ~LaunchedProcess() override {
    int status = 0;
    // WNOHANG keeps the destructor from blocking. A child that has ended is reaped here; 0 means
    // it still runs, and reap_when_ended takes over so that it does not stay a zombie.
    if (::waitpid(pid_, &status, WNOHANG) == 0) reap_when_ended(pid_);
  }
  // A copy would wait for the same pid a second time, when that number might already belong to
  // another child.
  LaunchedProcess(const LaunchedProcess&) = delete;
  LaunchedProcess& operator=(const LaunchedProcess&) = delete;

  // Polls observe() until the child ends or the limit passes. The state is looked at before the
  // clock, so a limit of 0 still gives one true look.
  OsResult<bool> wait(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto code = observe();
      if (!code) return std::unexpected(code.error());
      if (*code) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Sleeps 5 ms or what is left, whichever is shorter: a limit of 12 ms gives sleeps of about
      // 5, 5 and 2.
      std::this_thread::sleep_for(
          std::min<std::chrono::nanoseconds>(5ms, deadline - std::chrono::steady_clock::now()));
    }
  }

  OsResult<std::uint32_t> exit_code() override {
    auto code = observe();
    if (!code) return std::unexpected(code.error());
    return code->value_or(kStillActive);
  }

 private:
  // Gives the exit code, or nullopt while the child runs. WNOWAIT leaves an ended child unreaped,
  // so wait() and exit_code() can be called in any order and repeatedly, and the pid cannot be
  // reused while this object lives.
  OsResult<std::optional<std::uint32_t>> observe() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == -1) {
      if (errno != EINTR) return std::unexpected(os_error_from_errno("waitid", errno));
    }
    // With WNOHANG, waitid also succeeds when nothing has ended; only the si_pid left at zero
    // tells the two apart, which is why info is cleared first.
    if (info.si_pid == 0) return std::nullopt;
    if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
    // Follows the shell convention: a child killed by signal 9 gives 137.
    return static_cast<std::uint32_t>(128 + info.si_status);  // ended by a signal
  }

  pid_t pid_;
};

// What a prompt left hanging gives: a process that never ends.
class HangingProcess final : public ElevatedProcess {
 public:
  OsResult<bool> wait(std::chrono::milliseconds limit) override {
    // The whole limit is slept through, so the caller sees time pass as with a real process that
    // does not end.
    std::this_thread::sleep_for(limit);
    return false;
  }
  OsResult<std::uint32_t> exit_code() override { return kStillActive; }
};

// The prompt file is read afresh on each run_elevated, so a test can change the answer between
// calls on the same shell.
class SimShell final : public Shell {
 public:
  SimShell(SimPaths paths, std::filesystem::path state, std::filesystem::path profile_file,
           std::string system32, std::shared_ptr<SimProcessWorld> world)
      : world_(std::move(world)),
        paths_(std::move(paths)),
        state_(std::move(state)),
        profile_file_(std::move(profile_file)),
        system32_(std::move(system32)) {}

  OsResult<std::unique_ptr<ElevatedProcess>> run_elevated(std::string_view file,
                                                          std::string_view parameters) override {
    const ElevationPrompt prompt = read_prompt(state_);
    nlohmann::json record = {{"verb", "runas"},
                             {"file", std::string(file)},
                             {"parameters", std::string(parameters)},
                             {"answer", std::string(answer_word(prompt.answer))}};
    // Starts as a success holding a null pointer, which is what no_handle returns unchanged;
    // callers must check the pointer as well as the error.
    OsResult<std::unique_ptr<ElevatedProcess>> result = nullptr;
    switch (prompt.answer) {
      case PromptAnswer::decline:
        result = std::unexpected(os_error("ShellExecuteExW", win_error::cancelled));
        break;
      case PromptAnswer::fail:
        result = std::unexpected(os_error("ShellExecuteExW", prompt.code));
        break;
      case PromptAnswer::no_handle:
        break;
      case PromptAnswer::hang:
        result = std::make_unique<HangingProcess>();
        break;
      case PromptAnswer::accept:
      default: {
        auto pid = launch(file, parameters);
        if (!pid) {
          result = std::unexpected(pid.error());
        } else {
          // Only a launch that worked gets a pid. One that failed is logged as "accept" without
          // it.
          record["pid"] = static_cast<std::uint32_t>(*pid);
          result = std::make_unique<LaunchedProcess>(*pid);
        }
        break;
      }
    }
    // Written after the switch so the pid can be included, and for every answer, refusals too.
    append_record(state_, record);
    return result;
  }

  // Records what would be started and starts nothing: the simulated PC installs no program.
  OsResult<void> start(std::string_view file, std::string_view parameters) override {
    append_record(state_,
                  {{"verb", "start"}, {"file", std::string(file)}, {"parameters", std::string(parameters)}});
    return {};
  }

  std::int64_t open(std::string_view target) override {
    append_record(state_, {{"verb", "open"}, {"target", std::string(target)}});
    if (world_ && target.starts_with(kSettingsScheme)) {
      // The world is shared, so its mutex is held over both settle() and the opening, as one step
      // to other threads that lock it.
      std::lock_guard lock(world_->mutex);
      world_->settle();
      world_->open_settings(std::string(target.substr(kSettingsScheme.size())));
    } else if (world_ && target == kScreenClipAddress) {
      std::lock_guard lock(world_->mutex);
      world_->settle();
      world_->open_screen_clip();
    }
    // The value is the same for every target, including one that matches neither address and one
    // opened with no world.
    return 42;
  }

  bool open_app(std::string_view target, std::optional<std::string_view> parameters) override {
    bool started = false;
    if (world_) {
      // The lock ends with this block, so the log file is written without holding up the world.
      std::lock_guard lock(world_->mutex);
      started = world_->open_app(target, parameters);
    }
    nlohmann::json record = {{"verb", "open_app"}, {"target", std::string(target)}, {"started", started}};
    // Left out when no parameters were given, while an empty string is written as such. The
    // difference shows only in the file: read_shell_log turns both into an empty string.
    if (parameters) record["parameters"] = std::string(*parameters);
    append_record(state_, record);
    return started;
  }

 private:
  // Each launch gets a new token, handed to the child through its environment; without one nothing
  // is started.
  OsResult<pid_t> launch(std::string_view file, std::string_view parameters) {
    auto token = new_elevation_token(state_);
    if (!token) return std::unexpected(token.error());
    std::error_code ec;
    std::filesystem::create_directories(state_ / "logs", ec);
    return sim_launch(paths_, profile_file_,
                      SimLaunch{.program = std::string(file),
                                .arguments = split_parameters(parameters),
                                .environment = {{kElevationVariable, *token}},
                                .working_folder = system32_,
                                .log_file = state_ / "logs" / "elevated.log"});
  }

  // May be null: open() then only records, and open_app() reports false.
  std::shared_ptr<SimProcessWorld> world_;
  SimPaths paths_;
  std::filesystem::path state_;
  std::filesystem::path profile_file_;
  std::string system32_;
};

}  // namespace

// Writes the file that read_prompt reads on the next run_elevated. The code is stored only for
// "fail", for example {"answer":"fail","code":5}.
base::Result<void> set_elevation_prompt(const std::filesystem::path& sim_root,
                                        const ElevationPrompt& prompt) {
  nlohmann::json document = {{"answer", std::string(answer_word(prompt.answer))}};
  if (prompt.answer == PromptAnswer::fail) document["code"] = prompt.code;
  if (auto written = write_state_file(prompt_file(state_of(sim_root)), document.dump(), 0600); !written) {
    return std::unexpected(sim_setup_error("the elevation prompt", written.error().rendered()));
  }
  return {};
}

// Returns the records in the order they were appended. A log that is absent or unreadable gives an
// empty list, and a line that does not parse as an object is skipped without losing those after
// it.
std::vector<ShellRecord> read_shell_log(const std::filesystem::path& sim_root) {
  std::vector<ShellRecord> records;
  auto bytes = read_state_file(log_file(state_of(sim_root)));
  if (!bytes || !*bytes) return records;
  std::string_view rest = **bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // When there is no newline left, end is npos and substr takes all that remains, so an unended
    // last line is still tried.
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto document = base::json::parse_strict(line);
    if (!document || !document->is_object()) continue;
    ShellRecord record;
    // A field that is absent or not a string reads as empty, since the verbs do not all write the
    // same fields.
    auto text = [&](const char* name) {
      const auto it = document->find(name);
      return it != document->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    record.verb = text("verb");
    // The verbs "runas" and "start" store what they ran under "file", the two opening verbs under
    // "target"; both end up in the one field.
    record.target = record.verb == "runas" || record.verb == "start" ? text("file") : text("target");
    record.parameters = text("parameters");
    record.answer = text("answer");
    if (const auto pid = document->find("pid"); pid != document->end() && pid->is_number_unsigned()) {
      record.process_id = pid->get<std::uint32_t>();
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::span<const ProfileSection> sim_shell_sections() {
  return {};
}

base::Result<std::shared_ptr<Shell>> make_sim_shell(SimBuild& build) {
  // The System32 path is built from the profile's Windows folder, so C:\Windows gives
  // C:\Windows\System32, and serves as the working folder of elevated launches.
  return std::make_shared<SimShell>(build.paths, build.state_folder, build.options.profile_file,
                                    build.profile.windows_folder + "\\System32",
                                    sim_process_world(build.ports));
}

}  // namespace mendly::platform::sim
