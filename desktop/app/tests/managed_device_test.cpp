// Whether an organization manages the PC: its domain, a cloud join and the enrollments, on small
// simulated PCs.
#include <gtest/gtest.h>

#include <functional>

#include "mendly/app/functions/windows/audio/audio_status.h"
#include "mendly/app/functions/windows/camera/managed_device.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using platform::Hive;
using platform::ValueType;
using platform::sim::SimPcBuilder;

// Builds small simulated PCs in memory and checks what the code under test reads from them:
// whether an organization manages the PC, whether consent settings block the microphone, and
// whether the audio services run. Each case fills a builder, opens it as a platform and hands that
// platform's identity, registry or services to the function under test. The enrollment cases start
// from one unmanaged baseline and add values to it, so a changed answer can be traced to those
// values. The sound cases use the same fixture under a second name.
constexpr const char* kJoinInfo = R"(SYSTEM\CurrentControlSet\Control\CloudDomainJoin\JoinInfo)";
constexpr const char* kEnrollment = R"(SOFTWARE\Microsoft\Enrollments\{0A6E3F1B-5E0D-4D6A-9C8E-1F2A3B4C5D6E})";

class ManagedDevice : public core::testing::SimPcTest {
 protected:
  // Gives false when the platform has no identity or no registry, which is also the answer for an
  // unmanaged PC. The check has to come before both are dereferenced.
  bool managed(const SimPcBuilder& builder) {
    const platform::Platform pc = open_pc(builder);
    if (!pc.identity || !pc.registry) return false;
    return managed_device_info(*pc.identity, *pc.registry);
  }
};

// The baseline has the JoinInfo key but no subkey below it, and names no domain, so neither may
// count as a sign of management.
SimPcBuilder workgroup() {
  SimPcBuilder b;
  b.computer("DESK", "desk").key(Hive::local_machine, kJoinInfo);
  return b;
}

// Applies the callback to its own copy of the baseline, so values written for one case do not
// reach the next.
SimPcBuilder enrolled(std::function<void(SimPcBuilder&)> values) {
  SimPcBuilder b = workgroup();
  values(b);
  return b;
}

TEST_F(ManagedDevice, EachFactAloneMakesThePcManaged) {
  // This PC lacks the JoinInfo key altogether, while the next has it empty; both must read as
  // unmanaged.
  EXPECT_FALSE(managed(SimPcBuilder().computer("DESK", "desk")));
  EXPECT_FALSE(managed(workgroup()));
  EXPECT_TRUE(managed(SimPcBuilder().computer("DESK", "desk", "corp.example")));
  // A subkey below JoinInfo is what marks a cloud join, even when it holds no values.
  EXPECT_TRUE(managed(workgroup().key(Hive::local_machine, std::string(kJoinInfo) + "\\ABCDEF0123")));
  EXPECT_TRUE(managed(enrolled([](SimPcBuilder& b) {
    b.dword(Hive::local_machine, kEnrollment, "EnrollmentState", 1)
        .string(Hive::local_machine, kEnrollment, "ProviderID", "MS DM Server");
  })));
}

TEST_F(ManagedDevice, OnlyAnActiveEnrollmentOfAManagementServiceCounts) {
  struct Case {
    const char* note;
    std::function<void(SimPcBuilder&)> values;
    bool managed;
  };
  // The value names here are lower case, unlike in the test above, because registry value names
  // are matched without regard to case.
  const auto state1 = [](SimPcBuilder& b) { b.dword(Hive::local_machine, kEnrollment, "enrollmentstate", 1); };
  // Captures by copy, since the returned lambda runs after this one has ended and its parameters
  // are gone.
  const auto provider = [](const char* id, ValueType type = ValueType::sz) {
    return [=](SimPcBuilder& b) { b.string(Hive::local_machine, kEnrollment, "providerid", id, type); };
  };
  const auto both = [](auto a, auto c) { return [=](SimPcBuilder& b) { a(b); c(b); }; };
  // Provider texts are compared whole: "wmi_bridge_SERVER" is excluded in any case, yet
  // "WMI_Bridge_Server2" counts because of its extra character. The state must be a DWORD of 1;
  // the same 1 as a QWORD or a text does not count.
  const Case cases[] = {
      {"an expanded text counts", both(state1, provider(" Intune ", ValueType::expand_sz)), true},
      {"ends with a lower-case authority", both(state1, provider("Local authority")), true},
      {"Windows' own authority", both(state1, provider("Microsoft Device Authority")), false},
      {"the WMI bridge, any case", both(state1, provider("wmi_bridge_SERVER")), false},
      {"the WMI bridge with more after it", both(state1, provider("WMI_Bridge_Server2")), true},
      {"blank provider", both(state1, provider("   ")), false},
      {"no provider", state1, false},
      {"state 2", both([](SimPcBuilder& b) { b.dword(Hive::local_machine, kEnrollment, "EnrollmentState", 2); },
                       provider("Intune")),
       false},
      {"state as a QWORD",
       both([](SimPcBuilder& b) { b.qword(Hive::local_machine, kEnrollment, "EnrollmentState", 1); },
            provider("Intune")),
       false},
      {"state as a text",
       both([](SimPcBuilder& b) { b.string(Hive::local_machine, kEnrollment, "EnrollmentState", "1"); },
            provider("Intune")),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(managed(enrolled(c.values)), c.managed) << c.note;
}

constexpr const char* kMicMachine =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\microphone)";
constexpr const char* kMicUser =
    R"(Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\microphone)";
constexpr const char* kMicDesktopApps =
    R"(Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\microphone\NonPackaged)";

using SoundSettings = ManagedDevice;

TEST_F(SoundSettings, TheFirstDenyOfTheThreeConsentKeysBlocksTheMicrophone) {
  // A PC without a registry also gives false, so the cases that expect true show that the keys
  // were really read.
  const auto blocked = [&](const SimPcBuilder& b) {
    const platform::Platform pc = open_pc(b);
    return pc.registry && microphone_blocked(*pc.registry);
  };
  EXPECT_FALSE(blocked(SimPcBuilder()));
  // An Allow in the machine key does not end the search: the deny in the desktop apps key still
  // blocks.
  EXPECT_TRUE(blocked(SimPcBuilder()
                          .string(Hive::local_machine, kMicMachine, "Value", "Allow")
                          .string(Hive::current_user, kMicDesktopApps, "value", "deny")));
  EXPECT_TRUE(blocked(SimPcBuilder().string(Hive::current_user, kMicUser, "Value", "DENY", ValueType::expand_sz)));
  // None of these is a deny: "Deny " has a trailing space, the number 0 is not text, and the last
  // key allows.
  EXPECT_FALSE(blocked(SimPcBuilder()
                           .string(Hive::local_machine, kMicMachine, "Value", "Deny ")
                           .dword(Hive::current_user, kMicUser, "Value", 0)
                           .string(Hive::current_user, kMicDesktopApps, "Value", "Allow")));
}

TEST_F(SoundSettings, BothAudioServicesMustRun) {
  const auto state = [&](std::optional<std::uint32_t> audiosrv, std::optional<std::uint32_t> builder) {
    SimPcBuilder b;
    if (audiosrv) b.service({.name = "Audiosrv", .display_name = "Windows Audio", .state = *audiosrv});
    if (builder) b.service({.name = "AudioEndpointBuilder", .display_name = "Builder", .state = *builder});
    const platform::Platform pc = open_pc(b);
    // No case expects 99, so a platform without a service manager fails the test instead of
    // passing for a real state.
    return pc.services ? audio_services_state(*pc.services) : std::uint8_t{99};
  };
  constexpr std::uint32_t kRunning = platform::service_state::running;
  constexpr std::uint32_t kStopped = platform::service_state::stopped;
  EXPECT_EQ(state(kRunning, kRunning), 1);
  EXPECT_EQ(state(kStopped, kRunning), 0);
  EXPECT_EQ(state(kRunning, kStopped), 0);
  EXPECT_EQ(state(kStopped, std::nullopt), 2);  // a service that cannot be opened is unknown
}

}  // namespace
}  // namespace mendly::app::functions
