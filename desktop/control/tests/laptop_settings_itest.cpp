// End to end on the default laptop: Settings opened at Wi-Fi, then a screenshot as the service
// gets it, with Ana's names and the adapter's hardware address blacked out.
#include <png.h>

#include <gtest/gtest.h>

#include "mendly/control/private_names.h"
#include "mendly/control/settings_capture.h"
#include "mendly/control/settings_finder.h"
#include "mendly/control/settings_pages.h"
#include "mendly/platform/identity.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_screen.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::control {
namespace {

using namespace std::chrono_literals;

// The sums in the tests' tables start from the window's corner: 160 + 104 + 100 is its left edge
// plus 264 pixels inside it.
struct LaptopSpot {
  const char* note;
  double x, y;  // on the screen: the Settings window stands at (160, 90)
  // True asks for exactly 0, 0, 0; false is met as soon as one channel is above 0.
  bool black;
};

class LaptopSettingsTest : public ::testing::Test {
 protected:
  // Settings appears 50 ms after it is asked for, so the finder has to poll, yet stays well inside
  // its 3000 ms. If it does not open, the fatal assertion makes gtest skip the test body.
  void SetUp() override {
    pc_ = platform::sim::SimPc::open_file(std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json",
                                          temp_.path())
              .value();
    platform::sim::sim_settings_open_delay(pc_->ports(), 50ms);
    finder_.emplace(pc_->ports(), base::real_clock());
    ASSERT_TRUE(finder_->open_settings_uri(*settings_page_uri("wifi"), {.poll = 20ms, .wait = 3000ms, .settle = 10ms}));
  }

  // The screenshot as it is sent: scaled to its size and written as PNG, then read back.
  void expect_shot(const IdentityNames& names, std::initializer_list<LaptopSpot> spots) {
    auto result = capture_settings_picture(*finder_, names);
    ASSERT_TRUE(std::holds_alternative<SettingsCapture>(result));
    const auto& capture = std::get<SettingsCapture>(result);
    EXPECT_EQ(capture.display, (DisplayRect{0, 0, 1920, 1080}));
    const auto png =
        encode_png(resize_picture(capture.picture, capture.shot_width, capture.shot_height)).value();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    EXPECT_EQ(image.width, 1280u);
    EXPECT_EQ(image.height, 720u);
    // Set before the buffer is sized, because PNG_IMAGE_SIZE follows the format: 1280 x 720 x 3
    // bytes here.
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    const ShotGeometry geometry{capture.display, {capture.shot_width, capture.shot_height}};
    for (const LaptopSpot& spot : spots) {
      SCOPED_TRACE(spot.note);
      // The shot is two thirds of the display's size, so (1700, 100) lands near (1133, 67).
      // Shrinking blends neighbouring pixels, so a spot has to lie well inside its black area to
      // come out as pure 0.
      const PixelPoint at = screen_to_pixel(geometry, spot.x, spot.y);
      const std::uint8_t* p = pixels.data() + (at.y * 1280 + at.x) * 3;
      EXPECT_EQ(p[0] == 0 && p[1] == 0 && p[2] == 0, spot.black);
    }
  }

  // Declared first so that it is destroyed last, after the finder and the PC that was opened on
  // its path.
  test_support::TempFolder temp_{"lap"};
  std::shared_ptr<platform::sim::SimPc> pc_;
  // Optional because it needs the PC's ports, which exist only once SetUp has opened the profile.
  std::optional<SettingsFinder> finder_;
};

TEST_F(LaptopSettingsTest, AWiFiScreenshotShowsOnlySettingsWithoutAnasNames) {
  EXPECT_EQ(platform::sim::sim_settings_page(pc_->ports()), "network-wifi");
  const IdentityNames names = local_identity_names(*pc_->identity());
  EXPECT_EQ(names.primary, "Ana Oliveira");
  // The order counts in this comparison: the two words of the full name first, then the lower-case
  // entries.
  EXPECT_EQ(names.names, (std::vector<std::string>{"Ana", "Oliveira", "ana", "ana-laptop"}));
  expect_shot(names, {
                         {"the full name", 160 + 104 + 100, 90 + 72 + 12, true},
                         {"the account card around it", 160 + 16 + 290, 90 + 56 + 100, true},
                         {"the e-mail address", 160 + 104 + 100, 90 + 100 + 10, true},
                         {"the hardware address", 160 + 620 + 120, 90 + 360 + 12, true},
                         {"its label stays", 160 + 360 + 120, 90 + 360 + 12, false},
                         {"a network's name stays", 160 + 360 + 300, 90 + 230 + 24, false},
                         {"the page's heading stays", 160 + 340 + 400, 90 + 40 + 20, false},
                         {"the topmost app over Settings", 1300, 700, true},
                         {"the taskbar", 900, 1050, true},
                         {"the desktop beside Settings", 1700, 100, true},
                     });
}

// The first spot is the same point that is black in the test above. Here it must show, which
// proves that the name blackened it there and not its place on the screen.
TEST_F(LaptopSettingsTest, AddressesGoBlackAlsoWithNoNameKnown) {
  expect_shot(IdentityNames{}, {
                                   {"the full name shows", 160 + 104 + 100, 90 + 72 + 12, false},
                                   {"the e-mail address", 160 + 104 + 100, 90 + 100 + 10, true},
                                   {"the hardware address", 160 + 620 + 120, 90 + 360 + 12, true},
                               });
}

TEST_F(LaptopSettingsTest, WithoutUiAutomationNoScreenshotLeaves) {
  // Switched off before the second finder is built; the one from SetUp was made while UI
  // Automation still answered.
  platform::sim::sim_ui_automation(pc_->ports(), false);
  SettingsFinder without(pc_->ports(), base::real_clock());
  auto result = capture_settings_picture(without, local_identity_names(*pc_->identity()));
  // Without UI Automation the names cannot be located, so the result must hold the failure and not
  // a picture with nothing blacked out.
  ASSERT_TRUE(std::holds_alternative<CaptureFailed>(result));
  EXPECT_EQ(std::get<CaptureFailed>(result).message, kNoUiAutomation);
}

}  // namespace
}  // namespace mendly::control
