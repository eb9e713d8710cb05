// A client process for the named-pipe tests: pipe_peer FOLDER NAME connects, prints the id of the
// process serving the pipe, sends "hello" and copies the one reply line it gets to stdout.
#include <cstdio>
#include <string>

#include "mendly/platform/posix_backends.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  using namespace std::chrono_literals;
  auto pipes = mendly::platform::make_posix_named_pipes(argv[1]);
  auto stream = pipes->open(argv[2]);
  if (!stream) {
    std::fprintf(stderr, "%s\n", stream.error().rendered().c_str());
    return 3;
  }
  auto server = (*stream)->peer_process_id();
  if (!server) return 4;
  const std::string hello = "hello\n";
  if (!(*stream)->write(std::as_bytes(std::span(hello)), 5s)) return 5;
  std::string reply;
  std::byte buffer[256];
  while (reply.find('\n') == std::string::npos) {
    auto n = (*stream)->read(buffer, 5s);
    if (!n || *n == 0) break;
    reply.append(reinterpret_cast<const char*>(buffer), *n);
  }
  std::printf("%u %s", *server, reply.c_str());
  return 0;
}
