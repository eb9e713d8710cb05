// The drain report's readers: the battery report's recent usage, the sleep on battery in a
// window, the awake holders and busy background work, and the summary object's rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mendly/app/functions/windows/drain.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// Counted in milliseconds since the Unix epoch. The sleep tests use it both as a record's time and
// as the start of the window, so adding 1 is enough to leave that record outside.
constexpr std::int64_t kMay1 = 1'714'521'600'000;  // 2024-05-01T00:00:00Z

// Every value is passed as text so that a test can write numbers and times that must not read.
// Nothing is escaped: a quote inside an argument would end the attribute early.
std::string usage_entry_xml(std::string_view type, std::string_view stamp, std::string_view duration,
                            std::string_view ac, std::string_view discharge, std::string_view full) {
  return fmt::format(R"(<UsageEntry Timestamp="{}" EntryType="{}" Duration="{}" Ac="{}" Discharge="{}" )"
                     R"(FullChargeCapacity="{}"/>)",
                     stamp, type, duration, ac, discharge, full);
}

// The two empty cases differ: a report without the section gives nullopt, while a section with no
// entries gives an empty list. Callers can so tell "not reported" from "nothing used".
TEST(RecentUsage, FindsTheSectionAndReadsItsElements) {
  EXPECT_EQ(parse_recent_usage("<BatteryReport><History/></BatteryReport>"), std::nullopt);
  EXPECT_EQ(parse_recent_usage("<RecentUsage></RecentUsage>"), std::vector<UsageRecord>{});
  // Durations count steps of 100 nanoseconds, so 36,000,000,000 is one hour.
  const std::string one =
      usage_entry_xml("Suspend", "2024-05-01T22:00:00Z", "36000000000", "0", "500", "50000");
  // A closing tag before the section does not end it; elements after its own closing tag are not read.
  const std::string text = "</RecentUsage><RecentUsage>" + one + "<UsageEntryX a=\"1\"/>" + "</RecentUsage>" +
                           usage_entry_xml("Suspend", "2024-05-01T23:00:00Z", "1", "0", "1", "1");
  // Three things here must add no record: the stray closing tag, the element whose name only
  // starts with UsageEntry, and the complete entry behind the section's end.
  const auto records = parse_recent_usage(text);
  ASSERT_TRUE(records.has_value());
  // 22:00 is 79,200,000 ms after midnight, which gives 1,714,600,800,000. Ac="0" becomes
  // on_battery and the type Suspend becomes asleep.
  EXPECT_EQ(*records, (std::vector<UsageRecord>{{.timestamp_ms = kMay1 + 22 * 3'600'000,
                                                 .duration = 36'000'000'000,
                                                 .discharge_mwh = 500,
                                                 .full_charge_mwh = 50'000,
                                                 .on_battery = true,
                                                 .asleep = true}}));
  // Without a closing tag the section runs to the end.
  EXPECT_EQ(parse_recent_usage("<RecentUsage>" + one)->size(), 1u);
}

TEST(RecentUsage, SkipsElementsWhoseAttributesDoNotRead) {
  // Changes three attributes of an otherwise good entry. The section is always there, so the
  // optional holds a list, and a refused entry shows as an empty list and not as nullopt.
  const auto read = [](std::string_view duration, std::string_view discharge, std::string_view stamp) {
    return parse_recent_usage("<RecentUsage>" +
                              usage_entry_xml("Suspend", stamp, duration, "0", discharge, "50000"));
  };
  const std::string z = "2024-05-01T22:00:00Z";
  // A single leading plus is accepted even for the unsigned duration. Discharge is signed, because
  // a battery that gained charge during the entry reports a negative number.
  EXPECT_EQ(read("+5", "-300", z)->at(0).duration, 5u);
  EXPECT_EQ(read("+5", "-300", z)->at(0).discharge_mwh, -300);
  // These are the largest values that fit, 2^64 - 1 and 2^63 - 1. The lists below try one more
  // than each and expect a refusal, not a wrapped or clamped number.
  EXPECT_EQ(read("18446744073709551615", "9223372036854775807", z)->at(0).duration,
            18'446'744'073'709'551'615u);
  // A minus sign, no digits, trailing letters, 2^64 and a doubled sign. Each one drops the whole
  // entry, so a bad duration can't turn into a zero that looks real.
  for (const std::string_view duration : {"-5", "", "5s", "18446744073709551616", "++5"}) {
    EXPECT_TRUE(read(duration, "1", z)->empty()) << duration;
  }
  // 2^63, a doubled sign and a fraction: the number must be a whole one and must be read to its
  // last character.
  for (const std::string_view discharge : {"9223372036854775808", "--1", "1.5"}) {
    EXPECT_TRUE(read("5", discharge, z)->empty()) << discharge;
  }
  // Without the Z the moment would depend on a guessed time zone, and the entry could land on the
  // wrong side of the window's start.
  EXPECT_TRUE(read("5", "1", "2024-05-01T22:00:00")->empty()) << "a time without zone";
  // A later attribute of the same name wins; other elements are still read.
  const auto doubled = parse_recent_usage(
      R"(<RecentUsage><UsageEntry Ac="1" Timestamp="2024-05-01T00:00:00Z" EntryType="Suspend" Duration="1" )"
      R"(Discharge="1" FullChargeCapacity="1" Ac="0"/><UsageEntry Duration="2"/></RecentUsage>)");
  // The second entry has nothing but a duration and is dropped, which leaves one. ASSERT ends the
  // test here on an empty list, before at(0) would throw.
  ASSERT_EQ(doubled->size(), 1u);
  // The first Ac says mains and the last says battery, so true here proves that the last one
  // counted.
  EXPECT_TRUE(doubled->at(0).on_battery);
}

TEST(ReportText, DropsAByteOrderMarkAndRefusesWhatIsNotUtf8) {
  EXPECT_EQ(battery_report_text("\xEF\xBB\xBF<RecentUsage>"), "<RecentUsage>");
  // The explicit length of 6 is needed: the text holds zero bytes, and a plain C string would stop
  // at the first. The bytes are UTF-16 with its own byte order mark, and they are refused, not
  // converted.
  EXPECT_EQ(battery_report_text(std::string("\xFF\xFE<\0R\0", 6)), std::nullopt);
}

TEST(SleepOnBatterySum, CountsSleepOnBatteryInsideTheWindow) {
  // The base record for the whole test: one hour asleep on battery that used 500 of 50,000 mWh, or
  // 1 %. The cases below copy it and change one field or two.
  const UsageRecord hour{.timestamp_ms = kMay1,
                         .duration = 36'000'000'000,
                         .discharge_mwh = 500,
                         .full_charge_mwh = 50'000,
                         .on_battery = true,
                         .asleep = true};
  // The result holds tenths of an hour and whole percent: 36,000,000,000 / 3,600,000,000 = 10
  // tenths. A record that starts exactly at the window's start counts.
  EXPECT_EQ(sleep_on_battery(std::vector{hour}, kMay1), (SleepOnBattery{10, 1}));
  UsageRecord on_mains = hour, awake = hour;
  on_mains.on_battery = false;
  awake.asleep = false;
  EXPECT_EQ(sleep_on_battery(std::vector{on_mains, awake}, kMay1), (SleepOnBattery{0, 0}));
  // With the window one millisecond later the record is left out whole, although nearly all of its
  // hour lies inside: its start time decides, and no part of it is counted.
  EXPECT_EQ(sleep_on_battery(std::vector{hour}, kMay1 + 1), (SleepOnBattery{0, 0}));
  UsageRecord a = hour, b = hour, no_capacity = hour, charging = hour;
  a.discharge_mwh = 700;  // 1.4 %
  b.discharge_mwh = 600;  // 1.2 %
  no_capacity.full_charge_mwh = 0;
  charging.discharge_mwh = -300;
  // The shares are added before rounding: 1.4 + 1.2 = 2.6 gives 3. Rounding each record first
  // would give 1 + 1 = 2.
  EXPECT_EQ(sleep_on_battery(std::vector{a, b}, 0).percent_lost, 3);
  // Both records still add their hour, hence 20 tenths. A full charge of 0 can't be divided by and
  // adds no percent, and charge gained doesn't push the loss below 0.
  EXPECT_EQ(sleep_on_battery(std::vector{no_capacity, charging}, 0), (SleepOnBattery{20, 0}));
  UsageRecord short_sleep = hour;
  // One step short of a tenth of an hour. Time is rounded down, so this gives 0 and not 1.
  short_sleep.duration = 3'599'999'999;
  EXPECT_EQ(sleep_on_battery(std::vector{short_sleep}, 0).tenth_hours, 0u);
  // Two huge durations saturate instead of wrapping round to a small time.
  UsageRecord huge = hour;
  huge.duration = UINT64_MAX;
  EXPECT_EQ(sleep_on_battery(std::vector{huge, huge}, 0).tenth_hours, UINT64_MAX / 3'600'000'000);
}

TEST(HolderNames, StayPrintableAndShort) {
  EXPECT_EQ(clean_holder_name(std::string(60, 'a')), std::string(40, 'a'));
  // The limit is 40 bytes, not characters. The accented letter takes bytes 40 and 41, so it is
  // dropped whole instead of being cut into invalid UTF-8, and the b after it is not pulled into
  // the free byte.
  EXPECT_EQ(clean_holder_name(std::string(39, 'a') + "\xC3\xA9" + "b"), std::string(39, 'a'));
  // Control characters go, including DEL and the two-byte U+0085, and so do the spaces around
  // them. A name made of nothing else ends up empty.
  EXPECT_EQ(clean_holder_name("\x01\x1F \x7F\xC2\x85 "), "");
  // A control character inside a word vanishes without leaving a gap, while spaces and line ends
  // are trimmed at both ends.
  EXPECT_EQ(clean_holder_name("  Sp\x07otify\n "), "Spotify");
}

// Sets just the name, path and CPU share; the other fields of the sample keep their defaults.
ProcessSample busy_sample(std::string name, std::string path, double cpu) {
  ProcessSample s;
  s.name = std::move(name);
  s.path = std::move(path);
  s.cpu_percent = cpu;
  return s;
}

TEST(BackgroundWork, SumsEachClassAgainstTheThreshold) {
  // The prefixes are in lower case and the sample paths are not, so the match has to ignore case.
  const std::vector<std::string> prefixes = {"c:\\windows\\",
                                             "c:\\programdata\\microsoft\\windows defender\\"};
  // The two search processes add up to 5.5, which is enough only as a sum. MsMpEng.exe is left out
  // despite its 9 because it runs from a user's folder. OneDrive counts although its path lies
  // under neither prefix.
  const std::vector<ProcessSample> busy_now = {
      busy_sample("SearchIndexer.exe", "C:\\Windows\\System32\\SearchIndexer.exe", 3),
      busy_sample("searchprotocolhost.exe", "C:\\Windows\\System32\\SearchProtocolHost.exe", 2.5),
      busy_sample("MsMpEng.exe", "C:\\Users\\x\\MsMpEng.exe", 9),
      busy_sample("OneDrive.exe", "C:\\Program Files\\Microsoft OneDrive\\OneDrive.exe", 6),
      busy_sample("onedrive.exe", "C:\\Other\\onedrive.exe", 60)};
  EXPECT_EQ(busy_background_work(busy_now, prefixes, 8),
            (std::vector<std::string>{"search_indexing", "onedrive_sync"}));
  const std::vector<ProcessSample> light = {
      busy_sample("SearchIndexer.exe", "C:\\Windows\\System32\\SearchIndexer.exe", 2.4),
      busy_sample("searchfilterhost.exe", "C:\\Windows\\System32\\x.exe", 2.5),
      busy_sample("MsMpEng.exe", "C:\\ProgramData\\Microsoft\\Windows Defender\\Platform\\MsMpEng.exe", 1.6)};
  // The same loads are judged twice. Search adds up to 4.9 and the antivirus has 1.6; neither
  // counts with 8 as the last argument, and both do with 32, so a larger value lowers the
  // threshold.
  EXPECT_EQ(busy_background_work(light, prefixes, 8), std::vector<std::string>{});
  EXPECT_EQ(busy_background_work(light, prefixes, 32),
            (std::vector<std::string>{"search_indexing", "antivirus_scan"}));
}

TEST(AwakeHolders, OneHolderPerAppNeverThisProgram) {
  const platform::Platform windows;
  const std::vector<AppGroup> apps = {
      {.app_id = "msedge.exe", .name = "msedge.exe", .pids = {10, 11}, .session_id = 1, .kind = AppKind::app},
      {.app_id = "mendly-desktop.exe",
       .name = "mendly-desktop.exe",
       .pids = {20},
       .session_id = 1,
       .kind = AppKind::app},
      {.app_id = "svchost.exe",
       .name = "svchost.exe",
       .pids = {30},
       .session_id = 0,
       .kind = AppKind::system},
      {.app_id = "msedge.exe", .name = "msedge.exe", .pids = {40}, .session_id = 2, .kind = AppKind::app},
      {.app_id = "player.exe",
       .name = "player.exe",
       .pids = {50},
       .session_id = 2,
       .kind = AppKind::background}};
  // Besides the known groups this list has 99, which belongs to no group and must be passed over,
  // and 20, which is also given below as this program's own process.
  const std::vector<std::uint32_t> pids = {30, 10, 11, 20, 40, 99, 50};
  const auto holders = audio_awake_holders(windows, pids, apps, 20, true, 1);
  // Processes 10, 11 and 40 share one row, although 40 belongs to another session. The .exe ending
  // is dropped from the names, and msedge, an app with a group in session 1, is the only row to
  // carry an app_id.
  EXPECT_EQ(holders,
            (std::vector<AwakeHolder>{{.name = "msedge", .app_id = "msedge.exe", .kind = AppKind::app},
                                      {.name = "player", .kind = AppKind::background},
                                      {.name = "svchost", .kind = AppKind::system}}));
  EXPECT_TRUE(audio_awake_holders(windows, {}, apps, 20, true, 1).empty());
  // With the flag off the holder is still named, but its app_id is withheld.
  EXPECT_EQ(audio_awake_holders(windows, std::vector<std::uint32_t>{10}, apps, 20, false, 1).at(0).app_id,
            std::nullopt);
}

TEST(DrainSummary, WritesEachFactAsItsRowSays) {
  DrainReport none;
  none.has_battery = TriState::no;
  none.on_battery = TriState::no;
  none.sleep = SleepOnBattery{0, 0};
  // Null means unknown and 0 means known to be none. With no sleep on battery the dark wakes are a
  // certain 0 and the wake reason is "none". held_awake is not in the object at all when it is
  // unset.
  EXPECT_EQ(drain_summary(none), json::parse(R"({"awake_holders":null,"busy_system":null,"draw_watts":null,
      "drain_level":"unknown","has_battery":false,"hours_left":null,"more_holders":0,"on_battery":false,
      "percent":null,"screen_brightness":null,"sleep_dark_wakes":0,"sleep_hours_on_battery":0.0,
      "sleep_percent_lost":0,"sleep_wake_reason":"none"})"));
  // The comparison above can't see this, since the JSON library treats 0 and 0.0 as equal. Only
  // the written text shows that the number stays a decimal.
  EXPECT_EQ(base::json::write_compact(drain_summary(none)["sleep_hours_on_battery"]), "0.0");

  DrainReport on_battery;
  on_battery.has_battery = TriState::yes;
  on_battery.on_battery = TriState::yes;
  on_battery.percent = 62;
  on_battery.draw_mw = 12'345;
  on_battery.minutes_left = 89;
  on_battery.held_awake = "screen";
  on_battery.busy_system = std::vector<std::string>{"search_indexing"};
  on_battery.sleep = SleepOnBattery{15, 3};
  on_battery.brightness = 74;
  // An empty list says that the holders were read and there were none; it must come out as [] and
  // not as the null of an unread one.
  on_battery.awake_holders = std::vector<AwakeHolder>{};
  const json s = drain_summary(on_battery);
  EXPECT_EQ(s["draw_watts"], 12.3);
  // 89 minutes are 1.48 hours, cut down to 1.4. Rounding would promise 1.5.
  EXPECT_EQ(s["hours_left"], 1.4);
  EXPECT_EQ(s["drain_level"], "moderate");
  EXPECT_EQ(s["held_awake"], "screen");
  EXPECT_EQ(s["awake_holders"], json::array());
  EXPECT_EQ(s["sleep_hours_on_battery"], 1.5);
  // There were 1.5 hours of sleep this time, so a missing wake count is unknown and no longer a
  // sure 0.
  EXPECT_EQ(s["sleep_dark_wakes"], nullptr);
  EXPECT_EQ(s["sleep_wake_reason"], "unknown");
  EXPECT_EQ(s["screen_brightness"], "medium");

  struct Level {
    std::uint64_t draw;
    std::optional<std::uint64_t> full;
    const char* level;
  };
  // With a known full charge, the hours it would last decide: 45,000 / 10,000 = 4.5 is heavy, 6 is
  // moderate and 10 is light. A full charge of 900 is not believed, as it would make 10 W heavy.
  // That row and those without a capacity go by the draw alone: 6,999 mW is light, 10,000 moderate
  // and 20,000 heavy.
  const Level levels[] = {{10'000, 45'000, "heavy"},      {10'000, 60'000, "moderate"},
                          {10'000, 100'000, "light"},     {10'000, 900, "moderate"},
                          {6'999, std::nullopt, "light"}, {20'000, std::nullopt, "heavy"}};
  for (const Level& l : levels) {
    DrainReport r;
    r.draw_mw = l.draw;
    r.full_charge_mwh = l.full;
    EXPECT_EQ(drain_summary(r)["drain_level"], l.level) << l.draw;
  }
  // 34 and 35 sit on either side of the lower limit. 75 is the first high level, as the 74 above
  // still reads medium.
  const std::pair<std::uint8_t, const char*> brightness[] = {{34, "low"}, {35, "medium"}, {75, "high"}};
  for (const auto& [level, word] : brightness) {
    DrainReport r;
    r.brightness = level;
    EXPECT_EQ(drain_summary(r)["screen_brightness"], word);
    EXPECT_FALSE(drain_summary(r).contains("held_awake"));
  }
}

TEST(DrainSummary, ListsAtMostFiveHoldersAndShrinksToFit) {
  DrainReport report;
  // Eight holders with short names fit easily, so here the limit of five applies: five listed and
  // three counted in more_holders.
  report.awake_holders = std::vector<AwakeHolder>(8, AwakeHolder{.name = "short", .app_id = "a.exe"});
  json s = drain_summary(report);
  EXPECT_EQ(s["awake_holders"].size(), 5u);
  EXPECT_EQ(s["more_holders"], 3);
  report.awake_holders =
      std::vector<AwakeHolder>(8, AwakeHolder{.name = std::string(40, 'n'), .app_id = std::string(200, 'i')});
  // Each holder now has 240 characters of name and id, so five would need over 1,200 bytes. The
  // list has to shrink below five to stay within 1,024.
  s = drain_summary(report);
  EXPECT_LE(base::json::write_compact(s).size(), 1'024u);
  EXPECT_LT(s["awake_holders"].size(), 5u);
  EXPECT_EQ(s["more_holders"], 8 - s["awake_holders"].size());
  // One holder more would break the limit, which proves that the list was not cut further than
  // needed.
  EXPECT_GT(base::json::write_compact(drain_summary_object(report, s["awake_holders"].size() + 1)).size(),
            1'024u);
}

TEST(PanelBrightness, TakesTheLevelOfThePowerSource) {
  struct Case {
    std::vector<std::uint8_t> answer;
    bool on_battery;
    LcdBrightness want;
    const char* note;
  };
  // The second byte is the level on mains and the third the level on battery. An empty result
  // means no level is known, and an answer that is not exactly 3 bytes long gives that too.
  const Case cases[] = {
      {{3, 80, 40}, true, {true, 40}, "on battery the DC level, though AC differs"},
      {{3, 80, 40}, false, {true, 80}, "on mains power the AC level"},
      {{3, 100, 0}, false, {true, 100}, "100 is the highest level"},
      {{3, 101, 40}, false, {}, "a level above 100"},
      {{3, 80, 101}, false, {true, 80}, "the other source's level is not looked at"},
      {{3, 80}, false, {}, "an answer of 2 bytes"},
      {{3, 80, 40, 0}, true, {}, "an answer of 4 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(lcd_brightness_from(c.answer, c.on_battery), c.want);
  }
}

// A sound stack that only counts its joins: no Windows apartment exists on this machine.
class CountingAudio final : public platform::Audio {
 public:
  explicit CountingAudio(bool joins) : joins_(joins) {}
  platform::OsResult<void> join_mta() const override {
    // Counted before the wait, so a second caller that wrongly gets in is seen even while the
    // first is still inside.
    ++calls;
    // Long enough for the other first callers to arrive while this one joins.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!joins_) return std::unexpected(platform::os_error("CoIncrementMTAUsage", 0x80004005));
    return {};
  }
  // This fails even after a successful join, so no sessions can be read from this stack in either
  // round of the test.
  platform::OsResult<std::unique_ptr<platform::AudioEndpointList>> render_endpoints() const override {
    return std::unexpected(platform::os_error("CoCreateInstance", 0x80040154));
  }
  platform::OsResult<std::unique_ptr<platform::AudioDeviceEnumerator>> device_enumerator() const override {
    return std::unexpected(platform::os_error("CoCreateInstance", 0x80040154));
  }
  platform::OsResult<bool> play_sound_file(std::string_view /*path*/) const override { return false; }
  // Mutable because join_mta is const, and atomic because several threads may call it at once.
  mutable std::atomic<int> calls{0};

 private:
  bool joins_;
};

TEST(ComApartment, IsJoinedOncePerProcessAndRemembersTheOutcome) {
  for (const bool joins : {true, false}) {
    SCOPED_TRACE(joins);
    // The outcome is kept for the whole process, so each round has to clear it or the second would
    // read the first one's result.
    forget_com_mta();
    CountingAudio audio(joins);
    std::vector<std::thread> callers;
    std::atomic<int> joined{0};
    for (int i = 0; i < 4; ++i) {
      // The threads use audio and joined by reference, so all of them must be joined before either
      // is checked or goes out of scope.
      callers.emplace_back([&] { joined += ensure_com_mta(audio) ? 1 : 0; });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(audio.calls, 1);
    // All four callers get the one outcome, including those that waited for another thread's join.
    EXPECT_EQ(joined, joins ? 4 : 0);
    // A later caller with another stack still reads the first outcome.
    CountingAudio other(!joins);
    // This stack would give the opposite answer, so a match can only come from the remembered
    // outcome.
    EXPECT_EQ(ensure_com_mta(other), joins);
    EXPECT_EQ(other.calls, 0);
    // A failed join leaves the sessions unread.
    EXPECT_EQ(drain_com_thread(audio), std::nullopt);
  }
  // Leaves no remembered outcome behind for tests that run later in the same process.
  forget_com_mta();
}

}  // namespace
}  // namespace mendly::app::functions
