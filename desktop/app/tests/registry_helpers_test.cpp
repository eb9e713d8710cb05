// Reading open registry keys and recognising Windows' own programs: on the simulated registry, and
// on answers made by hand for what it never gives.
#include "mendly/app/functions/windows/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using namespace std::literals;
using platform::Hive;
using platform::ValueType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the helpers that turn raw registry answers into typed values, lists of names and a
// verdict on whether a program path belongs to Windows. Decoding is tested straight on bytes,
// while listing and lookup run on keys opened from a simulated PC that each test builds first.
// ScriptedKey replays a queue of answers and records each request, so a test can check the retries
// as well as the values. The last test derives path prefixes from the known folders and then hands
// them to the path check.
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Writes the low byte of each unit first, so u"a" becomes 61 00. The length comes from the view:
// NULs inside or at the end of a literal survive only if the caller passes it with the sv suffix.
std::vector<std::uint8_t> le_units(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

TEST(RegistryData, EachTypeDecodesAsStored) {
  struct Case {
    const char* note;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    // RegOther is expected both for a type that is not decoded and for data too short for its
    // type, so bad data still gives a value to compare and not an error.
    RegData want;
  };
  // The sv suffix matters here: without it, u"OEM\0junk\0" would end at its first NUL and the case
  // would no longer test the cut. The DWORD bytes 02 01 00 80 are read from the lowest up and give
  // 0x80000102. Two bytes are too few for a DWORD, while bytes after the fourth are ignored.
  const Case cases[] = {
      {"REG_SZ with its NUL", 1, le_units(u"OneDrive\0"sv), RegText{"OneDrive"}},
      {"REG_SZ without a NUL: all of it", 1, le_units(u"abc"), RegText{"abc"}},
      {"REG_SZ: text after an embedded NUL is dropped", 1, le_units(u"OEM\0junk\0"sv), RegText{"OEM"}},
      {"an odd last byte is dropped", 1, {'a', 0, 'b'}, RegText{"a"}},
      {"a lone surrogate becomes U+FFFD", 1, le_units(u"a\xD800z"sv), RegText{"a\xEF\xBF\xBDz"}},
      {"REG_EXPAND_SZ is not expanded", 2, le_units(u"%ProgramFiles%\\App\\app.exe\0"sv),
       RegText{"%ProgramFiles%\\App\\app.exe"}},
      {"empty text", 1, {}, RegText{""}},
      {"REG_DWORD little-endian", 4, {0x02, 0x01, 0x00, 0x80}, RegDword{0x80000102}},
      {"REG_DWORD: only the first four bytes", 4, {1, 0, 0, 0, 9, 9}, RegDword{1}},
      {"REG_DWORD of 2 bytes", 4, {1, 2}, RegOther{}},
      {"REG_BINARY as stored", 3, {0xDE, 0x00, 0xBE}, RegBytes{{0xDE, 0x00, 0xBE}}},
      {"REG_MULTI_SZ", 7, le_units(u"a\0b\0\0"sv), RegOther{}},
      {"REG_QWORD", 11, {1, 0, 0, 0, 0, 0, 0, 0}, RegOther{}},
      {"REG_NONE", 0, {1}, RegOther{}},
      {"a type Windows may add later", 0x12345, {1}, RegOther{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(decode_reg_data(c.type, c.data), c.want);
  }
}

class RegistryHelpersTest : public core::testing::SimPcTest {
 protected:
  // A fatal assertion cannot be used in a function that returns a value, so a failed open is
  // recorded and nullptr comes back. Callers must check for nullptr before they dereference the
  // key.
  std::unique_ptr<platform::RegistryKey> open(const platform::Platform& pc, Hive hive, const char* key) {
    auto opened = pc.registry->open_key(hive, key);
    EXPECT_TRUE(opened.has_value());
    return opened ? std::move(*opened) : nullptr;
  }
};

TEST_F(RegistryHelpersTest, ValuesComeInEnumerationOrderWithoutTheDefaultValue) {
  const std::string long_text(700, 'x');  // 1,402 bytes with its NUL: past the first buffer
  // The value with the empty name is the key's default value; it is stored first here, so skipping
  // it must not end the list or shift what follows.
  const auto pc = open_pc(platform::sim::SimPcBuilder()
                              .string(Hive::current_user, kRun, "", "the default value")
                              .string(Hive::current_user, kRun, "displayname", "Spotify")
                              .string(Hive::current_user, kRun, "Long", long_text)
                              .dword(Hive::current_user, kRun, "Count", 3)
                              .string(Hive::current_user, kRun, "Äpp", "umlaut")
                              .string(Hive::local_machine, "SOFTWARE\\OnlyDefault", "", "x"));
  auto run = open(pc, Hive::current_user, kRun);
  ASSERT_NE(run, nullptr);
  // The values are expected in the order the builder added them, not sorted by name, and the long
  // text must come back whole.
  EXPECT_THAT(list_reg_values(*run),
              ElementsAre(RegValue{"displayname", RegText{"Spotify"}}, RegValue{"Long", RegText{long_text}},
                          RegValue{"Count", RegDword{3}}, RegValue{"Äpp", RegText{"umlaut"}}));
  // Stored as "displayname" and asked for as "DisplayName": ASCII case does not count in a lookup.
  EXPECT_EQ(find_reg_value(*run, "DisplayName"), RegData{RegText{"Spotify"}});
  EXPECT_EQ(find_reg_value(*run, "äpp"), std::nullopt);  // only ASCII letters fold
  EXPECT_EQ(find_reg_value(*run, "Äpp"), RegData{RegText{"umlaut"}});
  // A trailing space is part of the name and is not trimmed.
  EXPECT_EQ(find_reg_value(*run, "displayname "), std::nullopt);
  // The key does hold a default value, yet the empty name finds nothing, which agrees with the
  // list leaving it out.
  EXPECT_EQ(find_reg_value(*run, ""), std::nullopt);

  auto only_default = open(pc, Hive::local_machine, "SOFTWARE\\OnlyDefault");
  ASSERT_NE(only_default, nullptr);
  EXPECT_THAT(list_reg_values(*only_default), IsEmpty());
  EXPECT_EQ(find_reg_value(*only_default, ""), std::nullopt);
}

// The names are added as Zoom, adobe, Beta and expected as adobe, Beta, Zoom, an order that
// ignores case. A plain byte order would put adobe last.
TEST_F(RegistryHelpersTest, SubkeysComeInEnumerationOrder) {
  platform::sim::SimPcBuilder builder;
  for (const char* name : {"Zoom", "adobe", "Beta"})
    builder.key(Hive::local_machine, std::string("SOFTWARE\\Apps\\") + name);
  const auto pc = open_pc(builder);
  auto apps = open(pc, Hive::local_machine, "SOFTWARE\\Apps");
  ASSERT_NE(apps, nullptr);
  EXPECT_THAT(list_reg_subkeys(*apps), ElementsAre("adobe", "Beta", "Zoom"));
  auto leaf = open(pc, Hive::local_machine, "SOFTWARE\\Apps\\Zoom");
  ASSERT_NE(leaf, nullptr);
  EXPECT_THAT(list_reg_subkeys(*leaf), IsEmpty());
}

// Answers that the simulated registry never gives, written out one call at a time.
class ScriptedKey final : public platform::RegistryKey {
 public:
  // The bytes and the size reported in value.data_size are set separately, so an answer can
  // announce 2048 bytes and deliver none.
  struct Answer {
    platform::EnumeratedValue value;
    std::vector<std::uint8_t> data;
  };
  explicit ScriptedKey(std::vector<Answer> answers) : answers_(answers.begin(), answers.end()) {}

  // The request is recorded before the queue is looked at, so the closing call that gets
  // no_more_items shows up in asked_ too. Answers go out strictly in order; the index is only
  // recorded and does not choose one.
  platform::EnumeratedValue enum_value(std::uint32_t index, std::uint32_t name_units,
                                       std::span<std::uint8_t> data) const override {
    asked_.push_back({index, name_units, data.size()});
    if (answers_.empty()) return {.status = platform::win_error::no_more_items};
    Answer answer = answers_.front();
    answers_.pop_front();
    // The copy does not check the room in the caller's buffer, so scripted data must fit the size
    // asked with. The scripts here use at most 4 bytes against 1024.
    std::ranges::copy(answer.data, data.begin());
    return answer.value;
  }
  // Fails on each call, so a subkey listing meets an error before it has any name.
  platform::OsResult<std::string> enum_subkey(std::uint32_t, std::uint32_t) const override {
    return std::unexpected(platform::os_error("RegEnumKeyExW", platform::win_error::access_denied));
  }

  struct Ask {
    std::uint32_t index, name_units;
    std::size_t data_bytes;
    friend bool operator==(const Ask&, const Ask&) = default;
  };
  // Mutable because enum_value is const in the interface but has to record the call; the queue
  // below is mutable for the same reason.
  mutable std::vector<Ask> asked_;

 private:
  mutable std::deque<Answer> answers_;
};

TEST(RegistryValueList, MoreDataGrowsTheBufferAndAnyOtherErrorEndsTheList) {
  using platform::EnumeratedValue;
  // 234 is the Windows code for "more data"; size is what the key claims to need.
  const auto more = [](std::uint32_t size) { return EnumeratedValue{.status = 234, .data_size = size}; };
  struct Case {
    const char* note;
    std::vector<ScriptedKey::Answer> answers;
    std::vector<RegValue> want;
    std::vector<ScriptedKey::Ask> asked;
  };
  // In the first case index 0 is asked with 1024 bytes, told 2048, and asked again with 2048;
  // index 1 then keeps the larger buffer. In the second, 100 is not above the 1024 already
  // offered, so asking again could not help and would repeat without end. A status of 5 ends the
  // list but keeps the value already read.
  const Case cases[] = {
      {"a larger size: asked again for the same index with that buffer",
       {{more(2048), {}}, {{.status = 0, .name = "A", .type = 3, .data_size = 2}, {7, 8}}},
       {{"A", RegBytes{{7, 8}}}},
       {{0, 16384, 1024}, {0, 16384, 2048}, {1, 16384, 2048}}},
      {"more data without a larger size (a name too long): the list ends",
       {{{.status = 0, .name = "A", .type = 4, .data_size = 4}, {1, 0, 0, 0}}, {more(100), {}}},
       {{"A", RegDword{1}}},
       {{0, 16384, 1024}, {1, 16384, 1024}}},
      {"access denied mid-way: what came before stays",
       {{{.status = 0, .name = "A", .type = 1, .data_size = 2}, {'a', 0}}, {{.status = 5}, {}}},
       {{"A", RegText{"a"}}},
       {{0, 16384, 1024}, {1, 16384, 1024}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ScriptedKey key(c.answers);
    EXPECT_EQ(list_reg_values(key), c.want);
    EXPECT_EQ(key.asked_, c.asked);
  }
  // An error on the very first subkey gives an empty list, not a failure the caller must handle.
  EXPECT_THAT(list_reg_subkeys(ScriptedKey({})), IsEmpty());
}

TEST_F(RegistryHelpersTest, WindowsComponentsAreKnownByTheirFolders) {
  const auto winnt = open_pc(platform::sim::SimPcBuilder().windows_folder("D:\\WINNT"));
  const auto prefixes = windows_component_prefixes(*winnt.known_folders);
  // The prefixes are lower case and those for folders end in a backslash, so D:\WINNTX does not
  // pass as D:\WINNT. The WindowsApps ones end inside a folder name, at "microsoftwindows.", which
  // lets in MicrosoftWindows.Client.CBS but not Microsoft.WindowsTerminal.
  EXPECT_THAT(prefixes,
              ElementsAre("d:\\winnt\\", "d:\\programdata\\microsoft\\windows defender\\",
                          "d:\\programdata\\microsoft\\windows defender advanced threat protection\\",
                          "d:\\program files\\windows defender\\",
                          "d:\\program files\\windows defender advanced threat protection\\",
                          "d:\\program files\\microsoft defender\\",
                          "d:\\program files\\windowsapps\\microsoftwindows.",
                          "d:\\program files (x86)\\windows defender\\",
                          "d:\\program files (x86)\\windows defender advanced threat protection\\",
                          "d:\\program files (x86)\\microsoft defender\\",
                          "d:\\program files (x86)\\windowsapps\\microsoftwindows."));
  struct Case {
    const char* path;
    bool component;
  };
  // C:\Windows is no component here because this PC has Windows in D:\WINNT: the folders the PC
  // reports decide, not the usual path. The second row shows that the case of the path does not
  // matter.
  const Case cases[] = {
      {"d:\\winnt\\system32\\svchost.exe", true},
      {"D:\\WinNT\\System32\\SVCHOST.EXE", true},
      {"C:\\Windows\\notepad.exe", false},
      {"D:\\WINNTX\\evil.exe", false},
      {"D:\\Program "
       "Files\\WindowsApps\\MicrosoftWindows.Client.CBS_1000.0.0.0_x64__cw5n1h2txyewy\\SearchHost.exe",
       true},
      {"D:\\Program Files\\WindowsApps\\Microsoft.WindowsTerminal_1.0\\wt.exe", false},
      {"D:\\ProgramData\\Microsoft\\Windows Defender\\Platform\\MsMpEng.exe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_windows_component_path(c.path, prefixes), c.component);
  }

  // Folders Windows does not name are left out; a Windows folder it cannot give is C:\Windows.
  const auto bare = open_pc(platform::sim::SimPcBuilder()
                                .known_folder(platform::KnownFolder::program_data, std::nullopt)
                                .known_folder(platform::KnownFolder::program_files, std::nullopt)
                                .known_folder(platform::KnownFolder::program_files_x86, std::nullopt));
  EXPECT_THAT(windows_component_prefixes(*bare.known_folders), ElementsAre("c:\\windows\\"));
}

}  // namespace
}  // namespace mendly::app::functions
