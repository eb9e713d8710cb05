// The sound system through the audio port of small simulated PCs: the console defaults' volumes,
// their time limits and the test sound file.
#include <gtest/gtest.h>

#include "mendly/app/functions/windows/audio/audio_control.h"
#include "mendly/base/slow_probe.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimAudio;
using platform::sim::SimEndpointVolume;
using platform::sim::SimFile;
using platform::sim::SimPcBuilder;
using platform::sim::SimProbe;

constexpr AudioControlLimits kQuick{.settings = 200ms, .sound = 300ms};
constexpr const char* kSound = R"(C:\Windows\Media\Windows Notify System Generic.wav)";

std::string error_or_empty(const ToolResult& result) { return result ? std::string() : result.error().code; }

class WindowsAudioOnASimPc : public core::testing::SimPcTest {
 protected:
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }
  WindowsAudio audio_of(const platform::Platform& pc) {
    return WindowsAudio(pc.audio, pc.known_folders, pc.file_system, kQuick);
  }
};

SimPcBuilder with_audio(SimAudio audio) {
  SimPcBuilder b;
  b.audio(std::move(audio));
  return b;
}

TEST_F(WindowsAudioOnASimPc, ReadsAndSetsTheConsoleDefaults) {
  const platform::Platform pc = open_pc(with_audio(
      {.default_output = SimEndpointVolume{.percent = 30, .muted = true}, .default_input = std::nullopt}));
  const WindowsAudio audio = audio_of(pc);
  EXPECT_EQ(audio.read_volume(AudioFlow::output), (VolumeReading{30, 1}));
  EXPECT_EQ(audio.read_volume(AudioFlow::input), (VolumeReading{0, kMuteNoDevice}));
  EXPECT_TRUE(audio.set_level(AudioFlow::output, 250));  // limited to 100
  EXPECT_TRUE(audio.set_muted(AudioFlow::output, false));
  EXPECT_EQ(audio.read_volume(AudioFlow::output), (VolumeReading{100, 0}));
  EXPECT_FALSE(audio.set_level(AudioFlow::input, 50));
}

TEST_F(WindowsAudioOnASimPc, FailuresAreNoAnswerOrRefusals) {
  const platform::Platform broken = open_pc(with_audio({.enumerator_fails = true}));
  EXPECT_EQ(audio_of(broken).read_volume(AudioFlow::output).state, kMuteNoAnswer);
  const platform::Platform inactive =
      open_pc(with_audio({.default_output = SimEndpointVolume{.activate_fails = true}}));
  EXPECT_EQ(audio_of(inactive).read_volume(AudioFlow::output).state, kMuteNoAnswer);
  const platform::Platform refusing = open_pc(with_audio({.default_output = SimEndpointVolume{.set_fails = true}}));
  EXPECT_FALSE(audio_of(refusing).set_muted(AudioFlow::output, true));
  EXPECT_EQ(error_or_empty(set_volume_level(audio_of(refusing), "full")), "set_failed");
}

TEST_F(WindowsAudioOnASimPc, AHungSoundSystemIsNoAnswerAndItsLateAnswerIsDropped) {
  const auto sim = open_sim(with_audio({.default_output = SimEndpointVolume{.percent = 30}}));
  ASSERT_NE(sim, nullptr);
  const platform::Platform pc = platform::sim::make_sim_platform(*sim);
  auto held = sim->controls()->hold(SimProbe::audio);
  const WindowsAudio audio = audio_of(pc);
  EXPECT_EQ(audio.read_volume(AudioFlow::output), (VolumeReading{0, kMuteNoAnswer}));
  EXPECT_FALSE(audio.set_level(AudioFlow::output, 50));
  const ToolResult result = set_volume_level(audio, "half");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "not_answering");
  held.release();
  // The held set_level went on after its caller stopped waiting: the change is Windows' own.
  ASSERT_TRUE(base::wait_for_slow_probe_workers(5s));
  EXPECT_EQ(audio.read_volume(AudioFlow::output), (VolumeReading{50, 0}));
}

TEST_F(WindowsAudioOnASimPc, PlaysOnlyARegularSoundFile) {
  const platform::Platform with_file = open_pc(SimPcBuilder().file(SimFile{.path = kSound, .size = 4096}));
  EXPECT_EQ(audio_of(with_file).play_notify_sound(), SoundPlayed::played);
  const platform::Platform without = open_pc(SimPcBuilder());
  EXPECT_EQ(audio_of(without).play_notify_sound(), SoundPlayed::no_sound_file);
  const platform::Platform folder = open_pc(SimPcBuilder().file(SimFile{.path = kSound, .folder = true}));
  EXPECT_EQ(audio_of(folder).play_notify_sound(), SoundPlayed::no_sound_file);
  const platform::Platform linked = open_pc(SimPcBuilder()
                                                .file(SimFile{.path = R"(C:\Users\ana\x.wav)", .size = 10})
                                                .file(SimFile{.path = kSound, .link = R"(C:\Users\ana\x.wav)"}));
  EXPECT_EQ(audio_of(linked).play_notify_sound(), SoundPlayed::no_sound_file);
}

TEST_F(WindowsAudioOnASimPc, TheSoundFileLiesUnderTheWindowsFolderOrUnderCWindows) {
  const std::string sound = R"(\Media\Windows Notify System Generic.wav)";
  // Two names, each within what a Linux folder name may hold under the simulated PC.
  const std::string kept = "D:\\" + std::string(128, 'w') + "\\" + std::string(127, 'w');  // 259 units
  // 260 units: more than Windows' buffer holds.
  const std::string too_long = "D:\\" + std::string(128, 'w') + "\\" + std::string(128, 'w');
  EXPECT_EQ(notify_sound_path(*open_pc(SimPcBuilder().windows_folder("D:\\WINNT")).known_folders),
            "D:\\WINNT" + sound);
  EXPECT_EQ(notify_sound_path(*open_pc(SimPcBuilder().windows_folder(kept)).known_folders), kept + sound);
  EXPECT_EQ(notify_sound_path(*open_pc(SimPcBuilder().windows_folder(too_long)).known_folders),
            "C:\\Windows" + sound);
}

}  // namespace
}  // namespace mendly::app::functions
