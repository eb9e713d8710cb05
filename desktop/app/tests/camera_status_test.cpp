// camera.status: the camera views and their rules as tables, the consent store's answers and the
// known-app orders, and the whole probe on small simulated PCs.
#include <gtest/gtest.h>

#include <chrono>

#include "mendly/app/functions/windows/camera/camera_apps.h"
#include "mendly/app/functions/windows/camera/camera_devices.h"
#include "mendly/app/functions/windows/camera/camera_status.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/sim/sim_controls.h"
#include "mendly/platform/sim/sim_pc.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::Hive;
using platform::sim::SimDeviceInterface;
using platform::sim::SimDeviceNode;
using platform::sim::SimPcBuilder;
using namespace std::chrono_literals;

// Device setup classes as the registry spells them. A node of the camera class is listed as it
// stands, while a node of the image class also holds scanners and is listed only when a compatible
// id marks it as USB video.
constexpr const char* kCameraClassId = "{ca3e7ab9-b4c3-4ae6-8251-579ef933890f}";
constexpr const char* kImageClassId = "{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
// Interface classes a camera node can offer. The video one is what camera_node gives by default;
// the sensor one alone makes the listed device carry the sensor flag.
constexpr const char* kVideoCamera = "{E5323777-F976-4F5B-9B55-B94699C46E44}";
constexpr const char* kSensorCamera = "{24E552D7-6523-47F7-A647-D3465BF1F5CA}";
// Key under HKEY_CURRENT_USER whose direct subkeys are packaged apps. Desktop apps sit one level
// deeper under NonPackaged, named by their full path with '#' in place of each backslash.
constexpr const char* kStore =
    R"(Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\webcam)";

// Gives a camera with nothing wrong: present, no problem code, camera interface enabled. Tests
// change one field at a time from here, so a differing result can be put down to that field.
CameraDevice working(std::string enumerator, bool machine = false, std::optional<std::string> name = "Cam") {
  return CameraDevice{.name = std::move(name),
                      .enumerator = std::move(enumerator),
                      .present = true,
                      .in_machine_container = machine,
                      .has_camera_interface = true};
}

// A name passes whole or not at all: outer blanks are trimmed, but a text that is too long or
// holds a character outside the allowed set gives nullopt and is never shortened or cleaned up.
// The limit is inclusive, so 48 letters pass and 49 do not.
TEST(CameraDevices, PlainNameKeepsOnlyShortAsciiNames) {
  struct Case {
    const char* note;
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"letters, digits, single spaces", "  Logitech BRIO 4K  ", "Logitech BRIO 4K"},
      {"the eight other characters", "HD Cam (v2)+A.B&C_D-E", "HD Cam (v2)+A.B&C_D-E"},
      {"48 characters", std::string(48, 'a'), std::string(48, 'a')},
      {"49 characters", std::string(49, 'a'), std::nullopt},
      {"a trademark sign", "Camera\u2122", std::nullopt},
      {"a non-ASCII letter", "C\u00e1mara", std::nullopt},
      {"begins with a parenthesis", "(Front) Camera", std::nullopt},
      {"blank", " \t ", std::nullopt},
      {"a comma", "Cam, front", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(plain_name(c.text), c.want);
  }
}

// The kind is decided in a fixed order: a virtual enumerator first, then the machine's container,
// then the USB bus, and "other" for the rest. Enumerators are compared without regard to case.
TEST(CameraDevices, ConnectionKindStateAndName) {
  struct Case {
    const char* note;
    CameraDevice camera;
    std::string_view kind;
    std::optional<std::string> name;
  };
  // The first row is the one that pins the order, because "swd" with the machine flag set would be
  // "built_in" if the container were asked first. In the "other" rows the name "Cam" is plain and
  // still withheld, so the kind alone can suppress a name.
  const Case cases[] = {
      {"swd in lower case is virtual even in the machine", working("swd", true), "virtual", "Cam"},
      {"ROOT", working("ROOT"), "virtual", "Cam"},
      {"in the machine's container", working("USB", true), "built_in", "Cam"},
      {"usb any case", working("uSb"), "usb", "Cam"},
      {"other bus: never named", working("PCI"), "other", std::nullopt},
      {"no enumerator", working(""), "other", std::nullopt},
      {"usb with a name that may not be shown", working("USB", false, "Caméra"), "usb", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(camera_connection_kind(c.camera), c.kind);
    EXPECT_EQ(camera_name(c.camera), c.name);
  }

  struct StateCase {
    const char* note;
    CameraDevice camera;
    std::string_view state;
  };
  // Each of these four differs from a working camera in one field, so each check in
  // is_working_camera and camera_state is exercised by itself.
  CameraDevice gone = working("USB");
  gone.present = false;
  CameraDevice disabled = working("USB");
  // Code 22 is the one told apart as "disabled"; code 28 below stands for the other codes, which
  // end up as "driver_problem".
  disabled.problem_code = 22;
  CameraDevice problem = working("USB");
  problem.problem_code = 28;
  // Present and without a problem code, yet not working: Windows offers no enabled camera
  // interface, so apps could not open it. That is reported like a driver problem.
  CameraDevice no_interface = working("USB");
  no_interface.has_camera_interface = false;
  const StateCase states[] = {
      {"not present", gone, "not_connected"},
      {"problem 22", disabled, "disabled"},
      {"problem 28", problem, "driver_problem"},
      {"no enabled camera interface", no_interface, "driver_problem"},
  };
  for (const auto& c : states) {
    SCOPED_TRACE(c.note);
    EXPECT_FALSE(is_working_camera(c.camera));
    EXPECT_EQ(camera_state(c.camera), c.state);
  }
  EXPECT_TRUE(is_working_camera(working("USB")));
}

// Absent cameras are reported only while their removal is recent, except built-in ones, which are
// reported however long they have been gone. The views also cap their length, and the USB counts
// follow the bus rather than the reported kind.
TEST(CameraDevices, ViewsReportRecentlyGoneAndBuiltInCamerasOnly) {
  const auto gone = [](std::optional<std::uint64_t> days, bool machine) {
    CameraDevice c = working("USB", machine, "Webcam");
    c.present = false;
    c.removed_days_ago = days;
    return c;
  };
  // The 30-day limit is inclusive: 10 and 30 days stay, 31 and 40 drop out. An unknown removal
  // time counts as not recent. The last camera is built in and stays in spite of its 400 days,
  // which leaves three views.
  const std::vector<CameraDevice> cameras = {gone(10, false), gone(30, false), gone(31, false), gone(40, false),
                                             gone(std::nullopt, false), gone(400, true)};
  EXPECT_EQ(json(unusable_camera_views(cameras)),
            json::parse(R"([{"kind":"usb","name":"Webcam","state":"not_connected"},)"
                        R"({"kind":"usb","name":"Webcam","state":"not_connected"},)"
                        R"({"kind":"built_in","name":"Webcam","state":"not_connected"}])"));
  EXPECT_TRUE(working_camera_views(cameras).empty());

  // Five equal working cameras give four views, so the list is cut at four and equal entries are
  // not merged.
  const std::vector<CameraDevice> five(5, working("USB"));
  EXPECT_EQ(working_camera_views(five).size(), 4u);
  // A built-in camera on the USB bus is plugged in too.
  std::vector<CameraDevice> mixed = {working("USB", true), working("usb"), working("PCI"), gone(1, false)};
  // A problem code does not unplug a camera. The built-in one and this one make two plugged in,
  // the PCI one is on another bus, and the absent one is not counted. Only this one is plugged in
  // but not working, hence one not seen.
  mixed[1].problem_code = 10;
  const UsbCameraCounts counts = usb_camera_counts(mixed);
  EXPECT_EQ(counts.plugged, 2u);
  EXPECT_EQ(counts.not_seen, 1u);
}

// The answer has three values: true for portable types, false for types that come without a
// camera, and nullopt where the type does not settle it. The top bit of the byte is a flag and is
// ignored: 0x83 answers like 3, and 0x89 is type 9 and answers true. 0xFF leaves 127, which is no
// known type.
TEST(CameraStatusRules, ChassisTypesTellWhetherACameraIsBuiltIn) {
  struct Case {
    std::uint8_t type;
    std::optional<bool> want;
  };
  const Case cases[] = {
      {0, std::nullopt},  {1, std::nullopt}, {2, std::nullopt}, {3, false},  {7, false},
      {8, true},          {10, true},        {14, true},        {15, false}, {17, false},
      {18, std::nullopt}, {22, std::nullopt}, {23, false},      {24, false}, {25, std::nullopt},
      {29, std::nullopt}, {30, true},        {32, true},        {33, std::nullopt}, {34, std::nullopt},
      {35, false},        {36, false},       {37, std::nullopt}, {0x89, true},  {0x83, false},
      {0xFF, std::nullopt},
  };
  for (const auto& c : cases) {
    // Without the cast the trace would print the byte as a character instead of a number.
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(chassis_has_built_in_camera(c.type), c.want);
  }
}

// The reader walks the structures by their lengths and returns the type byte of the first
// enclosure unchanged. Every input that is too short or has no usable enclosure gives nullopt
// instead of a guess.
TEST(CameraStatusRules, ChassisTypeIsReadFromTheFirstEnclosure) {
  // RawSMBIOSData header, then a type-1 structure, two enclosures and the end of the table.
  const auto table = [](std::vector<std::uint8_t> structures) {
    // Calling method, major and minor version and revision come first, one byte each. The length
    // of the structure data follows in four bytes, so the header takes eight bytes in all.
    std::vector<std::uint8_t> raw = {0, 3, 4, 0};
    const auto length = static_cast<std::uint32_t>(structures.size());
    // The length goes in lowest byte first. The table with two enclosures has 6 + 8 + 8 + 6 = 28
    // bytes of structures, written as 28, 0, 0, 0.
    for (int i = 0; i < 4; ++i) raw.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    raw.insert(raw.end(), structures.begin(), structures.end());
    return raw;
  };
  // Type, length and a two-byte handle, then two zero bytes that end the empty string list. The
  // length of 4 leaves out those two zeros, so a reader has to step over them to find the next
  // structure.
  const std::vector<std::uint8_t> system = {1, 4, 0, 0, 0, 0};
  std::vector<std::uint8_t> two = system;
  // The type sits at offset 5, so an enclosure needs a length of at least 6 to have one. The first
  // says 0x89 and the second 3; getting 0x89 back shows both that the first one wins and that the
  // flag bit is left for chassis_has_built_in_camera to drop.
  for (std::uint8_t type : {std::uint8_t{0x89}, std::uint8_t{3}}) {
    const std::vector<std::uint8_t> enclosure = {3, 6, 0, 0, 0, type, 0, 0};
    two.insert(two.end(), enclosure.begin(), enclosure.end());
  }
  two.insert(two.end(), {127, 4, 0, 0, 0, 0});
  EXPECT_EQ(smbios_chassis_type(table(two)), 0x89);
  // An enclosure of 5 bytes has no type byte.
  EXPECT_EQ(smbios_chassis_type(table({3, 5, 0, 0, 0, 0, 0})), std::nullopt);
  // A table with no enclosure at all, and below it a buffer that ends inside the header, before
  // the length can be read.
  EXPECT_EQ(smbios_chassis_type(table(system)), std::nullopt);
  EXPECT_EQ(smbios_chassis_type(std::vector<std::uint8_t>{0, 3, 4}), std::nullopt);
}

// The family is the first and the last underscore-separated part of the full name. At least five
// parts are needed and the first must not be empty, while the last may be.
TEST(CameraApps, PackageFamilyFromFullName) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // "A_1_x86_res_pub_extra" has six parts and gives "A_extra", since the last part counts and not
  // the fifth. "A_1_x86__" has five with an empty last one and gives "A_". "A_1.0_x64_pub" has
  // only four, and a family name passed in by mistake has two, so both give nullopt.
  const Case cases[] = {
      {"Microsoft.WindowsCamera_2024.2405.13.0_x64__8wekyb3d8bbwe", "Microsoft.WindowsCamera_8wekyb3d8bbwe"},
      {"A_1_x86_res_pub_extra", "A_extra"},
      {"A_1_x86__", "A_"},
      {"_1.0_x64__pub", std::nullopt},
      {"A_1.0_x64_pub", std::nullopt},
      {"Microsoft.WindowsCamera_8wekyb3d8bbwe", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(package_family_from_full_name(c.text), c.want);
  }
}

// The time of the answer comes before the times of use in the arguments. A start with a stop of 0
// means the app is using the camera now; both left at 0 mean it has not used it.
ConsentEntry entry(std::string key, std::optional<std::string> answer, std::uint64_t set, std::uint64_t start = 0,
                   std::uint64_t stop = 0) {
  return ConsentEntry{.app_key = std::move(key),
                      .answer = std::move(answer),
                      .last_used_start = start,
                      .last_used_stop = stop,
                      .last_set = set};
}

// The list holds at most four entries, filled in order of how much they explain: denials by latest
// answer, then apps that have used the camera by latest start, then undecided apps that are known
// to be worth asking about.
TEST(CameraApps, PermissionAnswersPutDenialsFirstThenUseThenKnownUndecidedApps) {
  CameraConsent six;
  for (std::uint64_t i = 1; i <= 6; ++i)
    six.packaged.push_back(entry("Denied" + std::to_string(i), "deny", (i * 37) % 7));  // set 2,4,6,1,3,5
  // A known app that was allowed and has used the camera would normally be listed. Here six
  // denials compete for four places, so it is crowded out.
  six.packaged.push_back(entry("Microsoft.WindowsCamera_8wekyb3d8bbwe", "Allow", 9, 50, 60));
  // The answers were set at 6, 5, 4 and 3 for Denied3, Denied6, Denied2 and Denied5, which is the
  // order expected. Denied1 and Denied4, set at 2 and 1, fall off the end.
  EXPECT_EQ(json(list_permission_answers(six, {})),
            json::parse(R"([{"app_id":"Denied3","name":null,"permission":"denied"},)"
                        R"({"app_id":"Denied6","name":null,"permission":"denied"},)"
                        R"({"app_id":"Denied2","name":null,"permission":"denied"},)"
                        R"({"app_id":"Denied5","name":null,"permission":"denied"}])"));

  CameraConsent mixed;
  // Answers are read without regard to case, and an empty one counts as not decided. An undecided
  // app that has used the camera is reported for its use, so Contoso.New_1, started at 300, comes
  // before Contoso.Old_1, started at 100.
  mixed.packaged = {
      entry("Microsoft.YourPhone_8wekyb3d8bbwe", std::nullopt, 0),           // undecided, not reported
      entry("Microsoft.WindowsCamera_8wekyb3d8bbwe", "Prompt", 0),           // undecided, reported
      entry("Contoso.Old_1", "Allow", 5, 100, 200),                          // used earlier
      entry("Contoso.New_1", "", 5, 300, 0),                                 // used later, in use
      entry("MSTeams_8wekyb3d8bbwe", "DENY", 1),
  };
  // Keys must be lower case, because app keys are lowered before the lookup. The second name
  // starts with a non-ASCII letter, fails the plain-name rule and is reported as null. Known apps
  // such as Teams bring their own names and need no entry here.
  const AppDisplayNames names = {{"contoso.new_1", "Contoso New"}, {"contoso.old_1", "\u00c9lan"}};
  EXPECT_EQ(json(list_permission_answers(mixed, names)),
            json::parse(R"([{"app_id":"MSTeams_8wekyb3d8bbwe","name":"Microsoft Teams","permission":"denied"},)"
                        R"({"app_id":"Contoso.New_1","name":"Contoso New","permission":"not_decided"},)"
                        R"({"app_id":"Contoso.Old_1","name":null,"permission":"allowed"},)"
                        R"({"app_id":"Microsoft.WindowsCamera_8wekyb3d8bbwe","name":"Camera",)"
                        R"("permission":"not_decided"}])"));
}

// Only executables from the known-app table are meant to appear, matched in any case and reported
// in the table's spelling: "ZOOM.EXE" comes back as "Zoom.exe". The order is by kind, call before
// camera before browser, and not by process order.
TEST(CameraApps, OpenCameraAppsListCallAppsFirst) {
  const std::vector<CameraProcess> processes = {
      {"chrome.exe", std::nullopt},       {"ZOOM.EXE", std::nullopt},         {"WindowsCamera.exe", std::nullopt},
      {"chrome.exe", std::nullopt},       {"notepad.exe", std::nullopt},      {"WhatsApp.exe", std::nullopt},
      {"WhatsApp.Root.exe", std::nullopt}};
  EXPECT_EQ(json(list_open_camera_apps(std::span(processes).first(3))),
            json::parse(R"([{"app_id":"Zoom.exe","kind":"call","name":"Zoom"},)"
                        R"({"app_id":"WindowsCamera.exe","kind":"camera","name":"Camera"},)"
                        R"({"app_id":"chrome.exe","kind":"browser","name":"Google Chrome"}])"));
  // All seven processes together still give four entries. WhatsApp is a call app, so it moves up
  // to second place behind Zoom although its process is listed after the camera app.
  const auto all = list_open_camera_apps(processes);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1]["name"], "WhatsApp");
}

// An app is named only when the store says it is using the camera and a matching process runs.
// That keeps out entries left open by a program that has since ended, such as gone.exe and
// Contoso.Gone_abc.
TEST(CameraApps, InUseByNamesRunningAppsOnce) {
  CameraConsent consent;
  // The two spellings of Zoom match one process and must give one entry. obs64.exe is running, but
  // its stop of 20 lies after its start of 10, so it has finished with the camera.
  consent.desktop = {entry("zoom.exe", "Allow", 0, 10, 0), entry("Zoom.exe", "Allow", 0, 10, 0),
                     entry("obs64.exe", "Allow", 0, 10, 20), entry("gone.exe", "Allow", 0, 10, 0)};
  consent.packaged = {entry("Contoso.Cam_abc", "Allow", 0, 10, 0), entry("Contoso.Gone_abc", "Allow", 0, 10, 0),
                      entry("Microsoft.WindowsCamera_8wekyb3d8bbwe", "Allow", 0, 10, 0)};
  // Desktop apps are matched by file name and packaged apps by package family, both in any case.
  // That is how Contoso.Cam_abc finds camhost.exe, and the reported id is then the process's file
  // name, not the package key.
  const std::vector<CameraProcess> processes = {{"obs64.exe", std::nullopt},
                                                {"Zoom.exe", std::nullopt},
                                                {"camhost.exe", std::string("contoso.cam_ABC")},
                                                {"WindowsCamera.exe", std::string("Microsoft.WindowsCamera_8wekyb3d8bbwe")}};
  const AppDisplayNames names = {{"contoso.cam_abc", "Contoso Cam"}};
  EXPECT_EQ(json(camera_in_use_by(consent, processes, names)),
            json::parse(R"([{"app_id":"Zoom.exe","name":"Zoom"},{"app_id":"camhost.exe","name":"Contoso Cam"},)"
                        R"({"app_id":"WindowsCamera.exe","name":"Camera"}])"));
}

// ----- on small simulated PCs

class CameraOnSmallPcs : public core::testing::SimPcTest {
 protected:
  // A probe that was given up on may still be running on its worker thread. Waiting here keeps it
  // from reaching into the next test, and a worker stuck for more than five seconds fails the
  // test.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }
};

// Builds a node of the camera class with one video interface unless told otherwise. Tests that
// need an absent, disabled or sensor camera change the returned node before handing it to the
// builder.
SimDeviceNode camera_node(std::string id, std::string name, std::vector<SimDeviceInterface> interfaces = {
                                                                 {.interface_class = kVideoCamera}}) {
  return SimDeviceNode{.id = std::move(id),
                       .friendly_name = std::move(name),
                       .setup_class = kCameraClassId,
                       .interfaces = std::move(interfaces)};
}

// Camera-class nodes come first and image-class nodes after them, which is why the PCI camera ends
// up ahead of "Old Cam" although it was added later.
TEST_F(CameraOnSmallPcs, DevicesOfBothClassesAreFoundGoneOnesIncluded) {
  SimPcBuilder b;
  SimDeviceNode usb = camera_node(R"(USB\VID_1&PID_2\1)", "USB Cam");
  usb.present = false;
  usb.removed_days_ago = 10.5;
  SimDeviceNode sensor = camera_node(R"(USB\VID_1&PID_3\1)", "IR", {{.interface_class = kSensorCamera}});
  sensor.in_machine_container = true;
  SimDeviceNode scanner{.id = R"(USB\VID_4&PID_5\1)", .friendly_name = "Scanner", .setup_class = kImageClassId};
  // This node has no friendly name, so its name comes from the device description, with the outer
  // blanks trimmed.
  SimDeviceNode uvc{.id = R"(USB\VID_6&PID_7\1)", .setup_class = kImageClassId, .device_desc = " Old Cam "};
  // One matching id among several is enough, in any case and with more text after the class. USB
  // class 0e is video; class 07 alone would not make the node a camera.
  uvc.compatible_ids = {"USB\\Class_07", "usb\\class_0e&subclass_01"};
  SimDeviceNode disabled = camera_node(R"(PCI\VEN_8\1)", "Front");
  disabled.problem_code = 22;
  disabled.enumerator = "PCI";
  b.device(usb).device(sensor).device(scanner).device(uvc).device(disabled);
  const auto pc = open_pc(b);
  ASSERT_TRUE(pc.devices);
  const auto now = 134'000'000'000'000'000ull;  // only the removal age depends on it
  const auto devices = list_camera_devices(*pc.devices, now);
  // Five nodes went in. The scanner has no video id and is left out, while the absent camera is
  // kept.
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].name, "USB Cam");
  EXPECT_FALSE(devices[0].present);
  EXPECT_EQ(devices[0].enumerator, "USB");
  // The node was built with a video interface, but an absent device has none enabled, so the flag
  // must come out false.
  EXPECT_FALSE(devices[0].has_camera_interface);
  ASSERT_TRUE(devices[0].removed_days_ago.has_value());
  EXPECT_TRUE(devices[1].sensor);
  EXPECT_TRUE(devices[1].in_machine_container);
  EXPECT_EQ(devices[2].name, "Front");
  EXPECT_EQ(devices[2].problem_code, 22u);
  EXPECT_TRUE(devices[2].has_camera_interface);
  EXPECT_EQ(devices[3].name, "Old Cam");
  EXPECT_TRUE(devices[3].present);

  // Absence is judged before the missing interface, so "USB Cam" is not_connected. "Front" is on
  // the PCI bus and loses its name. "Old Cam" is present without a camera interface, hence
  // driver_problem.
  const json result = *camera_status(pc);
  EXPECT_EQ(result["cameras_not_usable"],
            json::parse(R"([{"kind":"usb","name":"USB Cam","state":"not_connected"},)"
                        R"({"kind":"other","name":null,"state":"disabled"},)"
                        R"({"kind":"usb","name":"Old Cam","state":"driver_problem"}])"));
}

// The Value of the store key is the switch for all apps and the one on NonPackaged the switch for
// desktop apps. NonPackaged itself must not be taken for a packaged app, so one packaged entry is
// expected.
TEST_F(CameraOnSmallPcs, ConsentStoreKeysNameAppsByFileAndKeepTheLaterPath) {
  const std::string desktop = std::string(kStore) + R"(\NonPackaged)";
  SimPcBuilder b;
  b.string(Hive::current_user, kStore, "Value", "deny")
      .string(Hive::current_user, std::string(kStore) + R"(\Contoso.Cam_abc)", "Value", "Allow")
      .qword(Hive::current_user, std::string(kStore) + R"(\Contoso.Cam_abc)", "LastUsedTimeStart", 42)
      .string(Hive::current_user, desktop, "Value", "Prompt")
      .key(Hive::current_user, desktop + R"(\C:#Apps#Zoom.exe)")
      .dword(Hive::current_user, desktop + R"(\C:#Apps#Zoom.exe)", "LastSetTime", 7)  // not a QWORD: 0
      .key(Hive::current_user, desktop + R"(\D:#Other#ZOOM.EXE)")
      .key(Hive::current_user, desktop + R"(\plain.exe)");
  const auto pc = open_pc(b);
  const auto consent = read_camera_consent(*pc.registry);
  ASSERT_TRUE(consent.has_value());
  EXPECT_EQ(consent->apps_access, AccessSwitch::denied);
  // "Prompt" is neither Allow nor Deny, so the switch is unknown and not treated as allowed.
  EXPECT_EQ(consent->desktop_apps_access, AccessSwitch::unknown);
  ASSERT_EQ(consent->packaged.size(), 1u);
  EXPECT_EQ(consent->packaged[0].app_key, "Contoso.Cam_abc");
  EXPECT_EQ(consent->packaged[0].last_used_start, 42u);
  EXPECT_TRUE(consent->packaged[0].in_use_now());
  // Both Zoom keys stay as entries of their own with their spelling kept. Only the path map below
  // merges them: its key is the lower-case file name and the later key's path replaces the earlier
  // one. A key without '#' is its own path.
  ASSERT_EQ(consent->desktop.size(), 3u);
  EXPECT_EQ(consent->desktop[0].app_key, "Zoom.exe");
  EXPECT_EQ(consent->desktop[0].last_set, 0u);
  EXPECT_EQ(consent->desktop[1].app_key, "ZOOM.EXE");
  EXPECT_EQ(consent->desktop[2].app_key, "plain.exe");
  EXPECT_EQ(consent->desktop_paths,
            (std::map<std::string, std::string>{{"zoom.exe", R"(D:\Other\ZOOM.EXE)"}, {"plain.exe", "plain.exe"}}));

  // Without the store key the result is nullopt, which callers can tell apart from a store that
  // exists but lists no apps.
  EXPECT_EQ(read_camera_consent(*open_pc(SimPcBuilder()).registry), std::nullopt);
}

// A desktop app's name is read from the file's version information, and only when its path starts
// with a drive. A package's name comes from the repository key whose full name reduces to the same
// family, and only when it is plain text.
TEST_F(CameraOnSmallPcs, DisplayNamesComeFromDrivePathsAndPlainPackageNames) {
  const std::string desktop = std::string(kStore) + R"(\NonPackaged)";
  const std::string repository =
      R"(Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages)";
  SimPcBuilder b;
  b.key(Hive::current_user, desktop + R"(\C:#Tools#cap.exe)")
      .key(Hive::current_user, desktop + R"(\##server#share#evil.exe)")
      .key(Hive::current_user, std::string(kStore) + R"(\Contoso.Cam_pub)")
      .key(Hive::current_user, std::string(kStore) + R"(\Contoso.Res_pub)")
      .string(Hive::current_user, repository + R"(\Contoso.Cam_1.0.0.0_x64__pub)", "DisplayName", "Contoso Cam")
      .string(Hive::current_user, repository + R"(\Contoso.Res_1.0.0.0_x64__pub)", "DisplayName",
              "ms-resource:AppName");
  platform::sim::SimProfile profile = b.profile();
  // The network file gets the same version information as the local one. Its missing name
  // therefore shows that the path was not used, and not merely that there was nothing to read.
  for (const char* path : {R"(C:\Tools\cap.exe)", R"(\\server\share\evil.exe)"}) {
    profile.version_resources.push_back({.path = path,
                                         .file_version = std::nullopt,
                                         .translations = {0x04B0'0409},
                                         .strings = {{"040904b0", {{"FileDescription", "Capture Tool"}}}}});
  }
  // Declared before the simulated PC, so it is destroyed after it and the folder outlives
  // everything opened inside.
  core::testing::TempDir dir;
  auto sim = platform::sim::SimPc::open(profile, dir.path());
  ASSERT_TRUE(sim.has_value()) << sim.error().message;
  const auto pc = platform::sim::make_sim_platform(**sim);
  const auto consent = read_camera_consent(*pc.registry);
  ASSERT_TRUE(consent.has_value());
  EXPECT_EQ(collect_app_display_names(pc, *consent),
            (AppDisplayNames{{"cap.exe", "Capture Tool"}, {"contoso.cam_pub", "Contoso Cam"}}));
}

// Pins the whole result, so a renamed or added key shows up here. Facts that need the consent
// store are null, meaning unknown, whereas lists that were read and found empty are [].
TEST_F(CameraOnSmallPcs, ADesktopWithoutCameraOrConsentStore) {
  SimPcBuilder b;
  // Chassis type 3 gives built_in_expected false. The policy value 1 leaves managed false. Teams
  // runs in session 1 like the program itself and is listed; Zoom runs in session 2 and is not.
  b.smbios({.chassis = platform::sim::SmbiosChassis{.type = 3}})
      .dword(Hive::local_machine, R"(SOFTWARE\Policies\Microsoft\Windows\AppPrivacy)", "LetAppsAccessCamera", 1)
      .process({.pid = 10, .session_id = 1, .name = "mendly-desktop.exe", .own = true})
      .process({.pid = 11, .session_id = 1, .name = "Teams.exe"})
      .process({.pid = 12, .session_id = 2, .name = "Zoom.exe"});
  const auto result = camera_status(open_pc(b));
  ASSERT_TRUE(result.has_value());
  // Keys in byte order, as the result is written.
  EXPECT_EQ(result->dump(),
            R"({"apps_access":null,"blocked_by_profile":false,"built_in_expected":false,"camera_access":null,)"
            R"("camera_addons":[],"camera_apps_open":[{"app_id":"Teams.exe","kind":"call",)"
            R"("name":"Microsoft Teams classic"}],"cameras":[],"cameras_not_usable":[],"desktop_apps_access":null,)"
            R"("in_use":null,"in_use_by":null,"log_readable":false,"managed":false,"permission_answers":null,)"
            R"("usb_cameras_not_seen":0,"usb_cameras_plugged":0})");
}

// A disabled built-in camera next to more webcams than the result will report, with a device
// policy that turns the camera off: AllowCamera set to 0 gives blocked_by_profile.
TEST_F(CameraOnSmallPcs, ALaptopWithItsCameraDisabledAndAPolicy) {
  SimDeviceNode built_in = camera_node(R"(USB\VID_1&PID_2&MI_00\1)", "Integrated Camera");
  built_in.in_machine_container = true;
  built_in.problem_code = 22;
  SimPcBuilder b;
  b.smbios({.chassis = platform::sim::SmbiosChassis{.type = 10}})
      .device(built_in)
      .dword(Hive::local_machine, R"(SOFTWARE\Microsoft\PolicyManager\current\device\Camera)", "AllowCamera", 0);
  // With the built-in one this makes 19 cameras on the USB bus. The plugged count stops at 16 and
  // the list of working ones at four. The disabled built-in camera is the only one not seen.
  for (int i = 0; i < 18; ++i) b.device(camera_node(R"(USB\VID_9&PID_9\)" + std::to_string(i), "Webcam"));
  const auto result = camera_status(open_pc(b));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["cameras_not_usable"][0],
            json::parse(R"({"kind":"built_in","name":"Integrated Camera","state":"disabled"})"));
  EXPECT_EQ((*result)["built_in_expected"], true);
  EXPECT_EQ((*result)["blocked_by_profile"], true);
  EXPECT_EQ((*result)["usb_cameras_plugged"], 16);
  EXPECT_EQ((*result)["usb_cameras_not_seen"], 1);
  EXPECT_EQ((*result)["cameras"].size(), 4u);
}

// A probe that hangs must not hang the tool: camera_status gives up after the worker limit and
// returns an error, and the abandoned worker may finish later without spoiling the next call.
TEST_F(CameraOnSmallPcs, AProbeThatDoesNotAnswerIsReportedLate) {
  auto sim = open_sim(SimPcBuilder().device(camera_node(R"(USB\VID_1&PID_2\1)", "Cam")));
  ASSERT_NE(sim, nullptr);
  const auto pc = platform::sim::make_sim_platform(*sim);
  const ToolError late{"read_failed", "Windows did not say in time which cameras it has."};
  {
    // While this object lives the camera probe blocks. Leaving the scope releases it, which is
    // what lets the late worker finish before the second run.
    auto held = sim->controls()->hold(platform::sim::SimProbe::camera);
    EXPECT_EQ(camera_status(pc, {.worker = 50ms}), std::unexpected(late));
    // Shows that the worker really reached the probe and is held there, so the error above came
    // from the time limit and not from a probe that failed early.
    ASSERT_TRUE(sim->controls()->wait_for_waiting(platform::sim::SimProbe::camera, 1, 5s));
  }
  // The late record changes nothing: the next run answers for itself.
  ASSERT_TRUE(base::wait_for_slow_probe_workers(5s));
  const auto next = camera_status(pc, {.worker = 5s});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["cameras"].size(), 1u);
  // When no worker can be started there is nothing to wait for, and the caller gets the same error
  // as for a late answer.
  EXPECT_EQ(camera_status(pc, {.start_worker = [](std::function<void()>) { return false; }}),
            std::unexpected(late));
}

}  // namespace
}  // namespace mendly::app::functions
