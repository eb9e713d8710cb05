// The audio.status result from a snapshot: endpoint kinds, the names that may be shown, the
// findings in their order and the other endpoints within the result's byte budget.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "mendly/app/functions/windows/audio/audio_status.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr const char* kHdmiJack = "{D1B9CC2A-F519-417F-91C9-55FA65481001}";
constexpr const char* kDpJack = "{e47e4031-3ea6-418d-8f9b-b73843ccba97}";  // lower case on purpose
constexpr const char* kHeadsetJack = "{DFF21DE2-F70F-11D0-B917-00A0C9223196}";
constexpr const char* kLineJack = "{DFF21FE3-F70F-11D0-B917-00A0C9223196}";
constexpr const char* kAnalogJack = "{DFF21FE1-F70F-11D0-B917-00A0C9223196}";
constexpr const char* kHeadphonesJack = "{DFF21CE2-F70F-11D0-B917-00A0C9223196}";

TEST(EndpointKind, FollowsTheRulesInOrder) {
  struct Case {
    bool input;
    const char* enumerator;
    std::optional<std::uint32_t> form;
    std::optional<std::string> jack;
    std::string_view kind;
  };
  // The enumerator decides first: BTHENUM with form 3 is bluetooth, while the same form on HDAUDIO
  // is a headphone_jack, and "root" beats an HDMI jack. Letter case does not matter, as
  // "bthhfenum" and "root" show. On HDAUDIO the form and the jack work together: form 9 alone is
  // hdmi, with kDpJack it is displayport. Direction counts too: kHdmiJack on an input gives
  // built_in.
  const Case cases[] = {
      {false, "BTHENUM", 3, std::nullopt, "bluetooth"},
      {true, "bthhfenum", std::nullopt, std::nullopt, "bluetooth"},
      {false, "SWD", 0, std::nullopt, "other"},
      {false, "SWD", 1, std::nullopt, "virtual"},
      {false, "root", std::nullopt, kHdmiJack, "virtual"},
      {true, "USB", 5, std::nullopt, "usb"},
      {false, "", 9, std::nullopt, "other"},
      {false, "HDAUDIO", 9, std::nullopt, "hdmi"},
      {false, "HDAUDIO", 9, kDpJack, "displayport"},
      {false, "HDAUDIO", 3, std::nullopt, "headphone_jack"},
      {false, "HDAUDIO", 8, std::nullopt, "other"},
      {false, "HDAUDIO", 1, std::nullopt, "built_in"},
      {false, "HDAUDIO", std::nullopt, kHdmiJack, "hdmi"},
      {false, "HDAUDIO", 4, kDpJack, "displayport"},
      {false, "HDAUDIO", 10, kHeadphonesJack, "headphone_jack"},
      {false, "HDAUDIO", std::nullopt, kLineJack, "headphone_jack"},
      {false, "HDAUDIO", std::nullopt, kHeadsetJack, "built_in"},
      {false, "HDAUDIO", std::nullopt, "{short}", "built_in"},
      {true, "HDAUDIO", 10, kHeadsetJack, "other"},
      {true, "HDAUDIO", 2, std::nullopt, "headphone_jack"},
      {true, "HDAUDIO", 4, kHeadsetJack, "headphone_jack"},
      {true, "HDAUDIO", std::nullopt, kLineJack, "headphone_jack"},
      {true, "HDAUDIO", std::nullopt, kAnalogJack, "other"},
      {true, "HDAUDIO", std::nullopt, kHdmiJack, "built_in"},
      {true, "HDAUDIO", 9, std::nullopt, "built_in"},
  };
  // In the failure text, 99 and "-" stand for a form factor or jack that is absent.
  for (const Case& c : cases)
    EXPECT_EQ(endpoint_kind(c.input, c.enumerator, c.form, c.jack), c.kind)
        << c.enumerator << " " << c.form.value_or(99) << " " << c.jack.value_or("-");
}

TEST(EndpointName, ShownOnlyForWiredKindsAndShortNames) {
  // The limit applies to the name as JSON, quotes included: 60 letters and 2 quotes make 62 bytes,
  // which still fits, and one letter more does not.
  const std::string sixty(60, 'a');
  EXPECT_EQ(endpoint_name_value("built_in", sixty), json(sixty));
  EXPECT_EQ(endpoint_name_value("built_in", sixty + "a"), nullptr);  // 63 bytes of JSON
  // Sixty characters again, but the inner quote is written as two bytes: 59 + 2 + 2 makes 63.
  EXPECT_EQ(endpoint_name_value("usb", std::string(59, 'a') + "\""), nullptr);  // the escape counts
  // The tab becomes a space, while the control character U+0085, two bytes in UTF-8, and the outer
  // spaces are gone. Cleaning comes before measuring what is left: a name made up of control
  // characters alone, as in the next check, gives null and not an empty string.
  EXPECT_EQ(endpoint_name_value("hdmi", "  DELL\tU2720Q\xC2\x85 "), json("DELL U2720Q"));
  EXPECT_EQ(endpoint_name_value("usb", "\x01\x7F\n"), nullptr);
  EXPECT_EQ(endpoint_name_value("headphone_jack", std::nullopt), nullptr);
  for (const char* hidden : {"bluetooth", "virtual", "other"})
    EXPECT_EQ(endpoint_name_value(hidden, "Speakers"), nullptr) << hidden;
  // The two bytes of a letter outside ASCII must come through whole, so the cleaning cannot simply
  // drop bytes above 0x7F.
  EXPECT_EQ(endpoint_name_value("displayport", "Monitor \xC3\xA9"), json("Monitor \xC3\xA9"));
}

TEST(VolumeScalar, ClampsRoundsAndRefusesNaN) {
  // 0.125 is 12.5 percent and rounds up to 13; 0.004 is 0.4 and rounds to 0. Values outside 0 to 1
  // are clamped, infinity included. NaN has no nearest bound and gives no value.
  EXPECT_EQ(volume_scalar_percent(0.125F), 13U);
  EXPECT_EQ(volume_scalar_percent(0.004F), 0U);
  EXPECT_EQ(volume_scalar_percent(-0.5F), 0U);
  EXPECT_EQ(volume_scalar_percent(7.0F), 100U);
  EXPECT_EQ(volume_scalar_percent(std::numeric_limits<float>::infinity()), 100U);
  EXPECT_EQ(volume_scalar_percent(std::nanf("")), std::nullopt);
}

// With output set to false this is an input that is still named "Speakers", which is why the
// expected inputs below carry that name.
AudioEndpoint speaker(std::string id, bool output = true) {
  return {.id = std::move(id), .enumerator = "HDAUDIO", .name = "Speakers", .form_factor = 1,
          .is_output = output};
}
// The name is there to be withheld: endpoint_name_value gives null for bluetooth, so it must not
// turn up in a result.
AudioEndpoint bt_headset(std::string id) {
  return {.id = std::move(id), .enumerator = "BTHENUM", .name = "Jo's Buds", .form_factor = 3};
}

// The starting point for tests about devices. services_state must be 1 here, or
// service_not_answering would join the findings of each of them.
AudioSnapshot answering() {
  AudioSnapshot s;
  s.complete = true;
  s.services_state = 1;
  return s;
}

TEST(AudioFindings, MutedLowSpeakerAndAnUnchosenHeadset) {
  AudioSnapshot s = answering();
  s.endpoints = {speaker("spk"), bt_headset("bt"), speaker("mic", false)};
  s.default_output_id = "spk";
  s.default_input_id = "mic";
  // Same device as the default output, so calls_elsewhere is not reported.
  s.comms_output_id = "spk";
  // Muted and low are separate findings, and an output that is both gets both.
  s.output_percent = 5;
  s.output_state = kLevelMuted;
  s.input_percent = 80;
  // The 80 percent set above is not reported: a state of kLevelNone means there is no level to
  // read, so level_percent is null and no_mic_level_control is found.
  s.input_state = kLevelNone;
  const json result = audio_findings(s);
  EXPECT_EQ(result["output"], json({{"kind", "built_in"}, {"muted", true}, {"name", "Speakers"},
                                    {"volume_percent", 5}}));
  EXPECT_EQ(result["input"], json({{"kind", "built_in"}, {"level_percent", nullptr}, {"name", "Speakers"}}));
  EXPECT_EQ(result["other_outputs"], json::parse(R"([{"kind":"bluetooth","name":null}])"));
  EXPECT_EQ(result["other_inputs"], json::array());
  EXPECT_EQ(result["alert_volume_percent"], nullptr);
  EXPECT_EQ(result["findings"], json({"muted", "volume_low", "bluetooth_not_selected", "no_mic_level_control"}));
}

// There are no endpoints here, yet neither no_input_device nor an output finding appears, because
// the listing never completed and an empty list proves nothing. The next test has a completed
// listing and does get no_input_device. The microphone consent is read separately and is still
// reported.
TEST(AudioFindings, EmptySnapshotSaysOnlyThatTheServiceIsNotAnswering) {
  AudioSnapshot s;
  s.mic_blocked = true;
  const json result = audio_findings(s);
  // Comparing the text works because nlohmann's json keeps object keys sorted, so the dump is the
  // same on each run.
  EXPECT_EQ(result.dump(),
            R"({"alert_volume_percent":null,"findings":["mic_blocked","service_not_answering"],)"
            R"("input":null,"other_inputs":[],"other_outputs":[],"output":null})");
}

TEST(AudioFindings, DefaultsMustBeListedAndActive) {
  AudioSnapshot s = answering();
  AudioEndpoint off = speaker("spk");
  off.disabled = true;
  AudioEndpoint virt = speaker("v");
  virt.enumerator = "ROOT";
  virt.disabled = true;
  // The disabled speaker is there twice, yet output_disabled is expected once. "hp" is active but
  // is not the default, so the output stays null and output_not_listed is reported.
  s.endpoints = {off, off, virt, speaker("hp")};
  s.default_output_id = "spk";  // disabled: no default output
  // complete is still true, so the stopped service alone is enough for service_not_answering.
  s.services_state = 0;
  s.output_state = kLevelNone;
  const json result = audio_findings(s);
  EXPECT_EQ(result["output"], nullptr);
  EXPECT_EQ(result["findings"],
            json({"output_not_listed", "output_disabled", "no_input_device", "service_not_answering"}));
}

// Sets up as many conditions at once as it can, to pin down both their order and the limit of
// twelve. A new finding placed before the end pushes a later one out of the list.
TEST(AudioFindings, ReportsTheFirstTwelveInOrder) {
  AudioSnapshot s = answering();
  AudioEndpoint hdmi{.id = "hdmi", .enumerator = "HDAUDIO", .name = "TV", .form_factor = 9};
  AudioEndpoint off_out = speaker("off");
  off_out.disabled = true;
  AudioEndpoint off_in = speaker("offmic", false);
  off_in.disabled = true;
  s.endpoints = {hdmi, bt_headset("bt"), speaker("calls"), off_out, speaker("mic", false),
                 speaker("callmic", false), off_in};
  // Each default differs from its communications device, which gives calls_elsewhere and
  // calls_mic_elsewhere. The percents are not set, so volume_low and mic_level_low rest on the
  // snapshot's defaults.
  s.default_output_id = "hdmi";
  s.comms_output_id = "calls";
  s.default_input_id = "mic";
  s.comms_input_id = "callmic";
  s.output_state = kLevelMuted;
  s.input_state = kLevelMuted;
  s.mic_blocked = true;
  s.alert_percent = 3;
  s.app_muted = true;
  const json result = audio_findings(s);
  // Thirteen hold: app_muted, the last of them, is cut.
  EXPECT_EQ(result["findings"],
            json({"muted", "volume_low", "output_is_display", "bluetooth_not_selected", "output_disabled",
                  "calls_elsewhere", "mic_level_low", "mic_muted", "mic_blocked", "input_disabled",
                  "calls_mic_elsewhere", "alerts_quiet"}));
  EXPECT_EQ(result["output"]["kind"], "hdmi");
  EXPECT_EQ(result["output"]["name"], "TV");
}

TEST(AudioFindings, OtherEndpointsAlternateWithinTheBudget) {
  AudioSnapshot s = answering();
  const std::string long_name(60, 'n');
  for (int i = 0; i < 8; ++i) {
    AudioEndpoint e = speaker("o" + std::to_string(i));
    e.name = long_name;
    s.endpoints.push_back(e);
  }
  for (int i = 0; i < 8; ++i) {
    AudioEndpoint e = speaker("i" + std::to_string(i), false);
    e.name = long_name;
    s.endpoints.push_back(e);
  }
  // Leaves seven other outputs, and with no default input all eight inputs are others. Both lists
  // could therefore go past four and past six, so it is the limits that stop them and not a lack
  // of devices.
  s.default_output_id = "o0";
  s.output_state = kLevelUnmuted;
  s.output_percent = 50;
  const json result = audio_findings(s);
  // Each entry is 89 bytes of JSON: after the outputs and inputs alternate, the budget ends them.
  ASSERT_LE(result.dump().size(), 1024U);
  const std::size_t outs = result["other_outputs"].size();
  const std::size_t ins = result["other_inputs"].size();
  EXPECT_EQ(outs, 4U);
  EXPECT_EQ(ins, 4U);
  // One more entry would cost its 89 bytes and a comma, 90 in all, and would go over 1024. This
  // shows that the lists end no earlier than they must.
  EXPECT_GT(result.dump().size() + 90, 1024U);
  EXPECT_EQ(result["other_outputs"][0]["name"], long_name);

  // With short names each list stops at six.
  for (AudioEndpoint& e : s.endpoints) e.name = std::nullopt;
  // An entry without a name is 31 bytes, so twelve of them stay far below the budget and the stop
  // at six comes from the limit on the count.
  const json small = audio_findings(s);
  EXPECT_EQ(small["other_outputs"].size(), 6U);
  EXPECT_EQ(small["other_inputs"].size(), 6U);
}

TEST(ContainerIdFilter, OneConditionPerIdInOrder) {
  // No ids must give no conditions at all. Otherwise each id becomes a condition of its own, with
  // its braces kept and quotes put around it.
  EXPECT_EQ(container_id_filter({}), std::vector<std::string>{});
  EXPECT_EQ(container_id_filter({"{a}", "{b}"}),
            (std::vector<std::string>{R"(System.Devices.ContainerId:="{a}")", R"(System.Devices.ContainerId:="{b}")"}));
}

}  // namespace
}  // namespace mendly::app::functions
