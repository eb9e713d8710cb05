// The sound setup's snapshot on small simulated PCs: what is listed and what is left out, the
// sessions that count, unreadable and NaN volumes, a listing that fails or hangs, and the
// services and microphone consent read after it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mendly/app/functions/windows/audio/audio_status.h"
#include "mendly/app/functions/windows/com_apartment.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/process_table.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using namespace std::chrono_literals;
using platform::Hive;
using platform::sim::SimAudio;
using platform::sim::SimAudioEndpoint;
using platform::sim::SimAudioSession;
using platform::sim::SimEndpointVolume;
using platform::sim::SimPcBuilder;
using platform::sim::SimProbe;
using platform::sim::SimService;

// NaN compares unequal to everything, itself included, so range checks alone do not catch it; the
// cases below feed it in as a volume.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kConsent =
    R"(Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\microphone)";

// Five endpoints, of which four are expected in the snapshot, since the unplugged one has state 8.
// The default output and the one for communications differ on purpose, so a test can tell a mix-up
// of the two roles.
SimAudio two_way_audio() {
  SimAudio audio;
  audio.render_endpoints = {
      {.id = "spk", .name = "Speakers", .enumerator = "HDAUDIO", .form_factor = 1},
      {.id = "old", .name = "Old speakers", .state = 2, .enumerator = "HDAUDIO"},     // disabled
      {.id = "gone", .name = "Unplugged jack", .state = 8, .enumerator = "HDAUDIO"},  // not listed
      {.id = "bt", .name = "Headset", .enumerator = "BTHENUM", .form_factor = 5},
  };
  audio.capture_endpoints = {
      {.id = "mic", .name = "Microphone", .enumerator = "HDAUDIO", .jack_subtype = "{X}"},
  };
  audio.default_output = SimEndpointVolume{.percent = 35, .endpoint = "spk", .communications = "bt"};
  // No communications device is named here; the first test expects "mic" for both input roles.
  audio.default_input = SimEndpointVolume{.percent = 80, .muted = true, .endpoint = "mic"};
  return audio;
}

class AudioSnapshotOnASimPc : public core::testing::SimPcTest {
 protected:
  void SetUp() override { forget_com_mta(); }
  // A probe that hits its time limit returns while its worker may still be running. Waiting here
  // keeps such a worker out of the next test, and one that has not ended within 5 seconds fails
  // this test.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }
};

TEST_F(AudioSnapshotOnASimPc, ListsBothFlowsWithTheirDefaultsAndVolumes) {
  const platform::Platform pc = open_pc(SimPcBuilder().audio(two_way_audio()));
  // The second argument is this program's own pid, whose sessions are not counted. No sessions are
  // set up here, so its value does not matter.
  const AudioSnapshot s = snapshot_audio_endpoints(*pc.audio, 1);
  EXPECT_TRUE(s.complete);
  // Outputs come first in the order they were added, then inputs, which gives spk, old, bt, mic;
  // the indexes below rely on that.
  ASSERT_EQ(s.endpoints.size(), 4u) << "the unplugged endpoint is not listed";
  EXPECT_EQ(s.endpoints[0], (AudioEndpoint{.id = "spk",
                                           .enumerator = "HDAUDIO",
                                           .jack_subtype = std::nullopt,
                                           .name = "Speakers",
                                           .form_factor = 1,
                                           .is_output = true,
                                           .disabled = false}));
  EXPECT_TRUE(s.endpoints[1].disabled);
  EXPECT_EQ(s.endpoints[2].id, "bt");
  EXPECT_EQ(s.endpoints[3].id, "mic");
  EXPECT_FALSE(s.endpoints[3].is_output);
  EXPECT_EQ(s.endpoints[3].jack_subtype, "{X}");
  // The microphone was set up without a form factor, which must stay absent and not turn into 0, a
  // value with a meaning of its own in endpoint_kind.
  EXPECT_EQ(s.endpoints[3].form_factor, std::nullopt);
  EXPECT_EQ(s.default_output_id, "spk");
  EXPECT_EQ(s.comms_output_id, "bt");
  EXPECT_EQ(s.default_input_id, "mic");
  EXPECT_EQ(s.comms_input_id, "mic");
  EXPECT_EQ(s.output_percent, 35u);
  EXPECT_EQ(s.output_state, kLevelUnmuted);
  EXPECT_EQ(s.input_percent, 80u);
  EXPECT_EQ(s.input_state, kLevelMuted);
  EXPECT_EQ(s.alert_percent, std::nullopt) << "no system sounds session";
  EXPECT_FALSE(s.app_muted);
}

TEST_F(AudioSnapshotOnASimPc, SessionsOnTheDefaultOutput) {
  // alert is the expected system sounds percent, with nullopt for unknown; app_muted tells whether
  // some other program counts as silenced.
  struct Case {
    const char* note;
    std::vector<SimAudioSession> sessions;
    std::optional<std::uint32_t> alert;
    bool app_muted;
  };
  constexpr std::uint32_t kOwn = 4242;
  // Volumes are rounded to whole percents: 0.125 is 12.5 and gives 13. By the same rule 0.004 is
  // 0.4 and gives 0, and an app at that level counts as muted without its mute flag being set.
  // Session state 0 still counts, state 2 does not. Unknown and silent are kept apart: muted
  // system sounds give 0, unreadable ones give nullopt.
  const Case cases[] = {
      {"the system sounds at 0.125 round to 13", {{.system_sounds = true, .volume = 0.125F}}, 13, false},
      {"muted system sounds are 0", {{.system_sounds = true, .volume = 0.5F, .muted = true}}, 0, false},
      {"unreadable system sounds are unknown",
       {{.system_sounds = true, .volume = std::nullopt}},
       std::nullopt,
       false},
      {"a NaN system sounds volume is unknown",
       {{.system_sounds = true, .volume = kNaN}},
       std::nullopt,
       false},
      {"a later system sounds session wins",
       {{.system_sounds = true, .volume = 0.2F}, {.system_sounds = true, .volume = 0.9F}},
       90,
       false},
      {"another app muted", {{.pid = 7, .muted = true}}, std::nullopt, true},
      {"another app at 0.4 %", {{.pid = 7, .volume = 0.004F}}, std::nullopt, true},
      {"another app inactive and muted still counts",
       {{.pid = 7, .state = 0, .muted = true}},
       std::nullopt,
       true},
      {"an expired app does not count", {{.pid = 7, .state = 2, .muted = true}}, std::nullopt, false},
      {"this program's own session does not count", {{.pid = kOwn, .muted = true}}, std::nullopt, false},
      {"an app's NaN volume is no reading", {{.pid = 7, .volume = kNaN}}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // SetUp runs once for the whole test, but each case opens a PC of its own, so the call is
    // repeated here.
    forget_com_mta();
    SimAudio audio = two_way_audio();
    // Index 0 is "spk", the default output. Reordering the endpoints in two_way_audio would move
    // these sessions to another device and the cases would no longer test the default.
    audio.render_endpoints[0].sessions = c.sessions;
    const platform::Platform pc = open_pc(SimPcBuilder().audio(audio));
    const AudioSnapshot s = snapshot_audio_endpoints(*pc.audio, kOwn);
    EXPECT_EQ(s.alert_percent, c.alert);
    EXPECT_EQ(s.app_muted, c.app_muted);
  }
}

TEST_F(AudioSnapshotOnASimPc, WhatCannotBeReadIsLeftOutOrUnknown) {
  {
    SCOPED_TRACE("a NaN endpoint volume is no volume control");
    SimAudio audio = two_way_audio();
    // The percent of 35 from two_way_audio is still set, so the 0 expected below shows that the
    // scalar takes precedence over it.
    audio.default_output->scalar = kNaN;
    const platform::Platform pc = open_pc(SimPcBuilder().audio(audio));
    const AudioSnapshot s = snapshot_audio_endpoints(*pc.audio, 1);
    EXPECT_EQ(s.output_state, kLevelNone);
    EXPECT_EQ(s.output_percent, 0u);
  }
  {
    SCOPED_TRACE("a scalar past 1 is clamped");
    SimAudio audio = two_way_audio();
    // 1.7 would be 170 percent and is cut to 100. Unlike NaN it still counts as a reading.
    audio.default_output->scalar = 1.7F;
    const platform::Platform pc = open_pc(SimPcBuilder().audio(audio));
    EXPECT_EQ(snapshot_audio_endpoints(*pc.audio, 1).output_percent, 100u);
  }
  {
    SCOPED_TRACE("the output listing fails: the input is still read");
    SimAudio audio = two_way_audio();
    // With the outputs unlisted, the default output and its volume are left out too, although the
    // simulated PC has them. complete turns false so that a short list is not taken for the whole
    // truth.
    audio.render_listing_fails = true;
    const platform::Platform pc = open_pc(SimPcBuilder().audio(audio));
    const AudioSnapshot s = snapshot_audio_endpoints(*pc.audio, 1);
    EXPECT_FALSE(s.complete);
    ASSERT_EQ(s.endpoints.size(), 1u);
    EXPECT_EQ(s.endpoints[0].id, "mic");
    EXPECT_EQ(s.default_output_id, std::nullopt);
    EXPECT_EQ(s.output_state, kLevelNone);
    EXPECT_EQ(s.input_state, kLevelMuted);
  }
  {
    SCOPED_TRACE("no default input and no enumerator");
    SimAudio audio = two_way_audio();
    audio.default_input.reset();
    const platform::Platform pc = open_pc(SimPcBuilder().audio(audio));
    const AudioSnapshot s = snapshot_audio_endpoints(*pc.audio, 1);
    EXPECT_EQ(s.default_input_id, std::nullopt);
    EXPECT_EQ(s.input_state, kLevelNone);
    // The default input is already gone from this copy. Without an enumerator nothing can be read,
    // and the result must equal a default-made snapshot in every field.
    audio.enumerator_fails = true;
    const platform::Platform none = open_pc(SimPcBuilder().audio(audio));
    EXPECT_EQ(snapshot_audio_endpoints(*none.audio, 1), AudioSnapshot{});
  }
}

TEST_F(AudioSnapshotOnASimPc, AHungListingGivesTheEmptySnapshotWithServicesAndConsent) {
  SimPcBuilder builder;
  // One of the two services is stopped (state 1) and the other runs (state 4), and that is enough
  // for a services_state of 0. Likewise the machine allows the microphone while the user's
  // NonPackaged key denies it, and the one denial is enough to block it.
  builder.audio(two_way_audio())
      .service(SimService{.name = "Audiosrv", .display_name = "Windows Audio", .state = 1})  // stopped
      .service(SimService{.name = "AudioEndpointBuilder", .display_name = "Builder", .state = 4})
      .string(Hive::local_machine,
              R"(SOFTWARE\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\microphone)",
              "Value", "Allow")
      .string(Hive::current_user, std::string(kConsent) + R"(\NonPackaged)", "Value", "deny");
  // Opened as a sim object rather than with open_pc, because the test needs its controls to hold
  // the audio probe.
  const auto sim = open_sim(builder);
  ASSERT_NE(sim, nullptr);
  const platform::Platform pc = platform::sim::make_sim_platform(*sim);
  auto held = sim->controls()->hold(SimProbe::audio);
  // An otherwise default snapshot: services and consent do not depend on the audio listing, so
  // they are filled in even though the listing ran into its 50 ms limit.
  AudioSnapshot want;
  want.services_state = 0;
  want.mic_blocked = true;
  EXPECT_EQ(audio_status_probe(pc, {.snapshot = 50ms}), want);
  // Must come before the second probe, which would otherwise hang as well, and before TearDown,
  // which waits for the worker that is still held.
  held.release();

  // The same PC now answers within the limit: the endpoints are back, and the services and consent
  // values are the same as during the hang.
  const AudioSnapshot answered = audio_status_probe(pc, {.snapshot = 5s});
  EXPECT_TRUE(answered.complete);
  EXPECT_EQ(answered.endpoints.size(), 4u);
  EXPECT_EQ(answered.services_state, 0);
  EXPECT_TRUE(answered.mic_blocked);
}

TEST_F(AudioSnapshotOnASimPc, TheLaptopsSoundSetup) {
  const auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  const platform::Platform pc = platform::sim::make_sim_platform(*laptop);
  const AudioSnapshot s = audio_status_probe(pc);
  EXPECT_TRUE(s.complete);
  EXPECT_EQ(s.services_state, 1);
  EXPECT_FALSE(s.mic_blocked);
  EXPECT_EQ(s.output_percent, 8u);
  EXPECT_EQ(s.alert_percent, 60u);
  EXPECT_TRUE(s.app_muted);
  const nlohmann::json result = audio_findings(s);
  // The order is part of the result. The output at 8 percent gives volume_low, and the bluetooth
  // device listed under other_outputs is the one that is not selected.
  EXPECT_EQ(result["findings"], (nlohmann::json{"volume_low", "bluetooth_not_selected", "app_muted"}));
  EXPECT_EQ(result["output"], (nlohmann::json{
                                  {"kind", "built_in"},
                                  {"name", "Speakers (Realtek(R) Audio)"},
                                  {"volume_percent", 8},
                                  {"muted", false},
                              }));
  // The bluetooth entry keeps its kind but has null for a name, while the wired monitor's name is
  // shown.
  EXPECT_EQ(result["other_outputs"],
            (nlohmann::json{{{"kind", "bluetooth"}, {"name", nullptr}},
                            {{"kind", "hdmi"}, {"name", "DELL U2720Q (Intel(R) Display Audio)"}}}));
  EXPECT_EQ(result["input"]["kind"], "built_in");
  // No further inputs gives an empty array, not null.
  EXPECT_EQ(result["other_inputs"], nlohmann::json::array());
}

}  // namespace
}  // namespace mendly::app::functions
