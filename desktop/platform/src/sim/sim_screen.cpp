// The simulated PC's screen: the Z order of its windows, its displays, the pixels composed from
// the window list, its clipboard, the Settings app with its UI Automation tree, and the screen
// clipping of Windows (see mendly/platform/sim/sim_screen.h).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>

#include "mendly/base/text.h"
#include "mendly/platform/capture.h"
#include "mendly/platform/clipboard.h"
#include "mendly/platform/display.h"
#include "mendly/platform/sim/sim_controls.h"
#include "mendly/platform/sim/sim_screen.h"
#include "mendly/platform/ui_automation.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "sim_process_world.h"

namespace mendly::platform::sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Compared with a path already in lower case, so this text must stay in lower case. The leading
// backslash makes the folder name match whole.
constexpr std::string_view kSettingsImageTail = "\\immersivecontrolpanel\\systemsettings.exe";
constexpr std::string_view kClipHostName = "ScreenClippingHost.exe";
constexpr std::string_view kClipHostPath =
    "C:\\Windows\\SystemApps\\MicrosoftWindows.Client.CBS_cw5n1h2txyewy\\ScreenClippingHost.exe";
// Red 0x10, green 0x30, blue 0x50. The red of 16 lies below the 64 at which the window colours
// start, which keeps the two apart.
constexpr std::uint32_t kDesktopColour = 0x103050;
constexpr std::uint32_t kClipboardText = 13;  // CF_UNICODETEXT
constexpr std::uint32_t kInvalidWindowHandle = 1400;  // ERROR_INVALID_WINDOW_HANDLE
constexpr std::uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG

// The same key gives the same colour on every call, so a capture can be checked against a handle.
// Only 7 bits per channel survive, so two keys may still share a colour.
std::uint32_t screen_colour_of(std::uint64_t key) {
  std::uint64_t h = (key + 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
  // Multiplying carries bits upward only, so the low bits of the product depend on the low bits of
  // the key alone. Folding the high half down lets the rest of the key reach the lowest channel
  // too.
  h ^= h >> 29;
  // Each channel from 64 to 191: never black, never the desktop.
  const auto channel = [&](int shift) { return static_cast<std::uint32_t>(64 + ((h >> shift) & 127)); };
  return channel(0) << 16 | channel(16) << 8 | channel(32);
}

// Left and top are inside, right and bottom are the first pixels outside. The edges are 64 bits
// wide so that a position plus a size cannot wrap.
struct PixelArea {
  std::int64_t left, top, right, bottom;
};

// Left is widened before the sum. A rect at left 100 with width 50 gives right 150, and pixel 150
// is no longer part of it.
PixelArea area_of(const SimRect& r) {
  return {r.left, r.top, std::int64_t{r.left} + r.width, std::int64_t{r.top} + r.height};
}

// Fills `area` (screen pixels) of the frame that shows `frame_area`, as blue, green, red, unused.
void fill_area(std::vector<std::uint8_t>& frame, const PixelArea& frame_area, PixelArea area,
               std::uint32_t colour) {
  // Cuts the area to the frame first. The offsets below rely on this: a start left of or above the
  // frame would otherwise point before the buffer.
  area.left = std::max(area.left, frame_area.left);
  area.top = std::max(area.top, frame_area.top);
  area.right = std::min(area.right, frame_area.right);
  area.bottom = std::min(area.bottom, frame_area.bottom);
  // An area wholly outside the frame, or one of no size, ends up with its edges crossed or equal
  // here and draws nothing.
  if (area.left >= area.right || area.top >= area.bottom) return;
  const std::int64_t stride = (frame_area.right - frame_area.left) * 4;
  const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                                 static_cast<std::uint8_t>(colour >> 16), 0};
  // For a frame at (100, 50) that is 10 pixels wide the stride is 40 bytes, so an area starting at
  // (103, 52) begins at byte 2 * 40 + 3 * 4 = 92.
  std::uint8_t* first = frame.data() + (area.top - frame_area.top) * stride + (area.left - frame_area.left) * 4;
  const std::size_t row_bytes = static_cast<std::size_t>(area.right - area.left) * 4;
  // Only the top row is written pixel by pixel. The loop below copies that finished row to each
  // further row of the area.
  for (std::size_t i = 0; i < row_bytes; i += 4) std::copy(pixel, pixel + 4, first + i);
  for (std::int64_t y = area.top + 1; y < area.bottom; ++y) {
    std::copy(first, first + row_bytes, first + (y - area.top) * stride);
  }
}

// Paints a tree in list order, a parent before its children, so children show on top of it. The
// key is shared by the whole walk, which ties an element's colour to its place in the tree.
void draw_elements(std::vector<std::uint8_t>& frame, const PixelArea& frame_area, const PixelArea& window,
                   const std::vector<SimElement>& elements, std::uint64_t& key) {
  for (const SimElement& e : elements) {
    // Counts elements without a rect as well, so their presence moves the colours of those that
    // follow.
    ++key;
    if (e.rect) {
      PixelArea area = area_of(*e.rect);
      // Element rects are measured from the window's corner, at every depth, not from the
      // parent's. A left of 10 in a window at 200 lands on screen pixel 210.
      area = {window.left + area.left, window.top + area.top, window.left + area.right, window.top + area.bottom};
      area.right = std::min(area.right, window.right);
      area.bottom = std::min(area.bottom, window.bottom);
      fill_area(frame, frame_area, area, screen_colour_of(key));
    }
    draw_elements(frame, frame_area, window, e.children, key);
  }
}

// Copies an element and its subtree into screen coordinates. The window's corner is passed on
// unchanged to the children because their rects are relative to the window too. An element without
// a rect keeps its children but reports no place.
CachedElement cached_of(const SimElement& e, std::int32_t left, std::int32_t top) {
  CachedElement out{.name = e.name, .value = e.value, .help_text = e.help};
  if (e.rect) {
    out.rect = ElementRect{static_cast<double>(left + e.rect->left), static_cast<double>(top + e.rect->top),
                           static_cast<double>(e.rect->width), static_cast<double>(e.rect->height)};
  }
  for (const SimElement& child : e.children) out.children.push_back(cached_of(child, left, top));
  return out;
}

// Searches depth first and tests a parent before its children. The result points into the given
// tree, so it holds only while that tree is left unchanged, and null means nothing has the focus.
const SimElement* first_focused(const std::vector<SimElement>& elements) {
  for (const SimElement& e : elements) {
    if (e.focused) return &e;
    if (const SimElement* inner = first_focused(e.children)) return inner;
  }
  return nullptr;
}

// Needs at least one display, since it starts from the first. A point inside a display has
// distance 0, and of two equally near displays the earlier in the list wins.
const SimDisplay& nearest_display(const std::vector<SimDisplay>& displays, std::int64_t x, std::int64_t y) {
  const SimDisplay* best = &displays.front();
  std::int64_t best_distance = -1;
  for (const SimDisplay& d : displays) {
    const PixelArea a = area_of(d.rect);
    // Distance to the nearest column that belongs to the display. For columns 0 to 1919, x = -5
    // gives 5, x = 1919 gives 0 and x = 1920 gives 1.
    const std::int64_t dx = x < a.left ? a.left - x : (x >= a.right ? x - a.right + 1 : 0);
    const std::int64_t dy = y < a.top ? a.top - y : (y >= a.bottom ? y - a.bottom + 1 : 0);
    const std::int64_t distance = dx * dx + dy * dy;
    // The starting value of -1 means that no display has been measured yet, so the first one is
    // taken at whatever distance.
    if (best_distance < 0 || distance < best_distance) {
      best = &d;
      best_distance = distance;
    }
  }
  return *best;
}

// Right and bottom are exclusive. The device name is not set here because it depends on the
// display's index, which monitors() knows and this function does not.
MonitorInfo monitor_of(const SimDisplay& d) {
  const ScreenRect rect{d.rect.left, d.rect.top, d.rect.left + d.rect.width, d.rect.top + d.rect.height};
  // The taskbar's 48 pixels at the bottom are not work area.
  ScreenRect work = rect;
  // A display with top 0 and bottom 1080 gets a work area down to 1032. One less than 48 pixels
  // high gets an empty work area instead of one whose bottom lies above its top.
  work.bottom = std::max(work.top, work.bottom - 48);
  return {rect, work, d.primary, d.dpi};
}

}  // namespace

// Gives the colour SimCapturePort paints the body of the window with this handle, so a caller can
// recognise the window in a captured frame.
std::uint32_t sim_window_colour(std::uint64_t handle) {
  return screen_colour_of(handle);
}

// ----- the world's screen

void SimProcessWorld::at(SteadyClock::time_point when, std::function<void(SimProcessWorld&)> event) {
  // Only queues the event. It runs once run_timed_events() is called with a time at or after
  // `when`.
  timed_.emplace_back(when, std::move(event));
  plan_next_event();
}

// Runs what is due, the earliest first. The queue is searched afresh on each round because an
// event may queue others through at(), and those run in this same call if they are already due.
void SimProcessWorld::run_timed_events(SteadyClock::time_point now) {
  for (;;) {
    auto due = std::ranges::min_element(timed_, {}, [](const auto& t) { return t.first; });
    if (due == timed_.end() || due->first > now) return;
    // The event is moved out and erased before it runs. It may add to the queue itself, which
    // could leave `due` pointing at nothing valid.
    auto event = std::move(due->second);
    timed_.erase(due);
    event(*this);
  }
}

// The counter only goes up, so the raised window comes before every window raised earlier, within
// its own group of topmost or ordinary windows.
void SimProcessWorld::raise(SimLiveWindow& window) {
  window.stack = ++top_stack_;
}

// Lists the windows from front to back; a capture walks the list backwards. The pointers lead into
// the world's own lists, so they must not be kept across a change that adds or removes processes
// or windows.
std::vector<std::pair<SimLiveProcess*, SimLiveWindow*>> SimProcessWorld::z_ordered() {
  std::vector<std::pair<SimLiveProcess*, SimLiveWindow*>> out;
  for (SimLiveProcess& p : running) {
    for (SimLiveWindow& w : p.windows) out.emplace_back(&p, &w);
  }
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) {
    // Being topmost outranks the stack number: a topmost window with stack 2 comes before an
    // ordinary one with stack 9. Windows equal in both keep the order of the process list.
    if (a.second->window.topmost != b.second->window.topmost) return a.second->window.topmost;
    return a.second->stack > b.second->stack;
  });
  return out;
}

// Returns null for an unknown handle and leaves `owner` untouched then, so a caller may read it
// only after a hit.
SimLiveWindow* SimProcessWorld::window(WindowHandle handle, SimLiveProcess** owner) {
  for (SimLiveProcess& p : running) {
    for (SimLiveWindow& w : p.windows) {
      if (w.handle != handle) continue;
      if (owner != nullptr) *owner = &p;
      return &w;
    }
  }
  return nullptr;
}

// Finds the Settings app by the end of its image path, whatever the case of its letters. Processes
// without a path are passed over, and 0 stands for not running.
std::uint32_t SimProcessWorld::settings_process_id() {
  for (const SimLiveProcess& p : running) {
    if (p.process.path && base::text::ascii_lowercase(*p.process.path).ends_with(kSettingsImageTail)) {
      return p.process.pid;
    }
  }
  return 0;
}

// The frame is found by the process whose core window it hosts, not by its own process. So `owner`
// may be a different process from the one settings_process_id() names.
SimLiveWindow* SimProcessWorld::settings_frame(SimLiveProcess** owner) {
  const std::uint32_t settings = settings_process_id();
  // Without this return, 0 would be compared with the windows' core process ids as if it were a
  // real process.
  if (settings == 0) return nullptr;
  for (SimLiveProcess& p : running) {
    for (SimLiveWindow& w : p.windows) {
      if (w.window.core_window_pid != settings) continue;
      if (owner != nullptr) *owner = &p;
      return &w;
    }
  }
  return nullptr;
}

// Nothing changes until the delay is over, so sim_settings_page() keeps giving the former page
// until then. The delay is read now; changing settings_delay later does not move an opening
// already queued.
void SimProcessWorld::open_settings(std::string page) {
  at(SteadyClock::now() + settings_delay, [page = std::move(page)](SimProcessWorld& world) {
    // The frame is looked up when the event runs, not when it is queued, because windows may come
    // and go in between. If there is none by then, even the page stays as it was.
    SimLiveWindow* frame = world.settings_frame();
    if (frame == nullptr) return;
    world.settings_page = page;
    frame->window.visible = true;
    frame->window.cloaked = false;
    world.raise(*frame);
    for (SimLiveProcess& p : world.running) {
      // Sets the flag on every window, so the former foreground window loses it in the same pass
      // and exactly one holds it afterwards.
      for (SimLiveWindow& w : p.windows) w.window.foreground = &w == frame;
    }
  });
}

namespace {

// The innermost field under (x, y) of the window's corner, searched children first.
SimElement* sim_field_at(std::vector<SimElement>& elements, std::int32_t x, std::int32_t y) {
  for (SimElement& e : elements) {
    // Children are searched even when the point lies outside their parent's rect, since each rect
    // is measured from the window and stands on its own.
    if (SimElement* inner = sim_field_at(e.children, x, y)) return inner;
    // Only an element with a value or marked as a password takes a press. Labels and groups are
    // passed over, though their children have been searched already.
    if (!e.rect || !(e.value || e.password)) continue;
    const SimRect& r = *e.rect;
    if (x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height) return &e;
  }
  return nullptr;
}

// Reaches every depth, so the focus given afterwards is the only one left in the tree.
void sim_clear_focus(std::vector<SimElement>& elements) {
  for (SimElement& e : elements) {
    e.focused = false;
    sim_clear_focus(e.children);
  }
}

}  // namespace

// Goes from front to back, and the first window that takes the press decides the outcome. Only a
// field of the Settings app reacts, by receiving the focus; the foreground window and the Z order
// stay as they are.
void SimProcessWorld::click_at(std::int32_t x, std::int32_t y) {
  SimLiveWindow* frame = settings_frame();
  for (const auto& [owner, w] : z_ordered()) {
    // Click-through windows (the program's presence) let the press through.
    if (!w->window.visible || w->window.cloaked || w->window.transparent || !w->window.rect) continue;
    const SimRect& r = *w->window.rect;
    if (x < r.left || x >= r.left + r.width || y < r.top || y >= r.top + r.height) continue;
    // A window lying over Settings swallows the press. With no Settings frame at all, `frame` is
    // null and the first window hit ends the search here.
    if (w != frame) return;
    const auto page = settings_app.pages.find(settings_page);
    // The press is turned from screen pixels into the window's own: x = 250 on a window at left
    // 200 becomes 50. The side pane is asked first, so its fields win where a field of the page
    // overlaps them.
    SimElement* field = sim_field_at(settings_app.side_pane, x - r.left, y - r.top);
    if (field == nullptr && page != settings_app.pages.end()) field = sim_field_at(page->second, x - r.left, y - r.top);
    // A press on an empty part of Settings leaves the former field focused.
    if (field == nullptr) return;
    sim_clear_focus(settings_app.side_pane);
    // Pages not on show are cleared as well, otherwise switching to one later would bring back an
    // old focus next to the new one.
    for (auto& [key, elements] : settings_app.pages) sim_clear_focus(elements);
    field->focused = true;
    return;
  }
}

// Makes sure the clipping host runs, then queues what the plan asks for: bytes put on the
// clipboard, the end of the host, both or neither. Both delays count from the same moment, so the
// host may end before the bytes arrive.
void SimProcessWorld::open_screen_clip() {
  std::uint32_t host = 0;
  for (const SimLiveProcess& p : running) {
    if (base::text::equals_ignore_ascii_case(p.process.name, kClipHostName)) host = p.process.pid;
  }
  // A host that is already running is used again, so opening a clip twice does not start a second
  // one.
  if (host == 0) {
    SimProcess program{.name = std::string(kClipHostName), .path = std::string(kClipHostPath)};
    host = start_now(std::move(program));
  }
  // Copied because sim_plan_screen_clip() may replace the plan while the events still wait. A clip
  // that has begun keeps the plan it began with.
  const SimScreenClip plan = clip_plan;
  const auto now = SteadyClock::now();
  if (plan.gives != SimScreenClip::Gives::nothing) {
    at(now + plan.put_after, [plan](SimProcessWorld& world) {
      // Stands for the text case. `nothing` queues no event at all, so it does not get as far as
      // the switch.
      std::uint32_t format = kClipboardText;
      switch (plan.gives) {
        case SimScreenClip::Gives::png:
          format = world.clipboard_format("PNG");
          break;
        case SimScreenClip::Gives::dib:
          format = kClipboardDib;
          break;
        case SimScreenClip::Gives::dibv5:
          format = kClipboardDibV5;
          break;
        case SimScreenClip::Gives::text:
        case SimScreenClip::Gives::nothing:
        default:
          break;
      }
      world.put_on_clipboard(format, plan.bytes);
    });
  }
  if (plan.ends) {
    // The process is remembered by its id, not by a pointer, since the process list may change
    // before the event runs.
    at(now + plan.end_after, [host](SimProcessWorld& world) { world.end_now(host); });
  }
}

// Gives a name its number, handing out the next free one on first use. Names differing only in
// ASCII case share a number, so "PNG" and "png" are one format.
std::uint32_t SimProcessWorld::clipboard_format(std::string_view name) {
  const std::string key = base::text::ascii_lowercase(name);
  const auto it = clipboard.registered.find(key);
  if (it != clipboard.registered.end()) return it->second;
  const std::uint32_t format = clipboard.next_format++;
  clipboard.registered.emplace(key, format);
  return format;
}

// With `replace` the other formats go, as when a program empties the clipboard before it writes.
// Without it the bytes join them, and only the same format is overwritten. The clipboard need not
// be open for this.
void SimProcessWorld::put_on_clipboard(std::uint32_t format, std::vector<std::uint8_t> bytes, bool replace) {
  if (replace) clipboard.formats.clear();
  clipboard.formats.insert_or_assign(format, std::move(bytes));
  // Goes up once per put, even when the bytes are the same as before, so a reader comparing
  // sequence numbers notices each one.
  ++clipboard.sequence;
}

namespace {

// ----- the ports

constexpr std::uint32_t kDisplayConfigFailed = 31;  // ERROR_GEN_FAILURE
constexpr std::uint32_t kDisplayNotFound = 1168;     // ERROR_NOT_FOUND
constexpr std::uint32_t kDisplayAdapterLow = 0x1A2B;
// Source ids are display indexes, so find_source() knows no display for this one as long as there
// are fewer than 100.
constexpr std::uint32_t kDisplayIdleSource = 99;  // an unused source of the adapter

// Index 0 becomes DISPLAY1. The index is also the source id, which lets the name from
// source_name() be passed straight to display_mode().
std::string display_device_name(std::size_t index) {
  return fmt::format("\\\\.\\DISPLAY{}", index + 1);
}

// A display described without targets acts as if it had one default monitor. The result may refer
// into `d`, so it must not outlive the display.
const std::vector<SimDisplayTarget>& display_targets(const SimDisplay& d) {
  static const std::vector<SimDisplayTarget> kOneMonitor{SimDisplayTarget{}};
  return d.targets.empty() ? kOneMonitor : d.targets;
}

// Every target of the configuration, in Windows' order: the displays' targets (ids from 0x100
// on), then the idle ones, with the display each shows.
struct SimPlacedTarget {
  // Points into the display list or the configuration, so an entry is valid only while neither
  // changes.
  const SimDisplayTarget* target;
  const SimDisplay* display;  // null: idle
  // 0 for an idle target, where it means nothing; test `display` before using it.
  std::size_t display_index;
  std::uint32_t id;
};

// Ids follow from position alone. With two targets on the first display, none given for the second
// and one idle target, they are 0x100, 0x101, 0x102 and 0x103. A change in the displays can
// therefore shift the ids after it.
std::vector<SimPlacedTarget> sim_placed_targets(const std::vector<SimDisplay>& displays, const SimDisplayConfig& config) {
  std::vector<SimPlacedTarget> out;
  std::uint32_t id = 0x100;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    for (const SimDisplayTarget& t : display_targets(displays[i])) out.push_back({&t, &displays[i], i, id++});
  }
  for (const SimDisplayTarget& t : config.idle_targets) out.push_back({&t, nullptr, 0, id++});
  return out;
}

// Answers display questions from the world's list of displays and a copy of the profile's
// configuration. Path, source and target numbers are worked out anew for each call from the order
// of those lists, and the world's mutex is held while they are read.
class SimDisplayPort final : public Display {
 public:
  SimDisplayPort(std::shared_ptr<SimProcessWorld> world, SimDisplayConfig config, std::shared_ptr<SimControls> controls)
      : world_(std::move(world)), config_(std::move(config)), controls_(std::move(controls)),
        insufficient_left_(std::make_shared<std::atomic<std::uint32_t>>(config_.insufficient_buffer)) {}

  std::vector<MonitorInfo> monitors() const override {
    std::lock_guard lock(world_->mutex);
    std::vector<MonitorInfo> out;
    for (std::size_t i = 0; i < world_->displays.size(); ++i) {
      out.push_back(monitor_of(world_->displays[i]));
      out.back().device_name = display_device_name(i);
    }
    return out;
  }

  // Does not fail for a point off every display; the nearest one answers instead.
  OsResult<MonitorInfo> monitor_at(std::int32_t x, std::int32_t y) const override {
    std::lock_guard lock(world_->mutex);
    return monitor_of(nearest_display(world_->displays, x, y));
  }

  // The smallest box around all displays, gaps included. Displays spanning 0 to 1920 and -1280 to
  // 0 give left -1280 and width 3200. It starts from the first display, so the list must not be
  // empty.
  VirtualScreen virtual_screen() const override {
    std::lock_guard lock(world_->mutex);
    PixelArea all = area_of(world_->displays.front().rect);
    for (const SimDisplay& d : world_->displays) {
      const PixelArea a = area_of(d.rect);
      all = {std::min(all.left, a.left), std::min(all.top, a.top), std::max(all.right, a.right),
             std::max(all.bottom, a.bottom)};
    }
    return {static_cast<std::int32_t>(all.left), static_cast<std::int32_t>(all.top),
            static_cast<std::int32_t>(all.right - all.left), static_cast<std::int32_t>(all.bottom - all.top)};
  }

  // Counts the same layout that query_display_config() builds, so passing the same flags to both
  // gives sizes that fit unless the displays change in between.
  OsResult<DisplayConfigSizes> display_config_sizes(std::uint32_t flags) const override {
    if (config_.sizes_fail) return std::unexpected(os_error("GetDisplayConfigBufferSizes", kDisplayConfigFailed));
    std::lock_guard lock(world_->mutex);
    const Layout layout = layout_of(flags);
    return DisplayConfigSizes{static_cast<std::uint32_t>(layout.paths.size()),
                              static_cast<std::uint32_t>(layout.modes.size())};
  }

  OsResult<DisplayConfig> query_display_config(std::uint32_t flags, std::uint32_t paths,
                                               std::uint32_t modes) const override {
    // A query of the stored configuration has its own failure switch. It skips the probe,
    // query_fails and the countdown of short buffers, which concern the live query alone.
    const bool database = (flags & kQdcDatabaseCurrent) != 0;
    // Done before the world's mutex is taken, so time spent in the probe does not keep the other
    // ports waiting.
    if (!database) controls_->pass(SimProbe::display);
    if (database ? config_.database_fails : config_.query_fails)
      return std::unexpected(os_error("QueryDisplayConfig", kDisplayConfigFailed));
    // The configuration changed between the sizes and the query, as when a monitor comes and goes.
    if (!database) {
      // Takes one from the counter without letting it fall below 0, even with several threads
      // here. A failed exchange reloads `left` and tries again. Afterwards `left` is above 0 only
      // if this call took one: with a count of 2, two queries fail and the third goes on.
      std::uint32_t left = insufficient_left_->load();
      while (left > 0 && !insufficient_left_->compare_exchange_weak(left, left - 1)) {
      }
      if (left > 0) return std::unexpected(os_error("QueryDisplayConfig", win_error::insufficient_buffer));
    }
    std::lock_guard lock(world_->mutex);
    Layout layout = layout_of(flags);
    // The layout may have outgrown the sizes the caller asked for earlier. Nothing is returned in
    // part; the caller has to ask for the sizes again.
    if (layout.paths.size() > paths || layout.modes.size() > modes)
      return std::unexpected(os_error("QueryDisplayConfig", win_error::insufficient_buffer));
    DisplayConfig out;
    out.path_count = static_cast<std::uint32_t>(layout.paths.size());
    out.mode_count = static_cast<std::uint32_t>(layout.modes.size());
    out.paths = std::move(layout.paths);
    out.modes = std::move(layout.modes);
    // The lists keep the length the caller asked for, with default entries at the end. Two paths
    // in a request for four give path_count 2 and a list of four, so readers must go by the
    // counts. The check above means this only ever lengthens.
    out.paths.resize(paths);
    out.modes.resize(modes);
    if (database) out.topology = config_.topology;
    return out;
  }

  OsResult<std::string> target_name(AdapterLuid adapter, std::uint32_t target) const override {
    std::lock_guard lock(world_->mutex);
    const SimPlacedTarget* t = find_target(adapter, target);
    // A target without a name in the profile fails just like an unknown id.
    if (t == nullptr || !t->target->name) return std::unexpected(os_error("DisplayConfigGetDeviceInfo", kDisplayConfigFailed));
    return *t->target->name;
  }

  // The native size comes first, then the size of the display the target shows. An idle target
  // without a native size has neither and fails.
  OsResult<PreferredMode> target_preferred_mode(AdapterLuid adapter, std::uint32_t target) const override {
    std::lock_guard lock(world_->mutex);
    const SimPlacedTarget* t = find_target(adapter, target);
    if (t == nullptr) return std::unexpected(os_error("DisplayConfigGetDeviceInfo", kDisplayConfigFailed));
    if (t->target->native) return PreferredMode{(*t->target->native)[0], (*t->target->native)[1]};
    if (t->display == nullptr) return std::unexpected(os_error("DisplayConfigGetDeviceInfo", kDisplayConfigFailed));
    return PreferredMode{static_cast<std::uint32_t>(t->display->rect.width),
                         static_cast<std::uint32_t>(t->display->rect.height)};
  }

  // This answer and the older advanced_color_info() depend on separate profile values, so a target
  // may support one and refuse the other. A missing value and an unknown target both give
  // invalid_parameter.
  OsResult<AdvancedColorInfo2> advanced_color_info_2(AdapterLuid adapter, std::uint32_t target) const override {
    std::lock_guard lock(world_->mutex);
    const SimPlacedTarget* t = find_target(adapter, target);
    if (t == nullptr || !t->target->color2)
      return std::unexpected(os_error("DisplayConfigGetDeviceInfo", win_error::invalid_parameter));
    return AdvancedColorInfo2{*t->target->color2, t->target->color_mode};
  }

  OsResult<std::uint32_t> advanced_color_info(AdapterLuid adapter, std::uint32_t target) const override {
    std::lock_guard lock(world_->mutex);
    const SimPlacedTarget* t = find_target(adapter, target);
    if (t == nullptr || !t->target->color)
      return std::unexpected(os_error("DisplayConfigGetDeviceInfo", win_error::invalid_parameter));
    return *t->target->color;
  }

  OsResult<std::string> source_name(AdapterLuid adapter, std::uint32_t source) const override {
    std::lock_guard lock(world_->mutex);
    const SimDisplay* d = find_source(adapter, source);
    if (d == nullptr || d->source_name_fails)
      return std::unexpected(os_error("DisplayConfigGetDeviceInfo", kDisplayConfigFailed));
    return display_device_name(source);
  }

  OsResult<ScaleSteps> source_scale_steps(AdapterLuid adapter, std::uint32_t source) const override {
    std::lock_guard lock(world_->mutex);
    const SimDisplay* d = find_source(adapter, source);
    if (d == nullptr || !d->scale_steps)
      return std::unexpected(os_error("DisplayConfigGetDeviceInfo", win_error::invalid_parameter));
    return ScaleSteps{(*d->scale_steps)[0], (*d->scale_steps)[1], (*d->scale_steps)[2]};
  }

  // Made to be called with 0, 1, 2 and so on until it fails: a number past the last mode ends in
  // the not-found error, as does an unknown device.
  OsResult<GdiDisplayMode> display_mode(std::string_view device, std::uint32_t mode_number) const override {
    std::lock_guard lock(world_->mutex);
    for (std::size_t i = 0; i < world_->displays.size(); ++i) {
      if (!base::text::equals_ignore_ascii_case(device, display_device_name(i))) continue;
      const SimDisplay& d = world_->displays[i];
      // A display without listed modes has exactly one, number 0, with the size of its rect at 60
      // Hz.
      if (d.modes.empty()) {
        if (mode_number > 0) break;
        return GdiDisplayMode{static_cast<std::uint32_t>(d.rect.width), static_cast<std::uint32_t>(d.rect.height), 60};
      }
      if (mode_number >= d.modes.size()) break;
      const SimDisplayMode& m = d.modes[mode_number];
      return GdiDisplayMode{m.width, m.height, m.hz};
    }
    return std::unexpected(os_error("EnumDisplaySettingsExW", kDisplayNotFound));
  }

 private:
  struct Layout {
    std::vector<DisplayPath> paths;
    std::vector<DisplayModeInfo> modes;
  };

  static AdapterLuid adapter() { return {kDisplayAdapterLow, 0}; }

  // One source mode per display; for QDC_ALL_PATHS every target also gets an inactive path from
  // an unused source, as Windows lists every source a target could show.
  Layout layout_of(std::uint32_t flags) const {
    Layout out;
    const auto& displays = world_->displays;
    for (std::size_t i = 0; i < displays.size(); ++i) {
      const SimRect& r = displays[i].rect;
      // Modes are added in display order, one each, so the index of a mode equals the index of its
      // display. The active paths below rely on that for mode_info_idx.
      out.modes.push_back({.info_type = kDisplayConfigModeSource,
                           .id = static_cast<std::uint32_t>(i),
                           .adapter_id = adapter(),
                           .width = static_cast<std::uint32_t>(r.width),
                           .height = static_cast<std::uint32_t>(r.height),
                           .position_x = r.left,
                           .position_y = r.top});
    }
    // Rotation, technology and refresh come from the target, while size and position come from the
    // display. Two targets on one display thus give two active paths that share a source and a
    // mode.
    const auto targets = sim_placed_targets(displays, config_);
    for (const SimPlacedTarget& t : targets) {
      DisplayPathTarget target{.adapter_id = adapter(),
                               .id = t.id,
                               .output_technology = t.target->output_technology,
                               .rotation = t.target->rotation,
                               .scaling = 1,
                               .refresh_numerator = t.target->refresh_numerator,
                               .refresh_denominator = t.target->refresh_denominator,
                               .target_available = t.target->available ? 1 : 0};
      if (t.display != nullptr) {
        out.paths.push_back({.source = {.adapter_id = adapter(),
                                        .id = static_cast<std::uint32_t>(t.display_index),
                                        .mode_info_idx = static_cast<std::uint32_t>(t.display_index)},
                             .target = target,
                             .flags = kDisplayConfigPathActive});
      }
      // With one display target and one idle target, the all-paths flag gives three paths: an
      // active one and an unused one for the first, and an unused one for the second. Without the
      // flag there is only the active one. The number of modes is 1 either way.
      if ((flags & kQdcAllPaths) != 0) {
        DisplayPathTarget idle = target;
        // The unused path shows nothing, so it carries no refresh rate even if its target has one.
        idle.refresh_numerator = idle.refresh_denominator = 0;
        out.paths.push_back({.source = {.adapter_id = adapter(), .id = kDisplayIdleSource}, .target = idle, .flags = 0});
      }
    }
    return out;
  }

  // Call it with the world's mutex held. The result points into `found_`, which the next call
  // rebuilds, so it must be used up before the lock is released.
  const SimPlacedTarget* find_target(AdapterLuid luid, std::uint32_t id) const {
    if (luid != adapter()) return nullptr;
    // Rebuilt on each lookup because the entries point into the world's displays, which may have
    // changed since the last call.
    found_ = sim_placed_targets(world_->displays, config_);
    for (const SimPlacedTarget& t : found_) {
      if (t.id == id) return &t;
    }
    return nullptr;
  }

  const SimDisplay* find_source(AdapterLuid luid, std::uint32_t id) const {
    if (luid != adapter() || id >= world_->displays.size()) return nullptr;
    return &world_->displays[id];
  }

  std::shared_ptr<SimProcessWorld> world_;
  SimDisplayConfig config_;
  std::shared_ptr<SimControls> controls_;
  // Queries still to be refused for a short buffer. It is atomic because query_display_config()
  // counts it down before taking the world's mutex.
  std::shared_ptr<std::atomic<std::uint32_t>> insufficient_left_;
  mutable std::vector<SimPlacedTarget> found_;  // guarded by the world's mutex
};

// Composes a frame from the world's displays and windows each time it is asked. It lays the
// desktop down first, then the windows from back to front, then blackens what no display shows.
class SimCapturePort final : public ScreenCapture {
 public:
  explicit SimCapturePort(std::shared_ptr<SimProcessWorld> world) : world_(std::move(world)) {}

  OsResult<std::vector<std::uint8_t>> capture(std::int32_t left, std::int32_t top, std::int32_t width,
                                              std::int32_t height) const override {
    // Checked in 64 bits and before the buffer is made. The limit is 2^28 pixels, which at four
    // bytes each is 1 GiB: 16384 x 16384 just passes, one more row does not.
    if (width <= 0 || height <= 0 || std::int64_t{width} * height > (std::int64_t{1} << 28)) {
      return std::unexpected(os_error("CreateDIBSection", win_error::not_enough_memory));
    }
    // All zeros, so pixels that neither a display nor a window covers stay black without further
    // work.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    const PixelArea shown{left, top, std::int64_t{left} + width, std::int64_t{top} + height};
    std::lock_guard lock(world_->mutex);
    world_->settle();
    for (const SimDisplay& d : world_->displays) fill_area(frame, shown, area_of(d.rect), kDesktopColour);
    const SimLiveWindow* settings = world_->settings_frame();
    auto order = world_->z_ordered();
    // Walks the front-to-back list in reverse, so a window nearer the front is painted later and
    // hides those behind it.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const SimLiveWindow& w = *it->second;
      // A window kept out of captures is skipped rather than blackened, so the frame shows
      // whatever lies behind it.
      if (!w.window.visible || w.window.cloaked || w.window.capture_excluded || !w.window.rect) continue;
      const PixelArea area = area_of(*w.window.rect);
      fill_area(frame, shown, area, screen_colour_of(w.handle));
      if (&w == settings) {
        // Element keys count up from the handle times 2^20. For handle 3 the base is 3145728 and
        // the first element gets 3145729. That leaves over a million keys before the range of the
        // next handle begins.
        std::uint64_t key = w.handle << 20;
        draw_elements(frame, shown, area, world_->settings_app.side_pane, key);
        const auto page = world_->settings_app.pages.find(world_->settings_page);
        // The key runs on from the side pane, so adding an element there changes the colours of
        // the page's elements too.
        if (page != world_->settings_app.pages.end()) draw_elements(frame, shown, area, page->second, key);
      }
    }
    // Has to come last, because windows are painted in full even where they hang over the edge of
    // a display.
    black_outside_displays(frame, shown);
    return frame;
  }

 private:
  // Windows that reach past every display show nothing there.
  void black_outside_displays(std::vector<std::uint8_t>& frame, const PixelArea& shown) const {
    // The usual case: one display covers the whole frame, so nothing can lie outside and the test
    // of each pixel is skipped. A frame spread over two displays does go through it.
    for (const SimDisplay& d : world_->displays) {
      const PixelArea a = area_of(d.rect);
      if (a.left <= shown.left && a.top <= shown.top && a.right >= shown.right && a.bottom >= shown.bottom) return;
    }
    const std::int64_t width = shown.right - shown.left;
    for (std::int64_t y = shown.top; y < shown.bottom; ++y) {
      for (std::int64_t x = shown.left; x < shown.right; ++x) {
        const bool on = std::ranges::any_of(world_->displays, [&](const SimDisplay& d) {
          const PixelArea a = area_of(d.rect);
          return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
        });
        if (!on) {
          std::uint8_t* p = frame.data() + ((y - shown.top) * width + (x - shown.left)) * 4;
          std::fill(p, p + 4, std::uint8_t{0});
        }
      }
    }
  }

  std::shared_ptr<SimProcessWorld> world_;
};

// Reads and opens the world's one clipboard. The open flag belongs to the world, not to a port, so
// opening through one port shuts out the others until it is closed.
class SimClipboardPort final : public Clipboard {
 public:
  explicit SimClipboardPort(std::shared_ptr<SimProcessWorld> world) : world_(std::move(world)) {}

  std::uint32_t sequence_number() const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    return world_->clipboard.sequence;
  }

  std::uint32_t register_format(std::string_view name) override {
    // 0 tells the caller that nothing was registered; the world's table stays untouched.
    if (name.empty()) return 0;
    std::lock_guard lock(world_->mutex);
    return world_->clipboard_format(name);
  }

  bool open() override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    // Refusals set through sim_clipboard_refuse_opens() are used up first, one per call, whether
    // or not the clipboard is open. With a count of 2, the third call is the first that can
    // succeed.
    if (world_->clipboard.refuse_opens > 0) {
      --world_->clipboard.refuse_opens;
      return false;
    }
    if (world_->clipboard.open) return false;
    world_->clipboard.open = true;
    return true;
  }

  void close() override {
    std::lock_guard lock(world_->mutex);
    world_->clipboard.open = false;
  }

  // Unlike data(), this works without opening the clipboard first.
  bool available(std::uint32_t format) const override {
    std::lock_guard lock(world_->mutex);
    return world_->clipboard.formats.contains(format);
  }

  OsResult<std::vector<std::uint8_t>> data(std::uint32_t format) const override {
    std::lock_guard lock(world_->mutex);
    if (!world_->clipboard.open) return std::unexpected(os_error("GetClipboardData", 1418 /*not open*/));
    const auto it = world_->clipboard.formats.find(format);
    if (it == world_->clipboard.formats.end()) {
      return std::unexpected(os_error("GetClipboardData", 1168 /*ERROR_NOT_FOUND*/));
    }
    // Hands out a copy, so the bytes stay valid after the lock is released and the clipboard has
    // been given something else.
    return it->second;
  }

 private:
  std::shared_ptr<SimProcessWorld> world_;
};

// Answers from the window list and the Settings app's element trees. While the world's
// ui_automation switch is off, both queries fail as if the class were not registered.
class SimUiAutomationPort final : public UiAutomation {
 public:
  explicit SimUiAutomationPort(std::shared_ptr<SimProcessWorld> world) : world_(std::move(world)) {}

  bool available() const override {
    std::lock_guard lock(world_->mutex);
    return world_->ui_automation;
  }

  // The simulation keeps no timeout. The answer only tells whether UI Automation is there.
  bool set_transaction_timeout(std::chrono::milliseconds) override { return available(); }

  // Follows the visible foreground window. Without one the call succeeds with an empty value,
  // which callers must tell apart from an error.
  OsResult<std::optional<FocusedElement>> focused_element() const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    if (!world_->ui_automation) return std::unexpected(os_error("CoCreateInstance", kClassNotRegistered));
    SimLiveProcess* owner = nullptr;
    const SimLiveWindow* settings = world_->settings_frame();
    for (SimLiveProcess& p : world_->running) {
      for (const SimLiveWindow& w : p.windows) {
        if (!w.window.foreground || !w.window.visible) continue;
        owner = &p;
        // Other windows have no element tree here, so only their process is reported and the
        // password flag is false.
        if (&w != settings) return std::optional<FocusedElement>(FocusedElement{false, owner->process.pid});
        // Side pane before page, the same order click_at() uses. The process reported is the
        // Settings app itself, although the frame may belong to another one.
        const SimElement* focused = first_focused(world_->settings_app.side_pane);
        const auto page = world_->settings_app.pages.find(world_->settings_page);
        if (focused == nullptr && page != world_->settings_app.pages.end()) focused = first_focused(page->second);
        return std::optional<FocusedElement>(
            FocusedElement{focused != nullptr && focused->password, world_->settings_process_id()});
      }
    }
    return std::optional<FocusedElement>{};
  }

  // Every known window gives a root with its title, but only the Settings frame gets elements
  // under it: the side pane's first, then those of the page on show.
  OsResult<std::shared_ptr<const CachedElement>> element_tree(WindowHandle handle) const override {
    std::lock_guard lock(world_->mutex);
    world_->settle();
    if (!world_->ui_automation) return std::unexpected(os_error("CoCreateInstance", kClassNotRegistered));
    const SimLiveWindow* w = world_->window(handle);
    if (w == nullptr) return std::unexpected(os_error("ElementFromHandleBuildCache", kInvalidWindowHandle));
    auto root = std::make_shared<CachedElement>();
    root->name = w->window.title;
    // A window without a rect counts as one of no size at (0, 0). The root then has no rect, and
    // children's positions are counted from the screen's origin.
    const SimRect r = w->window.rect.value_or(SimRect{});
    if (r.width > 0 && r.height > 0) {
      root->rect = ElementRect{static_cast<double>(r.left), static_cast<double>(r.top),
                               static_cast<double>(r.width), static_cast<double>(r.height)};
    }
    if (w == world_->settings_frame()) {
      for (const SimElement& e : world_->settings_app.side_pane) root->children.push_back(cached_of(e, r.left, r.top));
      const auto page = world_->settings_app.pages.find(world_->settings_page);
      if (page != world_->settings_app.pages.end()) {
        for (const SimElement& e : page->second) root->children.push_back(cached_of(e, r.left, r.top));
      }
    }
    // The tree is a full copy made under the lock, so the caller can read it later while the world
    // moves on.
    return std::shared_ptr<const CachedElement>(std::move(root));
  }

 private:
  std::shared_ptr<SimProcessWorld> world_;
};

// ----- the profile's "displays" and "settings_app"

base::Result<bool> screen_flag(const nlohmann::json& object, std::string_view name, std::string_view where,
                               bool fallback) {
  const nlohmann::json* value = find_member(object, name);
  if (value == nullptr) return fallback;
  // Takes JSON true and false only; 0, 1 or a quoted "true" are refused, not converted.
  if (!value->is_boolean()) return std::unexpected(profile_error(member_path(where, name), "must be true or false"));
  return value->get<bool>();
}

// An array of `count` whole numbers from `min` to the largest unsigned 32-bit number.
base::Result<std::vector<std::int64_t>> display_numbers(const nlohmann::json& value, const std::string& where,
                                                        std::size_t count, std::int64_t min) {
  const std::string wanted = fmt::format("must be an array of {} whole numbers", count);
  if (!value.is_array() || value.size() != count) return std::unexpected(profile_error(where, wanted));
  std::vector<std::int64_t> out;
  for (const auto& n : value) {
    if (!n.is_number_integer()) return std::unexpected(profile_error(where, wanted));
    // An unsigned number too large for 64 signed bits would turn negative in the cast: 2^64 - 1
    // would become -1 and could pass the check where `min` is negative. Capped at 2^40 first, it
    // stays above the upper limit and is refused.
    const auto v = n.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(n.get<std::uint64_t>(), 1ull << 40))
                                          : n.get<std::int64_t>();
    if (v < min || v > std::int64_t{0xFFFFFFFF}) return std::unexpected(profile_error(where, wanted + " in range"));
    out.push_back(v);
  }
  return out;
}

// Reads one list of targets, used for a display's own and for the idle ones. Each entry's index
// goes into its path, so an error names the exact place, such as idle_targets[2].
base::Result<std::vector<SimDisplayTarget>> read_display_targets(const nlohmann::json& list, const std::string& where) {
  if (!list.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  std::vector<SimDisplayTarget> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const nlohmann::json& entry = list[i];
    const std::string at = fmt::format("{}[{}]", where, i);
    MENDLY_TRY_VOID(only_members(entry, at, {"technology", "name", "native", "refresh", "rotation", "color2",
                                             "color_mode", "color", "available"}));
    SimDisplayTarget t;
    MENDLY_TRY_VOID(read_unsigned_into(entry, "technology", at, t.output_technology));
    MENDLY_TRY(t.name, optional_text(entry, "name", at));
    if (const nlohmann::json* native = find_member(entry, "native"); native != nullptr) {
      MENDLY_TRY(auto size, display_numbers(*native, member_path(at, "native"), 2, 0));
      t.native = std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(size[0]), static_cast<std::uint32_t>(size[1])};
    }
    if (const nlohmann::json* refresh = find_member(entry, "refresh"); refresh != nullptr) {
      MENDLY_TRY(auto rate, display_numbers(*refresh, member_path(at, "refresh"), 2, 0));
      t.refresh_numerator = static_cast<std::uint32_t>(rate[0]);
      t.refresh_denominator = static_cast<std::uint32_t>(rate[1]);
    }
    MENDLY_TRY_VOID(read_unsigned_into(entry, "rotation", at, t.rotation));
    // An absent value differs from 0: left out, advanced_color_info_2() fails for this target;
    // given as 0, it succeeds with 0.
    MENDLY_TRY(auto color2, optional_unsigned(entry, "color2", at, 0xFFFFFFFF));
    if (color2) t.color2 = static_cast<std::uint32_t>(*color2);
    MENDLY_TRY_VOID(read_unsigned_into(entry, "color_mode", at, t.color_mode));
    MENDLY_TRY(auto color, optional_unsigned(entry, "color", at, 0xFFFFFFFF));
    if (color) t.color = static_cast<std::uint32_t>(*color);
    MENDLY_TRY(t.available, screen_flag(entry, "available", at, true));
    out.push_back(std::move(t));
  }
  return out;
}

base::Result<void> read_display_config(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"idle_targets", "insufficient_buffer", "sizes_fail", "query_fails",
                                                "topology", "database_fails"}));
  SimDisplayConfig config;
  if (const nlohmann::json* idle = find_member(section, "idle_targets"); idle != nullptr) {
    MENDLY_TRY(config.idle_targets, read_display_targets(*idle, member_path(where, "idle_targets")));
  }
  MENDLY_TRY_VOID(read_unsigned_into(section, "insufficient_buffer", where, config.insufficient_buffer));
  MENDLY_TRY(config.sizes_fail, screen_flag(section, "sizes_fail", where, false));
  MENDLY_TRY(config.query_fails, screen_flag(section, "query_fails", where, false));
  MENDLY_TRY_VOID(read_unsigned_into(section, "topology", where, config.topology));
  MENDLY_TRY(config.database_fails, screen_flag(section, "database_fails", where, false));
  // The configuration is gathered in a local and handed to the profile in one step, after every
  // member has been read.
  out.display_config = std::move(config);
  return {};
}

base::Result<void> read_displays(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  // An empty list is refused because nearest_display() and virtual_screen() start from the first
  // display without checking.
  if (!section.is_array() || section.empty()) {
    return std::unexpected(profile_error(where, "must be an array of one display or more"));
  }
  // The given list replaces the displays already in the profile instead of adding to them.
  out.displays.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string at = fmt::format("{}[{}]", where, i);
    MENDLY_TRY_VOID(only_members(section[i], at,
                                 {"rect", "dpi", "primary", "targets", "scale_steps", "modes", "source_name_fails"}));
    SimDisplay d;
    MENDLY_TRY(auto rect, optional_sim_rect(section[i], "rect", at));
    // The rect has no fallback. A display without a size could not hold a point or show a pixel.
    if (!rect || rect->width < 1 || rect->height < 1) {
      return std::unexpected(profile_error(member_path(at, "rect"), "must be given, at least 1 x 1"));
    }
    d.rect = *rect;
    MENDLY_TRY(auto dpi, optional_unsigned(section[i], "dpi", at, 960));
    if (dpi) d.dpi = static_cast<std::uint32_t>(*dpi);
    MENDLY_TRY(d.primary, screen_flag(section[i], "primary", at, false));
    MENDLY_TRY(d.source_name_fails, screen_flag(section[i], "source_name_fails", at, false));
    if (const nlohmann::json* targets = find_member(section[i], "targets"); targets != nullptr) {
      MENDLY_TRY(d.targets, read_display_targets(*targets, member_path(at, "targets")));
    }
    if (const nlohmann::json* steps = find_member(section[i], "scale_steps"); steps != nullptr) {
      // Scale steps may be negative, unlike the other number lists read here, so their lower limit
      // is that of a signed 32-bit number.
      MENDLY_TRY(auto numbers, display_numbers(*steps, member_path(at, "scale_steps"), 3,
                                               std::numeric_limits<std::int32_t>::min()));
      d.scale_steps = std::array<std::int32_t, 3>{static_cast<std::int32_t>(numbers[0]),
                                                  static_cast<std::int32_t>(numbers[1]),
                                                  static_cast<std::int32_t>(numbers[2])};
    }
    if (const nlohmann::json* modes = find_member(section[i], "modes"); modes != nullptr) {
      const std::string list = member_path(at, "modes");
      if (!modes->is_array()) return std::unexpected(profile_error(list, "must be an array"));
      // The order in the profile matters: an entry's index is the mode number display_mode()
      // answers to.
      for (std::size_t j = 0; j < modes->size(); ++j) {
        MENDLY_TRY(auto m, display_numbers((*modes)[j], fmt::format("{}[{}]", list, j), 3, 0));
        d.modes.push_back({static_cast<std::uint32_t>(m[0]), static_cast<std::uint32_t>(m[1]),
                           static_cast<std::uint32_t>(m[2])});
      }
    }
    out.displays.push_back(std::move(d));
  }
  return {};
}

// Declared ahead because read_element() and read_elements() call each other.
base::Result<std::vector<SimElement>> read_elements(const nlohmann::json& list, const std::string& where,
                                                    int depth);

base::Result<SimElement> read_element(const nlohmann::json& entry, const std::string& where, int depth) {
  MENDLY_TRY_VOID(
      only_members(entry, where, {"name", "value", "help", "rect", "password", "focused", "children"}));
  SimElement e;
  MENDLY_TRY(e.name, optional_text(entry, "name", where));
  MENDLY_TRY(e.value, optional_text(entry, "value", where));
  MENDLY_TRY(e.help, optional_text(entry, "help", where));
  MENDLY_TRY(e.rect, optional_sim_rect(entry, "rect", where));
  MENDLY_TRY(e.password, screen_flag(entry, "password", where, false));
  MENDLY_TRY(e.focused, screen_flag(entry, "focused", where, false));
  if (const nlohmann::json* children = find_member(entry, "children"); children != nullptr) {
    // Depth grows by one per level of children, not per element, so a long flat list does not come
    // near the limit.
    MENDLY_TRY(e.children, read_elements(*children, member_path(where, "children"), depth + 1));
  }
  return e;
}

base::Result<std::vector<SimElement>> read_elements(const nlohmann::json& list, const std::string& where,
                                                    int depth) {
  // The top list is depth 0, so lists down to depth 64 are read and one at 65 is refused. This
  // bounds the recursion here and in the functions that later walk the same tree.
  if (depth > 64) return std::unexpected(profile_error(where, "nests too deep"));
  if (!list.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  std::vector<SimElement> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    MENDLY_TRY(auto e, read_element(list[i], fmt::format("{}[{}]", where, i), depth));
    out.push_back(std::move(e));
  }
  return out;
}

base::Result<void> read_settings_app(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"open_delay_ms", "ui_automation", "page", "side_pane", "pages"}));
  SimSettingsApp app;
  MENDLY_TRY_VOID(read_text_into(section, "page", where, app.page));
  MENDLY_TRY_VOID(read_unsigned_into(section, "open_delay_ms", where, app.open_delay_ms));
  MENDLY_TRY(app.ui_automation, screen_flag(section, "ui_automation", where, true));
  if (const nlohmann::json* pane = find_member(section, "side_pane"); pane != nullptr) {
    MENDLY_TRY(app.side_pane, read_elements(*pane, member_path(where, "side_pane"), 0));
  }
  if (const nlohmann::json* pages = find_member(section, "pages"); pages != nullptr) {
    const std::string at = member_path(where, "pages");
    if (!pages->is_object()) return std::unexpected(profile_error(at, "must be an object"));
    // The member's name is the page's key. It must equal the page given to open_settings() for its
    // elements to appear; a page without an entry shows only the side pane.
    for (const auto& [page, elements] : pages->items()) {
      MENDLY_TRY(auto list, read_elements(elements, member_path(at, page), 0));
      app.pages.emplace(page, std::move(list));
    }
  }
  out.settings_app = std::move(app);
  return {};
}

constexpr ProfileSection kDisplaySections[] = {{"displays", &read_displays},
                                               {"display_config", &read_display_config}};
constexpr ProfileSection kUiAutomationSections[] = {{"settings_app", &read_settings_app}};

// Common entry for the functions below: it finds the world behind the ports, locks it and settles
// it before the change is made. If the ports have no simulated world, the change is silently left
// out.
template <typename F>
void with_screen_world(const Platform& ports, F&& change) {
  if (auto world = sim_process_world(ports)) {
    std::lock_guard lock(world->mutex);
    world->settle();
    change(*world);
  }
}

}  // namespace

// Applies to clips opened from now on; one already open works from its own copy.
void sim_plan_screen_clip(const Platform& ports, SimScreenClip plan) {
  with_screen_world(ports, [&](SimProcessWorld& world) { world.clip_plan = std::move(plan); });
}

void sim_clipboard_put(const Platform& ports, std::string_view format, std::vector<std::uint8_t> bytes,
                       bool beside_others) {
  with_screen_world(ports, [&](SimProcessWorld& world) {
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(format.data(), format.data() + format.size(), number);
    // The text is a number only if all of it was read as one. "13" means format 13, while "13x"
    // reads as 13 but stops early and so is registered as a name, like "PNG".
    if (ec != std::errc{} || end != format.data() + format.size()) number = world.clipboard_format(format);
    world.put_on_clipboard(number, std::move(bytes), !beside_others);
  });
}

void sim_clipboard_refuse_opens(const Platform& ports, std::size_t count) {
  // Sets the count rather than adding to it, so 0 ends the refusals at once.
  with_screen_world(ports, [&](SimProcessWorld& world) { world.clipboard.refuse_opens = count; });
}

void sim_fail_window_lists(const Platform& ports, std::size_t pass, std::size_t fail) {
  with_screen_world(ports, [&](SimProcessWorld& world) {
    world.pass_window_lists = pass;
    world.fail_window_lists = fail;
  });
}

void sim_settings_open_delay(const Platform& ports, std::chrono::milliseconds delay) {
  // Counts for later openings only, since a queued one already has its time.
  with_screen_world(ports, [&](SimProcessWorld& world) { world.settings_delay = delay; });
}

void sim_ui_automation(const Platform& ports, bool available) {
  // Switching it off makes available() false and both element queries fail, even for ports made
  // earlier, because they read the flag on each call.
  with_screen_world(ports, [&](SimProcessWorld& world) { world.ui_automation = available; });
}

namespace {

// Clears every element's focus and gives it to the first one named `name`; whether one was.
bool sim_focus_named(std::vector<SimElement>& elements, std::string_view name, bool found) {
  for (SimElement& e : elements) {
    // Passing `found` as true turns the call into a plain clearing of the tree. An element without
    // a name matches no name, not even an empty one.
    e.focused = !found && e.name == name;
    found = found || e.focused;
    found = sim_focus_named(e.children, name, found);
  }
  return found;
}

}  // namespace

// With a name, moves the focus to that element and brings the foreground to the Settings frame,
// even if no element bears the name. Without one, the foreground goes to the frontmost visible
// window other than Settings, and the elements keep their focus.
void sim_settings_focus(const Platform& ports, std::optional<std::string_view> element) {
  with_screen_world(ports, [&](SimProcessWorld& world) {
    SimLiveWindow* frame = world.settings_frame();
    SimLiveWindow* front = nullptr;
    if (element) {
      bool found = sim_focus_named(world.settings_app.side_pane, *element, false);
      for (auto& [page, elements] : world.settings_app.pages) {
        const bool shown = page == world.settings_page;
        // Hidden pages are called with `found` true, so they are only cleared. An element of the
        // same name on a page not on show cannot take the focus.
        const bool here = sim_focus_named(elements, *element, found || !shown);
        // Only the page on show may update the result, since a hidden page's call returns true
        // without having matched anything.
        if (shown) found = here;
      }
      front = frame;
    } else {
      // The list runs from front to back, so the first match is the frontmost one.
      for (const auto& [owner, w] : world.z_ordered()) {
        if (w != frame && w->window.visible) {
          front = w;
          break;
        }
      }
    }
    for (SimLiveProcess& p : world.running) {
      // If `front` is still null, because there is no frame or no other visible window, every
      // window loses the flag and nothing is in the foreground.
      for (SimLiveWindow& w : p.windows) w.window.foreground = &w == front;
    }
  });
}

// Empty if there is no simulated world, no Settings frame, or the frame is not visible yet. An
// opening still waiting for its delay does not count.
std::optional<std::string> sim_settings_page(const Platform& ports) {
  std::optional<std::string> page;
  with_screen_world(ports, [&](SimProcessWorld& world) {
    const SimLiveWindow* frame = world.settings_frame();
    if (frame != nullptr && frame->window.visible) page = world.settings_page;
  });
  return page;
}

std::span<const ProfileSection> sim_display_sections() {
  return kDisplaySections;
}

// Each of the four port factories takes its world from the same build's ports. That shared world
// is how a click, a clipping or a clipboard change made in one place shows up in the others.
base::Result<std::shared_ptr<Display>> make_sim_display(SimBuild& build) {
  return std::make_shared<SimDisplayPort>(sim_process_world(build.ports), build.profile.display_config,
                                          build.controls);
}

std::span<const ProfileSection> sim_capture_sections() {
  // Capture adds no profile section; what it paints comes from the sections of other ports.
  return {};
}

base::Result<std::shared_ptr<ScreenCapture>> make_sim_capture(SimBuild& build) {
  return std::make_shared<SimCapturePort>(sim_process_world(build.ports));
}

std::span<const ProfileSection> sim_clipboard_sections() {
  return {};
}

base::Result<std::shared_ptr<Clipboard>> make_sim_clipboard(SimBuild& build) {
  return std::make_shared<SimClipboardPort>(sim_process_world(build.ports));
}

std::span<const ProfileSection> sim_ui_automation_sections() {
  // The Settings app's description is read here, though the capture port and click_at() use the
  // same elements.
  return kUiAutomationSections;
}

base::Result<std::shared_ptr<UiAutomation>> make_sim_ui_automation(SimBuild& build) {
  return std::make_shared<SimUiAutomationPort>(sim_process_world(build.ports));
}

}  // namespace mendly::platform::sim
