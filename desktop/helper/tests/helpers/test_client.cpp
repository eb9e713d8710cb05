// A client of the helper's pipe for the caller-check tests, written for them: the desktop program
// is too big to start for each case, and these cases need a program that misbehaves.
//   test_client PIPE_FOLDER PIPE [options]   connects to PIPE, a pipe of the PC whose pipe folder
//                                            is PIPE_FOLDER, writes the request, prints the reply
//   --request LINE       the request line to write (a line feed is added); none: writes nothing
//   --drop-to UID        runs as that user (and group) before connecting
//   --exit-at-once       ends right after connecting
//   --fork-exec PROGRAM  after writing, forks a child that keeps the connection and prints the
//                        reply as "child: ...", and runs PROGRAM --sleep
//   --sleep              (alone) sleeps 30 s
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "mendly/common/pipe_client.h"
#include "mendly/platform/posix_backends.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc == 2 && std::string(argv[1]) == "--sleep") {
    std::this_thread::sleep_for(30s);
    return 0;
  }
  if (argc < 3) return 2;
  std::string request;
  bool has_request = false;
  bool exit_at_once = false;
  std::string exec_program;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--request" && i + 1 < argc) {
      request = argv[++i];
      has_request = true;
    } else if (option == "--drop-to" && i + 1 < argc) {
      const auto id = static_cast<unsigned>(std::atoi(argv[++i]));
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) return 3;
    } else if (option == "--exit-at-once") {
      exit_at_once = true;
    } else if (option == "--fork-exec" && i + 1 < argc) {
      exec_program = argv[++i];
    } else {
      return 2;
    }
  }
  auto pipes = mendly::platform::make_posix_named_pipes(argv[1]);
  auto connection = mendly::common::connect_pipe(*pipes, argv[2], 5s);
  if (!connection) {
    std::printf("connect: %s\n", connection.error().text().c_str());
    return 4;
  }
  if (exit_at_once) return 0;
  if (has_request && !mendly::common::write_pipe_all(*connection, request + "\n", 5s)) return 5;
  if (!exec_program.empty()) {
    if (::fork() == 0) {
      auto reply = mendly::common::read_pipe_line(*connection, 65536, 20s);
      std::printf("child: %s\n", reply ? reply->c_str() : reply.error().text().c_str());
      std::fflush(stdout);
      std::_Exit(0);
    }
    char* const exec_argv[] = {exec_program.data(), const_cast<char*>("--sleep"), nullptr};
    ::execv(exec_program.c_str(), exec_argv);
    return 6;
  }
  auto reply = mendly::common::read_pipe_line(*connection, 65536, 20s);
  std::printf("%s\n", reply ? reply->c_str() : ("read: " + reply.error().text()).c_str());
  return 0;
}
