/*
 * Runs a D-Bus daemon and an ippeveprinter process on demand and hands out the loopback port the
 * printer listens on. The first call to loopback_port writes the marker attributes, starts the
 * bus, waits for its socket, then starts the printer and polls until it accepts a connection. One
 * mutex covers the pids, the port and the bus folder, and the methods ending in _locked expect it
 * to be held. start_locked may stop halfway and leave things behind; its caller then runs
 * stop_locked, which copes with any partial state.
 */
#include "sim_ipp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mendly/platform/unique_handle.h"

namespace mendly::platform::sim {
namespace {

using namespace std::chrono_literals;

constexpr auto kIppStartWait = 5s;
constexpr int kIppPortTries = 3;

// Starts `argv` with exactly `env`, its output appended to `log`; -1 when it cannot start.
pid_t spawn_logged(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& log) {
  // The actions run in the child in the order they are added. Standard error must be duplicated
  // after standard output is opened on the log, so that both share one appending descriptor.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  // posix_spawn wants arrays of char* ended by a null pointer. The pointers refer to the caller's
  // strings, which outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

// Asks with SIGTERM, allows about two seconds, then kills, and reaps the child either way. The pid
// is reset to -1, so a second call does nothing.
void end_process(pid_t& pid) {
  // kill treats 0 and negative pids as process groups or as every process it may signal, so an
  // unset pid must not get past this line.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + 2s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid = -1;
}

// A true result also reaps the child, after which the system may reuse the pid. The caller must
// therefore set its copy to -1 before end_process can see it.
bool has_exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// A free loopback port, read from a socket bound to port 0 (ippeveprinter's own "-p 0" does not
// pick one). Another program may take it before the printer binds it: the caller retries.
std::optional<std::uint16_t> free_loopback_port() {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!fd) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

// A successful connect shows that the printer is listening; the probe connection is closed on
// return.
bool accepts(std::uint16_t port) {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!fd) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Two markers named Black and Cyan give "Black","Cyan", quotes included. Every list follows the
// order of the markers, so the same position in each attribute describes the same marker.
std::string quoted_list(const std::vector<SimIppMarker>& markers, std::string SimIppMarker::*field) {
  std::string out;
  for (const auto& marker : markers) {
    if (!out.empty()) out += ',';
    out += '"' + marker.*field + '"';
  }
  return out;
}

std::string number_list(const std::vector<SimIppMarker>& markers, std::int32_t SimIppMarker::*field) {
  std::string out;
  for (const auto& marker : markers) {
    if (!out.empty()) out += ',';
    out += std::to_string(marker.*field);
  }
  return out;
}

}  // namespace

SimIppPeer::~SimIppPeer() {
  std::lock_guard lock(mutex_);
  stop_locked();
}

std::optional<std::uint16_t> SimIppPeer::loopback_port() {
  std::lock_guard lock(mutex_);
  if (!tried_) {
    // Set before the attempt, so a failed start is remembered and later calls return nothing at
    // once instead of waiting through the timeouts again. Callers arriving during the start block
    // on the mutex.
    tried_ = true;
    if (!start_locked()) stop_locked();
  }
  return port_;
}

void SimIppPeer::stop_locked() {
  // The printer goes first because it is a client of the bus, and the folder holding the bus
  // socket goes once both have ended.
  end_process(printer_pid_);
  end_process(bus_pid_);
  port_.reset();
  if (!bus_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(bus_dir_, ec);
    bus_dir_.clear();
  }
}

bool SimIppPeer::start_locked() {
  std::error_code ec;
  std::filesystem::create_directories(folder_ / "spool", ec);
  if (ec) return false;
  const auto log = folder_ / "ipp.log";
  {
    // The file is created even without markers, since the printer is always given its path. The
    // enclosing block closes the stream, so the contents are written out before the printer
    // starts.
    std::ofstream conf(folder_ / "markers.conf", std::ios::trunc);
    const auto& m = printer_.markers;
    if (!m.empty()) {
      conf << "ATTR name marker-names " << quoted_list(m, &SimIppMarker::name) << "\n"
           << "ATTR keyword marker-types " << quoted_list(m, &SimIppMarker::type) << "\n"
           << "ATTR name marker-colors " << quoted_list(m, &SimIppMarker::color) << "\n"
           << "ATTR integer marker-levels " << number_list(m, &SimIppMarker::level) << "\n"
           << "ATTR integer marker-low-levels " << number_list(m, &SimIppMarker::low) << "\n"
           << "ATTR integer marker-high-levels " << number_list(m, &SimIppMarker::high) << "\n";
    }
    if (!conf) return false;
  }

  // A socket path must fit in 108 bytes, which a sim root deep in a temporary folder may not.
  std::string bus_dir = (std::filesystem::temp_directory_path(ec) / "mendly-bus-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so bus_dir then holds the real name. bus_dir_ is
  // set only after that succeeds, which keeps stop_locked from deleting a folder not made here.
  if (ec || ::mkdtemp(bus_dir.data()) == nullptr) return false;
  bus_dir_ = bus_dir;
  const auto bus = bus_dir_ / "bus";
  const std::string bus_address = "unix:path=" + bus.string();
  bus_pid_ = spawn_logged({kDbusDaemonPath, "--session", "--address=" + bus_address, "--nofork", "--print-address"},
                          {}, log);
  if (bus_pid_ <= 0) return false;
  const auto bus_until = std::chrono::steady_clock::now() + kIppStartWait;
  // The daemon creates the socket file itself, so its appearance is the sign to go on.
  while (!std::filesystem::exists(bus, ec)) {
    if (has_exited(bus_pid_)) {
      bus_pid_ = -1;
      return false;
    }
    if (std::chrono::steady_clock::now() > bus_until) return false;
    std::this_thread::sleep_for(10ms);
  }

  // Each attempt picks a new port and has its own five-second wait, so a printer that never
  // answers costs about 15 seconds before the start is given up.
  for (int attempt = 0; attempt < kIppPortTries; ++attempt) {
    const auto port = free_loopback_port();
    if (!port) return false;
    printer_pid_ = spawn_logged({kIppEvePrinterPath, "-n", "localhost", "-p", std::to_string(*port), "-r", "off",
                                 "-a", (folder_ / "markers.conf").string(), "-d", (folder_ / "spool").string(),
                                 printer_.name},
                                {"DBUS_SYSTEM_BUS_ADDRESS=" + bus_address, "HOME=" + folder_.string()}, log);
    if (printer_pid_ <= 0) return false;
    const auto until = std::chrono::steady_clock::now() + kIppStartWait;
    while (std::chrono::steady_clock::now() < until) {
      if (has_exited(printer_pid_)) {
        printer_pid_ = -1;
        break;  // most likely the port was taken meanwhile: another one
      }
      if (accepts(*port)) {
        port_ = *port;
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    // After an early exit the pid is already -1 and this does nothing; after a timeout it ends the
    // silent printer before the next one starts.
    end_process(printer_pid_);
  }
  return false;
}

}  // namespace mendly::platform::sim
