#include "mendly/app/lib.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "mendly/app/commands/invoke_handler.h"
#include "mendly/app/config/app_context.h"
#include "mendly/app/config/generated.h"
#include "mendly/app/core/connection/connection.h"
#include "mendly/app/core/program_version.h"
#include "mendly/app/core/runtime.h"
#include "mendly/app/core/tls/crypto_provider.h"
#include "mendly/app/setup_app.h"
#include "mendly/app/shell/browser_shell.h"
#include "mendly/app/shell/gtk_shell.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/tray/main_window.h"
#include "mendly/app/shell/ui_serve.h"
#include "mendly/app/sim_start.h"
#include "mendly/base/log.h"
#include "mendly/common/trusted_keys.h"
#include "mendly/platform/sim/sim_platform.h"

#ifndef MENDLY_APP_SOURCE_DIR
#error "the build gives MENDLY_APP_SOURCE_DIR"
#endif

namespace mendly::app {
namespace {

constexpr std::string_view kLibLog = "mendly_desktop_lib";
constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

// The generated application context, built on a thread with an 8 MiB stack from the table of
// built-in assets the start hands to it; the start waits for it. None when the thread could not
// be made.
std::optional<std::expected<shell::ShellConfig, std::string>> build_context_on_large_stack(
    shell::BuiltinAssets assets, const platform::ProgramIcons* icons) {
  struct Job {
    shell::BuiltinAssets assets;
    const platform::ProgramIcons* icons;
    std::expected<shell::ShellConfig, std::string> context = std::unexpected(std::string("it did not run"));
  } job{std::move(assets), icons};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  const bool sized = pthread_attr_setstacksize(&attributes, kConfigStackBytes) == 0;
  pthread_t thread;
  const bool started = sized && pthread_create(
                                    &thread, &attributes,
                                    [](void* data) -> void* {
                                      auto& work = *static_cast<Job*>(data);
                                      work.context = app_context(std::move(work.assets), work.icons);
                                      return nullptr;
                                    },
                                    &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// SIGINT and SIGTERM end the loop the way the tray's quit ends it. Blocking them in every thread
// and waiting for them in one is not enough: WebKitGTK starts threads of its own with an empty
// signal mask, and a signal that reaches one of those would end the process at once. So a
// handler (the same for every thread) writes a byte into a pipe, and one thread reads it and
// quits the loop.
int ending_signal_pipe[2] = {-1, -1};

extern "C" void on_ending_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(ending_signal_pipe[1], &byte, 1);
}

// First thing at start: a signal that comes before the loop runs waits in the pipe.
void take_ending_signals() {
  if (::pipe2(ending_signal_pipe, O_CLOEXEC) != 0) {
    base::log::warn(kLibLog, "SIGINT and SIGTERM will end the program at once: no pipe for them");
    return;
  }
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void end_loop_on_signals(const std::shared_ptr<shell::Shell>& app) {
  if (ending_signal_pipe[0] < 0) return;
  std::thread([weak = std::weak_ptr<shell::Shell>(app)] {
    char byte = 0;
    while (::read(ending_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {}
    const auto shell = weak.lock();
    if (!shell) return;
    // Ctrl+C reaches every program of the terminal at once, the service's stand-in too: the
    // connection stops first, so that the program's last moments do not try to reach it again.
    if (const auto client = shell->state().get<core::AgentClient>()) core::disconnect(*client);
    shell->quit(0);
  }).detach();
}

// The single-instance lock and socket of this simulated PC: a folder of its own, this user's only.
std::optional<std::filesystem::path> runtime_folder(const std::filesystem::path& sim_root) {
  const std::filesystem::path folder = sim_root / "run";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
  return folder;
}

// Which shell the program runs in: "--shell=<name>" (the last one counts); headless by default.
// The browser shell serves the pages on 127.0.0.1, on the port "--shell-port=N" names (a free one
// by default).
enum class ShellKind { headless, gtk, browser };

std::expected<ShellKind, std::string> chosen_shell(const std::vector<std::string>& args) {
  constexpr std::string_view kSwitch = "--shell=";
  ShellKind kind = ShellKind::headless;
  for (const auto& arg : args) {
    if (!arg.starts_with(kSwitch)) continue;
    const std::string_view name = std::string_view(arg).substr(kSwitch.size());
    if (name == "headless") {
      kind = ShellKind::headless;
    } else if (name == "gtk") {
      kind = ShellKind::gtk;
    } else if (name == "browser") {
      kind = ShellKind::browser;
    } else {
      return std::unexpected(fmt::format("unknown shell \"{}\" (headless, gtk or browser)", name));
    }
  }
  return kind;
}

std::expected<std::uint16_t, std::string> chosen_shell_port(const std::vector<std::string>& args) {
  constexpr std::string_view kSwitch = "--shell-port=";
  std::uint16_t port = 0;
  for (const auto& arg : args) {
    if (!arg.starts_with(kSwitch)) continue;
    const std::string_view text = std::string_view(arg).substr(kSwitch.size());
    unsigned value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failed != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535) {
      return std::unexpected(fmt::format("--shell-port takes a number from 0 to 65535, not \"{}\"", text));
    }
    port = static_cast<std::uint16_t>(value);
  }
  return port;
}

// The browser shell's address with its token: once on standard output, and in a file only this
// user can read, beside the single-instance lock. Never in the log.
void hand_over_address(const shell::BrowserShell& browser,
                       const std::optional<std::filesystem::path>& run_dir) {
  const std::string address = browser.open_url();
  std::fputs((address + "\n").c_str(), stdout);
  std::fflush(stdout);
  if (!run_dir) return;
  const auto file = *run_dir / "browser-shell.url";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    base::log::warn(kLibLog, "the browser shell's address could not be kept in the run folder");
    return;
  }
  const std::string text = address + "\n";
  const bool written =
      ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) base::log::warn(kLibLog, "the browser shell's address could not be kept in the run folder");
}

std::optional<std::filesystem::path> program_folder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self.parent_path();
}

}  // namespace

void raise_open_file_limit() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

int run(std::vector<std::string> args) {
  raise_open_file_limit();
  (void)base::log::install_from_environment();
  const auto kind = chosen_shell(args);
  if (!kind) {
    std::fputs(fmt::format("mendly-desktop: {}\n", kind.error()).c_str(), stderr);
    return 2;
  }
  const auto shell_port = chosen_shell_port(args);
  if (!shell_port) {
    std::fputs(fmt::format("mendly-desktop: {}\n", shell_port.error()).c_str(), stderr);
    return 2;
  }
  if (*kind == ShellKind::gtk) shell::prepare_gtk_environment();  // while this is the only thread
  core::install_crypto_provider_once();
  take_ending_signals();

  auto pc = open_simulated_pc();
  if (!pc) {
    base::log::error(kLibLog, "the simulated PC could not be opened: {}", pc.error().message);
    return 1;
  }
  const platform::Platform windows = platform::sim::make_sim_platform(**pc);

  auto built = build_context_on_large_stack(config::builtin_assets(), windows.program_icons.get());
  if (!built) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 1;
  }
  if (!*built) {
    // Every value of the context is a constant of the program: this is a fault of the build.
    std::fputs(
        fmt::format("the generated application context failed during creation: {}\n", built->error()).c_str(),
        stderr);
    std::_Exit(1);
  }

  std::shared_ptr<shell::Shell> app;
  std::shared_ptr<shell::BrowserShell> browser;
  const auto run_dir = runtime_folder((*pc)->root());
  if (*kind == ShellKind::gtk) {
    shell::GtkShellOptions options{.config = std::move(**built)};
    options.app_data_dir = sim_app_data_dir(**pc);
    options.resource_dir = program_folder();
    options.runtime_dir = run_dir;
    auto made = shell::make_gtk_shell(std::move(options));
    if (!made) {
      std::fputs(fmt::format("error while building the Mendly app: {}\n", made.error().message).c_str(),
                 stderr);
      return 1;
    }
    app = std::move(*made);
  } else {
    shell::HeadlessOptions options{.config = std::move(**built)};
    options.app_data_dir = sim_app_data_dir(**pc);
    options.resource_dir = program_folder();
    options.runtime_dir = run_dir;
    if (*kind == ShellKind::browser) {
      auto started =
          shell::BrowserShell::start({.headless = std::move(options), .port = *shell_port, .limits = {}});
      if (!started) {
        base::log::error(kLibLog, "the browser shell could not start: {}", started.error().message);
        return 1;
      }
      browser = *started;
      app = browser;
    } else {
      app = std::make_shared<shell::HeadlessShell>(std::move(options));
    }
  }

  std::error_code cwd_error;
  const shell::Invocation self{.args = args,
                               .working_dir = std::filesystem::current_path(cwd_error).string()};
  auto role = app->claim_single_instance(self, shell::second_instance_handler);
  if (!role) {
    base::log::warn(kLibLog, "no single-instance guard: {}", role.error().message);
  } else if (*role == shell::InstanceRole::secondary) {
    return 0;
  }
  if (browser) hand_over_address(*browser, run_dir);
  // The front end's choice is made once, by whichever comes first: the setup hook, the first
  // page request or ui_status.
  (void)app->state().manage(std::make_shared<shell::UiServer>(std::string(common::builtin_trusted_keys()),
                                                              std::string(core::kProgramVersion)));
  const auto serve = [](shell::Shell& shell, const shell::SchemeRequest& request) {
    return shell::serve_ui_request(shell, request);
  };
  if (auto scheme = app->register_scheme(shell::kUiScheme, serve); !scheme) {
    std::fputs(fmt::format("error while building the Mendly app: {}\n", scheme.error().message).c_str(),
               stderr);
    return 1;
  }
  app->set_command_dispatcher(invoke_handler);

  end_loop_on_signals(app);
  // The one runtime: made before the AgentClient, owned here and stopped after the loop, so
  // that no task or worker is left to touch the logger or statics once run() returns.
  core::Runtime runtime;
  SetupContext context{
      .windows = windows,
      .args = std::move(args),
      .app = app,
      .dev_shared_dir = std::filesystem::path(MENDLY_APP_SOURCE_DIR) / ".." / ".." / "shared",
      .runtime = runtime.handle(),
  };
  auto ran = app->run([&context](shell::Shell& shell) { return setup_app(shell, context); });
  if (const auto client = app->state().get<core::AgentClient>()) client->shut_down();
  runtime.stop();
  if (!ran) {
    base::log::error(kLibLog, "{}", ran.error().message);
    return 1;
  }
  return *ran;
}

}  // namespace mendly::app
