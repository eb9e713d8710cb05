// The real mendly-desktop in the gtk shell, under an Xvfb of the test's own, against devservice
// in-process on a loopback port: the screens report in, the main window shows something, Alt+Space
// (pressed through XTest) maps the quick bar at its size, a second start ends with 0 and brings
// the main window back, and SIGTERM ends the program with 0; neither start makes GTK, GDK or GLib
// report a CRITICAL misuse of their objects. The program has a session bus of the test's own, as on
// a desktop: the tray's indicator then serves its menu over the bus, which changes how the menu
// ends. The screenshot of the whole screen
// is kept as a PNG in the build folder's smoke/ folder, to look at, never compared.
//
// WebKitGTK's sandbox and its DMA-BUF renderer stay as in a normal run: under Xvfb both start and
// the web process draws, so no switch of theirs is turned off here. The web process paints on the
// CPU unless the user's environment says otherwise (read from the running web process).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mendly/app/core/settings.h"
#include "mendly/app/core/store.h"
#include "mendly/devservice/devservice.h"
#include "mendly/testing/child_program.h"
#include "mendly/testing/temp_folder.h"
#include "src/shell/gtk/png_file.h"
#include "gtk_program_fixture.h"

#ifndef MENDLY_SMOKE_ARTEFACT_DIR
#error "the build gives MENDLY_SMOKE_ARTEFACT_DIR"
#endif

namespace mendly::app {
namespace {

using namespace std::chrono_literals;

using testing::Geometry;
using testing::Screen;

// More than one colour inside `area` of `image`.
bool shows_something(const shell::RgbaImage& image, const Geometry& area) {
  if (image.rgba.empty()) return false;
  const auto pixel = [&image](unsigned x, unsigned y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return std::array{image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
  };
  const auto first = pixel(static_cast<unsigned>(area.x), static_cast<unsigned>(area.y));
  for (unsigned y = static_cast<unsigned>(area.y); y < area.y + area.height && y < image.height; ++y) {
    for (unsigned x = static_cast<unsigned>(area.x); x < area.x + area.width && x < image.width; ++x) {
      if (pixel(x, y) != first) return true;
    }
  }
  return false;
}

// The lines in which GTK, GDK or GLib report a misuse ("Gtk-CRITICAL **: ...", "GLib-GObject-CRITICAL
// **: ..."): each is a fault of the program, a widget shown, destroyed or used out of turn.
std::vector<std::string> critical_lines(const std::string& output) {
  std::vector<std::string> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const bool toolkit = line.find("Gtk-") != std::string::npos || line.find("Gdk-") != std::string::npos ||
                         line.find("GLib") != std::string::npos;
    if (toolkit && line.find("-CRITICAL **") != std::string::npos) found.push_back(line);
  }
  return found;
}

TEST(GtkProgramOutput, FindsTheToolkitsCriticalLines) {
  const std::string output =
      "(mendly-desktop:1): Gdk-CRITICAL **: 10:00:00.000: gdk_window_thaw_toplevel_updates: assertion "
      "'window->update_and_descendants_freeze_count > 0' failed\n"
      "INFO mendly_desktop_lib: the screens reported in\n"
      "(mendly-desktop:1): Gtk-CRITICAL **: 10:00:01.000: gtk_widget_destroy: assertion 'GTK_IS_WIDGET "
      "(widget)' failed\n"
      "(mendly-desktop:1): GLib-GObject-CRITICAL **: 10:00:02.000: g_object_unref: assertion 'G_IS_OBJECT "
      "(object)' failed\n"
      "(mendly-desktop:1): Gtk-WARNING **: 10:00:03.000: a warning is no misuse\n"
      "WARN mendly_desktop_lib: a log line of ours that says CRITICAL is not the toolkit's\n";
  EXPECT_EQ(critical_lines(output).size(), 3u);
}

// The value of `name` in the environment of the first WebKit web process under `parent` (a direct
// child); none when there is no such process or it lacks the variable.
std::optional<std::string> gtk_smoke_web_process_variable(pid_t parent, std::string_view name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    if (line.substr(open + 1, close - open - 1) != "WebKitWebProces") continue;  // the kernel's 15 bytes
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid) || ppid != parent) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    const std::string prefix = std::string(name) + "=";
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = std::min(all.find('\0', at), all.size());
      if (all.compare(at, prefix.size(), prefix) == 0)
        return all.substr(at + prefix.size(), end - at - prefix.size());
      at = end + 1;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

class GtkProgram : public testing::GtkProgramTest {
 protected:
  void SetUp() override {
    testing::GtkProgramTest::SetUp();
    if (HasFatalFailure()) return;
    auto service = devservice::DevService::start();
    ASSERT_TRUE(service.has_value()) << service.error().message;
    service_ = std::move(*service);
    // The program talks to this devservice only: its address in the store before the start.
    const auto data = sim_root() / "C/Users/tester/AppData/Roaming/app.mendly.desktop";
    std::filesystem::create_directories(data);
    auto store = core::open_store((data / "mendly.sqlite").string());
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(
        core::set_setting_string(*store, core::setting_keys::server_url, service_->base_url()).has_value());
  }

  // `cpu_painting`: the user's own value of the painting variable; none leaves it unset.
  [[nodiscard]] std::unique_ptr<test_support::ChildProgram> start(
      const std::optional<std::string>& cpu_painting = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> extra;
    if (cpu_painting) extra.emplace_back(testing::kCpuPaintingVariable, *cpu_painting);
    extra.emplace_back("XDG_DATA_HOME", (home_.path() / "xdg-data").string());
    extra.emplace_back("XDG_CACHE_HOME", (home_.path() / "xdg-cache").string());
    return GtkProgramTest::start(MENDLY_SOURCE_ROOT "/sim/profiles/tiny.json", std::move(extra));
  }

  std::unique_ptr<devservice::DevService> service_;
};

TEST_F(GtkProgram, OpensItsWindowsAndEndsAsATrayQuitEndsIt) {
  const auto program = start();
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(program->wait_for("the screens reported in", 90s)) << program->output();
  EXPECT_EQ(gtk_smoke_web_process_variable(program->pid(), testing::kCpuPaintingVariable), "1");

  Screen screen(display_.display());
  ASSERT_TRUE(screen.open());
  std::optional<Geometry> main;
  ASSERT_TRUE(screen.wait_until([&] { return (main = screen.viewable("Mendly")).has_value(); }, 20s));
  EXPECT_EQ(main->width, 760u);
  EXPECT_EQ(main->height, 560u);
  EXPECT_FALSE(screen.viewable("Mendly quick bar")) << "the quick bar showed at start";

  shell::RgbaImage shot;
  const bool drawn = screen.wait_until(
      [&] {
        shot = screen.capture();
        return shows_something(shot, *main);
      },
      20s);
  std::filesystem::create_directories(MENDLY_SMOKE_ARTEFACT_DIR);
  const std::filesystem::path artefact = std::filesystem::path(MENDLY_SMOKE_ARTEFACT_DIR) / "gtk-main.png";
  std::filesystem::remove(artefact);
  EXPECT_TRUE(shell::gtk::write_png_file(artefact, shot).has_value());
  EXPECT_TRUE(drawn) << "the main window is one colour; see " << artefact;

  // Alt+Space from the keyboard opens the quick bar at its collapsed size.
  screen.press(XK_space, true);
  std::optional<Geometry> quick;
  EXPECT_TRUE(
      screen.wait_until([&] { return (quick = screen.viewable("Mendly quick bar")).has_value(); }, 20s))
      << program->output();
  if (quick) {
    EXPECT_EQ(quick->width, 620u);
    EXPECT_EQ(quick->height, 92u);
  }

  // Closing the main window hides it; a second start brings it back and ends at once.
  ASSERT_TRUE(screen.viewable("Mendly"));
  screen.request_close();
  ASSERT_TRUE(screen.wait_until([&] { return !screen.viewable("Mendly"); }, 20s));
  const auto second = start();
  ASSERT_TRUE(second->started());
  EXPECT_EQ(second->wait_exit(60s, 20ms), 0) << second->output();
  EXPECT_TRUE(screen.wait_until([&] { return screen.viewable("Mendly").has_value(); }, 20s));

  program->signal(SIGTERM);
  EXPECT_EQ(program->wait_exit(60s, 20ms), 0) << program->output();
  EXPECT_THAT(critical_lines(program->read_to_end(10s)), ::testing::IsEmpty()) << program->output();
  EXPECT_THAT(critical_lines(second->read_to_end(10s)), ::testing::IsEmpty()) << second->output();

  // WebKit's own data stays in the program's data folder on the PC, so removing the PC's folder
  // starts over; nothing of it lands in the user's XDG folders.
  EXPECT_TRUE(
      std::filesystem::is_directory(sim_root() / "C/Users/tester/AppData/Roaming/app.mendly.desktop/webview"));
  for (const char* folder : {"xdg-data", "xdg-cache"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path() / folder, error)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("mendly-desktop")) << entry.path();
    }
  }
}

// A user who asked for GPU painting (or set the variable at all) keeps the choice.
TEST_F(GtkProgram, KeepsTheUsersPaintingChoice) {
  const auto program = start("0");
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(program->wait_for("the screens reported in", 90s)) << program->output();
  EXPECT_EQ(gtk_smoke_web_process_variable(program->pid(), testing::kCpuPaintingVariable), "0");
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait_exit(60s, 20ms), 0) << program->output();
}

}  // namespace
}  // namespace mendly::app
