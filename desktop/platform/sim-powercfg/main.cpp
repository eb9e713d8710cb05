// powercfg.exe of the simulated PC. It accepts only the battery report's command line,
//   powercfg.exe /batteryreport /xml /output <C:\...\file.xml> /duration <days>
// and does what the PC's profile says (state/powercfg.json, written when the PC opens): writes
// the XML report with the usage entries that started within the last <days> days, hangs until it
// is ended, fails with exit code 1, or writes a report without its recent-usage section. Any other
// command line is an error on standard error with exit code 1, so a caller that drifts from the
// real form fails its tests instead of passing by accident. Each accepted start is logged in
// state/powercfg_runs.log: the process id and the arguments, separated by tabs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_root_above.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The state file beside the PC's drive folders, as the simulated PC writes it.
constexpr std::string_view kStateFile = "state/powercfg.json";
// One line per start, its arguments separated by tabs, for tests that check how it was started.
constexpr std::string_view kRunLog = "state/powercfg_runs.log";
constexpr std::int64_t kUnitsPerSecond = 10'000'000;  // the report's durations: 100 ns units

int fail(const std::string& why) {
  std::fprintf(stderr, "sim-powercfg: %s\n", why.c_str());
  return 1;
}

// C:\a\b as <root>/C/a/b; nothing for any other form or for "." and ".." names.
std::optional<fs::path> real_path_of(const fs::path& root, std::string_view windows) {
  if (windows.size() < 4 || windows[1] != ':' || windows[2] != '\\') return std::nullopt;
  const char letter = windows[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
  fs::path out = root / std::string(1, static_cast<char>(letter & ~0x20));
  std::string_view rest = windows.substr(3);
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\\');
    const std::string_view name = rest.substr(0, cut);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
      return std::nullopt;
    }
    out /= std::string(name);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  }
  return out;
}

std::string utc_text(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string report_xml(const json& state, std::int64_t now_s, std::int64_t days, bool with_usage) {
  std::ostringstream out;
  // Windows writes the report in UTF-8 with a byte-order mark.
  out << "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      << "<BatteryReport xmlns=\"http://schemas.microsoft.com/battery/2012\">\n"
      << "  <ReportInformation><ReportVersion>1</ReportVersion><UtcScanTime>" << utc_text(now_s)
      << "</UtcScanTime><ReportDuration>P" << days << "D</ReportDuration></ReportInformation>\n";
  if (with_usage) {
    out << "  <RecentUsage>\n";
    for (const json& entry : state.value("usage", json::array())) {
      const double hours_ago = entry.value("hours_ago", 0.0);
      const std::int64_t start = now_s - static_cast<std::int64_t>(hours_ago * 3600.0);
      if (start < now_s - days * 86'400) continue;
      out << "    <UsageEntry Timestamp=\"" << utc_text(start) << "\" Duration=\""
          << entry.value("duration_s", std::uint64_t{0}) * kUnitsPerSecond << "\" Ac=\""
          << (entry.value("on_battery", true) ? 0 : 1) << "\" EntryType=\""
          << entry.value("type", std::string("Active")) << "\" Discharge=\""
          << entry.value("discharge_mwh", std::int64_t{0}) << "\" FullChargeCapacity=\""
          << entry.value("full_charge_mwh", std::int64_t{0}) << "\" />\n";
    }
    out << "  </RecentUsage>\n";
  }
  out << "</BatteryReport>\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() != 6 || args[0] != "/batteryreport" || args[1] != "/xml" || args[2] != "/output" ||
      args[4] != "/duration") {
    return fail(
        "the simulated PC's powercfg.exe takes only "
        "/batteryreport /xml /output <file> /duration <days>");
  }
  std::int64_t days = 0;
  for (const char c : args[5]) {
    if (c < '0' || c > '9' || days > 14) return fail("the duration must be a number of days from 1 to 14");
    days = days * 10 + (c - '0');
  }
  if (days < 1 || days > 14) return fail("the duration must be a number of days from 1 to 14");

  const auto root = mendly::platform::sim::sim_root_above_program(kStateFile);
  if (!root) return fail("no simulated PC holds this program");
  {
    std::ofstream log(*root / kRunLog, std::ios::app);
    log << ::getpid();
    for (const std::string_view arg : args) log << '\t' << arg;
    log << '\n';
  }
  json state;
  {
    std::ifstream in(*root / kStateFile);
    state = json::parse(in, nullptr, false);
    if (state.is_discarded() || !state.is_object())
      return fail("the PC's battery report state does not read");
  }
  const std::string behaviour = state.value("behaviour", std::string("writes"));
  if (behaviour == "hangs") {
    // Until someone ends it, as a powercfg waiting on a driver does.
    for (;;) ::pause();
  }
  if (behaviour == "fails") return fail("the battery report could not be made");

  const auto output = real_path_of(*root, args[3]);
  if (!output) return fail("the output must be a file's drive-absolute Windows path");
  std::error_code ec;
  const fs::path folder = fs::canonical(output->parent_path(), ec);
  const fs::path resolved_root = fs::canonical(*root, ec);
  if (ec || folder.string().rfind(resolved_root.string() + "/", 0) != 0) {
    return fail("the output's folder does not exist on the PC");
  }
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string text = report_xml(state, now_s, days, behaviour != "no_recent_usage");
  const int fd = ::open((folder / output->filename()).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string("cannot write the report: ") + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return fail(std::string("cannot write the report: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return 0;
}
