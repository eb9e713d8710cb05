// Runs the JSON-Schema-Test-Suite (tests/<draft>/*.json; optional/ is not required) with the
// suite's remotes served through the resolver hook, as the suite's runners do at
// http://localhost:1234/. Prints "N passed, M failed" per draft; fails on any required test
// that fails and is not on kNotSupported, and when fewer tests ran than the suite holds.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mendly/common/json_schema.h"

namespace {

namespace fs = std::filesystem;
using mendly::common::json_schema::CompileOptions;
using mendly::common::json_schema::Dialect;
using mendly::common::json_schema::Validator;
using nlohmann::json;

const fs::path kSuite = fs::path(MENDLY_JSON_SCHEMA_SUITE_DIR);

// Tests this validator deliberately does not pass, each with its reason. An empty test
// description covers every test of the case.
struct NotSupported {
  std::string_view draft;
  std::string_view file;
  std::string_view case_description;
  std::string_view test_description;
  std::string_view reason;
};
// Every required test passes at present, so the list is empty; add rows as
// {draft, file, case, test or "", reason}.
constexpr std::array<NotSupported, 0> kNotSupported{};

bool not_supported(std::string_view draft, std::string_view file, std::string_view case_description,
                   std::string_view test_description) {
  for (const auto& n : kNotSupported) {
    if (n.draft == draft && n.file == file && n.case_description == case_description &&
        (n.test_description.empty() || n.test_description == test_description)) {
      return true;
    }
  }
  return false;
}

json read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

const std::map<std::string, json>& remotes() {
  static const auto* docs = [] {
    auto* out = new std::map<std::string, json>();
    const fs::path root = kSuite / "remotes";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
      const std::string rel = fs::relative(entry.path(), root).generic_string();
      out->emplace("http://localhost:1234/" + rel, read_json(entry.path()));
    }
    return out;
  }();
  return *docs;
}

Dialect dialect_of(std::string_view draft) {
  if (draft == "draft4") return Dialect::draft4;
  if (draft == "draft6") return Dialect::draft6;
  if (draft == "draft7") return Dialect::draft7;
  if (draft == "draft2019-09") return Dialect::draft2019_09;
  return Dialect::draft2020_12;
}

CompileOptions suite_options(std::string_view draft) {
  CompileOptions options;
  options.default_dialect = dialect_of(draft);
  options.resolver = [](std::string_view uri) -> const json* {
    const auto& docs = remotes();
    const auto it = docs.find(std::string(uri));
    return it == docs.end() ? nullptr : &it->second;
  };
  return options;
}

// The required tests of each draft in the suite at the commit in VERSION. A run that meets fewer
// (an empty or half-copied folder) proves nothing, so it fails; a newer suite may hold more.
struct Draft {
  std::string_view name;
  std::size_t tests;
};
constexpr Draft kDrafts[] = {
    {"draft4", 618}, {"draft6", 839}, {"draft7", 927}, {"draft2019-09", 1259}, {"draft2020-12", 1299},
};

void PrintTo(const Draft& draft, std::ostream* os) {
  *os << draft.name;
}

class Conformance : public ::testing::TestWithParam<Draft> {};

TEST_P(Conformance, RequiredTestsPass) {
  const std::string draft{GetParam().name};
  const fs::path dir = kSuite / "tests" / draft;
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());

  const CompileOptions options = suite_options(draft);
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;
  for (const auto& file : files) {
    const json cases = read_json(file);
    ASSERT_TRUE(cases.is_array()) << file;
    const std::string name = file.filename().string();
    for (const auto& c : cases) {
      const std::string case_description = c.value("description", "");
      const auto validator = Validator::compile(c.at("schema"), options);
      for (const auto& t : c.at("tests")) {
        const std::string test_description = t.value("description", "");
        if (not_supported(draft, name, case_description, test_description)) {
          ++skipped;
          continue;
        }
        const bool want = t.at("valid").get<bool>();
        bool ok = false;
        std::string detail;
        if (!validator) {
          detail = "compile error: " + validator.error();
        } else {
          const auto errors = validator->validate(t.at("data"));
          const bool fast = validator->is_valid(t.at("data"));
          ok = errors.empty() == want && fast == want;
          if (fast != errors.empty())
            detail = "is_valid and validate disagree";
          else if (!errors.empty())
            detail = errors[0].instance_location + " " + errors[0].description;
        }
        if (ok) {
          ++passed;
        } else {
          ++failed;
          ADD_FAILURE() << draft << "/" << name << ": " << case_description << " / " << test_description
                        << " (want " << (want ? "valid" : "invalid") << ") " << detail;
        }
      }
    }
  }
  std::cout << fmt::format("{}: {} passed, {} failed, {} not supported\n", draft, passed, failed, skipped);
  EXPECT_GE(passed + failed + skipped, GetParam().tests) << "the suite in " << dir << " is not complete";
}

INSTANTIATE_TEST_SUITE_P(Drafts, Conformance, ::testing::ValuesIn(kDrafts),
                         [](const ::testing::TestParamInfo<Draft>& param_info) {
                           std::string n{param_info.param.name};
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
