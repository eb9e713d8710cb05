#pragma once
// The real mendly-desktop in its gtk shell as the smoke tests start it: under an Xvfb and a session
// bus of the test's own (as on a desktop, where the tray's indicator serves its menu over the bus),
// on a simulated PC in the test's folder, with the screen read and keys pressed through XTest as a
// user would.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mendly/app/shell/tray.h"
#include "mendly/testing/child_program.h"
#include "mendly/testing/temp_folder.h"
#include "xvfb_fixture.h"

namespace mendly::app::testing {

struct Geometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// Waits until `check` holds, asking again every 50 ms.
template <typename F>
bool wait_until(F&& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

// The display as a client of the test sees it.
class Screen {
 public:
  explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  [[nodiscard]] bool open() const { return display_ != nullptr; }

  template <typename F>
  bool wait_until(F&& check, std::chrono::milliseconds limit) {
    return testing::wait_until(std::forward<F>(check), limit);
  }

  // The geometry of the viewable top-level window titled `title`; none while there is none.
  [[nodiscard]] std::optional<Geometry> viewable(const std::string& title) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Geometry> found;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count) == 0) {
      return found;
    }
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) == 0 || name == nullptr) continue;
      const bool match = title == name;
      XFree(name);
      XWindowAttributes attributes;
      if (match && XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = Geometry{attributes.x, attributes.y, static_cast<unsigned>(attributes.width),
                         static_cast<unsigned>(attributes.height)};
        window_ = children[i];
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The whole screen as straight RGBA.
  [[nodiscard]] shell::RgbaImage capture() {
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, root, &attributes);
    shell::RgbaImage image;
    XImage* shot = XGetImage(display_, root, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (shot == nullptr) return image;
    image.width = static_cast<std::uint32_t>(shot->width);
    image.height = static_cast<std::uint32_t>(shot->height);
    image.rgba.reserve(std::size_t{image.width} * image.height * 4);
    for (int y = 0; y < shot->height; ++y) {
      for (int x = 0; x < shot->width; ++x) {
        const unsigned long pixel = XGetPixel(shot, x, y);
        image.rgba.push_back(static_cast<std::uint8_t>((pixel & shot->red_mask) >> 16));
        image.rgba.push_back(static_cast<std::uint8_t>((pixel & shot->green_mask) >> 8));
        image.rgba.push_back(static_cast<std::uint8_t>(pixel & shot->blue_mask));
        image.rgba.push_back(255);
      }
    }
    XDestroyImage(shot);
    return image;
  }

  // A key as a user presses it, into whatever window has the keyboard; with `alt`, Alt is held
  // around it (Alt down, key down, key up, Alt up).
  void press(KeySym key, bool alt = false) {
    const KeyCode alt_code = XKeysymToKeycode(display_, XK_Alt_L);
    const KeyCode code = XKeysymToKeycode(display_, key);
    if (alt) XTestFakeKeyEvent(display_, alt_code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (alt) XTestFakeKeyEvent(display_, alt_code, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Lower-case letters and spaces, key by key.
  void type(std::string_view text) {
    for (const char c : text) press(c == ' ' ? XK_space : static_cast<KeySym>(XK_a + (c - 'a')));
  }

  // The window manager's close request (WM_DELETE_WINDOW) to the window `viewable` found last.
  void request_close() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window window_ = 0;
};

// WebKit's choice between painting pages on the CPU and on GL; the program sets it unless the
// user did, so no test inherits the value of the environment it runs in.
inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// A test folder with its display, its session bus and the simulated PC's folder; start() runs the
// program there on a profile. Derived fixtures call SetUp() first, then set up their store.
class GtkProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
    ASSERT_TRUE(bus_->started()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus_->wait_for("unix:path=", std::chrono::seconds(20))) << bus_->output();
  }

  [[nodiscard]] std::filesystem::path sim_root() const { return home_.path() / "sim"; }
  [[nodiscard]] std::filesystem::path bus_path() const { return home_.path() / "session-bus"; }

  // mendly-desktop --shell=gtk on the simulated PC of `profile` with the `extra` variables, its log
  // collected.
  [[nodiscard]] std::unique_ptr<test_support::ChildProgram> start(
      const std::filesystem::path& profile, std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> environment = display_.environment();
    std::erase_if(environment, [](const auto& entry) { return entry.first == "DBUS_SESSION_BUS_ADDRESS"; });
    environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus_path().string());
    environment.emplace_back("MENDLY_SIM_PROFILE", profile.string());
    environment.emplace_back("MENDLY_SIM_ROOT", sim_root().string());
    environment.emplace_back("MENDLY_LOG_STYLE", "never");
    environment.insert(environment.end(), std::make_move_iterator(extra.begin()),
                       std::make_move_iterator(extra.end()));
    return std::make_unique<test_support::ChildProgram>(
        MENDLY_DESKTOP_PROGRAM, environment,
        std::vector<std::string>{"MENDLY_LOG", std::string(kCpuPaintingVariable)},
        std::vector<std::string>{"--shell=gtk"});
  }

  test_support::TempFolder home_{"gtk-program"};
  Xvfb display_{home_.path()};
  // Nothing is activated on it (the environment turns accessibility off), so ending the daemon
  // ends the bus. It prints its address on standard error once it listens.
  std::unique_ptr<test_support::ChildProgram> bus_ = std::make_unique<test_support::ChildProgram>(
      "/usr/bin/dbus-daemon", std::vector<std::pair<std::string, std::string>>{}, std::vector<std::string>{},
      std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--print-address=2",
                               "--address=unix:path=" + bus_path().string()});
};

}  // namespace mendly::app::testing
