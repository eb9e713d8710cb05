// The facts of this PC from small simulated PCs: the registry readers, the Windows version, maker
// and model, processor, memory, the hardware id's derivation, and the sign-in device record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "mendly/app/core/windows/device_facts.h"
#include "mendly/app/core/windows/hardware_id.h"
#include "mendly/app/core/windows/hklm.h"
#include "mendly/app/core/windows/pc_description.h"
#include "mendly/base/json_writer.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core {
namespace {

using platform::Hive;
using platform::ValueType;
using platform::sim::SimPcBuilder;
using testing::SimPcTest;
using namespace std::literals;

constexpr Hive kHklm = Hive::local_machine;
constexpr std::string_view kKey = "SOFTWARE\\Test";

// sha256("mendly-hardware-id-v1\n6f1c2a9e-3b7d-4e52-9a61-0c8d5e4f7b23"), worked out apart from
// the program (printf '...' | sha256sum), so a changed label or message layout shows here.
constexpr const char* kMachineGuid = "6f1c2a9e-3b7d-4e52-9a61-0c8d5e4f7b23";
constexpr const char* kHardwareId = "d01bf529216cb491f6ddee90e8488f19f4719f7181bad8bf2a62f3ccac835e1b";

std::vector<std::uint8_t> utf16le(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  for (const char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

class HklmTest : public SimPcTest {};

TEST_F(HklmTest, ReadersGiveAbsentForEveryUnreadableValue) {
  auto windows = open_pc(SimPcBuilder()
                             .dword(kHklm, std::string(kKey), "Number", 4317)
                             .string(kHklm, std::string(kKey), "Text", " \t Aero 14\u00A0")
                             .string(kHklm, std::string(kKey), "Blank", " \t\u3000")
                             .string(kHklm, std::string(kKey), "Empty", "")
                             .string(kHklm, std::string(kKey), "Expand", "C:\\Windows", ValueType::expand_sz)
                             .value(kHklm, std::string(kKey), "NoNul", ValueType::sz, utf16le(u"abc"))
                             .value(kHklm, std::string(kKey), "Inner", ValueType::sz, utf16le(u"ab\0cd\0"sv))
                             .value(kHklm, std::string(kKey), "Lone", ValueType::sz, utf16le(u"a\xD800z\0"sv))
                             .value(kHklm, std::string(kKey), "ShortDword", ValueType::dword, {1, 2})
                             .dword(Hive::current_user, std::string(kKey), "UserOnly", 1));
  const auto& registry = *windows.registry;

  EXPECT_EQ(hklm_dword(registry, kKey, "Number"), 4317u);
  EXPECT_EQ(hklm_dword(registry, kKey, "Text"), std::nullopt) << "another type";
  EXPECT_EQ(hklm_dword(registry, kKey, "ShortDword"), std::nullopt) << "data of 2 bytes";
  EXPECT_EQ(hklm_dword(registry, kKey, "Missing"), std::nullopt);
  EXPECT_EQ(hklm_dword(registry, "SOFTWARE\\Nowhere", "Number"), std::nullopt);
  EXPECT_EQ(hklm_dword(registry, kKey, "UserOnly"), std::nullopt) << "read from HKLM only";

  EXPECT_EQ(hklm_string(registry, kKey, "Text"), "Aero 14") << "Unicode white space trimmed";
  EXPECT_EQ(hklm_string(registry, kKey, "Blank"), std::nullopt);
  EXPECT_EQ(hklm_string(registry, kKey, "Empty"), std::nullopt);
  EXPECT_EQ(hklm_string(registry, kKey, "Expand"), "C:\\Windows");
  EXPECT_EQ(hklm_string(registry, kKey, "NoNul"), "abc") << "stored without its terminator";
  EXPECT_EQ(hklm_string(registry, kKey, "Inner"), "ab") << "up to the first NUL";
  EXPECT_EQ(hklm_string(registry, kKey, "Lone"), "a\uFFFDz") << "unpaired surrogate";
  EXPECT_EQ(hklm_string(registry, kKey, "Number"), std::nullopt) << "a DWORD";
  EXPECT_EQ(hklm_string(registry, kKey, "Missing"), std::nullopt);
}

class WindowsVersionTest : public SimPcTest {};

TEST_F(WindowsVersionTest, Table) {
  struct Case {
    const char* note;
    std::optional<std::uint32_t> major, minor;
    std::optional<std::string> build;
    std::optional<std::uint32_t> revision;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"with the update revision", 10, 0, "22631", 4317, "10.0.22631.4317"},
      {"without it", 10, 0, "22631", std::nullopt, "10.0.22631"},
      {"revision 0 is still a revision", 10, 0, "22631", 0, "10.0.22631.0"},
      {"leading zeros kept", 6, 3, "09600", std::nullopt, "6.3.09600"},
      {"white space around the build trimmed by the reader", 10, 0, " 19045 ", 1, "10.0.19045.1"},
      {"letter in the build", 10, 0, "22631a", 4317, std::nullopt},
      {"space inside the build", 10, 0, "226 31", 4317, std::nullopt},
      {"build of white space only", 10, 0, "   ", 4317, std::nullopt},
      {"no build", 10, 0, std::nullopt, 4317, std::nullopt},
      {"no major", std::nullopt, 0, "22631", 4317, std::nullopt},
      {"no minor", 10, std::nullopt, "22631", 4317, std::nullopt},
      {"largest numbers", 4294967295u, 4294967295u, "1", 4294967295u, "4294967295.4294967295.1.4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string key(kCurrentVersionKey);
    SimPcBuilder builder;
    if (c.major) builder.dword(kHklm, key, "CurrentMajorVersionNumber", *c.major);
    if (c.minor) builder.dword(kHklm, key, "CurrentMinorVersionNumber", *c.minor);
    if (c.build) builder.string(kHklm, key, "CurrentBuildNumber", *c.build);
    if (c.revision) builder.dword(kHklm, key, "UBR", *c.revision);
    auto windows = open_pc(builder);
    EXPECT_EQ(windows_version(*windows.registry), c.want);
  }
}

TEST_F(WindowsVersionTest, MajorVersionWrittenAsTextIsNotRead) {
  const std::string key(kCurrentVersionKey);
  auto windows = open_pc(SimPcBuilder()
                             .string(kHklm, key, "CurrentMajorVersionNumber", "10")
                             .dword(kHklm, key, "CurrentMinorVersionNumber", 0)
                             .string(kHklm, key, "CurrentBuildNumber", "22631"));
  EXPECT_EQ(windows_version(*windows.registry), std::nullopt);
}

TEST(ModelText, Table) {
  struct Case {
    const char* note;
    std::optional<std::string_view> maker, model;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"maker and model", "Northwind", "Aero 14 Gen 3", "Northwind Aero 14 Gen 3"},
      {"model starts with the maker", "Dell Inc.", "Dell Inc. XPS 13", "Dell Inc. XPS 13"},
      {"... in another letter case: the model as read", "LENOVO", "Lenovo ThinkPad", "Lenovo ThinkPad"},
      {"... in non-ASCII letter case", "\u00C9COLE", "\u00E9cole Book", "\u00E9cole Book"},
      {"maker inside, not at the start", "HP", "Envy HP", "HP Envy HP"},
      {"no maker", std::nullopt, "Aero 14", "Aero 14"},
      {"placeholder maker in any case", "TO BE FILLED BY O.E.M.", "Aero 14", "Aero 14"},
      {"placeholder maker OEM", "oem", "Aero 14", "Aero 14"},
      {"no model", "Northwind", std::nullopt, std::nullopt},
      {"placeholder model", "Northwind", "System Product Name", std::nullopt},
      {"placeholder model Default string", "Northwind", "DEFAULT STRING", std::nullopt},
      {"placeholder only as a whole text", "Northwind", "None 2", "Northwind None 2"},
      {"both placeholders", "System manufacturer", "Not Applicable", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(maker_model_text(c.maker, c.model), c.want);
  }
}

class BiosModelTest : public SimPcTest {};

TEST_F(BiosModelTest, FallsBackToTheBaseBoardWhenTheSystemPairGivesNothing) {
  const std::string key(kBiosKey);
  struct Case {
    const char* note;
    std::optional<std::string> system_maker, system_model, board_maker, board_model;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"system pair", "Northwind", "Aero 14", "Northwind", "N14B3", "Northwind Aero 14"},
      {"placeholder system model", "Northwind", "system product name", "ASUSTeK", "PRIME B450",
       "ASUSTeK PRIME B450"},
      {"no system values", std::nullopt, std::nullopt, "ASUSTeK", "PRIME B450", "ASUSTeK PRIME B450"},
      {"system maker alone is not enough", "Northwind", std::nullopt, std::nullopt, "N14B3", "N14B3"},
      {"nothing usable", "OEM", "Default string", "Default string", "Default string", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    SimPcBuilder builder;
    builder.key(kHklm, key);
    if (c.system_maker) builder.string(kHklm, key, "SystemManufacturer", *c.system_maker);
    if (c.system_model) builder.string(kHklm, key, "SystemProductName", *c.system_model);
    if (c.board_maker) builder.string(kHklm, key, "BaseBoardManufacturer", *c.board_maker);
    if (c.board_model) builder.string(kHklm, key, "BaseBoardProduct", *c.board_model);
    auto windows = open_pc(builder);
    EXPECT_EQ(bios_model(*windows.registry), c.want);
  }
}

class CpuNameTest : public SimPcTest {};

TEST_F(CpuNameTest, RunsOfWhiteSpaceBecomeOneSpace) {
  const std::string key(kProcessorKey);
  auto windows = open_pc(SimPcBuilder().string(
      kHklm, key, "ProcessorNameString", "  Intel(R) Core(TM)    i7-8550U\u00A0\u2003CPU @ 1.80GHz\t "));
  EXPECT_EQ(cpu_name(*windows.registry), "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz");
  auto none = open_pc(SimPcBuilder().string(kHklm, key, "ProcessorNameString", " \t "));
  EXPECT_EQ(cpu_name(*none.registry), std::nullopt);
}

TEST(HardwareId, IsTheDigestOfTheLabelLineAndTheLowerCasedId) {
  EXPECT_EQ(hardware_id(kMachineGuid), kHardwareId);
  EXPECT_EQ(hardware_id("6F1C2A9E-3B7D-4E52-9A61-0C8D5E4F7B23"), kHardwareId) << "upper case";
  EXPECT_EQ(hardware_id(" \t6f1c2a9e-3b7d-4e52-9a61-0c8d5e4f7b23\u00A0\n"), kHardwareId)
      << "white space around";
  EXPECT_NE(hardware_id("6f1c2a9e3b7d4e529a610c8d5e4f7b23"), kHardwareId) << "dashes are hashed as written";
}

TEST(HardwareId, RefusesIdsThatCannotTellPcsApart) {
  struct Case {
    const char* note;
    const char* machine_id;
    bool made;
  };
  const Case cases[] = {
      {"16 hexadecimal digits, the fewest", "0123456789abcdef", true},
      {"15 hexadecimal digits", "0123456789abcde", false},
      {"15 digits padded with dashes", "0123-4567-89ab-cde", false},
      {"zeros and dashes", "00000000-0000-0000-0000-000000000000", false},
      {"zeros with a single 1", "00000000-0000-0000-0000-000000000001", true},
      {"braces around", "{6f1c2a9e-3b7d-4e52-9a61-0c8d5e4f7b23}", false},
      {"a letter past f", "6f1c2a9e-3b7d-4e52-9a61-0c8d5e4f7b2g", false},
      {"space inside", "6f1c2a9e 3b7d-4e52-9a61-0c8d5e4f7b23", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto id = hardware_id(c.machine_id);
    EXPECT_EQ(id.has_value(), c.made);
    if (id) {
      EXPECT_EQ(id->size(), 64u);
      EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
    }
  }
}

class DeviceFactsTest : public SimPcTest {};

TEST_F(DeviceFactsTest, EveryFactOfABarePcIsAbsent) {
  // No registry values, no SMBIOS table, and the firmware reports no memory.
  EXPECT_EQ(device_facts(open_pc(SimPcBuilder())), DeviceFacts{});
  EXPECT_EQ(device_facts(platform::Platform{}), DeviceFacts{}) << "a platform without ports";
}

TEST_F(DeviceFactsTest, EachFactFromItsOwnSource) {
  auto windows = open_pc(SimPcBuilder()
                             .installed_memory_kib(8'388'608 + 1'048'575)
                             .string(kHklm, std::string(kBiosKey), "SystemProductName", "Aero 14")
                             .string(kHklm, std::string(kProcessorKey), "ProcessorNameString", "AMD Ryzen 5")
                             .string(kHklm, std::string(kMachineGuidKey), "MachineGuid", kMachineGuid));
  const DeviceFacts facts = device_facts(windows);
  EXPECT_EQ(facts.memory_gb, 8u) << "rounded down";
  EXPECT_EQ(facts.model, "Aero 14");
  EXPECT_EQ(facts.os_version, std::nullopt);
  EXPECT_EQ(facts.cpu, "AMD Ryzen 5");
  EXPECT_EQ(facts.hardware_id, kHardwareId);
}

TEST_F(DeviceFactsTest, AllZeroMachineGuidGivesNoHardwareId) {
  auto windows = open_pc(SimPcBuilder().string(kHklm, std::string(kMachineGuidKey), "MachineGuid",
                                               "00000000-0000-0000-0000-000000000000"));
  EXPECT_EQ(device_facts(windows).hardware_id, std::nullopt);
}

TEST(MemoryGb, WholeGibibytesRoundedDown) {
  EXPECT_EQ(memory_gb_from_kib(0), std::nullopt);
  EXPECT_EQ(memory_gb_from_kib(1'048'575), 0u) << "under 1 GiB";
  EXPECT_EQ(memory_gb_from_kib(1'048'576), 1u);
  EXPECT_EQ(memory_gb_from_kib(16'777'216), 16u);
  EXPECT_EQ(memory_gb_from_kib(UINT64_MAX), UINT64_MAX >> 20);
}

TEST(SignInDeviceFields, SortedMembersAndOnlyTheKnownFacts) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const DeviceFacts full{16, "Northwind Aero 14", "10.0.22631.4317", "Intel", std::string(kHardwareId)};
  EXPECT_EQ(base::json::write_compact(sign_in_device_fields("dev-1", key, full)),
            R"({"app_version":"0.4.4","hardware_id":")" + std::string(kHardwareId) +
                R"(","id":"dev-1","model":"Northwind Aero 14","os_version":"10.0.22631.4317",)"
                R"("platform":"windows","public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");

  const DeviceFacts bare{16, std::nullopt, std::nullopt, "Intel", std::nullopt};
  EXPECT_EQ(base::json::write_compact(sign_in_device_fields("dev-1", key, bare)),
            R"({"app_version":"0.4.4","id":"dev-1","platform":"windows",)"
            R"("public_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");
}

}  // namespace
}  // namespace mendly::app::core
