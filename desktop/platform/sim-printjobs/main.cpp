// Remove-PrintJob of the simulated PC's PowerShell, the one command its scripts have for the print
// queues. It accepts only
//   Remove-PrintJob -PrinterName <name>
// and removes every job waiting in that printer's queue (the name compared without regard to
// ASCII case, as Windows compares printer names), in the PC's own record of its queues
// (state/print_queues.json, which the PC writes when it opens and its spooler reads on every
// call), so that the spooler's next answer no longer lists them. Prints one line of JSON,
// {"printer": <the printer's own name>, "removed": <jobs removed>}, and exits 0; an unknown printer
// is {"error": "unknown_printer"} with exit code 1. Any other command line is an error on standard
// error with exit code 1. The change is made under the record's lock, read, change and write as
// one step, and written whole through a temporary file and a rename.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "sim_root_above.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kQueuesFile = "state/print_queues.json";
constexpr std::string_view kQueuesLock = "state/print_queues.lock";

int fail(const std::string& why) {
  std::fprintf(stderr, "Remove-PrintJob: %s\n", why.c_str());
  return 1;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool write_whole(const fs::path& file, const std::string& text) {
  const fs::path temp = file.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "-PrinterName" || argv[2][0] == '\0') {
    return fail("the command line is Remove-PrintJob -PrinterName <name>");
  }
  const std::string_view wanted = argv[2];
  const auto root = mendly::platform::sim::sim_root_above_program(kQueuesFile);
  if (!root) return fail("this program is not on a simulated PC (no state/print_queues.json above it)");

  const fs::path lock_path = *root / kQueuesLock;
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
    return fail(std::string("cannot lock the queues: ") + std::strerror(errno));

  std::ifstream in(*root / kQueuesFile, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  json record = json::parse(text, nullptr, false);
  if (!record.is_object() || !record.contains("queues") || !record["queues"].is_object()) {
    return fail("the record of the queues is not readable");
  }
  for (auto& [name, jobs] : record["queues"].items()) {
    if (!same_name(name, wanted)) continue;
    const std::size_t removed = jobs.is_array() ? jobs.size() : 0;
    jobs = json::array();
    if (!write_whole(*root / kQueuesFile, record.dump(1))) {
      return fail(std::string("cannot write the record of the queues: ") + std::strerror(errno));
    }
    std::printf("%s\n", json{{"printer", name}, {"removed", removed}}.dump().c_str());
    return 0;
  }
  std::printf("{\"error\":\"unknown_printer\"}\n");
  std::fprintf(stderr, "Remove-PrintJob: no printer of that name is set up on this PC.\n");
  return 1;
}
