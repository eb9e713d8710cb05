// The simulated registry behind the Registry port: typed reads the way RegGetValueW does them,
// enumeration order, writes that survive a restart of the PC.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mendly/platform/registry.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

using platform::testing::TempFolder;
using namespace std::literals;

// Puts a fixed set of values into a simulated registry and reads, lists, changes and deletes them
// through the Registry port. Besides well-formed values the set has malformed ones, so the tests
// can tell typed reads, which tidy or refuse the data, from raw reads and enumeration, which hand
// it out as stored. Tests that write do so in the fixture's temporary folder, and opening the PC
// there a second time shows what was kept. Several checks use positions, so the order in which the
// builder adds values under this key matters.
constexpr const char* kKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Gives the bytes of UTF-16 text as the registry stores them, low byte first: the letter a becomes
// 61 00, and the unit D800 becomes 00 D8. No NUL is added, so a caller that wants one has to write
// it.
std::vector<std::uint8_t> le_units(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

class SimRegistryTest : public ::testing::Test {
 protected:
  // Add new values under kKey at the end: CurrentBuildNumber must stay at index 2 and Unterminated
  // at index 5, counted from zero, for the tests that use positions. value() takes raw bytes and
  // so can store what the typed calls would not, such as a DWORD of two bytes. The sv suffix keeps
  // text beyond an embedded NUL; a plain literal would be cut there.
  SimPcBuilder builder() {
    return SimPcBuilder()
        .dword(Hive::local_machine, kKey, "CurrentMajorVersionNumber", 10)
        .qword(Hive::local_machine, kKey, "InstallTime", 0x01D9'9E3A'1234'5678ULL)
        .string(Hive::local_machine, kKey, "CurrentBuildNumber", "22631")
        .string(Hive::local_machine, kKey, "Spaced", "  Northwind  ")
        .string(Hive::local_machine, kKey, "Expanding", "%SystemRoot%\\System32;%NOT_SET%",
                ValueType::expand_sz)
        .multi_string(Hive::current_user, "Control Panel\\International\\User Profile", "Languages",
                      {"de-DE", "en-US"})
        // Stored without its NUL, as some installers write them.
        .value(Hive::local_machine, kKey, "Unterminated", ValueType::sz, le_units(u"abc"))
        .value(Hive::local_machine, kKey, "EmbeddedNul", ValueType::sz, le_units(u"OEM\0junk\0"sv))
        .value(Hive::local_machine, kKey, "Lone", ValueType::sz, le_units(u"a\xD800z\0"sv))
        .value(Hive::local_machine, kKey, "ShortDword", ValueType::dword, {1, 2})
        .value(Hive::local_machine, kKey, "Blob", ValueType::binary, {0xDE, 0xAD, 0x00, 0xBE});
  }
  // Each call builds the same profile over the same folder, so a second call within one test acts
  // as a restart of the PC.
  std::shared_ptr<SimPc> open() {
    auto pc = builder().open(temp_.path());
    EXPECT_TRUE(pc.has_value()) << pc.error().message;
    return *pc;
  }
  TempFolder temp_;
};

TEST_F(SimRegistryTest, TypedReadsGiveTheStoredValues) {
  auto pc = open();
  const Registry& reg = *pc->registry();
  EXPECT_EQ(read_dword(reg, Hive::local_machine, kKey, "CurrentMajorVersionNumber").value(), 10u);
  EXPECT_EQ(read_qword(reg, Hive::local_machine, kKey, "InstallTime").value(), 0x01D9'9E3A'1234'5678ULL);
  EXPECT_EQ(read_string(reg, Hive::local_machine, kKey, "CurrentBuildNumber").value(), "22631");
  // Key and value names without letter case; the text is not trimmed at this level.
  EXPECT_EQ(read_string(reg, Hive::local_machine, "software\\MICROSOFT\\windows nt\\currentversion", "spaced")
                .value(),
            "  Northwind  ");
  EXPECT_EQ(
      read_multi_string(reg, Hive::current_user, "Control Panel\\International\\User Profile", "Languages")
          .value(),
      (std::vector<std::string>{"de-DE", "en-US"}));
  // The zero byte in the middle must come through, as binary data has a length and no terminator.
  auto blob = read_raw(reg, Hive::local_machine, kKey, "Blob").value();
  EXPECT_EQ(blob.type, ValueType::binary);
  EXPECT_EQ(blob.data, (std::vector<std::uint8_t>{0xDE, 0xAD, 0x00, 0xBE}));
}

TEST_F(SimRegistryTest, StringReadsCutAtTheFirstNulAndReplaceLoneSurrogates) {
  auto pc = open();
  const Registry& reg = *pc->registry();
  // The typed read ends at the first NUL, so "junk" is lost here, though the stored value still
  // has it.
  EXPECT_EQ(read_string(reg, Hive::local_machine, kKey, "EmbeddedNul").value(), "OEM");
  EXPECT_EQ(read_string(reg, Hive::local_machine, kKey, "Unterminated").value(), "abc");
  // A lone surrogate has no valid UTF-8 form, so it becomes U+FFFD, whose three bytes are EF BF
  // BD; the letters around it stay.
  EXPECT_EQ(read_string(reg, Hive::local_machine, kKey, "Lone").value(), "a\xEF\xBF\xBDz");
}

TEST_F(SimRegistryTest, ExpandableStringsAreExpandedUnlessAskedNotTo) {
  auto pc = open();
  const Registry& reg = *pc->registry();
  // A variable the PC does not know stays in the text as written, percent signs included.
  EXPECT_EQ(read_string(reg, Hive::local_machine, kKey, "Expanding").value(),
            "C:\\Windows\\System32;%NOT_SET%");
  auto raw = read_raw(reg, Hive::local_machine, kKey, "Expanding").value();
  EXPECT_EQ(raw.type, ValueType::expand_sz);
  // RegGetValueW refuses RRF_RT_REG_EXPAND_SZ without RRF_NOEXPAND.
  auto refused = reg.get_value(Hive::local_machine, kKey, "Expanding", Accept::expand_sz, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, win_error::invalid_parameter);
}

TEST_F(SimRegistryTest, SizeQueriesCountTheTerminatorAndShortBuffersAskForMore) {
  auto pc = open();
  const Registry& reg = *pc->registry();
  // Sizes are in bytes with two to a unit: "22631" and its NUL are 6 units, so 12. "abc" has 3
  // units and gets one more for the missing NUL, so 8. "OEM", NUL, "junk", NUL are 9 units, so 18,
  // with nothing added because the data already ends in a NUL.
  struct Case {
    const char* note;
    const char* name;
    std::uint32_t size;
  } const kCases[] = {
      {"stored with its NUL: 5 units + NUL", "CurrentBuildNumber", 12},
      {"stored without a NUL: one is added", "Unterminated", 8},
      {"embedded NUL: the whole data", "EmbeddedNul", 18},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    // An empty buffer is a size query and succeeds, unlike a buffer that has some room but too
    // little, which gets more_data below.
    auto info = reg.get_value(Hive::local_machine, kKey, c.name, Accept::sz, {});
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->type, ValueType::sz);
    EXPECT_EQ(info->size, c.size);
    std::vector<std::uint8_t> exact(c.size);
    EXPECT_TRUE(reg.get_value(Hive::local_machine, kKey, c.name, Accept::sz, exact).has_value());
    // One byte less, not one unit, shows that the limit is exact to the byte.
    std::vector<std::uint8_t> one_short(c.size - 1);
    auto more = reg.get_value(Hive::local_machine, kKey, c.name, Accept::sz, one_short);
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().code, win_error::more_data);
  }
  auto multi = reg.get_value(Hive::current_user, "Control Panel\\International\\User Profile", "Languages",
                             Accept::multi_sz, {});
  EXPECT_EQ(multi->size, (6 + 6 + 1) * 2u);  // de-DE NUL en-US NUL NUL
}

TEST_F(SimRegistryTest, ErrorsCarryTheWindowsNumbers) {
  auto pc = open();
  const Registry& reg = *pc->registry();
  // A missing key and a missing value give the same code, so a caller cannot tell them apart by
  // it. The wrong type and the wrong length do differ: ShortDword has the type asked for, but 2
  // bytes where a DWORD needs 4. All cases pass an empty buffer, so these errors come up even when
  // only the size is asked for.
  struct Case {
    const char* note;
    const char* key;
    const char* name;
    Accept accept;
    std::uint32_t code;
  } const kCases[] = {
      {"missing key", "SOFTWARE\\Nowhere", "X", Accept::sz, win_error::file_not_found},
      {"missing value", kKey, "Nothing", Accept::sz, win_error::file_not_found},
      {"a DWORD read as a string", kKey, "CurrentMajorVersionNumber", Accept::sz,
       win_error::unsupported_type},
      {"a string read as a DWORD", kKey, "CurrentBuildNumber", Accept::dword, win_error::unsupported_type},
      {"a DWORD of 2 bytes", kKey, "ShortDword", Accept::dword, win_error::datatype_mismatch},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    auto got = reg.get_value(Hive::local_machine, c.key, c.name, c.accept, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().call, "RegGetValueW");
  }
  // The typed helper passes the port's error on unchanged.
  EXPECT_EQ(read_dword(reg, Hive::local_machine, kKey, "ShortDword").error().code,
            win_error::datatype_mismatch);
}

TEST_F(SimRegistryTest, SubkeysComeInIndexOrderAndValuesInWrittenOrder) {
  SimPcBuilder b;
  // The names are added out of order, so the sorted result cannot come from the order of creation.
  // They compare as text, which puts "10" before "9". Upper-casing decides where "_under" goes:
  // the underscore comes after Z but before a, so lower-casing would have moved it ahead of the
  // letters.
  for (const char* name : {"Zeta", "alpha", "Beta", "_under", "10", "9"}) {
    b.key(Hive::local_machine, std::string("SOFTWARE\\Order\\") + name);
  }
  // Values, unlike subkeys, are not sorted and come back in the order they were written.
  b.dword(Hive::local_machine, "SOFTWARE\\Order", "z", 1)
      .dword(Hive::local_machine, "SOFTWARE\\Order", "A", 2)
      .dword(Hive::local_machine, "SOFTWARE\\Order", "m", 3);
  auto pc = b.open(temp_.path()).value();
  // By name without letter case (upper-cased, as the registry's index sorts them).
  EXPECT_EQ(pc->registry()->subkeys(Hive::local_machine, "SOFTWARE\\Order").value(),
            (std::vector<std::string>{"10", "9", "alpha", "Beta", "Zeta", "_under"}));
  EXPECT_EQ(pc->registry()->value_names(Hive::local_machine, "SOFTWARE\\Order").value(),
            (std::vector<std::string>{"z", "A", "m"}));
  EXPECT_EQ(pc->registry()->subkeys(Hive::local_machine, "SOFTWARE\\Missing").error().code,
            win_error::file_not_found);
}

// An open key answers by index with the bytes as stored, the raw type, and the size a value needs
// when the buffers given are too small.
TEST_F(SimRegistryTest, AnOpenKeyEnumeratesRawValuesAndSubkeysByIndex) {
  auto pc = open();
  const Registry& reg = *pc->registry();
  auto key = reg.open_key(Hive::local_machine, "software\\microsoft\\WINDOWS NT\\CurrentVersion");
  ASSERT_TRUE(key.has_value());

  std::vector<std::uint8_t> data(1024);
  // The arguments are the index, the room for the name in UTF-16 units and the buffer for the
  // data.
  const EnumeratedValue first = (*key)->enum_value(0, 16384, data);
  EXPECT_EQ(first.status, 0u);
  EXPECT_EQ(first.name, "CurrentMajorVersionNumber");
  EXPECT_EQ(first.type, 4u);
  EXPECT_EQ(first.data_size, 4u);
  // The buffer is larger than the value, so only the first data_size bytes count; 10 is stored
  // with its low byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 4),
            (std::vector<std::uint8_t>{10, 0, 0, 0}));

  // Index 5 is "Unterminated": stored without its NUL, handed out without one.
  const EnumeratedValue unterminated = (*key)->enum_value(5, 16384, data);
  EXPECT_EQ(unterminated.name, "Unterminated");
  EXPECT_EQ(unterminated.type, 1u);
  // The size here is 6 bytes, the three stored units, while get_value reports 8 for the same value
  // because it adds the NUL. Code that enumerates must not rely on a terminator.
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + unterminated.data_size), le_units(u"abc"));

  // "CurrentMajorVersionNumber" has 25 characters, so room for 25 units fails and 26 suffices with
  // the NUL. When the name or the data does not fit, data_size still gives the 4 bytes the value
  // needs; past the end it is 0.
  struct Case {
    const char* note;
    std::uint32_t index;
    std::uint32_t name_units;
    std::size_t data_bytes;
    std::uint32_t status;
    std::uint32_t data_size;
  } const kCases[] = {
      {"data one byte short: the size it needs", 0, 16384, 3, win_error::more_data, 4},
      {"a name that does not fit with its NUL", 0, 25, 1024, win_error::more_data, 4},
      {"a name that just fits", 0, 26, 1024, 0, 4},
      {"past the last value", 11, 16384, 1024, win_error::no_more_items, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    std::vector<std::uint8_t> buffer(c.data_bytes);
    const EnumeratedValue got = (*key)->enum_value(c.index, c.name_units, buffer);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.data_size, c.data_size);
  }

  auto parent = reg.open_key(Hive::local_machine, "SOFTWARE\\Microsoft");
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ((*parent)->enum_subkey(0, 256).value(), "Windows NT");
  // "Windows NT" has 10 characters and needs 11 units with its NUL, so 10 are too few.
  EXPECT_EQ((*parent)->enum_subkey(0, 10).error().code, win_error::more_data);
  // The first index after the only subkey ends the enumeration, which is how a caller's loop knows
  // when to stop.
  EXPECT_EQ((*parent)->enum_subkey(1, 256).error().code, win_error::no_more_items);

  EXPECT_EQ(reg.open_key(Hive::local_machine, "SOFTWARE\\Nowhere").error().code, win_error::file_not_found);
}

TEST_F(SimRegistryTest, AKeyDeletedWhileOpenAnswersKeyDeleted) {
  auto pc = open();
  Registry& reg = *pc->registry();
  auto key = reg.open_key(Hive::current_user, "Control Panel\\International\\User Profile");
  ASSERT_TRUE(key.has_value());
  // Deletes an ancestor two levels above the open key. The handle remains usable as an object, but
  // its calls now answer key_deleted and not file_not_found, which is for keys that were never
  // there to open.
  ASSERT_TRUE(reg.delete_tree(Hive::current_user, "Control Panel"));
  std::vector<std::uint8_t> data(64);
  EXPECT_EQ((*key)->enum_value(0, 16384, data).status, win_error::key_deleted);
  EXPECT_EQ((*key)->enum_subkey(0, 256).error().code, win_error::key_deleted);
}

TEST_F(SimRegistryTest, WritesSurviveAReloadOfThePc) {
  {
    // The inner block lets go of the first PC before the second is opened, so the reads after it
    // depend on what was saved and not on an object still in memory.
    auto pc = open();
    Registry& reg = *pc->registry();
    // The profile has no such key, so this write also has to create the path to it.
    ASSERT_TRUE(write_dword(reg, Hive::current_user, "Software\\Mendly\\New", "Flag", 7));
    ASSERT_TRUE(write_string(reg, Hive::local_machine, kKey, "CurrentBuildNumber", "26100"));
    ASSERT_TRUE(reg.delete_value(Hive::local_machine, kKey, "Spaced"));
    ASSERT_TRUE(reg.delete_tree(Hive::current_user, "Control Panel"));
  }
  auto pc = open();  // the same root: the state folder wins over the profile
  const Registry& reg = *pc->registry();
  // The second open gives the original profile again, with build 22631, Spaced and Control Panel
  // in it. The new build number must win over it, and the deleted items must not come back.
  EXPECT_EQ(read_dword(reg, Hive::current_user, "Software\\Mendly\\New", "Flag").value(), 7u);
  EXPECT_EQ(read_string(reg, Hive::local_machine, kKey, "CurrentBuildNumber").value(), "26100");
  EXPECT_EQ(read_string(reg, Hive::local_machine, kKey, "Spaced").error().code, win_error::file_not_found);
  EXPECT_EQ(reg.subkeys(Hive::current_user, "Control Panel").error().code, win_error::file_not_found);
  // Untouched values come back byte for byte, what follows an embedded NUL included.
  EXPECT_EQ(read_raw(reg, Hive::local_machine, kKey, "EmbeddedNul").value().data, le_units(u"OEM\0junk\0"sv));
  // A rewritten value keeps its place in the enumeration.
  auto names = reg.value_names(Hive::local_machine, kKey).value();
  // Index 2 is the place the builder gave it. Removing Spaced, which came right after it, does not
  // move it, and a rewrite that deleted and appended the value would have put it at the end.
  EXPECT_EQ(names[2], "CurrentBuildNumber");

  // The mask leaves only the permission bits: the owner may read and write the saved registry, and
  // nobody else has access.
  struct stat st {};
  ASSERT_EQ(::stat((pc->state_folder() / "registry.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SimRegistryTest, DeletesOfMissingThingsGiveFileNotFound) {
  auto pc = open();
  Registry& reg = *pc->registry();
  EXPECT_EQ(reg.delete_value(Hive::local_machine, kKey, "Nothing").error().code, win_error::file_not_found);
  EXPECT_EQ(reg.delete_tree(Hive::local_machine, "SOFTWARE\\Nowhere").error().code,
            win_error::file_not_found);
  // An empty path means the whole hive, which is refused instead of being wiped.
  EXPECT_EQ(reg.delete_tree(Hive::local_machine, "").error().code, win_error::access_denied);
}

TEST_F(SimRegistryTest, FaultsSwitchedOnForOneKey) {
  auto pc = open();
  Registry& reg = *pc->registry();
  constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  // Written before the faults are switched on, so there is a value whose survival can be checked.
  ASSERT_TRUE(write_string(reg, Hive::current_user, kRun, "Mendly", "x"));
  // The key is given in another letter case than in kRun, and the faults must still apply to it.
  // Writing and removing have separate codes, and reading has none set, so the value can still be
  // read back unchanged.
  ASSERT_TRUE(set_registry_faults(reg, Hive::current_user, "SOFTWARE\\microsoft\\windows\\currentversion\\run",
                                  {.write = 5, .remove = 1}));
  EXPECT_EQ(write_string(reg, Hive::current_user, kRun, "Mendly", "y").error().code, 5u);
  EXPECT_EQ(reg.delete_value(Hive::current_user, kRun, "Mendly").error().code, 1u);
  EXPECT_EQ(read_string(reg, Hive::current_user, kRun, "Mendly").value(), "x");
  // Only that key; a key below it is another key.
  EXPECT_TRUE(write_string(reg, Hive::current_user, std::string(kRun) + "\\Below", "Mendly", "y"));
  // An empty set of faults switches them off again.
  ASSERT_TRUE(set_registry_faults(reg, Hive::current_user, kRun, {}));
  EXPECT_TRUE(reg.delete_value(Hive::current_user, kRun, "Mendly"));
  // The value went with the delete just before, so this 2 is the ordinary answer for a missing
  // value and not a leftover fault.
  EXPECT_EQ(reg.delete_value(Hive::current_user, kRun, "Mendly").error().code, 2u);
}

}  // namespace
}  // namespace mendly::platform::sim
