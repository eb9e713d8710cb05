// The simulated PC's notifications: the setting per app id from the profile, the record of what
// was shown, failures a test switches on, and clicks while the toast is held.
#include <gtest/gtest.h>

#include <thread>

#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_toasts.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::kProfiles;
using platform::testing::TempFolder;

constexpr std::string_view kToastXml = "<toast><visual><binding><text/><text/></binding></visual></toast>";

TEST(SimToasts, SettingsComeFromTheProfile) {
  TempFolder temp;
  auto laptop = SimPc::open_file(kProfiles / "laptop.json", temp.path() / "laptop");
  ASSERT_TRUE(laptop) << laptop.error().message;
  EXPECT_EQ((*laptop)->toasts()->setting("app.mendly.desktop").value(), NotificationSetting::enabled);
  // An app Windows does not know has no setting to read.
  EXPECT_EQ((*laptop)->toasts()->setting("other.app").error().code, 0x80070490u);

  auto profile = parse_sim_profile(
      R"({"format":1,"notifications":{"a":"disabled_by_group_policy","b":"unreadable"}})");
  ASSERT_TRUE(profile) << profile.error().message;
  auto pc = SimPc::open(std::move(*profile), temp.path() / "small");
  ASSERT_TRUE(pc);
  EXPECT_EQ((*pc)->toasts()->setting("a").value(), NotificationSetting::disabled_by_group_policy);
  EXPECT_FALSE((*pc)->toasts()->setting("b").has_value());
  for (const char* bad : {R"({"format":1,"notifications":{"a":"off"}})", R"({"format":1,"notifications":["a"]})"}) {
    EXPECT_FALSE(parse_sim_profile(bad)) << bad;
  }
}

TEST(SimToasts, ShownToastsAreRecordedAndClickedWhileHeld) {
  TempFolder temp;
  auto pc = SimPcBuilder().notifications("app", NotificationSetting::enabled).open(temp.path());
  ASSERT_TRUE(pc);
  Toasts& toasts = *(*pc)->toasts();
  std::atomic<int> clicks = 0;
  auto shown = toasts.show("app", {std::string(kToastXml), {"Title", "<b>&"}}, [&clicks] { ++clicks; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown_toasts(toasts),
            (std::vector<SimToastRecord>{{"app", std::string(kToastXml), {"Title", "<b>&"}}}));
  std::thread([&toasts] { EXPECT_TRUE(click_toast(toasts, 0)); }).join();
  EXPECT_EQ(clicks, 1);
  shown->reset();
  EXPECT_FALSE(click_toast(toasts, 0));
  EXPECT_EQ(clicks, 1);

  // More texts than elements, a document that is no toast, a failure switched on.
  EXPECT_FALSE(toasts.show("app", {std::string(kToastXml), {"1", "2", "3"}}, {}));
  EXPECT_FALSE(toasts.show("app", {"<toast>", {}}, {}));
  ASSERT_TRUE(fail_toasts(toasts, 0x80070005));
  EXPECT_EQ(toasts.show("app", {std::string(kToastXml), {}}, {}).error().code, 0x80070005u);
  EXPECT_EQ(shown_toasts(toasts).size(), 1u);
}

}  // namespace
}  // namespace mendly::platform::sim
