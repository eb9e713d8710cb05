// Which policy the helper serves by, from its environment and its own program path.
#include <gtest/gtest.h>

#include "mendly/helper/caller_check.h"

namespace mendly::helper {
namespace {

// The policy is worked out from two plain arguments, the variable's value and the helper's own
// path, so no PC is needed. Any value but the exact text falls back to the installed app, whose
// path is the helper's folder plus mendly-desktop.exe.
TEST(PeerPolicy, OnlyExactlyDevChoosesTheDevelopmentPolicy) {
  const platform::OsResult<std::string> own = std::string("C:\\Program Files\\Mendly\\mendly-helper.exe");
  const PeerPolicy installed = InstalledApp{"C:\\Program Files\\Mendly\\mendly-desktop.exe"};
  struct Case {
    const char* note;
    std::optional<std::string_view> variable;
    PeerPolicy policy;
  };
  const Case cases[] = {
      {"dev", "dev", Development{}},    {"not set", std::nullopt, installed},
      {"upper case", "DEV", installed}, {"a space after it", "dev ", installed},
      {"one", "1", installed},          {"empty", "", installed},
      {"not UTF-8", "\xff", installed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(peer_policy_from(c.variable, own), c.policy);
  }
}

// An unknown own path is not passed on as an error: the policy stays InstalledApp, with an empty
// path.
TEST(PeerPolicy, WithoutItsOwnPathTheHelperServesNobody) {
  const platform::OsResult<std::string> unknown =
      std::unexpected(platform::os_error("QueryFullProcessImageNameW", 5));
  EXPECT_EQ(peer_policy_from(std::nullopt, unknown), PeerPolicy(InstalledApp{""}));
}

// The banner shows these texts in parentheses, and the command line tests compare them too.
TEST(PeerPolicy, TextsOfTheBanner) {
  EXPECT_EQ(policy_text(Development{}), "development policy: same user");
  EXPECT_EQ(policy_text(InstalledApp{"C:\\Program Files\\Mendly\\mendly-desktop.exe"}),
            "installed app policy: C:\\Program Files\\Mendly\\mendly-desktop.exe");
}

}  // namespace
}  // namespace mendly::helper
