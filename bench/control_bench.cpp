// Screen control's picture work, each beside a baseline of the same run:
// - a Settings capture of a 3840 x 2160 display (two window lists, the capture, the mask and the
//   name walk) against one copy of the same frame (aim: at most 3x);
// - resizing 3840 x 2160 to 1280 x 720 against one copying pass over the source (aim: at most 3x);
// - the name walk over 6000 cached elements against a plain depth-first walk of the same tree
//   (aim: at most 2x);
// - the edge glow of a 3840 x 2160 frame against filling the same buffer once (aim: at most 4x);
// - premultiplying that frame against the frame copy above (aim: at most 2x);
// - classifying a raw-input packet with 64 usages against copying the packet (aim: at most 3x).
#include <benchmark/benchmark.h>

#include <cstring>

#include "mendly/control/art.h"
#include "mendly/control/input_watch.h"
#include "mendly/control/settings_capture.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/ui_automation.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly;
using platform::sim::SimElement;
using platform::sim::SimProcess;
using platform::sim::SimRect;
using platform::sim::SimWindow;

// Times the picture, input and name-reading work of screen control, with plain copies, fills and
// walks as yardsticks. Helpers build the inputs before the timed loops: a simulated PC with a
// large display, pixel buffers, a raw-input packet and a tree of elements. The two Settings
// benchmarks reach their data through a SettingsFinder over the simulated ports, and the name walk
// replaces the UI Automation port with a ready-made tree. A ratio means something only while both
// sides work on inputs of the same size, so sizes must be changed in pairs.
platform::sim::SimProfile big_display_profile() {
  platform::sim::SimProfile p;
  // On Windows 96 dpi is 100 percent, so 192 stands for a display scaled to 200 percent.
  p.displays = {{.rect = {0, 0, 3840, 2160}, .dpi = 192, .primary = true}};
  // Settings is set up as a hosted app: process 600 owns the frame window and names process 610
  // for the core window inside it. The topmost strip starts at 2064 and is 96 high, so it ends at
  // the display's lower edge, 2160. The Notes window overlaps Settings from x 2000 to 2600 and y
  // 800 to 1700.
  p.processes = {
      SimProcess{.pid = 500, .name = "explorer.exe", .path = "C:\\Windows\\explorer.exe",
                 .windows = {SimWindow{.title = "", .rect = SimRect{0, 2064, 3840, 96}, .topmost = true}}},
      SimProcess{.pid = 600, .name = "ApplicationFrameHost.exe", .path = "C:\\Windows\\System32\\ApplicationFrameHost.exe",
                 .windows = {SimWindow{.title = "Settings", .foreground = true, .core_window_pid = 610,
                                       .rect = SimRect{200, 100, 2400, 1600}}}},
      SimProcess{.pid = 610, .name = "SystemSettings.exe", .path = "C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe"},
      SimProcess{.pid = 700, .name = "notepad.exe", .path = "C:\\Windows\\notepad.exe",
                 .windows = {SimWindow{.title = "Notes", .rect = SimRect{2000, 800, 1200, 900}}}},
  };
  // Rows are 32 high with a gap of 4. The last one, i = 39, starts at 40 + 36 * 39 = 1444 and ends
  // at 1476, clear of the address-like entry placed at 1500.
  for (int i = 0; i < 40; ++i) {
    p.settings_app.side_pane.push_back(SimElement{.name = "Item " + std::to_string(i), .rect = SimRect{20, 40 + 36 * i, 560, 32}});
  }
  p.settings_app.side_pane.push_back(SimElement{.name = "ana@example.com", .rect = SimRect{20, 1500, 400, 30}});
  return p;
}

void BM_FrameCopyBaseline(benchmark::State& state) {
  const std::vector<std::uint8_t> frame(3840u * 2160 * 4, 7);
  // Allocated and zeroed before the loop, so the time covers the copy of 33,177,600 bytes and not
  // the allocation.
  std::vector<std::uint8_t> copy(frame.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_FrameCopyBaseline)->Unit(benchmark::kMillisecond);

void BM_FrameFillBaseline(benchmark::State& state) {
  for (auto _ : state) {
    // The buffer is made inside the loop on purpose: draw_edge_glow also returns a new picture on
    // each pass, so both sides pay for their memory.
    std::vector<std::uint8_t> frame(3840u * 2160 * 4, 0);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_FrameFillBaseline)->Unit(benchmark::kMillisecond);

void BM_EdgeGlow(benchmark::State& state) {
  for (auto _ : state) {
    control::ArtPicture glow = control::draw_edge_glow(3840, 2160, 66);
    benchmark::DoNotOptimize(glow.pixels.data());
  }
}
BENCHMARK(BM_EdgeGlow)->Unit(benchmark::kMillisecond);

void BM_PremultiplyToBgra(benchmark::State& state) {
  // With each byte at 97, alpha is 97 too, neither clear nor opaque, so the frame holds no pixel
  // for which premultiplying is trivial.
  const control::ArtPicture frame{std::vector<std::uint8_t>(3840u * 2160 * 4, 97), 3840, 2160};
  for (auto _ : state) {
    control::ArtPicture bgra = control::premultiply_to_bgra(frame);
    benchmark::DoNotOptimize(bgra.pixels.data());
  }
}
BENCHMARK(BM_PremultiplyToBgra)->Unit(benchmark::kMillisecond);

// Gives a report's bytes as its usages, as a digitizer that reports 64 of them would.
class BenchUsageReader final : public platform::HidUsageReader {
 public:
  std::uint32_t get_usages(std::uint16_t page, std::span<const std::uint8_t> report, std::span<std::uint16_t> usages,
                           std::uint32_t& count) const override {
    count = 0;
    // Pages other than the digitizer page, 0x0D, succeed with a count of zero, meaning that no
    // usages are set there.
    if (page != 0x0D) return platform::kHidpStatusSuccess;
    // Stops at the shorter of the two spans, so the count does not go past the caller's buffer.
    for (std::size_t i = 0; i < report.size() && i < usages.size(); ++i) usages[count++] = report[i];
    return platform::kHidpStatusSuccess;
  }
};

platform::RawInputPacket packet_with_64_usages() {
  // The layout is that of 64-bit Windows: a header of 24 bytes, two 4-byte fields for report size
  // and count, then the report at offset 32. Numbers are little-endian and the total of 96 fits in
  // one byte, so setting the lowest byte of each field is enough.
  std::vector<std::uint8_t> b(32 + 64, 0);
  b[0] = 2;  // RIM_TYPEHID
  b[4] = static_cast<std::uint8_t>(b.size());
  b[24] = 64;  // dwSizeHid
  b[28] = 1;   // dwCount
  // The usages run from 0x80 to 0xBF. Tip Switch is 0x42, so looking for it among the 64 finds no
  // match.
  for (std::size_t i = 0; i < 64; ++i) b[32 + i] = static_cast<std::uint8_t>(0x80 + i);  // no Tip Switch
  // Read before the vector is moved into the packet.
  const auto size = static_cast<std::uint32_t>(b.size());
  return {size, std::move(b), std::uint16_t{4}, std::make_shared<BenchUsageReader>()};
}

void BM_RawPacketCopyBaseline(benchmark::State& state) {
  const platform::RawInputPacket packet = packet_with_64_usages();
  for (auto _ : state) {
    // Copying the vector allocates as well, so this baseline is an allocation plus 96 bytes.
    std::vector<std::uint8_t> copy = packet.bytes;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_RawPacketCopyBaseline);

void BM_ClassifyRawInput(benchmark::State& state) {
  const platform::RawInputPacket packet = packet_with_64_usages();
  for (auto _ : state) {
    control::RawInputReading reading = control::read_raw_input(packet);
    benchmark::DoNotOptimize(reading);
  }
}
BENCHMARK(BM_ClassifyRawInput);

void BM_CaptureSettingsPicture(benchmark::State& state) {
  test_support::TempFolder temp{"bench"};
  auto pc = platform::sim::SimPc::open(big_display_profile(), temp.path());
  if (!pc) {
    state.SkipWithError(pc.error().message.c_str());
    return;
  }
  // One finder serves all passes, so constructing it is not part of the time.
  control::SettingsFinder finder((*pc)->ports(), base::real_clock());
  // The last word also begins the address-like entry in the side pane of the simulated Settings
  // window.
  const control::IdentityNames names{"Ana Oliveira", {"Ana", "Oliveira", "ana"}};
  for (auto _ : state) {
    auto result = control::capture_settings_picture(finder, names);
    // The call returns a variant, and an outcome other than a capture ends the benchmark, since a
    // pass that gave up early would count as a fast one.
    if (!std::holds_alternative<control::SettingsCapture>(result)) {
      state.SkipWithError("no capture");
      return;
    }
    benchmark::DoNotOptimize(std::get<control::SettingsCapture>(result).picture.pixels.data());
  }
}
BENCHMARK(BM_CaptureSettingsPicture)->Unit(benchmark::kMillisecond);

control::RgbPicture big_picture() {
  control::RgbPicture p{std::vector<std::uint8_t>(3840u * 2160 * 3), 3840, 2160};
  // 31 is odd, so the bytes run through all 256 values before they repeat; i = 9 gives 279, stored
  // as 23. The picture therefore has no flat areas.
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 31);
  return p;
}

void BM_SourcePassBaseline(benchmark::State& state) {
  const auto source = big_picture();
  // A separate baseline from the frame copy because this picture has 3 bytes per pixel, not 4:
  // 24,883,200 bytes in all.
  std::vector<std::uint8_t> copy(source.pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), source.pixels.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_SourcePassBaseline)->Unit(benchmark::kMillisecond);

void BM_ResizePicture(benchmark::State& state) {
  const auto source = big_picture();
  for (auto _ : state) {
    // Both sides shrink by exactly 3, so each target pixel stands for a block of 3 x 3 source
    // pixels.
    auto out = control::resize_picture(source, 1280, 720);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_ResizePicture)->Unit(benchmark::kMillisecond);

// 6000 elements: the window, 60 groups of 98 settings with a name, a value and a help text, and 59 more.
std::shared_ptr<const platform::CachedElement> six_thousand_elements() {
  auto root = std::make_shared<platform::CachedElement>();
  root->name = "Settings";
  root->rect = platform::ElementRect{0, 0, 2400, 1600};
  for (int g = 0; g < 60; ++g) {
    platform::CachedElement group{.name = "Group " + std::to_string(g), .rect = platform::ElementRect{0, 0, 800, 60}};
    for (int i = 0; i < 98; ++i) {
      group.children.push_back(platform::CachedElement{.name = "Setting number " + std::to_string(i),
                                                       .value = "On",
                                                       .help_text = "Turns the setting on or off",
                                                       .rect = platform::ElementRect{10, 10, 300, 24}});
    }
    root->children.push_back(std::move(group));
  }
  // The root and 60 groups of 99 elements, each group counting itself, make 5,941, which leaves 59
  // to reach 6,000. These extras carry a name only, without value, help text or rectangle.
  for (int i = 0; i < 6000 - 1 - 60 * 99; ++i) root->children.push_back(platform::CachedElement{.name = "Extra"});
  return root;
}

// The same tree for every window: a hand-made UI Automation, since the simulated one builds its
// tree afresh on each call.
class FixedTreeAutomation final : public platform::UiAutomation {
 public:
  explicit FixedTreeAutomation(std::shared_ptr<const platform::CachedElement> tree) : tree_(std::move(tree)) {}
  bool available() const override { return true; }
  bool set_transaction_timeout(std::chrono::milliseconds) override { return true; }
  platform::OsResult<std::optional<platform::FocusedElement>> focused_element() const override {
    // A success that holds no element, which is different from an error.
    return std::optional<platform::FocusedElement>{};
  }
  platform::OsResult<std::shared_ptr<const platform::CachedElement>> element_tree(platform::WindowHandle) const override {
    // The window handle is ignored and only the shared pointer is copied, so a call costs the same
    // whatever the size of the tree.
    return tree_;
  }

 private:
  std::shared_ptr<const platform::CachedElement> tree_;
};

void BM_PlainTreeWalkBaseline(benchmark::State& state) {
  const auto tree = six_thousand_elements();
  for (auto _ : state) {
    std::size_t texts = 0;
    // The stack holds plain pointers into the tree, which stay valid because the tree is const and
    // kept alive by the variable above. Children are visited last to first, which does not matter
    // for a sum.
    std::vector<const platform::CachedElement*> stack{tree.get()};
    while (!stack.empty()) {
      const auto* e = stack.back();
      stack.pop_back();
      texts += e->name ? e->name->size() : 0;
      for (const auto& child : e->children) stack.push_back(&child);
    }
    benchmark::DoNotOptimize(texts);
  }
}
BENCHMARK(BM_PlainTreeWalkBaseline)->Unit(benchmark::kMicrosecond);

void BM_ReadSettingsNames(benchmark::State& state) {
  test_support::TempFolder temp{"bench"};
  auto pc = platform::sim::SimPc::open(big_display_profile(), temp.path());
  if (!pc) {
    state.SkipWithError(pc.error().message.c_str());
    return;
  }
  platform::Platform ports = (*pc)->ports();
  // Only this copy of the ports gets the fixed tree; the windows still come from the simulated PC.
  // The swap has to come before the finder is built from these ports.
  ports.ui_automation = std::make_shared<FixedTreeAutomation>(six_thousand_elements());
  control::SettingsFinder finder(ports, base::real_clock());
  const control::IdentityNames names{"Ana Oliveira", {"Ana", "Oliveira", "ana"}};
  for (auto _ : state) {
    auto found = control::read_settings_names(finder, names);
    // As with the capture, an error stops the run instead of being timed as a short walk.
    if (!found) {
      state.SkipWithError(found.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(found->data());
  }
}
BENCHMARK(BM_ReadSettingsNames)->Unit(benchmark::kMicrosecond);

}  // namespace
