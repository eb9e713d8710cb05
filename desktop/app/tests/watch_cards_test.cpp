// What the watch and the tray read out of a health scan and an app sample.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mendly/app/core/watch/watch_cards.h"

namespace mendly::app::core {
namespace {

using functions::AppUsage;

// Parses the text as the scan's result. The time is the same in each scan, so the expectations
// rest on the result alone.
LastScan scan_of(std::string_view result) {
  return LastScan{.at = 1, .result = nlohmann::json::parse(result)};
}

TEST(WatchCards, ScanReaders) {
  // Both readers run on every row, so a row about findings also shows that it yields no disk card,
  // and a row about the disk that it leaves the level at 1.
  struct Case {
    const char* note;
    const char* result;
    std::uint8_t level;
    std::optional<std::string_view> card;
  };
  // Level 1 is a scan without a usable finding, 2 has at least one, 3 has one whose severity is
  // exactly crit. A finding counts only if it is an object with its severity as text. For the
  // disk, failing health wins over low space, and low means a number strictly below 2: 1.99 gives
  // the card, 2 and 2.0 do not.
  const Case cases[] = {
      {"an empty result", "{}", 1, std::nullopt},
      {"an empty attention list", R"({"attention":[]})", 1, std::nullopt},
      {"attention of another type", R"({"attention":{"severity":"crit"}})", 1, std::nullopt},
      {"one warning", R"({"attention":[{"severity":"warn"}]})", 2, std::nullopt},
      {"a critical one anywhere", R"({"attention":[{"severity":"warn"},{"severity":"crit"}]})", 3, std::nullopt},
      {"Crit is a finding but not critical", R"({"attention":[{"severity":"Crit"}]})", 2, std::nullopt},
      {"findings that are skipped", R"({"attention":[{"severity":3},"crit",{"area":"disk"}]})", 1, std::nullopt},
      {"a failing disk that is also full", R"({"disk":{"health":"fail","free_gb":0.5}})", 1, kDiskFailingCard},
      {"1.99 GB free", R"({"disk":{"health":"ok","free_gb":1.99}})", 1, kDiskFullCard},
      {"a whole 1 GB free", R"({"disk":{"free_gb":1}})", 1, kDiskFullCard},
      {"exactly 2 GB free", R"({"disk":{"free_gb":2}})", 1, std::nullopt},
      {"exactly 2.0 GB free", R"({"disk":{"free_gb":2.0}})", 1, std::nullopt},
      {"free_gb as text", R"({"disk":{"free_gb":"1"}})", 1, std::nullopt},
      {"health in other letter case", R"({"disk":{"health":"FAIL","free_gb":50}})", 1, std::nullopt},
      {"disk of another type", R"({"disk":[{"health":"fail"}]})", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(scan_attention_level(scan_of(c.result)), c.level);
    EXPECT_EQ(disk_watch_card(scan_of(c.result)), c.card);
  }
  // Level 0 stands for no scan at all, apart from the 1 of a scan that found nothing.
  EXPECT_EQ(scan_attention_level(std::nullopt), 0);
}

TEST(WatchCards, BusyApp) {
  // The same load as the next one on purpose, to show which entry a tie picks.
  const AppUsage chrome{"chrome.exe", "Chrome", 90, "app"};
  const AppUsage code{"code.exe", "Code", 90, "app"};
  struct Case {
    const char* note;
    std::vector<AppUsage> apps;
    std::optional<std::string_view> leave_out;
    std::optional<BusyApp> busy;
  };
  // The filters come before the choice: with game.exe at 99 left out, a.exe is chosen at 85, but
  // at 50 it is under the limit of 80 and the answer is none. The limit itself counts as busy.
  const Case cases[] = {
      {"of equals the later one", {chrome, code}, std::nullopt, BusyApp{"code.exe", "Code"}},
      {"only kind app counts",
       {{"svc", "Service", 95, "background"}, {"word.exe", "Word", 85, "app"}},
       std::nullopt,
       BusyApp{"word.exe", "Word"}},
      {"79.9 is not busy", {{"a.exe", "A", 79.9, "app"}}, std::nullopt, std::nullopt},
      {"80 is busy", {{"a.exe", "A", 80, "app"}}, std::nullopt, BusyApp{"a.exe", "A"}},
      {"the foreground app is left out",
       {{"game.exe", "Game", 99, "app"}, {"a.exe", "A", 85, "app"}},
       "game.exe",
       BusyApp{"a.exe", "A"}},
      {"then the next one is too quiet",
       {{"game.exe", "Game", 99, "app"}, {"a.exe", "A", 50, "app"}},
       "game.exe",
       std::nullopt},
      {"a call app in any letter case", {{"ZOOM.EXE", "Zoom", 99, "app"}, {"a.exe", "A", 81, "app"}}, std::nullopt,
       BusyApp{"a.exe", "A"}},
      {"nothing to choose from", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(find_busy_app(c.apps, c.leave_out), c.busy);
  }
}

TEST(WatchCards, AppsTheWatchNeverFlags) {
  // These match in any letter case.
  for (const std::string_view quiet : {"Zoom.exe", "ZOOM.EXE", "com.microsoft.TEAMS", "ms-teams.exe",
                                       "PhoneExperienceHost.exe", "org.whispersystems.signal-desktop",
                                       "mendly-desktop.exe", "MENDLY-HELPER.EXE", "app.mendly.desktop"}) {
    EXPECT_FALSE(watch_may_flag_app(quiet)) << quiet;
  }
  // Near misses are ordinary apps: a missing .exe, a trailing space or an extra digit is enough to
  // break the match.
  for (const std::string_view flagged : {"zoom", "Zoom.exe ", "chrome.exe", "", "com.microsoft.teams3"}) {
    EXPECT_TRUE(watch_may_flag_app(flagged)) << flagged;
  }
}

TEST(WatchCards, AppListKeepsTheWellFormedEntries) {
  // b.exe lacks its kind and c.exe has its load as text. Each is dropped alone, and the others
  // keep their order.
  const auto sample = nlohmann::json::parse(
      R"({"apps":[{"app_id":"a.exe","name":"A","cpu_percent":12.5,"kind":"app"},)"
      R"({"app_id":"b.exe","name":"B","cpu_percent":40},)"
      R"({"app_id":"c.exe","name":"C","cpu_percent":"9","kind":"app"},)"
      R"({"app_id":"d.exe","name":"D","cpu_percent":3,"kind":"background"}]})");
  EXPECT_EQ(read_app_usage_list(sample),
            (std::vector<AppUsage>{{"a.exe", "A", 12.5, "app"}, {"d.exe", "D", 3, "background"}}));
  // An apps member that is not an array reads as no apps, just like a missing one.
  EXPECT_TRUE(read_app_usage_list(nlohmann::json::parse(R"({"apps":{}})")).empty());
  EXPECT_TRUE(read_app_usage_list(nlohmann::json::object()).empty());
}

}  // namespace
}  // namespace mendly::app::core
