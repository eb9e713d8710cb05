// The build's own catalog and keys: the signed copy beside the programs loads with the text built
// into them, and the UI functions' schemas take what the front end's cards expect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/catalog_tool/trusted_keys_text.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/common/json_schema.h"
#include "mendly/common/trusted_keys.h"

namespace mendly::common {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are, so comparisons are byte for byte. A file that cannot be
// opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both folders are fixed when the test is compiled: the catalog that the build made, and the
// source it was made from.
const fs::path kBuiltinDir = MENDLY_BUILTIN_CATALOG_DIR;
const fs::path kSourceDir = MENDLY_CATALOG_SOURCE_DIR;

TEST(BuiltinCatalog, LoadsWithTheBuiltInTrustedKeys) {
  const auto loaded =
      load_catalog_dir(catalog_location_same(kBuiltinDir), Platform::windows, builtin_trusted_keys());
  // Fatal, because the next lines look inside the loaded catalog, which does not exist after an
  // error.
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->signed_by, MENDLY_CATALOG_KEY_ID);
  // The copy is the repository's source, byte for byte, not a stale one.
  EXPECT_EQ(read_file(kBuiltinDir / "catalog.json"), read_file(kSourceDir / "catalog.json"));
  // The built-in text must also pass the tool's own check: an object with at least one key, each a
  // Base64 point on the curve.
  EXPECT_TRUE(catalog_tool::check_trusted_keys(builtin_trusted_keys()).has_value());
}

TEST(BuiltinCatalog, DefaultTrustedKeysAreTheDevelopmentPairInSixtyBytes) {
  const fs::path dev_keys = MENDLY_DEV_KEYS_DIR;
  // An empty folder name marks a build with its own trusted keys, for which the size and key
  // expected below would not hold.
  if (dev_keys.empty()) GTEST_SKIP() << "this build was given its own MENDLY_TRUSTED_KEYS";
  const std::string_view text = builtin_trusted_keys();
  // The sum for "dev": 4 bytes of brace, newline and indent, 5 for the quoted id, 2 for the colon
  // and space, 46 for the quoted 44-character key, and 3 for the newline, brace and newline at the
  // end.
  EXPECT_EQ(text.size(), 60u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_TRUE(text.ends_with("\"\n}\n"));

  std::string public_key = read_file(dev_keys / "signing.pub");
  ASSERT_TRUE(public_key.ends_with('\n'));
  // The newline belongs to the file, not to the Base64 text.
  public_key.pop_back();
  const auto key_bytes = base::crypto::base64_decode(public_key);
  ASSERT_TRUE(key_bytes.has_value());
  base::crypto::Ed25519PublicKey key{};
  // The key is a fixed-size array, so the length must match before the copy or it would write past
  // the end.
  ASSERT_EQ(key_bytes->size(), key.size());
  std::copy(key_bytes->begin(), key_bytes->end(), key.begin());
  EXPECT_EQ(text, catalog_tool::trusted_keys_text("dev", key));
}

// Arguments the service sends for each UI function, and what the schema says of them.
TEST(BuiltinCatalog, UiFunctionsTakeTheArgumentsTheirCardsShow) {
  const auto loaded =
      load_catalog_dir(catalog_location_same(kBuiltinDir), Platform::windows, builtin_trusted_keys());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // One call of a UI function: its arguments as JSON text, and whether the function's params
  // schema should accept them.
  struct Case {
    const char* note;
    const char* function;
    const char* params;
    bool valid;
  };
  // The refused arguments are each one step from usable ones, such as "printer" for "printers" or
  // an extra "url" member, so a schema that has become too loose fails here.
  const Case cases[] = {
      {"a question with two answers", "ui.ask_choice",
       R"({"question":"Which printer?","choices":[{"id":"a","label":"Office"},{"id":"b","label":"Home"}]})",
       true},
      {"a question without answers", "ui.ask_choice", R"({"question":"Which printer?","choices":[]})", false},
      {"an answer without a label", "ui.ask_choice", R"({"question":"Which?","choices":[{"id":"a"}]})",
       false},
      {"the router restart steps", "ui.show_steps",
       R"({"title":"Restart your router","steps":["Unplug the router's power cable and wait 10 seconds."]})",
       true},
      {"steps that are not texts", "ui.show_steps", R"({"title":"T","steps":[1]})", false},
      {"a Settings page with a note", "ui.open_settings",
       R"({"page":"printers","note":"Pick your printer."})", true},
      {"the last page of the list", "ui.open_settings", R"({"page":"desktop_dock"})", true},
      {"a page the cards do not know", "ui.open_settings", R"({"page":"printer"})", false},
      {"an unknown member", "ui.open_settings", R"({"page":"wifi","url":"ms-settings:network"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The lookup gives a pointer that is null for an unknown id, hence the fatal check before it
    // is used.
    const CatalogFunction* function = find_function(*loaded, c.function);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->kind, FunctionKind::ui);
    EXPECT_EQ(function->risk, Risk::none);
    // UI functions carry no implementation in the catalog.
    EXPECT_FALSE(function->impl.has_value());
    // The schema is compiled from the signed catalog itself, so a params entry that is not a
    // usable schema fails here with the compiler's reason, before any arguments are tried.
    const auto validator = json_schema::Validator::compile(function->params);
    ASSERT_TRUE(validator.has_value()) << validator.error();
    EXPECT_EQ(validator->is_valid(nlohmann::json::parse(c.params)), c.valid);
  }
}

}  // namespace
}  // namespace mendly::common
