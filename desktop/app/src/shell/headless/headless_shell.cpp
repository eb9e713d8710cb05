/*
 * A shell without a screen: windows, trays, shortcuts and events are records in memory, changed by
 * the calls an app makes and by others that play the user's part. Other threads reach the loop
 * through post() and quit(), which fill the task queue and the exit code that the loop thread
 * reads in run() and invoke(). Window and tray handles hold the shared state weakly, so they may
 * outlive the shell, and their changes then answer with an error. Window, menu, shortcut and
 * command handlers are copied out under `mutex` and called without it, so they may call back into
 * the shell.
 */
#include "mendly/app/shell/headless_shell.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"
#include "shell/single_instance.h"

namespace mendly::app::shell {
namespace {

constexpr std::string_view kHeadlessShellLog = "mendly_desktop_lib::shell::headless";

base::Error error_headless_shell(std::string_view code, std::string message) {
  return base::Error{std::string(code), std::move(message)};
}

base::Error wrong_thread(std::string_view what) {
  return error_headless_shell("not_loop_thread", fmt::format("{} belongs on the shell's loop thread", what));
}

// Shared by the list of open windows and the handles given out. A handle can keep the record alive
// after the window has left the list, and `closed` is how it finds out.
struct WindowRecord {
  WindowConfig config;
  WindowState state;
  std::vector<WindowEventHandler> handlers;
  bool closed = false;
};

// The spec is kept whole: its menu and image are replaced in place, and its handlers are looked up
// when a click or an event is played.
struct TrayRecord {
  TrayIconSpec spec;
};

// A lower-case letter first, then lower-case letters, digits, plus, minus or dot: "app+x1" passes,
// while "1app", "App" and the empty name do not.
bool valid_scheme_name(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// An absent bound does not limit. The lower bound is applied last and so wins when the two cross:
// 150 with low 200 and high 100 becomes 100 and then 200.
double clamp_to(double value, std::optional<double> low, std::optional<double> high) {
  if (high && value > *high) value = *high;
  if (low && value < *low) value = *low;
  return value;
}

}  // namespace

// The state behind the shell, held by a shared pointer so that handles, queued tasks and the
// hand-over thread can refer to it weakly. Two locks split it: `mutex` for the records and
// `loop_mutex` for the queue and how the loop ends.
struct HeadlessShell::Impl {
  Impl(HeadlessShell& shell, HeadlessOptions opts)
      : owner(&shell), options(std::move(opts)), loop_thread(std::this_thread::get_id()) {}

  HeadlessShell* owner;
  const HeadlessOptions options;
  // The thread that constructs the shell is its loop thread for good; calls bound to the loop
  // compare against this.
  const std::thread::id loop_thread;

  // Windows, events, trays, shortcuts, schemes and the dispatcher.
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<WindowRecord>> windows;  // open windows, in creation order
  // Filled only while options.keep_events is yes; the on_event hook hears of events either way.
  std::vector<CapturedEvent> events;
  std::map<std::string, std::shared_ptr<TrayRecord>, std::less<>> trays;
  std::vector<std::pair<Shortcut, ShortcutHandler>> shortcuts;
  // Combinations treated as held by another program, so that registering one fails.
  std::vector<Shortcut> reserved_shortcuts;
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  CommandDispatcher dispatcher;
  // Errors to answer with instead of carrying out an operation, by window label and operation. One
  // stays in force until it is cleared, not just for the next call.
  std::map<std::pair<std::string, WindowOp>, base::Error, std::less<>> window_failures;
  // While set, emitting answers this error and records nothing.
  std::optional<base::Error> emit_failure;
  SecondInstanceHandler second_instance;

  // The loop. Never held while a task or handler runs, so they may post and quit freely.
  mutable std::mutex loop_mutex;
  // Signalled for a new task, for an exit code and for a command's answer; waiters therefore test
  // what they wait for after waking.
  std::condition_variable loop_wake;
  std::deque<Task> tasks;
  // Set once, by the first quit(). Its presence is what makes run() leave its loop.
  std::optional<int> exit_code;
  // Once true it stays so, and post() refuses further tasks.
  bool loop_ended = false;
  bool started = false;

  // Set only when this process became the primary instance.
  std::unique_ptr<instance::InstanceServer> instance_server;

  [[nodiscard]] bool on_loop_thread() const noexcept { return std::this_thread::get_id() == loop_thread; }

  // Runs one queued task; false when there was none.
  bool run_one() {
    // The task is popped before it runs, so the lock is free for it to post. A task that pumps the
    // loop itself, as invoke() does, then finds the next task at the front and not itself.
    Task task;
    {
      std::lock_guard lock(loop_mutex);
      if (tasks.empty()) return false;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // An exception ends this task alone and not the loop; the task still counts as run.
    try {
      task();
    } catch (const std::exception& e) {
      base::log::error(kHeadlessShellLog, "a task on the main loop failed: {}", e.what());
    } catch (...) {
      base::log::error(kHeadlessShellLog, "a task on the main loop failed");
    }
    return true;
  }

  // Waits in the backend's hook, which also does the backend's own work on this thread.
  void wait_outside() {
    // An exception from the hook is logged and swallowed, and run() goes on to look at the exit
    // code and the queue again.
    try {
      options.wait();
    } catch (const std::exception& e) {
      base::log::error(kHeadlessShellLog, "work on the main loop failed: {}", e.what());
    } catch (...) {
      base::log::error(kHeadlessShellLog, "work on the main loop failed");
    }
  }

  void end_loop() {
    std::deque<Task> dropped;
    {
      std::lock_guard lock(loop_mutex);
      // The flag and the swap share one lock, so no post() can slip in a task between them that
      // would stay queued and never run.
      loop_ended = true;
      dropped.swap(tasks);
    }
    // Destroyed outside the lock: a task may own a command's responder, whose release wakes us.
  }

  void wake() {
    { std::lock_guard lock(loop_mutex); }
    // The lock taken and released just above closes a gap. The answer being waited for has a mutex
    // of its own, so without that step this notice could fall between a waiter's test and its
    // sleep and be lost.
    loop_wake.notify_all();
  }

  // The caller holds `mutex`. Closed windows have left the list, so their labels are not found.
  [[nodiscard]] std::shared_ptr<WindowRecord> find_window(std::string_view label) const {
    for (const auto& w : windows) {
      if (w->config.label == label) return w;
    }
    return nullptr;
  }

  // The caller holds `mutex`. The error is copied, so the same failure is there for the next call.
  [[nodiscard]] std::optional<base::Error> failure_of(const WindowRecord& w, WindowOp op) const {
    const auto it = window_failures.find(std::pair{w.config.label, op});
    if (it == window_failures.end()) return std::nullopt;
    return it->second;
  }

  // The caller holds `mutex`. Clearing the focus everywhere first keeps the rule that at most one
  // window has it.
  void give_focus(WindowRecord& to) {
    for (const auto& w : windows) w->state.focused = false;
    to.state.focused = true;
  }

  void create_windows() {
    std::lock_guard lock(mutex);
    for (const auto& config : options.config.windows) {
      // Windows are found by label, so of two configurations with the same label only the first
      // gets a window.
      if (find_window(config.label)) {
        base::log::warn(kHeadlessShellLog, "a second window labelled \"{}\" was not created", config.label);
        continue;
      }
      auto w = std::make_shared<WindowRecord>();
      w->config = config;
      w->state.size = config.size;
      w->state.visible = config.visible;
      // Without centring the position keeps its default. On a screen of 1920 x 1080 a window of
      // 800 x 600 lands at 560, 240.
      if (config.center) {
        w->state.position = {(options.screen.width - config.size.width) / 2,
                             (options.screen.height - config.size.height) / 2};
      }
      windows.push_back(w);
      // Each window that qualifies takes the focus from the one before, so the last of them ends
      // up with it.
      if (config.visible && config.focus && config.focusable) give_focus(*w);
    }
  }

  // The payload becomes compact text before the lock is taken, so a large one does not hold up
  // other threads.
  base::Result<void> record_event(std::optional<std::string_view> label, std::string_view name,
                                  const nlohmann::json& payload) {
    return record_event_text(label, name, base::json::write_compact(payload));
  }

  // No label means all open windows. A label without an open window is no error: the event is
  // recorded with nobody in received_by. A window counts as a receiver whether or not anything
  // listens in it.
  base::Result<void> record_event_text(std::optional<std::string_view> label, std::string_view name,
                                       std::string text) {
    std::lock_guard lock(mutex);
    if (emit_failure) return std::unexpected(*emit_failure);
    // A broadcast is stored with an empty target label.
    CapturedEvent event{std::string(name), std::move(text), label ? std::string(*label) : std::string(), {}};
    for (const auto& w : windows) {
      if (!label || w->config.label == *label) event.received_by.push_back(w->config.label);
    }
    // The hook runs while `mutex` is held, so it must not call shell methods that take it. It
    // comes before the push, which moves the event away.
    if (options.on_event) options.on_event(event);
    if (options.keep_events == KeepEvents::yes) events.push_back(std::move(event));
    return {};
  }
};

namespace {

// A handle to one window. It owns a share of the record but only a weak reference to the shell,
// and once either the window is closed or the shell is gone its operations answer "window_closed".
class HeadlessWindow final : public Window {
 public:
  // The label is read from the member `record_`, as the parameter has been moved from by then.
  // This relies on `record_` being declared before `label_`.
  HeadlessWindow(std::weak_ptr<HeadlessShell::Impl> impl, std::shared_ptr<WindowRecord> record)
      : impl_(std::move(impl)), record_(std::move(record)), label_(record_->config.label) {}

  [[nodiscard]] const std::string& label() const noexcept override { return label_; }

  base::Result<void> show() override {
    // Showing changes visibility only; the focus takes a call of its own.
    return change(WindowOp::show, [](HeadlessShell::Impl&, WindowRecord& w) { w.state.visible = true; });
  }
  base::Result<void> hide() override {
    return change(WindowOp::hide, [](HeadlessShell::Impl&, WindowRecord& w) {
      // A hidden window gives up the focus, and no other window receives it in turn.
      w.state.visible = false;
      w.state.focused = false;
    });
  }
  base::Result<void> unminimize() override {
    return change(WindowOp::unminimize,
                  [](HeadlessShell::Impl&, WindowRecord& w) { w.state.minimized = false; });
  }
  base::Result<void> set_focus() override {
    // Neither visibility nor the focusable setting is asked here; those count only when the
    // windows are created.
    return change(WindowOp::set_focus,
                  [](HeadlessShell::Impl& impl, WindowRecord& w) { impl.give_focus(w); });
  }
  base::Result<void> center() override {
    return change(WindowOp::center, [](HeadlessShell::Impl& impl, WindowRecord& w) {
      // Uses the current size, which set_size() may have changed since the window was made.
      w.state.position = {(impl.options.screen.width - w.state.size.width) / 2,
                          (impl.options.screen.height - w.state.size.height) / 2};
    });
  }
  base::Result<void> set_size(LogicalSize size) override {
    // Comparisons with NaN are false, so the tests against zero alone would let it through;
    // infinity would pass them as well.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0) {
      return std::unexpected(error_headless_shell(
          "invalid_size", fmt::format("a window cannot be {} x {}", size.width, size.height)));
    }
    return change(WindowOp::set_size, [size](HeadlessShell::Impl&, WindowRecord& w) {
      const auto& min = w.config.min_size;
      const auto& max = w.config.max_size;
      // A size outside the configured bounds is adjusted and not refused: a width of 200 with a
      // minimum of 400 becomes 400. A missing bound leaves its side open.
      w.state.size.width = clamp_to(size.width, min ? std::optional(min->width) : std::nullopt,
                                    max ? std::optional(max->width) : std::nullopt);
      w.state.size.height = clamp_to(size.height, min ? std::optional(min->height) : std::nullopt,
                                     max ? std::optional(max->height) : std::nullopt);
    });
  }
  base::Result<bool> is_visible() override {
    bool visible = false;
    // Goes through change() although it only reads, so that a closed window and a failure set for
    // this operation are answered as for the others.
    MENDLY_TRY_VOID(change(WindowOp::is_visible,
                           [&visible](HeadlessShell::Impl&, WindowRecord& w) { visible = w.state.visible; }));
    return visible;
  }
  base::Result<void> on_event(WindowEventHandler handler) override {
    // Handlers are kept in the order they were added, which is the order raise_window_event()
    // calls them in. There is no removal.
    return change(WindowOp::on_event, [&handler](HeadlessShell::Impl&, WindowRecord& w) {
      w.handlers.push_back(std::move(handler));
    });
  }

 private:
  template <typename F>
  base::Result<void> change(WindowOp op, F&& apply) {
    // The common path of the window operations: shell gone, window closed, failure set for the
    // operation, and only then the change itself. It all happens under one lock, so `apply` must
    // not take `mutex` again.
    const auto impl = impl_.lock();
    if (!impl) return std::unexpected(closed());
    std::lock_guard lock(impl->mutex);
    if (record_->closed) return std::unexpected(closed());
    // Answered before `apply` runs, so an operation made to fail leaves the window as it was.
    if (auto failure = impl->failure_of(*record_, op)) return std::unexpected(std::move(*failure));
    apply(*impl, *record_);
    return {};
  }

  [[nodiscard]] base::Error closed() const {
    return error_headless_shell("window_closed", fmt::format("the window \"{}\" has been closed", label_));
  }

  std::weak_ptr<HeadlessShell::Impl> impl_;
  std::shared_ptr<WindowRecord> record_;
  // A copy of its own, so that label() can return a reference without a lock, even after the
  // window and the shell are gone.
  std::string label_;
};

// A handle that knows its tray by id alone. It owns no record and looks the tray up for each
// change.
class HeadlessTray final : public TrayIcon {
 public:
  HeadlessTray(std::weak_ptr<HeadlessShell::Impl> impl, std::string id)
      : impl_(std::move(impl)), id_(std::move(id)) {}

  [[nodiscard]] const std::string& id() const noexcept override { return id_; }

  base::Result<void> set_menu(Menu menu) override {
    // A menu that fails the check is refused before the tray is looked up, so the old menu stays
    // in place.
    MENDLY_TRY_VOID(check_menu(menu));
    return change([&menu](TrayRecord& t) { t.spec.menu = std::move(menu); });
  }
  base::Result<void> set_icon(RgbaImage icon) override {
    MENDLY_TRY_VOID(check_icon(icon));
    return change([&icon](TrayRecord& t) { t.spec.icon = std::move(icon); });
  }

 private:
  template <typename F>
  base::Result<void> change(F&& apply) {
    const auto impl = impl_.lock();
    if (!impl)
      return std::unexpected(
          error_headless_shell("no_such_tray", fmt::format("the tray icon \"{}\" is gone", id_)));
    // Held through the lookup and the change, so tray_state() sees either the old menu or image or
    // the new one.
    std::lock_guard lock(impl->mutex);
    const auto it = impl->trays.find(id_);
    if (it == impl->trays.end()) {
      return std::unexpected(
          error_headless_shell("no_such_tray", fmt::format("the tray icon \"{}\" is gone", id_)));
    }
    apply(*it->second);
    return {};
  }

  std::weak_ptr<HeadlessShell::Impl> impl_;
  std::string id_;
};

// The answer slot of one invoke(). Its last responder copy answers "unanswered" if nobody did.
struct AnswerSlot {
  // Needed only to wake the loop. It is weak because a responder may be kept longer than the shell
  // lives.
  std::weak_ptr<HeadlessShell::Impl> impl;
  std::mutex mutex;
  std::optional<CommandAnswer> answer;
  bool late_answer_logged = false;

  // `quiet` is for the guard: in the ordinary case it speaks after a real answer has been given,
  // and that is not worth a warning.
  enum class Late { log, quiet };

  void give(CommandAnswer value, Late late = Late::log) {
    {
      std::lock_guard lock(mutex);
      // The first answer wins. Later ones are dropped, with one warning per slot however many
      // follow.
      if (answer) {
        if (late == Late::log && !late_answer_logged) {
          base::log::warn(kHeadlessShellLog, "a command answered twice; the second answer is dropped");
          late_answer_logged = true;
        }
        return;
      }
      answer = std::move(value);
    }
    // Done after the slot's lock is released. invoke() tests answered() while it holds the loop's
    // lock, so taking the loop's lock under the slot's would be the opposite order and could
    // deadlock.
    if (const auto shell = impl.lock()) shell->wake();
  }

  [[nodiscard]] bool answered() {
    std::lock_guard lock(mutex);
    return answer.has_value();
  }
};

// Shared by the copies of one responder, so its destructor runs when the last copy goes. It cannot
// be copied itself, as each copy would then answer on its own end.
struct ResponderGuard {
  explicit ResponderGuard(std::shared_ptr<AnswerSlot> s) : slot(std::move(s)) {}
  ResponderGuard(const ResponderGuard&) = delete;
  ResponderGuard& operator=(const ResponderGuard&) = delete;
  std::shared_ptr<AnswerSlot> slot;
  ~ResponderGuard() {
    slot->give(std::unexpected(nlohmann::json(kUnansweredCommand)), AnswerSlot::Late::quiet);
  }
};

}  // namespace

HeadlessShell::HeadlessShell(HeadlessOptions options)
    : impl_(std::make_shared<Impl>(*this, std::move(options))) {}

HeadlessShell::~HeadlessShell() {
  // The hand-over thread posts into the loop; stop it before anything it reaches goes.
  impl_->instance_server.reset();
  // Queued tasks are freed while the state still stands, since a responder among them may answer
  // its slot and wake the loop as it goes.
  impl_->end_loop();
}

const AppIdentity& HeadlessShell::identity() const noexcept {
  return impl_->options.config.identity;
}

base::Result<std::filesystem::path> HeadlessShell::app_data_dir() const {
  if (!impl_->options.app_data_dir) {
    return std::unexpected(
        error_headless_shell("no_app_data_dir", "this shell was given no application-data folder"));
  }
  return *impl_->options.app_data_dir;
}

base::Result<std::filesystem::path> HeadlessShell::resource_dir() const {
  if (!impl_->options.resource_dir) {
    return std::unexpected(
        error_headless_shell("no_resource_dir", "this shell was given no resource folder"));
  }
  return *impl_->options.resource_dir;
}

const UpdaterSettings& HeadlessShell::updater_settings() const noexcept {
  return impl_->options.config.updater;
}

const std::optional<std::string>& HeadlessShell::content_security_policy() const noexcept {
  return impl_->options.config.content_security_policy;
}

std::optional<EmbeddedAsset> HeadlessShell::builtin_asset(std::string_view path) const {
  const auto& assets = impl_->options.config.assets;
  if (!assets) return std::nullopt;
  return assets->get(path);
}

base::Result<InstanceRole> HeadlessShell::claim_single_instance(const Invocation& self,
                                                                SecondInstanceHandler handler) {
  if (!impl_->options.runtime_dir) {
    return std::unexpected(
        error_headless_shell("single_instance_failed", "this shell was given no runtime folder"));
  }
  if (impl_->instance_server) {
    return std::unexpected(
        error_headless_shell("single_instance_failed", "this shell has claimed the instance already"));
  }
  {
    // Stored before the claim is made, because another start can be handed over as soon as the
    // server exists.
    std::lock_guard lock(impl_->mutex);
    impl_->second_instance = std::move(handler);
  }
  // The receiver runs on the hand-over thread and only queues the handler; a weak reference,
  // since the loop's tasks must not keep the shell's state alive.
  std::weak_ptr<Impl> weak = impl_;
  auto receiver = [weak](Invocation start) {
    // The receiver answers whether the start was queued: false when the shell is gone or its loop
    // has ended.
    const auto impl = weak.lock();
    if (!impl) return false;
    auto posted = impl->owner->post([weak, start = std::move(start)] {
      const auto shell = weak.lock();
      if (!shell) return;
      SecondInstanceHandler call;
      {
        std::lock_guard lock(shell->mutex);
        // Looked up when the task runs, and copied so that the call is made without the lock.
        call = shell->second_instance;
      }
      if (call) call(*shell->owner, start);
    });
    return posted.has_value();
  };
  MENDLY_TRY(auto claim,
             instance::claim_instance(*impl_->options.runtime_dir, impl_->options.config.identity.identifier,
                                      self, std::move(receiver)));
  // A server in the claim makes this process the primary one, and the shell keeps it from here on.
  // Otherwise the role is secondary and the stored handler is not called.
  if (auto* server = std::get_if<std::unique_ptr<instance::InstanceServer>>(&claim)) {
    impl_->instance_server = std::move(*server);
    return InstanceRole::primary;
  }
  return InstanceRole::secondary;
}

base::Result<void> HeadlessShell::register_scheme(std::string_view scheme, SchemeHandler handler) {
  if (!valid_scheme_name(scheme)) {
    return std::unexpected(
        error_headless_shell("invalid_scheme", fmt::format("\"{}\" cannot name a URL scheme", scheme)));
  }
  std::lock_guard lock(impl_->mutex);
  // try_emplace changes nothing when the name is taken, so the first handler stays in charge.
  if (!impl_->schemes.try_emplace(std::string(scheme), std::move(handler)).second) {
    return std::unexpected(
        error_headless_shell("scheme_taken", fmt::format("the scheme \"{}\" has a handler already", scheme)));
  }
  return {};
}

void HeadlessShell::set_command_dispatcher(CommandDispatcher dispatcher) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any earlier dispatcher. A command already being dispatched goes on with the copy
  // invoke() took.
  impl_->dispatcher = std::move(dispatcher);
}

base::Result<void> HeadlessShell::start(SetupHook setup) {
  if (!impl_->on_loop_thread()) return std::unexpected(wrong_thread("start()"));
  {
    std::lock_guard lock(impl_->loop_mutex);
    if (impl_->started)
      return std::unexpected(error_headless_shell("already_started", "the shell has started already"));
    // Set before the windows and the hook, so a call of start() from inside the hook is refused,
    // and so is a second try after a failed setup.
    impl_->started = true;
  }
  // The windows come before the hook, which can then find them by label.
  impl_->create_windows();
  if (!setup) return {};
  if (auto done = setup(*this); !done) {
    // The hook's own error code is kept and only the message gets a prefix.
    return std::unexpected(
        error_headless_shell(done.error().code, "Failed to setup app: " + done.error().message));
  }
  return {};
}

base::Result<int> HeadlessShell::run(SetupHook setup) {
  if (!impl_->on_loop_thread()) return std::unexpected(wrong_thread("run()"));
  bool started;
  {
    std::lock_guard lock(impl_->loop_mutex);
    if (impl_->loop_ended)
      return std::unexpected(error_headless_shell("loop_ended", "the shell's loop has ended"));
    started = impl_->started;
  }
  // After an earlier start() the loop just begins, and the `setup` given to run() is not called.
  if (!started) {
    if (auto done = start(std::move(setup)); !done) {
      // A failed start ends the loop for good, so later posts are refused and do not pile up in a
      // queue nobody reads.
      impl_->end_loop();
      return std::unexpected(std::move(done).error());
    }
  }
  // Both hooks are required: with `wait` alone, a task posted by another thread could not
  // interrupt it.
  const bool waits_outside = impl_->options.wait && impl_->options.wake;
  for (;;) {
    if (waits_outside) {
      {
        std::lock_guard lock(impl_->loop_mutex);
        // Tested before each task, so tasks still queued when quit() is called are not run by this
        // loop; end_loop() drops them.
        if (impl_->exit_code) break;
      }
      // Waits only after finding the queue empty. Another thread may post between that look and
      // the wait, so the wait hook must also return for a wake that came just before it.
      if (!impl_->run_one()) impl_->wait_outside();
      continue;
    }
    {
      std::unique_lock lock(impl_->loop_mutex);
      // The condition also covers tasks posted before the wait began, and it sends spurious
      // wake-ups back to sleep.
      impl_->loop_wake.wait(lock, [this] { return !impl_->tasks.empty() || impl_->exit_code.has_value(); });
      if (impl_->exit_code) break;
    }
    (void)impl_->run_one();
  }
  impl_->end_loop();
  std::lock_guard lock(impl_->loop_mutex);
  // Both ways out of the loop above require an exit code, so there is one to read.
  return *impl_->exit_code;
}

std::size_t HeadlessShell::run_pending() {
  // Away from the loop thread nothing is run and the count is 0. On it, tasks posted by the tasks
  // themselves are run and counted too, and the exit code is not looked at.
  if (!impl_->on_loop_thread()) return 0;
  std::size_t ran = 0;
  while (impl_->run_one()) ++ran;
  return ran;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(impl_->loop_mutex);
  return impl_->exit_code;
}

base::Result<void> HeadlessShell::post(Task task) {
  {
    std::lock_guard lock(impl_->loop_mutex);
    // Tested under the same lock as the push, and end_loop() uses that lock too. An accepted task
    // is therefore in the queue before the loop ends and is either run or dropped there.
    if (impl_->loop_ended)
      return std::unexpected(error_headless_shell("loop_ended", "the shell's loop has ended"));
    impl_->tasks.push_back(std::move(task));
  }
  impl_->loop_wake.notify_all();
  // On the loop thread the loop looks at its tasks before it waits again.
  if (impl_->options.wake && !impl_->on_loop_thread()) impl_->options.wake();
  return {};
}

void HeadlessShell::quit(int exit_code) {
  {
    std::lock_guard lock(impl_->loop_mutex);
    // The first code wins: quit(1) followed by quit(0) ends the loop with 1.
    if (!impl_->exit_code) impl_->exit_code = exit_code;
  }
  impl_->loop_wake.notify_all();
  // Called from the loop thread as well, unlike in post().
  if (impl_->options.wake) impl_->options.wake();
}

bool HeadlessShell::on_loop_thread() const noexcept {
  return impl_->on_loop_thread();
}

std::shared_ptr<Window> HeadlessShell::window(std::string_view label) {
  std::lock_guard lock(impl_->mutex);
  auto record = impl_->find_window(label);
  if (!record) return nullptr;
  // A new handle each time, but over the same record, so handles to one window see each other's
  // changes.
  return std::make_shared<HeadlessWindow>(impl_, std::move(record));
}

base::Result<void> HeadlessShell::emit(std::string_view event, const nlohmann::json& payload) {
  return impl_->record_event(std::nullopt, event, payload);
}

base::Result<void> HeadlessShell::emit_text(std::string_view event, std::string_view payload_json) {
  // The text is stored as it was given, without being parsed or checked as JSON.
  return impl_->record_event_text(std::nullopt, event, std::string(payload_json));
}

base::Result<void> HeadlessShell::emit_to(std::string_view label, std::string_view event,
                                          const nlohmann::json& payload) {
  return impl_->record_event(label, event, payload);
}

base::Result<std::shared_ptr<TrayIcon>> HeadlessShell::create_tray(TrayIconSpec spec) {
  MENDLY_TRY_VOID(check_icon(spec.icon));
  MENDLY_TRY_VOID(check_menu(spec.menu));
  // Copied before the spec is moved into the record, because the map's key, the error text and the
  // handle still need it.
  std::string id = spec.id;
  std::lock_guard lock(impl_->mutex);
  auto record = std::make_shared<TrayRecord>();
  record->spec = std::move(spec);
  // A taken id leaves the existing tray untouched and the new record is dropped.
  if (!impl_->trays.try_emplace(id, std::move(record)).second) {
    return std::unexpected(
        error_headless_shell("tray_exists", fmt::format("a tray icon \"{}\" exists already", id)));
  }
  return std::make_shared<HeadlessTray>(impl_, std::move(id));
}

std::shared_ptr<TrayIcon> HeadlessShell::tray(std::string_view id) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->trays.contains(id)) return nullptr;
  return std::make_shared<HeadlessTray>(impl_, std::string(id));
}

base::Result<void> HeadlessShell::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  std::lock_guard lock(impl_->mutex);
  // Asked before the shell's own list, so a reserved combination is reported as held elsewhere
  // even if it is registered here too.
  if (std::ranges::find(impl_->reserved_shortcuts, shortcut) != impl_->reserved_shortcuts.end()) {
    return std::unexpected(error_headless_shell(
        "shortcut_unavailable", fmt::format("{} is held by another program", shortcut_text(shortcut))));
  }
  for (const auto& [registered, ignored] : impl_->shortcuts) {
    if (registered == shortcut) {
      return std::unexpected(error_headless_shell(
          "shortcut_unavailable", fmt::format("{} is registered already", shortcut_text(shortcut))));
    }
  }
  impl_->shortcuts.emplace_back(shortcut, std::move(handler));
  return {};
}

std::optional<WindowState> HeadlessShell::window_state(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  const auto record = impl_->find_window(label);
  if (!record) return std::nullopt;
  // A copy taken under the lock; it does not follow later changes of the window.
  return record->state;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> labels;
  for (const auto& w : impl_->windows) labels.push_back(w->config.label);
  return labels;
}

std::vector<CapturedEvent> HeadlessShell::events() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->events;
}

std::vector<CapturedEvent> HeadlessShell::events_received(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<CapturedEvent> out;
  for (const auto& event : impl_->events) {
    // Goes by the receivers noted when the event was emitted, so a window that has closed since
    // still has its events, and one opened later does not gain them.
    if (std::ranges::find(event.received_by, label) != event.received_by.end()) out.push_back(event);
  }
  return out;
}

void HeadlessShell::clear_events() {
  std::lock_guard lock(impl_->mutex);
  impl_->events.clear();
}

std::optional<TrayState> HeadlessShell::tray_state(std::string_view id) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->trays.find(id);
  if (it == impl_->trays.end()) return std::nullopt;
  const auto& spec = it->second->spec;
  return TrayState{spec.icon, spec.icon_as_template, spec.tooltip, spec.menu, spec.menu_on_left_click};
}

std::vector<Shortcut> HeadlessShell::registered_shortcuts() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Shortcut> out;
  // In the order of registration; reserved combinations are not among them.
  for (const auto& [shortcut, ignored] : impl_->shortcuts) out.push_back(shortcut);
  return out;
}

CommandAnswer HeadlessShell::invoke(std::string_view name, const nlohmann::json& args,
                                    std::string_view window, PageOrigin origin) {
  if (!impl_->on_loop_thread()) return std::unexpected(nlohmann::json(wrong_thread("invoke()").message));
  // The checks a page's call passes before it reaches the app. Without an authority in the
  // configuration no command is refused at this point.
  if (const auto& authority = impl_->options.config.authority) {
    // One view per window: the webview bears the window's label.
    const auto decision =
        decide_command(*authority, {.name = name, .window = window, .webview = window, .origin = origin});
    if (decision.refused()) return std::unexpected(nlohmann::json(decision.error));
    // A command meant for the shell itself is answered as not found, as no such command is carried
    // out here.
    if (decision.route == CommandDecision::Route::shell) {
      return std::unexpected(nlohmann::json(command_not_found_text(name)));
    }
  }
  CommandDispatcher dispatcher;
  {
    std::lock_guard lock(impl_->mutex);
    // Copied so that the dispatcher runs without the lock and may use the shell freely.
    dispatcher = impl_->dispatcher;
  }
  if (!dispatcher) return std::unexpected(nlohmann::json("no command dispatcher is set"));

  auto slot = std::make_shared<AnswerSlot>();
  slot->impl = impl_;
  {
    // The block ends this function's own hold on the guard. If the dispatcher kept no copy of the
    // responder, the slot is answered "unanswered" before the wait below starts, and the caller
    // need not sit out the time limit.
    auto guard = std::make_shared<ResponderGuard>(slot);
    CommandResponder responder = [guard](CommandAnswer answer) { guard->slot->give(std::move(answer)); };
    const CommandCall call{std::string(name), args, std::string(window), std::move(origin)};
    dispatcher(*this, call, std::move(responder));
  }

  // Counted from the dispatcher's return, so time spent inside it does not use up the wait.
  const auto deadline = std::chrono::steady_clock::now() + impl_->options.command_wait;
  for (;;) {
    // Queued tasks run first, since the answer may depend on one of them. The deadline is looked
    // at only when the queue is empty, so a long task can carry the call past it.
    if (impl_->run_one()) continue;
    {
      std::unique_lock lock(impl_->loop_mutex);
      // wait_until answers the condition's last value, so false means that time ran out with no
      // task, no answer and no exit code.
      const bool woken = impl_->loop_wake.wait_until(lock, deadline, [&] {
        return !impl_->tasks.empty() || slot->answered() || impl_->exit_code.has_value();
      });
      // Tested before the exit code and the timeout, so an answer that arrives together with
      // either still counts. When only a task woke the wait, none of the three tests applies and
      // the loop goes round again.
      if (slot->answered()) break;
      if (impl_->exit_code) {
        return std::unexpected(nlohmann::json("the shell's loop ended before the command answered"));
      }
      // Giving up does not cancel the command. Its responder keeps the slot alive, and an answer
      // given later goes there unread.
      if (!woken) {
        return std::unexpected(nlohmann::json(fmt::format("the command {} did not answer within {} ms", name,
                                                          impl_->options.command_wait.count())));
      }
    }
  }
  std::lock_guard lock(slot->mutex);
  // The value is moved out, but the optional still counts as filled, so a second answer is still
  // recognised as one and dropped.
  return std::move(*slot->answer);
}

base::Result<SchemeResponse> HeadlessShell::fetch(std::string_view url) {
  if (!impl_->on_loop_thread()) return std::unexpected(wrong_thread("fetch()"));
  const auto parsed = parse_scheme_url(url);
  SchemeHandler handler;
  if (parsed) {
    std::lock_guard lock(impl_->mutex);
    // The handler is copied under the lock and called after it is released.
    if (const auto it = impl_->schemes.find(parsed->scheme); it != impl_->schemes.end()) handler = it->second;
  }
  // Covers both an address that does not parse and a scheme nobody registered. Past this point
  // `parsed` is set, because a handler can only have been found through it.
  if (!handler)
    return std::unexpected(
        error_headless_shell("invalid_scheme", fmt::format("no scheme handler answers {}", url)));
  SchemeRequest request;
  request.url = std::string(url);
  request.path = parsed->path;
  request.query = parsed->query;
  return deliverable_response(handler(*this, request));
}

base::Result<void> HeadlessShell::raise_window_event(std::string_view label, const WindowEvent& event) {
  if (!impl_->on_loop_thread()) return std::unexpected(wrong_thread("raise_window_event()"));
  std::shared_ptr<WindowRecord> record;
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(impl_->mutex);
    record = impl_->find_window(label);
    if (!record)
      return std::unexpected(
          error_headless_shell("window_closed", fmt::format("there is no window \"{}\"", label)));
    // A copy, so a handler may add others while these run; the added ones hear only of later
    // events.
    handlers = record->handlers;
  }
  HeadlessWindow handle(impl_, record);
  DefaultAction action = DefaultAction::keep;
  for (const auto& handler : handlers) {
    // One handler's objection is enough, yet the remaining handlers are still called. Empty
    // handlers are skipped.
    if (handler && handler(*this, handle, event) == DefaultAction::prevent) action = DefaultAction::prevent;
  }
  if (action == DefaultAction::prevent) return {};
  std::lock_guard lock(impl_->mutex);
  // The lock was free while the handlers ran, so one of them may have closed this window in the
  // meantime.
  if (record->closed) return {};
  switch (event.kind) {
    case WindowEventKind::close_requested:
      // Marks the record for handles that still hold it. Leaving the list then frees the label, so
      // window() no longer finds it; `record` keeps the object alive until the end of this call.
      record->closed = true;
      record->state.visible = false;
      record->state.focused = false;
      std::erase(impl_->windows, record);
      break;
    case WindowEventKind::focus_changed:
      if (event.focus == Focus::gained) {
        // Takes the focus from the other windows, while a loss below touches this window only.
        impl_->give_focus(*record);
      } else {
        record->state.focused = false;
      }
      break;
    // Other kinds of event have no default action here: the handlers hear of them and the state
    // stays as it is.
    default:
      break;
  }
  return {};
}

base::Result<void> HeadlessShell::minimize(std::string_view label) {
  if (!impl_->on_loop_thread()) return std::unexpected(wrong_thread("minimize()"));
  std::lock_guard lock(impl_->mutex);
  const auto record = impl_->find_window(label);
  if (!record)
    return std::unexpected(
        error_headless_shell("window_closed", fmt::format("there is no window \"{}\"", label)));
  // Visibility is left alone, so a minimized window can still count as visible. unminimize() does
  // not bring back the focus taken here.
  record->state.minimized = true;
  record->state.focused = false;
  return {};
}

base::Result<void> HeadlessShell::click_tray_menu(std::string_view tray_id, std::string_view item_id) {
  if (!impl_->on_loop_thread()) return std::unexpected(wrong_thread("click_tray_menu()"));
  TrayMenuHandler handler;
  bool quits = false;
  {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->trays.find(tray_id);
    if (it == impl_->trays.end()) {
      return std::unexpected(
          error_headless_shell("no_such_tray", fmt::format("there is no tray icon \"{}\"", tray_id)));
    }
    bool found = false;
    for (const auto& entry : it->second->spec.menu.entries) {
      if (const auto* item = std::get_if<MenuItem>(&entry); item && item->id == item_id) {
        // A disabled item does not end the search, so an enabled one further down with the same id
        // can still be clicked. If there is none, the click is answered as an error.
        found = item->enabled == Enabled::yes;
      } else if (std::holds_alternative<QuitMenuItem>(entry) && item_id == kQuitMenuItemId) {
        // The quit entry carries no id of its own in the search; it answers to the fixed
        // kQuitMenuItemId.
        found = quits = true;
      }
      if (found) break;
    }
    if (!found) {
      return std::unexpected(
          error_headless_shell("invalid_menu", fmt::format("the menu has no enabled item \"{}\"", item_id)));
    }
    handler = it->second->spec.on_menu;
  }
  // The handler hears of the quit item too, and before the loop is told to end.
  if (handler) handler(*this, item_id);
  if (quits) quit(0);
  return {};
}

base::Result<void> HeadlessShell::raise_tray_event(std::string_view tray_id, const TrayIconEvent& event) {
  if (!impl_->on_loop_thread()) return std::unexpected(wrong_thread("raise_tray_event()"));
  TrayIconHandler handler;
  {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->trays.find(tray_id);
    if (it == impl_->trays.end()) {
      return std::unexpected(
          error_headless_shell("no_such_tray", fmt::format("there is no tray icon \"{}\"", tray_id)));
    }
    // Copied, so the handler runs without the lock and may change or look up trays.
    handler = it->second->spec.on_icon_event;
  }
  if (handler) handler(*this, event);
  return {};
}

base::Result<void> HeadlessShell::press_shortcut(const Shortcut& shortcut, KeyState state) {
  if (!impl_->on_loop_thread()) return std::unexpected(wrong_thread("press_shortcut()"));
  ShortcutHandler handler;
  {
    std::lock_guard lock(impl_->mutex);
    // Searches by the combination alone, the first half of each pair.
    const auto it =
        std::ranges::find(impl_->shortcuts, shortcut, &std::pair<Shortcut, ShortcutHandler>::first);
    if (it == impl_->shortcuts.end()) {
      return std::unexpected(error_headless_shell(
          "shortcut_unavailable", fmt::format("{} is not registered", shortcut_text(shortcut))));
    }
    handler = it->second;
  }
  // The state is passed on as given, so releases can be played as well as presses.
  if (handler) handler(*this, shortcut, state);
  return {};
}

void HeadlessShell::reserve_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(impl_->mutex);
  // Affects later registrations only; a combination registered before stays registered and can
  // still be pressed.
  impl_->reserved_shortcuts.push_back(shortcut);
}

void HeadlessShell::set_window_failure(std::string_view label, WindowOp op,
                                       std::optional<base::Error> failure) {
  std::lock_guard lock(impl_->mutex);
  auto key = std::pair{std::string(label), op};
  // An error takes the place of one set before for the same label and operation, and no error
  // lifts it. The label need not belong to an open window, so a failure can be set before the
  // windows exist.
  if (failure) {
    impl_->window_failures.insert_or_assign(std::move(key), std::move(*failure));
  } else {
    impl_->window_failures.erase(key);
  }
}

void HeadlessShell::set_emit_failure(std::optional<base::Error> failure) {
  std::lock_guard lock(impl_->mutex);
  // An empty value lifts the failure, and events are recorded again.
  impl_->emit_failure = std::move(failure);
}

}  // namespace mendly::app::shell
