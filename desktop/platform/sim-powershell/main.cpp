// powershell.exe of the simulated PC. It accepts exactly the command line the script runner gives
// Windows PowerShell, reads all of standard input as the bootstrap does, and runs that text as a
// POSIX shell script: catalogs made for the simulated PC carry shell scripts. Any other command
// line is an error on standard error with exit code 1, so a runner that drifts from the real
// form fails its tests instead of passing by accident.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kBootstrap =
    "$ErrorActionPreference='Stop';$ProgressPreference='SilentlyContinue';"
    "$WarningPreference='SilentlyContinue';$u=New-Object System.Text.UTF8Encoding $false;"
    "$o=New-Object System.IO.StreamWriter ([Console]::OpenStandardOutput()),$u;$o.AutoFlush=$true;"
    "[Console]::SetOut($o);$e=New-Object System.IO.StreamWriter ([Console]::OpenStandardError()),$u;"
    "$e.AutoFlush=$true;[Console]::SetError($e);$i=[Console]::OpenStandardInput();"
    "$m=New-Object System.IO.MemoryStream;$i.CopyTo($m);"
    "$null=& ([scriptblock]::Create($u.GetString($m.ToArray())))";
static_assert(kBootstrap.size() == 528);

constexpr std::string_view kArguments[] = {
    "-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", kBootstrap,
};
constexpr int kArgumentCount = sizeof kArguments / sizeof kArguments[0];

// A search path for the shell's tools: the Windows one the runner sets means nothing to /bin/sh.
// The folder of this program comes first: the PC's own commands for scripts (Remove-PrintJob)
// lie beside it, as PowerShell's cmdlets come with PowerShell.
constexpr const char* kShellPath = "/usr/local/bin:/usr/bin:/bin";

int fail(const std::string& why) {
  std::fprintf(stderr, "sim-powershell: %s\n", why.c_str());
  return 1;
}

std::string shown(std::string_view arg) {
  constexpr std::size_t kLimit = 80;
  std::string out = "\"";
  out += arg.substr(0, kLimit);
  if (arg.size() > kLimit) out += "...";
  out += "\"";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc - 1 != kArgumentCount) {
    return fail("started with " + std::to_string(argc - 1) + " arguments; the script runner gives " +
                std::to_string(kArgumentCount) +
                ": -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <bootstrap>");
  }
  for (int i = 0; i < kArgumentCount; ++i) {
    const std::string_view got(argv[i + 1]);
    if (got == kArguments[i]) continue;
    if (i == kArgumentCount - 1) {
      std::size_t at = 0;
      while (at < got.size() && at < kBootstrap.size() && got[at] == kBootstrap[at]) ++at;
      return fail("the -Command text is not the script runner's bootstrap (it differs at byte " +
                  std::to_string(at) + " of " + std::to_string(kBootstrap.size()) + ")");
    }
    return fail("argument " + std::to_string(i + 1) + " is " + shown(got) + ", expected " +
                shown(kArguments[i]));
  }

  // The bootstrap reads all of standard input before the script runs; so does this.
  std::string script;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) break;
    script.append(chunk, static_cast<std::size_t>(n));
  }

  // The script goes to the shell as a file, so it may be of any size and its own commands find
  // standard input at its end, as a script block does after the bootstrap's read.
  const int memory = ::memfd_create("sim-powershell-script", 0);
  if (memory < 0) return fail(std::string("cannot hold the script: ") + std::strerror(errno));
  for (std::size_t done = 0; done < script.size();) {
    const ssize_t n = ::write(memory, script.data() + done, script.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("cannot hold the script: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  const int null_input = ::open("/dev/null", O_RDONLY);
  if (null_input < 0 || ::dup2(null_input, STDIN_FILENO) < 0) {
    return fail(std::string("cannot close standard input: ") + std::strerror(errno));
  }
  ::close(null_input);

  std::string search_path = kShellPath;
  char self[4096];
  if (const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1); n > 0) {
    std::string folder(self, static_cast<std::size_t>(n));
    if (const auto cut = folder.rfind('/');
        cut != std::string::npos && cut > 0 && folder.find(':') == std::string::npos) {
      search_path = folder.substr(0, cut) + ":" + search_path;
    }
  }
  ::setenv("PATH", search_path.c_str(), 1);
  const std::string script_path = "/proc/self/fd/" + std::to_string(memory);
  ::execl("/bin/sh", "sh", script_path.c_str(), static_cast<char*>(nullptr));
  return fail(std::string("cannot start /bin/sh: ") + std::strerror(errno));
}
