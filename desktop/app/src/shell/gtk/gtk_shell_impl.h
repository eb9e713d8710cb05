#pragma once
// The gtk shell's state, shared by its files (windows and bridge, tray, shortcuts). Everything
// GTK, WebKit, the indicator and keybinder own is touched on the loop thread only; the lists
// below are also read from other threads under `mutex`.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mendly/app/shell/gtk_shell.h"
#include "shell/single_instance.h"

namespace mendly::app::shell::gtk {

inline constexpr std::string_view kLogTarget = "mendly_desktop_lib::shell::gtk";

[[nodiscard]] inline base::Error error(std::string_view code, std::string message) {
  return base::Error{std::string(code), std::move(message)};
}

[[nodiscard]] inline base::Error loop_ended_error() {
  return error("loop_ended", "the shell's loop has ended");
}

struct Impl;

// One window with its one view. Lives in Impl::windows while open; signal handlers get a raw
// pointer to it, and are disconnected before it leaves the list.
struct ViewRecord {
  WindowConfig config;
  Impl* impl = nullptr;
  GtkWidget* window = nullptr;  // the toplevel, destroyed by the shell
  WebKitWebView* view = nullptr;
  std::string committed;  // the address the view last committed
  std::vector<WindowEventHandler> handlers;
  std::map<std::string, int, std::less<>> listening;  // event name -> listeners of the page
  struct Press {
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press;  // the last button press on the page: what a drag starts from
  bool closed = false;
};

struct TrayRecord;

// Answer slot for an operation carried to the loop and waited for.
template <typename T>
struct LoopSlot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<T> value;

  void give(T v) {
    {
      std::lock_guard lock(mutex);
      if (value) return;
      value.emplace(std::move(v));
    }
    done.notify_all();
  }
  T take() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return value.has_value(); });
    return std::move(*value);
  }
};

struct Impl : std::enable_shared_from_this<Impl> {
  Impl(Shell& shell, GtkShellOptions opts)
      : owner(&shell), options(std::move(opts)), loop_thread(std::this_thread::get_id()) {}

  Shell* owner;
  const GtkShellOptions options;
  const std::thread::id loop_thread;

  // The task queue; never held while a task runs.
  std::mutex loop_mutex;
  std::deque<Task> tasks;
  bool drain_scheduled = false;
  bool loop_ended = false;
  bool started = false;
  std::optional<int> exit_code;
  GMainLoop* loop = nullptr;

  // Lists read from any thread.
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<ViewRecord>> windows;  // open windows, in creation order
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  CommandDispatcher dispatcher;
  SecondInstanceHandler second_instance;
  std::map<std::string, std::shared_ptr<TrayRecord>, std::less<>> trays;
  std::vector<std::pair<Shortcut, std::shared_ptr<void>>> shortcuts;  // with keybinder's binding

  // Loop-thread only.
  WebKitWebContext* context = nullptr;
  bool keybinder_ready = false;
  std::optional<std::filesystem::path> tray_dir;  // made on first use, removed with the shell
  unsigned tray_images = 0;                       // names the next image file

  std::unique_ptr<instance::InstanceServer> instance_server;

  [[nodiscard]] bool on_loop_thread() const noexcept { return std::this_thread::get_id() == loop_thread; }

  [[nodiscard]] base::Result<void> post(Task task);
  void drain();

  // Runs `work` on the loop: at once on the loop thread, else carried there and waited for.
  // A task the loop drops unrun answers "loop_ended".
  template <typename R, typename F>
  R on_loop(F&& work) {
    if (on_loop_thread()) return work();
    auto slot = std::make_shared<LoopSlot<R>>();
    struct Guard {
      std::shared_ptr<LoopSlot<R>> slot;
      Guard(const Guard&) = delete;
      Guard& operator=(const Guard&) = delete;
      explicit Guard(std::shared_ptr<LoopSlot<R>> s) : slot(std::move(s)) {}
      ~Guard() { slot->give(R(std::unexpected(loop_ended_error()))); }
    };
    auto guard = std::make_shared<Guard>(slot);
    auto posted = post([guard, work = std::forward<F>(work)]() mutable { guard->slot->give(work()); });
    guard.reset();
    if (!posted) return R(std::unexpected(posted.error()));
    return slot->take();
  }

  [[nodiscard]] std::shared_ptr<ViewRecord> find_window(std::string_view label) const {
    std::lock_guard lock(mutex);
    for (const auto& w : windows) {
      if (w->config.label == label) return w;
    }
    return nullptr;
  }

  // Loop thread: ends the loop's life: drops queued tasks, closes windows, trays and shortcuts.
  void tear_down();
  void destroy_trays();
  void unbind_shortcuts();
};

// The tray (gtk_tray.cpp).
[[nodiscard]] base::Result<std::shared_ptr<TrayIcon>> create_tray(Impl& impl, TrayIconSpec spec);
[[nodiscard]] std::shared_ptr<TrayIcon> find_tray(Impl& impl, std::string_view id);

// Global shortcuts (gtk_shortcut.cpp).
[[nodiscard]] base::Result<void> register_shortcut(Impl& impl, const Shortcut& shortcut,
                                                   ShortcutHandler handler);

}  // namespace mendly::app::shell::gtk
