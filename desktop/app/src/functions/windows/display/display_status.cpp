// display.status from a display probe: the listed displays in their order, mirrors, sharpness,
// text size, the projection mode and the screens that show nothing; and the run on a worker.
#include <fmt/format.h>

#include <algorithm>

#include "mendly/app/functions/windows/display/display_status.h"
#include "mendly/base/slow_probe.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// Caps the list in display_status_result, and with it the two counts taken from that list.
constexpr std::size_t kDisplaysShown = 6;
constexpr std::size_t kNotShownListed = 4;

json display_size_text(const std::optional<DisplaySize>& size) {
  if (!size) return nullptr;
  return fmt::format("{}x{}", size->width, size->height);
}

template <typename T>
json display_optional(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

std::string_view display_hdr_word(HdrState hdr) {
  switch (hdr) {
    case HdrState::on:
      return "on";
    case HdrState::off:
      return "off";
    case HdrState::not_supported:
      return "not_supported";
    case HdrState::unknown:
    default:
      return "unknown";
  }
}

std::string_view display_lid_word(LidState lid) {
  switch (lid) {
    case LidState::open:
      return "open";
    case LidState::closed:
      return "closed";
    case LidState::none:
    default:
      return "none";
  }
}

// The name is given for built-in and external displays alone; a target of another kind gets null
// here even when the probe read a name for it.
json display_shown_name(const DisplayTarget& target) {
  const std::string_view kind = display_kind(target.output_technology);
  if ((kind == "built_in" || kind == "external") && target.name) return *target.name;
  return nullptr;
}

bool is_built_in_display(const DisplayTarget& target) {
  return display_kind(target.output_technology) == "built_in";
}

// Tells whether the desktop is drawn with at least as many pixels as the panel has. The answer
// stays empty when either size is missing, and display_entry then reports null instead of false.
std::optional<bool> sharp_display(const DisplayTarget& target) {
  if (!target.desktop_size || !target.native_size) return std::nullopt;
  const DisplaySize drawn = *target.desktop_size, native = *target.native_size;
  // A panel turned by 90 degrees counts as a match: 1080x1920 drawn on a native 1920x1080 is
  // sharp.
  if (drawn == native || (drawn.width == native.height && drawn.height == native.width)) return true;
  // Drawing larger than the panel is sharp too: 3840x2160 on a 2560x1440 panel passes, while
  // 1920x1080 on it fails because 1920 is below 2560.
  return drawn.width >= std::max(native.width, native.height) && drawn.height >= std::min(native.width, native.height);
}

std::string_view display_text_size_word(const DisplayTarget& target) {
  // The step has a meaning only when scale_step_matches is set, so this test must come before the
  // sign is read.
  if (!target.scale_step_matches) return "unknown";
  if (target.scale_step == 0) return "default";
  return target.scale_step > 0 ? "larger_text" : "more_space";
}

// Counts the probe's targets whether active or not, so a connected screen that shows nothing still
// leads to the topology switch. A missing topology becomes 0 and ends as "extend", like other
// values without a case.
std::string_view display_mode_word(const DisplayProbe& probe, bool lid_closed) {
  std::size_t n = probe.targets.size();
  // A built-in panel under a closed lid is not a usable screen: a laptop with its lid shut and one
  // monitor gives 2 - 1 = 1, hence "one_screen". The match proves n is at least 1, so the
  // subtraction cannot wrap.
  if (lid_closed && std::ranges::any_of(probe.targets, is_built_in_display)) --n;
  if (n < 2) return "one_screen";
  switch (probe.topology.value_or(0)) {
    case 1:
      return "pc_screen_only";
    case 2:
      return "duplicate";
    case 8:
      return "second_screen_only";
    default:
      return "extend";
  }
}

json display_entry(const DisplayTarget& target, std::span<const DisplayTarget* const> before, bool asleep) {
  json mirror_of = nullptr;
  // Targets without a source are not compared; otherwise two displays with an unknown source would
  // look like mirrors of each other.
  if (target.source) {
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i]->source == target.source) {
        // Positions count from 1 in the listed order. If the third display shares its source with
        // the first, it gets 1, and the break keeps the earliest match.
        mirror_of = i + 1;
        break;
      }
    }
  }
  const std::optional<bool> sharp = sharp_display(target);
  std::optional<std::uint32_t> best_hz = target.best_hz;
  // While the picture is sharp, the current rate is itself proof of what the display can do, so
  // the best rate is never below it: 144 now with 120 reported gives 144. Without sharpness the
  // probe's value stays as it is.
  if (sharp.value_or(false) && target.refresh_hz) best_hz = std::max(*target.refresh_hz, target.best_hz.value_or(0));
  json entry = json::object();
  entry["kind"] = display_kind(target.output_technology);
  entry["name"] = display_shown_name(target);
  entry["main"] = target.main;
  entry["mirror_of"] = mirror_of;
  entry["asleep"] = asleep;
  entry["connection"] = display_connection(target.output_technology);
  entry["looks_like"] = display_size_text(target.desktop_size);
  entry["pixels"] = display_size_text(target.native_size);
  entry["hz"] = display_optional(target.refresh_hz);
  entry["best_hz"] = display_optional(best_hz);
  entry["sharp"] = display_optional(sharp);
  entry["text_size"] = display_text_size_word(target);
  entry["rotation"] = target.rotation_degrees;
  entry["scale"] = display_optional(target.scale_percent);
  entry["hdr"] = display_hdr_word(target.hdr);
  return entry;
}

}  // namespace

// Built-in displays come first, then the main one, then left to right and top to bottom. Equal
// displays compare false both ways, as a sort needs, and the stable sort then keeps their probe
// order.
bool display_order_less(const DisplayTarget& a, const DisplayTarget& b) {
  if (is_built_in_display(a) != is_built_in_display(b)) return is_built_in_display(a);
  if (a.main != b.main) return a.main;
  if (a.position_x != b.position_x) return a.position_x < b.position_x;
  return a.position_y < b.position_y;
}

json not_shown_displays(const DisplayProbe& probe, bool lid_closed) {
  json out = json::array();
  for (const DisplayTarget& target : probe.targets) {
    if (out.size() == kNotShownListed) break;
    // A closed built-in panel is expected to be dark, so it is left out here just as
    // display_mode_word leaves it out of its count.
    if (target.active || (lid_closed && is_built_in_display(target))) continue;
    json entry = json::object();
    entry["kind"] = display_kind(target.output_technology);
    entry["name"] = display_shown_name(target);
    entry["connection"] = display_connection(target.output_technology);
    out.push_back(std::move(entry));
  }
  return out;
}

json display_status_result(const DisplayProbe& probe) {
  std::vector<const DisplayTarget*> listed;
  for (const DisplayTarget& target : probe.targets) {
    // The pointers refer into probe.targets, so the probe must stay alive and unchanged until the
    // entries are built.
    if (target.active) listed.push_back(&target);
  }
  std::ranges::stable_sort(listed, [](const DisplayTarget* a, const DisplayTarget* b) { return display_order_less(*a, *b); });
  // The cut comes after the sort, so the displays dropped are the last in order, and before the
  // entries, so mirror_of always points to a listed display.
  if (listed.size() > kDisplaysShown) listed.resize(kDisplaysShown);

  json displays = json::array();
  std::size_t external = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Passing just the displays before this one makes the later copy point to the earlier one,
    // never the reverse.
    displays.push_back(display_entry(*listed[i], std::span(listed).first(i), probe.asleep));
    if (display_kind(listed[i]->output_technology) == "external") ++external;
  }
  const bool lid_closed = probe.lid == LidState::closed;
  json result = json::object();
  result["displays"] = std::move(displays);
  result["external_count"] = external;
  result["online_count"] = listed.size();
  result["lid"] = display_lid_word(probe.lid);
  // These keys do not depend on the probe: the result carries them with fixed values.
  result["external_limit"] = nullptr;
  result["limit_note"] = "none";
  result["links"] = nullptr;
  result["approval_pending"] = nullptr;
  result["displaylink"] = probe.displaylink;
  result["mode"] = display_mode_word(probe, lid_closed);
  result["not_shown"] = not_shown_displays(probe, lid_closed);
  return result;
}

ToolResult run_display_status(const platform::Platform& windows, const json& params) {
  return run_display_status(windows, params, DisplayLimits{});
}

ToolResult run_display_status(const platform::Platform& windows, const json& /*params*/, DisplayLimits limits) {
  // The worker owns its copy of the ports; a late answer is dropped with the channel.
  auto answer = base::run_slow_probe(
      [windows, limits]() -> std::optional<DisplayProbe> { return enumerate_displays(windows, limits); },
      limits.probe);
  // The answer has two layers: an empty outer one means the probe gave no answer in time, an empty
  // inner one that the enumeration itself returned nothing.
  if (!answer) return std::unexpected(make_tool_error("read_failed", "Windows did not say in time which screens it uses."));
  if (!*answer) return std::unexpected(make_tool_error("read_failed", "Windows did not say which screens it uses."));
  return display_status_result(**answer);
}

}  // namespace mendly::app::functions
