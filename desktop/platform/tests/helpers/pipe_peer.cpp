// A peer process for the named-pipe tests, so the peer checks meet a program other than the test.
//   pipe_peer FOLDER NAME               connects, prints the id of the process serving the pipe,
//                                       sends "hello" and copies the one reply line it gets
//   pipe_peer FOLDER NAME serve         serves NAME, prints "ready" and waits to be killed
//   pipe_peer FOLDER NAME exec-after P  connects, sends "hello", prints "sent", and once a line
//                                       comes on standard input runs P with the argument 30
//   pipe_peer FOLDER NAME fork-exec P   connects, sends "hello", forks a child that keeps the
//                                       connection and prints the reply line, and runs P 30
//   pipe_peer FOLDER NAME child-sends   connects and forks a child that sends "hello" and
//                                       prints the reply line; the parent waits for it
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "mendly/platform/posix_backends.h"

namespace {

using namespace std::chrono_literals;
using mendly::platform::PipeStream;

bool send_hello(PipeStream& stream) {
  const std::string hello = "hello\n";
  return static_cast<bool>(stream.write(std::as_bytes(std::span(hello)), 5s));
}

std::string reply_line(PipeStream& stream) {
  std::string reply;
  std::byte buffer[256];
  while (reply.find('\n') == std::string::npos) {
    auto n = stream.read(buffer, 20s);
    if (!n || *n == 0) break;
    reply.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return reply;
}

[[noreturn]] void run(const char* program) {
  char* const argv[] = {const_cast<char*>(program), const_cast<char*>("30"), nullptr};
  ::execv(program, argv);
  std::_Exit(6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argc > 3 ? argv[3] : "";
  auto pipes = mendly::platform::make_posix_named_pipes(argv[1]);
  if (mode == "serve") {
    auto listener = pipes->listen(argv[2], {});
    if (!listener) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(1h);
  }
  auto stream = pipes->open(argv[2]);
  if (!stream) {
    std::fprintf(stderr, "%s\n", stream.error().rendered().c_str());
    return 3;
  }
  if (mode == "exec-after" && argc > 4) {
    if (!send_hello(**stream)) return 5;
    std::printf("sent\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    run(argv[4]);
  }
  if (mode == "fork-exec" && argc > 4) {
    if (!send_hello(**stream)) return 5;
    if (::fork() == 0) {
      std::printf("child got: %s", reply_line(**stream).c_str());
      std::fflush(stdout);
      std::_Exit(0);
    }
    run(argv[4]);
  }
  if (mode == "child-sends") {
    const pid_t child = ::fork();
    if (child == 0) {
      if (!send_hello(**stream)) std::_Exit(5);
      std::printf("child got: %s", reply_line(**stream).c_str());
      std::fflush(stdout);
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 7;
  }
  auto server = (*stream)->peer_process_id();
  if (!server) return 4;
  if (!send_hello(**stream)) return 5;
  std::printf("%u %s", *server, reply_line(**stream).c_str());
  return 0;
}
