// Screen clipping on a simulated PC whose ScreenClippingHost.exe does what each test plans, with
// limits in milliseconds.
#include <gtest/gtest.h>

#include <thread>

#include "mendly/app/core/snip/screen_clip.h"
#include "mendly/app/core/snip/settings_page.h"
#include "mendly/app/core/ui_language.h"
#include "mendly/base/crypto.h"
#include "mendly/control/picture.h"
#include "mendly/platform/clipboard.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_screen.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::app::core {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimScreenClip;

// Runs the screen capture against a simulated PC in real time. A test first plans what the
// clipping host will do, then starts the capture, which polls until a picture is on the clipboard,
// the host has ended or the limit is reached. The answer has two layers: an error when the
// clipping could not be started, and otherwise an optional that is empty when no picture came. The
// clipboard reader and the settings launcher are also called directly.
const ScreenClipLimits kQuickClip{.limit = 3000ms, .poll = 20ms, .end_wait = 40ms, .open_gap = 1ms};

// A single grey pixel; different shades keep the pictures of different tests apart.
std::vector<std::uint8_t> png_of(std::uint8_t shade) {
  return control::encode_png(control::RgbPicture{{shade, shade, shade}, 1, 1}).value();
}

// A 24-bit bottom-up DIB of one column and two rows: stored first is the bottom row.
std::vector<std::uint8_t> two_row_dib() {
  // Writes the 40-byte header by hand: size 40, width 1, height 2, one plane, 24 bits. The fields
  // are little-endian and the values are below 256, so setting the lowest byte of each is enough.
  // The positive height means bottom-up.
  std::vector<std::uint8_t> b(40, 0);
  b[0] = 40;
  b[4] = 1;
  b[8] = 2;
  b[12] = 1;
  b[14] = 24;
  // Pixels are stored blue, green, red, and each 3-byte row is padded to 4. The bottom row is
  // therefore RGB 1, 2, 3 and the top row 4, 5, 6.
  const std::uint8_t rows[] = {3, 2, 1, 0, 6, 5, 4, 0};
  b.insert(b.end(), std::begin(rows), std::end(rows));
  return b;
}

// A shell whose open fails as ShellExecuteW does: a fake, since the simulated shell opens anything.
class RefusingShell final : public platform::Shell {
 public:
  platform::OsResult<std::unique_ptr<platform::ElevatedProcess>> run_elevated(std::string_view,
                                                                              std::string_view) override {
    return nullptr;
  }
  // ShellExecuteW reports success with a value above 32, so 2 is a failure; the settings message
  // below repeats this number.
  std::int64_t open(std::string_view) override { return 2; }
  bool open_app(std::string_view, std::optional<std::string_view>) override { return false; }
};

// Gives each test its own simulated PC in its own temporary folder.
class ScreenClipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error texts are compared word for word in English, so the language is fixed first.
    set_ui_language(UiLanguage::en);
    pc_ = platform::sim::SimPc::open(platform::sim::SimProfile{}, temp_.path()).value();
  }
  std::expected<std::optional<CapturedPicture>, std::string> clip() {
    return capture_screen_clip(pc_->ports(), *base::real_clock(), kQuickClip);
  }

  // Declared before pc_ so that it is destroyed after it: members go in reverse order, and the PC
  // is released while its folder still exists.
  test_support::TempFolder temp_{"clip"};
  std::shared_ptr<platform::sim::SimPc> pc_;
};

TEST_F(ScreenClipTest, APictureOnTheClipboardComesBackAsPng) {
  const auto png = png_of(200);
  platform::sim::sim_plan_screen_clip(pc_->ports(), {.gives = SimScreenClip::Gives::png, .bytes = png});
  auto answer = clip();
  ASSERT_TRUE(answer && *answer) << (answer ? "no picture" : answer.error());
  EXPECT_EQ((*answer)->mime, "image/png");
  // The size is that of the decoded picture, not of its base64 text.
  EXPECT_EQ((*answer)->bytes, png.size());
  EXPECT_EQ((*answer)->data_base64, base::crypto::base64_encode(png));
  // rfind with position 0 tests for a prefix, which also fixes the order of the first two fields.
  EXPECT_EQ(write_captured_picture(**answer).rfind(R"({"mime":"image/png","bytes":)", 0), 0u);

  // A DIB only: converted, its last stored row first.
  platform::sim::sim_plan_screen_clip(pc_->ports(), {.gives = SimScreenClip::Gives::dib, .bytes = two_row_dib()});
  answer = clip();
  ASSERT_TRUE(answer && *answer);
  const auto from_dib = base::crypto::base64_decode((*answer)->data_base64).value();
  EXPECT_EQ(from_dib, control::dib_to_png(two_row_dib()).value());
}

TEST_F(ScreenClipTest, ACancelledClippingAnswersNullAfterItsEnd) {
  platform::sim::sim_plan_screen_clip(pc_->ports(), {.end_after = 100ms});
  const auto start = std::chrono::steady_clock::now();
  ScreenClipLimits patient = kQuickClip;
  // With a limit of 30 s, an answer within 10 s can only come from the host's end.
  patient.limit = 30s;
  const auto answer = capture_screen_clip(pc_->ports(), *base::real_clock(), patient);
  ASSERT_TRUE(answer);
  // Cancelling is no error: the outer layer holds a value and the inner one is empty.
  EXPECT_FALSE(*answer);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 140ms);  // the end, then the end wait
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "far within the limit: the end ended the wait";
}

TEST_F(ScreenClipTest, CopiedTextIsPassedOverAndAPictureAtTheEndStillCounts) {
  // Text while the clipping is open, then the picture just as the host ends.
  platform::sim::sim_plan_screen_clip(
      pc_->ports(), {.gives = SimScreenClip::Gives::png, .bytes = png_of(9), .put_after = 200ms, .end_after = 200ms});
  // Puts UTF-16 "hi" on the clipboard at 60 ms, well before the picture at 200 ms. The capture
  // must not take this change for its answer, nor stop waiting because of it.
  std::thread copier([&] {
    std::this_thread::sleep_for(60ms);
    platform::sim::sim_clipboard_put(pc_->ports(), "13", {'h', 0, 'i', 0, 0, 0});
  });
  const auto answer = clip();
  // Joined before the ASSERT, which may leave the function early; destroying a thread that is
  // still joinable ends the program.
  copier.join();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->bytes, png_of(9).size());
}

TEST_F(ScreenClipTest, AClippingThatRanBeforeTheStartIsNotTheNewOne) {
  platform::sim::sim_plan_screen_clip(pc_->ports(), {.ends = false});
  // Starts a clipping outside the capture, so that a host process is already there when the
  // capture begins.
  ASSERT_GT(pc_->shell()->open("ms-screenclip:"), 32);
  ASSERT_EQ(clipping_process_ids(*pc_->process_table()).size(), 1u);
  // It never ends: only the limit ends the wait.
  const auto start = std::chrono::steady_clock::now();
  // Uses a short limit of its own because the test has to wait it out in full.
  auto answer = capture_screen_clip(pc_->ports(), *base::real_clock(), {.limit = 300ms, .poll = 20ms});
  ASSERT_TRUE(answer);
  // Reaching the limit gives the same empty answer as a cancelled clipping, not an error.
  EXPECT_FALSE(*answer);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // ... or a new picture.
  platform::sim::sim_plan_screen_clip(pc_->ports(),
                                      {.gives = SimScreenClip::Gives::png, .bytes = png_of(1), .ends = false});
  // The hosts are still running, so the picture alone ends this wait.
  answer = clip();
  ASSERT_TRUE(answer && *answer);
}

TEST_F(ScreenClipTest, TheClipboardGivesPngFirstAndIsOpenedInTenAttempts) {
  auto& clipboard = *pc_->clipboard();
  const auto png = png_of(50);
  EXPECT_EQ(read_clipboard_picture(clipboard, kQuickClip), std::nullopt);  // empty
  platform::sim::sim_clipboard_put(pc_->ports(), "8", two_row_dib());
  EXPECT_EQ(read_clipboard_picture(clipboard, kQuickClip), control::dib_to_png(two_row_dib()));
  platform::sim::sim_clipboard_put(pc_->ports(), "PNG", png, true);  // beside the DIB: the PNG as it is
  EXPECT_EQ(read_clipboard_picture(clipboard, kQuickClip), png);

  platform::sim::sim_clipboard_put(pc_->ports(), "PNG", {1, 2, 3});  // no PNG signature: no picture
  EXPECT_EQ(read_clipboard_picture(clipboard, kQuickClip), std::nullopt);

  platform::sim::sim_clipboard_put(pc_->ports(), "PNG", png);
  // Nine refusals leave the tenth and last attempt to succeed.
  platform::sim::sim_clipboard_refuse_opens(pc_->ports(), 9);
  EXPECT_EQ(read_clipboard_picture(clipboard, kQuickClip), png);
  // Ten refusals use up the attempts, and the reader gives no picture even though one is there.
  platform::sim::sim_clipboard_refuse_opens(pc_->ports(), 10);
  EXPECT_EQ(read_clipboard_picture(clipboard, kQuickClip), std::nullopt);
  // The refusals were spent by the read above, so the same PNG is now found at once.
  EXPECT_EQ(read_clipboard_picture(clipboard, kQuickClip), png);
}

TEST_F(ScreenClipTest, WindowsRefusingTheStartGivesTheSnippingText) {
  // A copy of the ports in which only the shell is replaced; the clipboard and process table are
  // still those of the simulated PC.
  platform::Platform ports = pc_->ports();
  ports.shell = std::make_shared<RefusingShell>();
  // A refused start is an error with advice for the user, unlike the empty answer of a cancelled
  // clipping.
  EXPECT_EQ(capture_screen_clip(ports, *base::real_clock(), kQuickClip),
            std::unexpected(std::string("Windows could not start its snipping. Press the Windows logo key + Shift + "
                                        "S, choose what to capture, then paste it here with Ctrl+V.")));
  RefusingShell shell;
  EXPECT_EQ(launch_settings_page(shell, "wifi"), std::unexpected(std::string("Windows could not open Settings (2)")));
}

}  // namespace
}  // namespace mendly::app::core
