// Named-pipe round trips and job spawns of the posix backends, each beside its bare system form in
// the same run: a line over a simulated named pipe with per-call deadlines against the same bytes
// over a plain socketpair (aim: at most 2x); a child with an exact environment and three pipes in
// a job against a bare posix_spawn of the same program (aim: at most 1.5x).
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "mendly/platform/posix_backends.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly::platform;
using Clock = std::chrono::steady_clock;

// The final newline ends the message: read_line and the socket echo loop both keep reading until
// they see one. Its size also tells the socketpair client when a whole reply is back.
const std::string kRequest =
    R"({"call_id":"c-1","function":"printer.clear_queue","params":{"printer":"PRINTER_1"},"problem_id":"p-7"})"
    "\n";

// Rounds up, so 0.3 ms left still gives a 1 ms wait instead of none; once the deadline has passed
// the result is zero, never negative.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                  std::chrono::milliseconds::zero());
}

// One line out and one back under a deadline per operation, as the pipe transport does.
bool write_line(PipeStream& stream, std::string_view line) {
  // Fixed once for the whole line, so partial writes share the five seconds instead of each
  // getting a fresh allowance.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!line.empty()) {
    auto n = stream.write(std::as_bytes(std::span(line)), left(deadline));
    if (!n || *n == 0) return false;
    line.remove_prefix(*n);
  }
  return true;
}

// Gathers chunks until a newline has arrived. Bytes after the newline stay in `line` and are lost
// at the next call's clear, so this suits only strict turn-taking, where a peer sends nothing more
// before it has its answer. An error or a zero-byte read gives false.
bool read_line(PipeStream& stream, std::string& line) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  line.clear();
  std::byte buffer[4096];
  while (line.find('\n') == std::string::npos) {
    auto n = stream.read(buffer, left(deadline));
    if (!n || *n == 0) return false;
    line.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return true;
}

void BM_NamedPipeLineRoundTrip(benchmark::State& state) {
  const mendly::test_support::TempFolder folder;
  auto pipes = make_posix_named_pipes(folder.path());
  // After C++ escaping the name is \\.\pipe\bench.
  const std::string name = "\\\\.\\pipe\\bench";
  // Listening starts before the client opens the name, and the server thread borrows the listener
  // by reference, so it has to outlive the join below.
  auto listener = std::move(pipes->listen(name, {}).value());
  std::thread server([&] {
    auto stream = listener->accept(std::chrono::seconds(5));
    if (!stream) return;
    std::string line;
    while (read_line(**stream, line) && write_line(**stream, line)) {}
  });
  auto client = std::move(pipes->open(name).value());
  std::string reply;
  for (auto _ : state) {
    if (!write_line(*client, kRequest) || !read_line(*client, reply)) state.SkipWithError("pipe failed");
  }
  // The client goes before the join: the echo loop ends only when a read or write fails or moves
  // zero bytes, and an idle read could otherwise last until its five-second deadline.
  client.reset();
  server.join();
  listener.reset();
}
BENCHMARK(BM_NamedPipeLineRoundTrip);

void BM_SocketpairLineRoundTrip(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  auto echo = [](int fd) {
    std::string line;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      line.append(buffer, static_cast<std::size_t>(n));
      // A stream socket keeps no message boundaries, so a request may arrive in pieces; nothing is
      // echoed until the newline is in.
      if (line.find('\n') == std::string::npos) continue;
      if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
      line.clear();
    }
  };
  std::thread server(echo, fds[1]);
  char buffer[4096];
  for (auto _ : state) {
    if (::write(fds[0], kRequest.data(), kRequest.size()) != static_cast<ssize_t>(kRequest.size())) break;
    std::size_t got = 0;
    // Counting bytes is enough here, because the echo returns exactly what was sent.
    while (got < kRequest.size()) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown makes the echo thread's blocked read return 0, which ends it; the descriptors are
  // closed only after the join, when the thread no longer uses them.
  server.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_SocketpairLineRoundTrip);

// The environment the script runner gives a script: about twenty variables.
std::vector<EnvironmentVariable> runner_environment() {
  std::vector<EnvironmentVariable> environment = {
      {"SystemRoot", "C:\\Windows"},
      {"windir", "C:\\Windows"},
      {"SystemDrive", "C:"},
      {"PATH", "C:\\Windows\\System32;C:\\Windows;C:\\Windows\\System32\\Wbem"},
      {"PATHEXT", ".COM;.EXE"},
      {"ComSpec", "C:\\Windows\\System32\\cmd.exe"},
      {"PSModulePath", "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\Modules"},
      {"TEMP", "/tmp"},
      {"TMP", "/tmp"},
      {"OS", "Windows_NT"},
      {"APPDATA", "C:\\Users\\ana\\AppData\\Roaming"},
      {"LOCALAPPDATA", "C:\\Users\\ana\\AppData\\Local"},
      {"ProgramData", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"USERPROFILE", "C:\\Users\\ana"},
      {"MDY_PARAMS_JSON", R"({"drive":"C:","force":true})"},
      {"MDY_PARAM_DRIVE", "C:"},
      {"MDY_PARAM_FORCE", "true"},
  };
  return environment;
}

void BM_SpawnInJobWithPipes(benchmark::State& state) {
  auto processes = make_posix_processes();
  // Built once outside the loop, so assembling the environment is not timed, while creating the
  // job is.
  const ProcessStart start{"/bin/true", {}, runner_environment(), "/"};
  std::byte buffer[256];
  for (auto _ : state) {
    auto job = processes->create_job().value();
    auto child = job->spawn(start);
    if (!child) {
      state.SkipWithError("spawn failed");
      break;
    }
    child->input->close();
    // Reads to the end of the stream, with an error counted as the end. Emptying one pipe after
    // the other suits /bin/true, which writes nothing; a child that filled the error pipe first
    // could block.
    while (child->output->read(buffer).value_or(0) > 0) {}
    while (child->error->read(buffer).value_or(0) > 0) {}
    benchmark::DoNotOptimize(child->process->wait());
  }
}
// Wall-clock time, since much of the cost is spent in the child and in waiting for it, which this
// thread's CPU time would miss.
BENCHMARK(BM_SpawnInJobWithPipes)->UseRealTime();

void BM_BarePosixSpawn(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  // An empty environment and no file actions keep this to the bare cost of starting and reaping a
  // process.
  char* envp[] = {nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, envp) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    // Waiting inside the loop times the child's whole life, as the job version does, and leaves no
    // zombies to pile up across iterations.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BarePosixSpawn)->UseRealTime();

}  // namespace
