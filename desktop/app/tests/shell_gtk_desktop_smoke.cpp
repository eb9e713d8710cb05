// The gtk shell under a display of the test's own: its tray images, its global shortcut and its
// window events.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "mendly/app/shell/gtk_shell.h"
#include "mendly/testing/temp_folder.h"
#include "src/shell/gtk/png_file.h"
#include "xvfb_fixture.h"

namespace mendly::app::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Six pixels, each with its own bytes: the fifth pixel of image(3) is {3, 4, 251, 128}. The shade
// tells whole images apart, the index shows a shifted or swapped pixel, and the half alpha shows
// whether transparency is kept.
RgbaImage image(std::uint8_t shade) {
  RgbaImage out{.rgba = {}, .width = 3, .height = 2};
  for (std::uint8_t i = 0; i < 6; ++i)
    out.rgba.insert(out.rgba.end(), {shade, i, std::uint8_t(255 - i), 128});
  return out;
}

// lstat looks at the entry itself, not at a link's target. The mask keeps the setuid, setgid and
// sticky bits too, so a match with 0700 rules those out. A missing path gives 0, which fails the
// comparisons below.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A folder that cannot be read gives an empty list instead of an exception. Directory order is
// unspecified, so the paths are sorted to compare with a fixed list.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) out.push_back(entry.path());
  std::ranges::sort(out);
  return out;
}

// Member order matters: `display_` and `runtime_` are built from the path of `home_`, so it comes
// first. Destruction runs backwards, so the fixture lets go of the shell before the display and
// the folder.
class GtkDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.started()) << "Xvfb did not start";
    display_.apply();
    // The mode of a new folder depends on the umask, so the chmod that follows sets it to exactly
    // 0700.
    fs::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    ShellConfig config;
    config.identity = {"Mendly", "0.4.4", "app.mendly.desktop.test"};
    GtkShellOptions options{.config = std::move(config)};
    options.runtime_dir = runtime_;
    auto made = make_gtk_shell(std::move(options));
    ASSERT_TRUE(made.has_value()) << made.error().message;
    shell_ = *made;
  }

  test_support::TempFolder home_{"gtk-desk"};
  testing::Xvfb display_{home_.path()};
  fs::path runtime_ = home_.path() / "run";
  std::shared_ptr<Shell> shell_;
};

TEST_F(GtkDesktop, TrayImagesAreFreshPrivateFilesOfTheRun) {
  const Menu menu{
      {MenuItem{.id = "open", .text = "Open Mendly"}, MenuSeparator{}, QuitMenuItem{"Quit Mendly"}}};
  auto tray =
      shell_->create_tray(TrayIconSpec{.id = "main", .icon = image(1), .tooltip = "Mendly", .menu = menu});
  ASSERT_TRUE(tray.has_value()) << tray.error().message;
  EXPECT_NE(shell_->tray("main"), nullptr);
  EXPECT_EQ(shell_->tray("other"), nullptr);

  const auto folders = entries(runtime_);
  ASSERT_EQ(folders.size(), 1u);
  const fs::path folder = folders.front();
  EXPECT_TRUE(folder.filename().string().starts_with("tray-"));
  EXPECT_EQ(mode_of(folder), 0700u);

  // The image given to create_tray was the first, so these are the second and third, which gives
  // the numbers in the names expected below.
  ASSERT_TRUE((*tray)->set_icon(image(2)).has_value());
  ASSERT_TRUE((*tray)->set_icon(image(3)).has_value());
  // Each image under a name of its own; the one before the last is gone.
  EXPECT_EQ(entries(folder), (std::vector<fs::path>{folder / "icon-2.png", folder / "icon-3.png"}));
  for (const auto& file : entries(folder)) EXPECT_EQ(mode_of(file), 0600u) << file;

  // What the indicator reads is the image given.
  png_image read{};
  // libpng's simplified reader wants a zeroed struct with the version set before the first call.
  read.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&read, (folder / "icon-3.png").c_str()), 0);
  // The output format goes between begin and finish: it decides the buffer size, here 3 * 2 * 4 =
  // 24 bytes.
  read.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(read));
  ASSERT_NE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr), 0);
  EXPECT_EQ(read.width, 3u);
  EXPECT_EQ(read.height, 2u);
  EXPECT_EQ(pixels, image(3).rgba);

  // Three bytes for a 1x1 image that needs four.
  EXPECT_EQ((*tray)->set_icon(RgbaImage{.rgba = {1, 2, 3}, .width = 1, .height = 1}).error().code,
            "invalid_icon");
  EXPECT_EQ(entries(folder).size(), 2u) << "a refused image left a file";
  // Two items share the id "a", so the menu is refused; the valid menu set next shows that the
  // tray still takes changes.
  EXPECT_EQ((*tray)
                ->set_menu(Menu{{MenuItem{.id = "a", .text = "A"}, MenuItem{.id = "a", .text = "B"}}})
                .error()
                .code,
            "invalid_menu");
  EXPECT_TRUE((*tray)->set_menu(menu).has_value());
  EXPECT_EQ(shell_->create_tray(TrayIconSpec{.id = "main", .icon = image(1)}).error().code, "tray_exists");

  // A file of that name that is already there is never written through.
  EXPECT_EQ(gtk::write_png_file(folder / "icon-3.png", image(4)).error().code, "png_failed");

  // The local `tray` result is still in scope, so the folder has to go with the shell and not wait
  // for it.
  shell_.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the run's tray folder stayed";
}

TEST_F(GtkDesktop, AltSpaceReachesItsHandlerAsAPress) {
  const Shortcut alt_space{.modifiers = Modifiers::alt, .key = Key::space};
  std::vector<KeyState> seen;
  std::atomic<bool> done = false;
  std::thread user;
  // run() holds this thread until quit(), and its value is the exit code: 0 from the shortcut's
  // handler, 99 from the thread that gives up.
  const auto ran = shell_->run([&](Shell& app) -> base::Result<void> {
    MENDLY_TRY_VOID(app.register_shortcut(alt_space, [&seen](Shell& inner, const Shortcut&, KeyState state) {
      seen.push_back(state);
      inner.quit(0);
    }));
    EXPECT_EQ(app.register_shortcut(alt_space, {}).error().code, "shortcut_unavailable");
    // The user presses it from another client of the display; the test gives up after 20 s.
    user = std::thread([&done, display = display_.display(), weak = std::weak_ptr<Shell>(shell_)] {
      Display* x = XOpenDisplay(display.c_str());
      if (x != nullptr) {
        // XTest takes keycodes, which depend on the display's keyboard map, so they are looked up
        // from the keysyms.
        const KeyCode alt = XKeysymToKeycode(x, XK_Alt_L);
        const KeyCode space = XKeysymToKeycode(x, XK_space);
        // Alt goes down before space and up after it, so that space arrives with the Alt modifier
        // held.
        XTestFakeKeyEvent(x, alt, True, CurrentTime);
        XTestFakeKeyEvent(x, space, True, CurrentTime);
        XTestFakeKeyEvent(x, space, False, CurrentTime);
        XTestFakeKeyEvent(x, alt, False, CurrentTime);
        // Xlib buffers requests; this sends them and waits until the server has handled them.
        XSync(x, False);
        XCloseDisplay(x);
      }
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
      // Without this quit a shortcut that never arrives would leave run() waiting forever. The
      // weak pointer keeps the thread from extending the shell's life while it waits.
      if (!done) {
        if (const auto running = weak.lock()) running->quit(99);
      }
    });
    return {};
  });
  // Set before the join, or the thread would sleep on to its deadline. The join comes before the
  // first ASSERT, because that returns from the test and destroying a joinable thread ends the
  // process. No thread exists if the callback returned early.
  done = true;
  if (user.joinable()) user.join();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  EXPECT_EQ(*ran, 0) << "the shortcut's handler was not called";
  EXPECT_EQ(seen, std::vector<KeyState>{KeyState::pressed});
}

// A window of the configuration with an empty page.
WindowConfig blank_window(std::string label, bool decorations) {
  WindowConfig config;
  config.label = std::move(label);
  config.url = "mendui://localhost/blank.html";
  // The close step below finds the main window by this title.
  config.title = config.label;
  config.size = {300, 200};
  // Hidden at first, so that the test itself decides which window is shown and focused, and when.
  config.visible = false;
  config.decorations = decorations;
  return config;
}

// Focus changes and the close request reach the window's handlers first; a handler that
// prevents the close keeps the window open.
TEST(GtkWindowEvents, ReachTheHandlersBeforeTheShellActs) {
  test_support::TempFolder home("gtk-win");
  testing::Xvfb display(home.path());
  ASSERT_TRUE(display.started());
  display.apply();
  ShellConfig config;
  config.identity = {"Mendly", "0.4.4", "app.mendly.desktop.test"};
  config.windows = {blank_window("main", true), blank_window("quick", false)};
  auto made = make_gtk_shell(GtkShellOptions{.config = std::move(config)});
  ASSERT_TRUE(made.has_value()) << made.error().message;
  const std::shared_ptr<Shell> app = *made;
  ASSERT_TRUE(app->register_scheme("mendui", [](Shell&, const SchemeRequest&) { return SchemeResponse{}; })
                  .has_value());

  std::mutex mutex;
  std::vector<std::string> seen;  // under `mutex`
  std::atomic<bool> done = false;
  std::atomic<bool> main_stayed = false;
  std::thread user;
  const auto ran = app->run([&](Shell& shell) -> base::Result<void> {
    // Makes one handler per window. Each handler holds its own copy of the label, since `record`
    // is gone once the callback returns; `seen` and `mutex` outlive the run.
    const auto record = [&seen, &mutex](std::string label) {
      return [&seen, &mutex, label](Shell&, Window&, const WindowEvent& event) {
        std::lock_guard lock(mutex);
        if (event.kind == WindowEventKind::close_requested) {
          seen.push_back(label + " close");
          return DefaultAction::prevent;
        }
        seen.push_back(label + (event.focus == Focus::gained ? " gained" : " lost"));
        return DefaultAction::keep;
      };
    };
    MENDLY_TRY_VOID(shell.window("main")->on_event(record("main")));
    MENDLY_TRY_VOID(shell.window("quick")->on_event(record("quick")));
    // The user's side, from another thread: each step waits for the one before to be seen.
    user = std::thread([&, weak = std::weak_ptr<Shell>(app)] {
      // `seen` is never emptied, so an event that came before the wait counts as well. False means
      // that 10 s passed or the run ended.
      const auto wait_for = [&](const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
          {
            std::lock_guard lock(mutex);
            if (std::ranges::find(seen, what) != seen.end()) return true;
          }
          std::this_thread::sleep_for(20ms);
        }
        return false;
      };
      const auto main = app->window("main");
      const auto quick = app->window("quick");
      (void)quick->show();
      (void)quick->set_focus();
      // Showing and focusing main is what takes the focus from quick. If a step is not seen, the
      // later ones are skipped and the expectations at the end fail.
      if (wait_for("quick gained")) {
        (void)main->show();
        (void)main->set_focus();
      }
      if (wait_for("quick lost")) {
        Display* x = XOpenDisplay(display.display().c_str());
        ::Window root_return = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // Lists direct children of the root only, so main is found as long as no window manager
        // has put it inside a frame.
        XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count);
        for (unsigned i = 0; i < count; ++i) {
          char* name = nullptr;
          if (XFetchName(x, children[i], &name) == 0 || name == nullptr) continue;
          if (std::string_view(name) == "main") {
            XEvent event{};
            // The message a window manager sends for its close button: the protocol's atom first,
            // then a timestamp.
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            // With an empty event mask the server delivers the event to the client that created
            // the window, here the shell.
            XSendEvent(x, children[i], False, NoEventMask, &event);
          }
          XFree(name);
        }
        if (children != nullptr) XFree(children);
        XSync(x, False);
        XCloseDisplay(x);
        // Asked only after the handler has seen the request. An error counts as not visible, and
        // the flag starts false, so a step that was skipped cannot pass.
        if (wait_for("main close")) main_stayed = main->is_visible().value_or(false);
      }
      // Reached whether or not the steps succeeded, so run() returns in either case.
      if (const auto shell_now = weak.lock()) shell_now->quit(0);
    });
    return {};
  });
  done = true;
  if (user.joinable()) user.join();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
  std::lock_guard lock(mutex);
  // Searches instead of comparing the whole list, because other focus changes, such as main
  // gaining it, may be recorded in between.
  EXPECT_NE(std::ranges::find(seen, "quick gained"), seen.end());
  EXPECT_NE(std::ranges::find(seen, "quick lost"), seen.end());
  EXPECT_NE(std::ranges::find(seen, "main close"), seen.end());
  EXPECT_TRUE(main_stayed) << "a prevented close request closed the window";
}

TEST_F(GtkDesktop, AShortcutAnotherProgramHoldsIsUnavailable) {
  // A connection of its own makes this a different client to the X server; key grabs conflict only
  // between clients.
  Display* other = XOpenDisplay(display_.display().c_str());
  ASSERT_NE(other, nullptr);
  const KeyCode space = XKeysymToKeycode(other, XK_space);
  // keybinder grabs with and without the lock modifiers; holding the plain form is enough.
  XGrabKey(other, space, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // The grab must be in place at the server before the shell tries for the same keys.
  XSync(other, False);
  const auto registered = shell_->register_shortcut({.modifiers = Modifiers::alt, .key = Key::space}, {});
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error().code, "shortcut_unavailable");
  // Closing the connection releases the grab, so it stays open until the refusal has been checked.
  XCloseDisplay(other);
}

}  // namespace
}  // namespace mendly::app::shell
