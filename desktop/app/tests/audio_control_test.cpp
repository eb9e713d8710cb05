// The volume and microphone setters, their undos and the test sound over a scripted sound system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mendly/app/functions/windows/audio/audio_control.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// A hand-written sound system: no real one exists on Debian that speaks Core Audio. Levels and
// mutes stick as Windows' would; every call is logged.
class ScriptedAudio final : public AudioControl {
 public:
  // A fresh flow is at 40 percent and unmuted. state holds 0 for unmuted, 1 for muted, or one of
  // the kMute constants when there is no reading.
  struct Flow {
    std::uint32_t percent = 40;
    std::uint8_t state = 0;
    bool refuse_level = false;
    // refuse_mute makes set_muted return false, while ignore_mute makes it return true and leave
    // the state alone, so that failure shows up only in a later read.
    bool refuse_mute = false;
    bool ignore_mute = false;
    bool silent_after_change = false;  // answers nothing once changed
  };
  Flow output;
  Flow input;
  SoundPlayed sound = SoundPlayed::played;
  // Mutable because the interface's methods are const and still have to add to the log.
  mutable std::vector<std::string> calls;

  // Returns the stored percent even when the state says there is no device or no answer, so the
  // code under test has to go by the state.
  VolumeReading read_volume(AudioFlow flow) const override {
    calls.push_back(flow == AudioFlow::output ? "read out" : "read in");
    const Flow& f = of(flow);
    return {f.percent, f.state};
  }
  bool set_level(AudioFlow flow, std::uint32_t percent) const override {
    // Logged before a refusal is decided, so a refused call is in the list too. The entry does not
    // name the flow; tests tell output from input by the read entries and the Flow fields.
    calls.push_back("level " + std::to_string(percent));
    Flow& f = of(flow);
    if (f.refuse_level) return false;
    f.percent = percent;
    return true;
  }
  bool set_muted(AudioFlow flow, bool muted) const override {
    calls.push_back(muted ? "mute" : "unmute");
    Flow& f = of(flow);
    if (f.refuse_mute) return false;
    if (!f.ignore_mute) f.state = muted ? 1 : 0;
    // Runs after the line above and therefore wins over both the new state and ignore_mute. A
    // change of level alone does not trigger it.
    if (f.silent_after_change) f.state = kMuteNoAnswer;
    return true;
  }
  SoundPlayed play_notify_sound() const override {
    calls.push_back("play");
    return sound;
  }

 private:
  // The setters are const in the interface but must change the flows. Casting const away is
  // defined behaviour here as long as the ScriptedAudio object itself is not declared const, so
  // keep the tests' objects non-const.
  Flow& of(AudioFlow flow) const {
    return const_cast<Flow&>(flow == AudioFlow::output ? output : input);  // NOLINT
  }
};

// Gives an empty ToolError for a success, so a test that expects a failure reports a mismatch
// instead of reading an error that is not there.
ToolError error_of(const ToolResult& result) { return result ? ToolError{} : result.error(); }

TEST(SetVolume, EachLevelSetsAndUnmutes) {
  struct Case {
    std::string_view level;
    std::uint32_t before_percent;
    std::uint8_t before_state;
    json expected;
  };
  // The two unmute rows show the floor: from 5 percent the level is raised to 25, from 40 it
  // stays. Mute keeps the percent at 40, and the named levels unmute as well, as the quarter and
  // full rows that start muted show.
  const Case cases[] = {
      {"quarter", 40, 1, {{"previous_percent", 40}, {"previous_muted", true}, {"percent", 25}, {"muted", false}}},
      {"half", 40, 0, {{"previous_percent", 40}, {"previous_muted", false}, {"percent", 50}, {"muted", false}}},
      {"three_quarters", 40, 0, {{"previous_percent", 40}, {"previous_muted", false}, {"percent", 75}, {"muted", false}}},
      {"full", 40, 1, {{"previous_percent", 40}, {"previous_muted", true}, {"percent", 100}, {"muted", false}}},
      {"mute", 40, 0, {{"previous_percent", 40}, {"previous_muted", false}, {"percent", 40}, {"muted", true}}},
      {"unmute", 5, 1, {{"previous_percent", 5}, {"previous_muted", true}, {"percent", 25}, {"muted", false}}},
      {"unmute", 40, 1, {{"previous_percent", 40}, {"previous_muted", true}, {"percent", 40}, {"muted", false}}},
  };
  for (const Case& c : cases) {
    ScriptedAudio audio;
    audio.output.percent = c.before_percent;
    audio.output.state = c.before_state;
    const ToolResult result = set_volume_level(audio, c.level);
    ASSERT_TRUE(result) << c.level << ": " << error_of(result).message;
    EXPECT_EQ(*result, c.expected) << c.level;
  }
  // The output is already unmuted at 40 percent: the unmute call is still sent, no level call is
  // made, and the volume is read once before and once after.
  ScriptedAudio untouched;
  ASSERT_TRUE(set_volume_level(untouched, "unmute"));
  EXPECT_EQ(untouched.calls, (std::vector<std::string>{"read out", "unmute", "read out"}));
}

TEST(SetVolume, RefusesBeforeAskingWindowsAndNamesEachFailure) {
  // Words must match exactly: a capital, a leading space, an empty word and a plain number are
  // refused like an unknown word.
  for (std::string_view wrong : {"Half", " half", "", "50", "loud"}) {
    ScriptedAudio audio;
    EXPECT_EQ(error_of(set_volume_level(audio, wrong)),
              (ToolError{"bad_params", "This volume level is not one Mendly can set."}));
    // An empty log proves the word is checked before the first read.
    EXPECT_TRUE(audio.calls.empty());
  }
  ScriptedAudio none;
  none.output.state = kMuteNoDevice;
  EXPECT_EQ(error_of(set_volume_level(none, "half")).code, "no_output");
  ScriptedAudio silent;
  silent.output.state = kMuteNoAnswer;
  EXPECT_EQ(error_of(set_volume_level(silent, "half")),
            (ToolError{"not_answering",
                       "Windows' sound service isn't answering, so the volume can't be changed right now."}));
  // The mute call reports success but the state stays 0, so this failure can come only from
  // comparing the read-back with what was asked for.
  ScriptedAudio stubborn;
  stubborn.output.ignore_mute = true;
  EXPECT_EQ(error_of(set_volume_level(stubborn, "mute")), (ToolError{"set_failed", "Windows didn't mute the sound."}));
  // For "full" the level goes to 100 first and the unmute is refused after it. The error does not
  // roll the level back, which the last check on this object pins down.
  ScriptedAudio refusing;
  refusing.output.refuse_mute = true;
  EXPECT_EQ(error_of(set_volume_level(refusing, "full")),
            (ToolError{"set_failed", "Windows didn't accept the new volume."}));
  EXPECT_EQ(refusing.output.percent, 100U);  // the level set before the refusal stays
  // The read-back gets no answer: still a success, with nulls.
  ScriptedAudio forgetful;
  // The first read still answers, so the previous values are known. The mute call then turns the
  // state into kMuteNoAnswer, and the second read finds nothing to report.
  forgetful.output.silent_after_change = true;
  const ToolResult unread = set_volume_level(forgetful, "mute");
  ASSERT_TRUE(unread);
  EXPECT_EQ(*unread, json({{"previous_percent", 40}, {"previous_muted", false}, {"percent", nullptr}, {"muted", nullptr}}));
}

TEST(SetMicLevel, TakesThreeWordsAndUnmutesOnlyAMutedMicrophone) {
  // Three of these are valid words for set_volume_level, so the two setters must not share one
  // list of words.
  for (std::string_view wrong : {"quarter", "mute", "unmute", "Full"}) {
    ScriptedAudio audio;
    EXPECT_EQ(error_of(set_mic_level(audio, wrong)),
              (ToolError{"bad_params", "This microphone level is not one Mendly can set."}));
    EXPECT_TRUE(audio.calls.empty());
  }
  ScriptedAudio muted;
  muted.input.state = 1;
  muted.input.percent = 20;
  const ToolResult set = set_mic_level(muted, "half");
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, json({{"previous_percent", 20}, {"previous_muted", true}, {"percent", 50}, {"muted", false}}));
  // Its undo mutes it again and puts the level back.
  const ToolResult undone = undo_mic_level(muted, {{"params", {{"level", "half"}}}, {"result", *set}});
  ASSERT_TRUE(undone);
  EXPECT_EQ(muted.input.percent, 20U);
  EXPECT_EQ(muted.input.state, 1U);

  // The microphone starts unmuted, so no unmute call may appear in the log. set_volume_level
  // differs here: it sends unmute even to an output that is not muted.
  ScriptedAudio open;
  ASSERT_TRUE(set_mic_level(open, "full"));
  EXPECT_EQ(open.calls, (std::vector<std::string>{"read in", "level 100", "read in"}));
  ScriptedAudio none;
  none.input.state = kMuteNoDevice;
  EXPECT_EQ(error_of(set_mic_level(none, "full")).code, "no_input");
  ScriptedAudio silent;
  silent.input.state = kMuteNoAnswer;
  EXPECT_EQ(error_of(set_mic_level(silent, "full")).message,
            "Windows' sound service isn't answering, so the microphone level can't be changed right now.");
}

TEST(MicLevelResult, LeavesMutedOutWhenUnread) {
  // The arguments are the percent and state before, then the percent and state after. The 0 passed
  // as the later percent must not be reported as a level, because its state says there is no
  // device; the microphone's result then drops the muted key where the volume's has null.
  EXPECT_EQ(mic_level_result(30, 0, 0, kMuteNoDevice),
            json({{"previous_percent", 30}, {"previous_muted", false}, {"percent", nullptr}}));
  EXPECT_EQ(volume_result(30, 1, 0, kMuteNoDevice),
            json({{"previous_percent", 30}, {"previous_muted", true}, {"percent", nullptr}, {"muted", nullptr}}));
}

TEST(UndoVolume, PutsBackOnlyAWholePercentFromZeroToHundred) {
  // In turn: above the range, a float although its value is whole, below the range, a string, no
  // result at all, a result that is an array, and a record that is an array. Each must end in an
  // error rather than an exception from the JSON library.
  const json bad_records[] = {
      json::parse(R"({"result":{"previous_percent":101}})"), json::parse(R"({"result":{"previous_percent":50.0}})"),
      json::parse(R"({"result":{"previous_percent":-3}})"),  json::parse(R"({"result":{"previous_percent":"50"}})"),
      json::parse(R"({"params":{}})"),                        json::parse(R"({"result":[50]})"),
      json::parse("[]"),
  };
  for (const json& record : bad_records) {
    ScriptedAudio audio;
    EXPECT_EQ(error_of(undo_volume(audio, record)),
              (ToolError{"bad_undo_data", "The volume to put back was not saved, so it can't be undone."}))
        << record;
    EXPECT_EQ(error_of(undo_mic_level(audio, record)).code, "bad_undo_data") << record;
    // Holds for both undos above, so a bad record is turned down before the sound system is read
    // or changed.
    EXPECT_TRUE(audio.calls.empty());
  }
  ScriptedAudio audio;
  audio.output.state = 1;
  // The record has no previous_muted, so just the level changes, from 40 to 30, and the output
  // stays muted.
  const ToolResult kept = undo_volume(audio, json::parse(R"({"result":{"previous_percent":30}})"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, json({{"previous_percent", 40}, {"previous_muted", true}, {"percent", 30}, {"muted", true}}));
  // Works on the object as the undo before left it, at 30 percent and muted. A saved false unmutes
  // it, and 0 is a valid percent to put back, not a missing one.
  const ToolResult both = undo_volume(audio, json::parse(R"({"result":{"previous_percent":0,"previous_muted":false}})"));
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)["muted"], false);
  EXPECT_EQ((*both)["percent"], 0);
  ScriptedAudio none;
  none.output.state = kMuteNoAnswer;
  EXPECT_EQ(error_of(undo_volume(none, json::parse(R"({"result":{"previous_percent":30}})"))).code, "not_answering");
}

TEST(UndoMicLevel, MutesAgainOnlyForASavedTrue) {
  // Nothing but the JSON value true mutes again; the string "true", the number 1 and null do not,
  // and they do not spoil the undo of the level either. The microphone starts unmuted, so an
  // unwanted mute would show as an extra entry in the log.
  for (const char* muted : {"false", "\"true\"", "1", "null"}) {
    ScriptedAudio audio;
    const ToolResult result = undo_mic_level(
        audio, json::parse(std::string(R"({"result":{"previous_percent":10,"previous_muted":)") + muted + "}}"));
    ASSERT_TRUE(result) << muted;
    EXPECT_EQ(audio.calls, (std::vector<std::string>{"read in", "level 10", "read in"})) << muted;
  }
}

TEST(PlayTestSound, ReportsTheVolumeBeforeAndWhetherItPlayed) {
  ScriptedAudio audio;
  audio.output.percent = 12;
  ToolResult result = play_test_sound(audio);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, json({{"played", true}, {"volume_percent", 12}, {"muted", false}}));
  // Without an output device the sound is still tried, and not being played is a result with
  // played false, not an error. A sound file that is missing, further down, is an error.
  ScriptedAudio speechless;
  speechless.output.state = kMuteNoDevice;
  speechless.sound = SoundPlayed::not_played;
  result = play_test_sound(speechless);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, json({{"played", false}, {"volume_percent", nullptr}, {"muted", nullptr}}));
  // The volume is read before the sound is played, so the reported percent is the one in force
  // when it started.
  EXPECT_EQ(speechless.calls, (std::vector<std::string>{"read out", "play"}));
  ScriptedAudio missing;
  missing.sound = SoundPlayed::no_sound_file;
  EXPECT_EQ(error_of(play_test_sound(missing)), (ToolError{"no_sound_file", "Windows' test sound is missing."}));
}

}  // namespace
}  // namespace mendly::app::functions
