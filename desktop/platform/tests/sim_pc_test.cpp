// Loading a simulated PC: profiles (files and builder), the user's folders and environment, the
// names, the UI languages and the firmware table, and the choice of PC by environment variables.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>

#include "mendly/platform/environment.h"
#include "mendly/platform/firmware.h"
#include "mendly/platform/identity.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/platform/ui_languages.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::TempFolder;
using namespace std::literals;

using platform::testing::kProfiles;

// One structure of the table. The formatted part includes the structure's own four-byte header, so
// an index into it equals the offset counted from the structure's start, as string_at and the
// tests use it.
struct Smbios {
  std::uint8_t type;
  std::vector<std::uint8_t> formatted;
  std::vector<std::string> strings;
};

// A plain walk of the structures, enough to check what the builder laid out.
std::vector<Smbios> walk(const std::vector<std::uint8_t>& raw) {
  std::vector<Smbios> out;
  // The first eight bytes are the header in front of the table, with the version and the length;
  // the structures start right after it.
  std::size_t at = 8;
  while (at + 4 <= raw.size()) {
    // The second byte of a structure is the length of its formatted part, header included. That
    // many bytes are copied, and the strings start directly behind them.
    Smbios s{raw[at], {raw.begin() + at, raw.begin() + at + raw[at + 1]}, {}};
    at += raw[at + 1];
    std::string current;
    while (at < raw.size()) {
      if (raw[at] == 0) {
        // A zero byte ends a string, and a zero with nothing collected before it ends the whole
        // set. The break leaves the position on that last zero, which the step after the loop
        // counts on.
        if (current.empty()) break;
        s.strings.push_back(current);
        current.clear();
      } else {
        current.push_back(static_cast<char>(raw[at]));
      }
      ++at;
    }
    // After "A", 0, 0 the position is on the second zero, so one step reaches the next structure.
    // A structure without strings also ends in two zeros, but the loop stopped on the first, so it
    // takes two steps.
    at += s.strings.empty() ? 2 : 1;
    out.push_back(s);
    // Type 127 marks the end of the table. It is stored before the loop stops, so callers find it
    // as the last entry.
    if (s.type == 127) break;
  }
  return out;
}

// String numbers in a structure count from 1, and 0 means that the field has no string: a byte of
// 2 gives strings[1]. An offset or number out of range throws from at(), which fails the test.
std::string string_at(const Smbios& s, std::size_t offset) {
  const std::uint8_t n = s.formatted.at(offset);
  return n == 0 ? "" : s.strings.at(n - 1);
}

TEST(SimPc, LaptopProfileLoadsWithEverythingThePortsServe) {
  TempFolder temp;
  auto opened = SimPc::open_file(kProfiles / "laptop.json", temp.path());
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const Platform platform = make_sim_platform(**opened);

  EXPECT_EQ(platform.identity->computer_name(ComputerNameKind::physical_netbios).value(), "ANA-LAPTOP");
  EXPECT_EQ(platform.identity->computer_name(ComputerNameKind::physical_dns_hostname).value(), "ana-laptop");
  // A PC without a domain gives an empty name as a success, not an error.
  EXPECT_EQ(platform.identity->computer_name(ComputerNameKind::physical_dns_domain).value(), "");
  EXPECT_EQ(platform.identity->user_name().value(), "ana");
  // The sv suffix keeps the zeros inside the literal. The list has 13 units: five letters and a
  // zero for each language, then one more zero to end the list. A plain literal would be compared
  // only up to the first zero.
  EXPECT_EQ(platform.ui_languages->preferred_ui_languages().value(), u"pt-BR\0en-US\0\0"sv);
  // In KiB: 16 GiB is 16 * 1024 * 1024 = 16777216.
  EXPECT_EQ(platform.firmware->installed_memory_kib().value(), 16777216u);
  EXPECT_EQ(
      read_string(*platform.registry, Hive::local_machine, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid")
          .value(),
      "6f1c2a9e-3b7d-4e52-9a61-0c8d5e4f7b23");
  EXPECT_EQ(read_dword(*platform.registry, Hive::local_machine,
                       "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "UBR")
                .value(),
            4317u);
  // The BIOS key holds what the firmware table says, since Windows fills it from that table.
  const std::string bios_key = "HARDWARE\\DESCRIPTION\\System\\BIOS";
  EXPECT_EQ(read_string(*platform.registry, Hive::local_machine, bios_key, "BIOSVendor").value(),
            "Northwind Computers");
  EXPECT_EQ(read_string(*platform.registry, Hive::local_machine, bios_key, "SystemProductName").value(),
            "Aero 14 Gen 3");
  EXPECT_EQ(read_string(*platform.registry, Hive::local_machine, bios_key, "BaseBoardProduct").value(),
            "N14B3");
  EXPECT_EQ(read_string(*platform.registry, Hive::local_machine, bios_key, "SystemSKU").value(),
            "AERO14G3_NW_DE");
  EXPECT_EQ(read_dword(*platform.registry, Hive::local_machine, bios_key, "BiosMinorRelease").value(), 40u);

  const auto& env = *platform.environment;
  EXPECT_EQ(env.get("LOCALAPPDATA").value(), "C:\\Users\\ana\\AppData\\Local");
  EXPECT_EQ(env.get("appdata").value(), "C:\\Users\\ana\\AppData\\Roaming");  // any letter case
  EXPECT_EQ(env.get("USERPROFILE").value(), "C:\\Users\\ana");
  EXPECT_EQ(env.get("ProgramFiles").value(), "C:\\Program Files");
  EXPECT_EQ(env.get("SystemRoot").value(), "C:\\Windows");
  EXPECT_FALSE(env.get("HOME").has_value());  // nothing of the host leaks in

  const auto& folders = *platform.known_folders;
  EXPECT_EQ(folders.windows_folder().value(), "C:\\Windows");
  // The temporary folder ends in a separator, unlike the other folders here, as GetTempPath gives
  // it on Windows.
  EXPECT_EQ(folders.temp_folder().value(), "C:\\Users\\ana\\AppData\\Local\\Temp\\");
  EXPECT_EQ(folders.known_folder_path(KnownFolder::roaming_app_data).value(),
            "C:\\Users\\ana\\AppData\\Roaming");
  EXPECT_EQ(folders.known_folder_path(KnownFolder::program_files_x86).value(), "C:\\Program Files (x86)");
  // The folders exist for real under the sim root, and so does powershell.exe.
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "C/Users/ana/OneDrive/Documents"));  // in OneDrive
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "C/Users/ana/AppData/Local/Temp"));
  EXPECT_EQ((*opened)->powershell_path(), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(temp.path() /
                                               "C/Windows/System32/WindowsPowerShell/v1.0/powershell.exe"));

  // SMBIOS: header, then types 0, 1, 2, 3 and the end, with the serial where readers look.
  const auto raw = platform.firmware->smbios_table().value();
  // Fatal, because the lines below read the eight header bytes by index.
  ASSERT_GE(raw.size(), 8u);
  EXPECT_EQ(raw[1], 3);
  EXPECT_EQ(raw[2], 4);
  // The length is stored with its lowest byte first and leaves out the header. Bytes 2C 01 00 00,
  // for example, would mean 44 + 256 = 300 bytes of structures.
  const std::uint32_t length = raw[4] | (raw[5] << 8) | (raw[6] << 16) | (raw[7] << 24);
  EXPECT_EQ(length, raw.size() - 8);
  const auto structures = walk(raw);
  // Four structures with facts and the end marker. Fatal too, as the checks below index up to
  // structures[4].
  ASSERT_EQ(structures.size(), 5u);
  EXPECT_EQ(structures[0].type, 0);
  EXPECT_EQ(string_at(structures[0], 0x04), "Northwind Computers");
  EXPECT_EQ(string_at(structures[0], 0x08), "03/14/2024");
  const Smbios& system = structures[1];
  EXPECT_EQ(system.type, 1);
  // 0x1B is 27 bytes, so the last offset is 0x1A and the SKU's string number at 0x19 lies within
  // the structure.
  EXPECT_EQ(system.formatted.size(), 0x1Bu);
  EXPECT_EQ(string_at(system, 0x04), "Northwind");
  EXPECT_EQ(string_at(system, 0x05), "Aero 14 Gen 3");
  EXPECT_EQ(string_at(system, 0x07), "NW3K7QF2");
  EXPECT_EQ(string_at(system, 0x19), "AERO14G3_NW_DE");
  // UUID 4c4c4544-0042-...: the first three fields little-endian.
  EXPECT_EQ(system.formatted[0x08], 0x44);
  // The first field, 4c4c4544, is stored as 44 45 4c 4c from 0x08 on, so its highest byte comes
  // last, here. The second field, 0042, puts its 42 first, at 0x0C.
  EXPECT_EQ(system.formatted[0x0B], 0x4c);
  EXPECT_EQ(system.formatted[0x0C], 0x42);
  // The UUID's ninth byte. From here on the bytes stand in the order in which the text form writes
  // them.
  EXPECT_EQ(system.formatted[0x10], 0x80);
  EXPECT_EQ(structures[2].type, 2);
  EXPECT_EQ(string_at(structures[2], 0x07), "L1HF3AB0112");
  EXPECT_EQ(structures[3].type, 3);
  EXPECT_EQ(structures[3].formatted[0x05], 10);
  EXPECT_EQ(structures[4].type, 127);
  // The end structure has no strings: its set is two zero bytes, the last of the table.
  EXPECT_EQ(raw[raw.size() - 1], 0);
  EXPECT_EQ(raw[raw.size() - 2], 0);
  // The end structure is six bytes long, a four-byte header and the two zeros, so its type byte is
  // the sixth from the end.
  EXPECT_EQ(raw[raw.size() - 6], 127);
}

// Values derived from the user's profile folder come first, and the entries given explicitly win
// over them: a value replaces the derived one, and nullopt takes it away.
TEST(SimPc, ProfileEntriesOverrideAndRemoveDerivedOnes) {
  TempFolder temp;
  auto pc = SimPcBuilder()
                .user("bob", "D:\\Profiles\\bob")
                .env("USERPROFILE", std::nullopt)
                .env("Extra", "1")
                .known_folder(KnownFolder::downloads, "D:\\Downloads")
                .known_folder(KnownFolder::music, std::nullopt)
                .open(temp.path())
                .value();
  const auto& env = *pc->environment();
  EXPECT_FALSE(env.get("USERPROFILE").has_value());
  EXPECT_EQ(env.get("EXTRA").value(), "1");
  // Still derived from bob's profile folder although USERPROFILE was removed, so the derivation
  // does not read the variable back.
  EXPECT_EQ(env.get("LOCALAPPDATA").value(), "D:\\Profiles\\bob\\AppData\\Local");
  EXPECT_EQ(pc->known_folders()->known_folder_path(KnownFolder::downloads).value(), "D:\\Downloads");
  EXPECT_FALSE(pc->known_folders()->known_folder_path(KnownFolder::music).has_value());
  // A folder that an entry moved is created as well, under its own drive's folder in the root.
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "D/Downloads"));
  // No SMBIOS and no memory in this profile: the ports say so with Windows' numbers.
  EXPECT_EQ(pc->firmware()->smbios_table().error().code, win_error::not_found);
  EXPECT_EQ(pc->firmware()->installed_memory_kib().error().code, win_error::invalid_data);
  // No languages is an empty text and a success, while the missing firmware facts above are
  // errors.
  EXPECT_EQ(pc->ui_languages()->preferred_ui_languages().value(), u"");
}

// A bad path has to fail when the PC is opened. The user name ".." is refused as a name:
// "C:\Users\.." would only lead back to C:\, which is still on the drive.
TEST(SimPc, ProfilesThatEscapeTheirDriveAreRefused) {
  TempFolder temp;
  struct Case {
    const char* note;
    SimPcBuilder builder;
  };
  Case cases[] = {
      {"user profile above the root", SimPcBuilder().user("x", "C:\\Users\\..\\..\\etc")},
      {"user name with a dot-dot", SimPcBuilder().user("..")},
      {"user name with a separator", SimPcBuilder().user("a\\..\\..\\b")},
      {"Windows folder that is no drive path", SimPcBuilder().windows_folder("/usr")},
      {"known folder escaping", SimPcBuilder().known_folder(KnownFolder::documents, "C:\\..\\..")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto pc = c.builder.open(temp.path());
    ASSERT_FALSE(pc.has_value());
    EXPECT_EQ(pc.error().code, "sim_profile_invalid");
  }
  // The same rule holds for a profile read from a file, with the same error code as for one from
  // the builder.
  auto file = SimPc::open_file(kProfiles / "escape.json", temp.path());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().code, "sim_profile_invalid");
  // Nothing was created outside the root.
  EXPECT_FALSE(std::filesystem::exists(temp.path().parent_path() / "etc"));
}

TEST(SimPc, MalformedProfilesNameTheProblem) {
  struct Case {
    const char* note;
    const char* text;
    const char* mentions;
  } const kCases[] = {
      {"duplicate member", R"({"user": {}, "user": {}})", "duplicate field"},
      {"unknown hive", R"({"registry": [{"key": "HKXX\\A", "values": []}]})", "unknown hive"},
      {"dword too large", R"({"registry": [{"key": "HKLM\\A", "values": [
           {"name": "v", "type": "dword", "data": 4294967296}]}]})",
       "at most 4294967295"},
      {"bad hex", R"({"registry": [{"key": "HKLM\\A", "values": [
           {"name": "v", "type": "binary", "data": "0g"}]}]})",
       "not hexadecimal"},
      {"unknown known folder", R"({"known_folders": {"attic": "C:\\Attic"}})", "not a known folder"},
      {"format 2", R"({"format": 2})", "only format 1"},
      {"file version of three numbers", R"({"version_info": [{"path": "C:\\a.exe", "file_version": "1.2.3"}]})",
       "four numbers joined by dots"},
      {"file version past 16 bits", R"({"version_info": [{"path": "C:\\a.exe", "file_version": "1.2.3.65536"}]})",
       "four numbers joined by dots"},
      {"BIOS facts given twice", R"({"smbios": {"bios": {"vendor": "A"}}, "registry": [
           {"key": "HKLM\\HARDWARE\\DESCRIPTION\\System\\Bios", "values": []}]})",
       "is derived from \"smbios\""},
  };
  // The number cases sit one past the limit: 4294967296 is 2^32, and 65536 no longer fits 16 bits.
  // The last case writes "Bios" where the derived key is "BIOS", so the clash has to be found
  // without letter case.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    auto profile = parse_sim_profile(c.text);
    ASSERT_FALSE(profile.has_value());
    EXPECT_EQ(profile.error().code, "sim_profile_invalid");
    EXPECT_NE(profile.error().message.find(c.mentions), std::string::npos) << profile.error().message;
  }
}

// A misspelled member would otherwise load as if it were absent, and the PC would quietly lack
// what the profile meant to give it.
TEST(SimPc, MembersTheReaderDoesNotKnowAreRefusedWithTheirPath) {
  // The path joins members with dots and counts array entries from 0, as in
  // registry[0].values[0].typo. The colon belongs to the searched text, so a path that merely
  // begins the same way does not pass.
  struct Case {
    const char* text;
    const char* path;
  } const kCases[] = {
      {R"({"smbois": {}})", "at smbois:"},
      {R"({"user": {"nmae": "ana"}})", "at user.nmae:"},
      {R"({"computer": {"netbios": "PC"}})", "at computer.netbios:"},
      {R"({"memory": {"installed": 1}})", "at memory.installed:"},
      {R"({"smbios": {"bios": {"vendor": "A", "vender": "B"}}})", "at smbios.bios.vender:"},
      {R"({"smbios": {"raw_hex": "00", "version": "3.4"}})", "at smbios.version:"},
      {R"({"registry": [{"key": "HKLM\\A", "valus": []}]})", "at registry[0].valus:"},
      {R"({"registry": [{"key": "HKLM\\A", "values": [
           {"name": "v", "type": "sz", "data": "x", "typo": 1}]}]})",
       "at registry[0].values[0].typo:"},
      {R"({"credentials": [{"target": "t", "secrt": "s"}]})", "at credentials[0].secrt:"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto profile = parse_sim_profile(c.text);
    ASSERT_FALSE(profile.has_value());
    EXPECT_EQ(profile.error().code, "sim_profile_invalid");
    EXPECT_NE(profile.error().message.find(c.path), std::string::npos) << profile.error().message;
    EXPECT_NE(profile.error().message.find("is not a known member"), std::string::npos);
  }
}

TEST(SimPc, NamesThatDoNotFitTheCallersBuffersFailAsWindowsDoes) {
  TempFolder temp;
  // The longest names that fit: 255 and 256 characters, each with room left for a closing zero.
  // The profile folder is given explicitly, because a folder named after a user of 256 characters
  // would exceed the usual limit of 255 bytes for a file name.
  auto fits =
      SimPcBuilder().computer(std::string(255, 'N'), "h").user(std::string(256, 'u'), "C:\\Users\\long");
  auto pc = fits.open(temp.path()).value();
  EXPECT_EQ(pc->identity()->computer_name(ComputerNameKind::physical_netbios)->size(), 255u);
  EXPECT_EQ(pc->identity()->user_name()->size(), 256u);

  // A root of its own, so the second PC does not open on what the first left on disk.
  TempFolder other;
  auto too_long =
      SimPcBuilder().computer(std::string(256, 'N'), "h").user(std::string(257, 'u'), "C:\\Users\\long");
  // One character more in each name. The PC still opens; the failure appears only when a port is
  // asked for the name, and the two ports report it with different error numbers.
  auto big = too_long.open(other.path()).value();
  EXPECT_EQ(big->identity()->computer_name(ComputerNameKind::physical_netbios).error().code,
            win_error::more_data);
  EXPECT_EQ(big->identity()->user_name().error().code, win_error::insufficient_buffer);
}

// Sets or clears one environment variable for a block and puts the former state back at its end,
// also when a fatal assertion or an exception leaves the block early.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, since the pointer from getenv may no longer hold the old value after setenv
    // or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that was unset before is unset again rather than left empty, which programs can
  // tell apart.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name has to outlive the object; the tests pass literals. The
  // value is needed only during construction, as setenv copies it.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SimPc, EnvironmentVariablesChooseTheProfileAndTheRoot) {
  TempFolder temp;
  const auto chosen_root = temp.path() / "chosen";
  const SimDefaults defaults{kProfiles / "laptop.json", temp.path() / "default", kProfiles};
  {
    // A bare name is looked up among the profiles of the defaults, so "tiny" finds the file that
    // the next block names by its full path.
    ScopedEnv profile("MENDLY_SIM_PROFILE", "tiny");
    ScopedEnv root("MENDLY_SIM_ROOT", chosen_root.c_str());
    auto pc = SimPc::from_environment(defaults).value();
    EXPECT_EQ(pc->identity()->user_name().value(), "tester");
    EXPECT_EQ(pc->root(), chosen_root);
  }
  {
    // Held in a variable because c_str() points into it while the constructor runs.
    const auto file = (kProfiles / "tiny.json").string();
    ScopedEnv profile("MENDLY_SIM_PROFILE", file.c_str());
    // Cleared explicitly, so that a value set in the developer's own shell cannot decide the
    // result.
    ScopedEnv root("MENDLY_SIM_ROOT", nullptr);
    auto pc = SimPc::from_environment(defaults).value();
    EXPECT_EQ(pc->identity()->user_name().value(), "tester");
    EXPECT_EQ(pc->root(), temp.path() / "default");
  }
  {
    ScopedEnv profile("MENDLY_SIM_PROFILE", nullptr);
    ScopedEnv root("MENDLY_SIM_ROOT", nullptr);
    EXPECT_EQ(SimPc::from_environment(defaults).value()->identity()->user_name().value(), "ana");
    // With neither variables nor defaults there is no profile to choose, and the call fails
    // instead of making up a PC.
    EXPECT_EQ(SimPc::from_environment({}).error().code, "sim_not_configured");
  }
  {
    // A name that matches no profile is an error, although the defaults hold a profile that could
    // be loaded: a wrong choice does not fall back.
    ScopedEnv profile("MENDLY_SIM_PROFILE", "no-such-profile");
    ScopedEnv root("MENDLY_SIM_ROOT", nullptr);
    EXPECT_EQ(SimPc::from_environment(defaults).error().code, "sim_profile_unreadable");
  }
}

}  // namespace
}  // namespace mendly::platform::sim
