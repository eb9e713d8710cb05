// The simulated PC's app packages: the profile's "packages", each with its install folder under
// the sim root holding its AppxManifest.xml, and a table of the resource strings the shell
// resolves for indirect strings.
#include <fmt/format.h>

#include <fstream>

#include "mendly/base/text.h"
#include "mendly/platform/packages.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// Serves lookups from copies of the profile's lists made at construction, so later changes to the
// profile are not seen here. The lists are UTF-8 and the answers UTF-16. Every capacity and length
// counts UTF-16 units including the terminator, which the returned strings themselves leave out.
class SimPackagesPort final : public Packages {
 public:
  SimPackagesPort(std::vector<SimPackage> packages, std::vector<std::pair<std::string, std::string>> strings)
      : packages_(std::move(packages)), strings_(std::move(strings)) {}

  // Follows Windows' two-step sizing: a caller may ask with zero capacities, read `count` and
  // `buffer_length` from the refusal, then ask again with those. Both numbers are therefore set
  // before the capacities are looked at.
  PackageNamesAnswer packages_by_family(std::string_view family, std::uint32_t count,
                                        std::uint32_t buffer_length) const override {
    PackageNamesAnswer answer;
    std::vector<std::u16string> names;
    std::uint32_t needed = 0;
    for (const SimPackage& p : packages_) {
      if (!base::text::equals_ignore_ascii_case(p.family, family)) continue;
      names.push_back(base::text::utf8_to_utf16(p.full_name));
      // One unit more per name for its terminator: names of 10 and 12 units need 11 + 13 = 24.
      needed += static_cast<std::uint32_t>(names.back().size()) + 1;
    }
    answer.count = static_cast<std::uint32_t>(names.size());
    answer.buffer_length = needed;
    // A family with no package is not reported as too small a buffer: both numbers are 0 and
    // `error` keeps its default.
    if (names.empty()) return answer;
    // Either capacity alone can refuse the answer, and then no names are handed out, not even
    // those that would fit.
    if (count < answer.count || buffer_length < needed) {
      answer.error = win_error::insufficient_buffer;
      return answer;
    }
    answer.full_names = std::move(names);
    return answer;
  }

  // The first package whose full name matches, ASCII case aside, decides the answer. A path of 9
  // units asks for 10; with less room the caller gets that number and an empty path.
  PackagePathAnswer package_path(std::string_view full_name, std::uint32_t length) const override {
    for (const SimPackage& p : packages_) {
      if (!base::text::equals_ignore_ascii_case(p.full_name, full_name)) continue;
      std::u16string path = base::text::utf8_to_utf16(p.install_path);
      const auto needed = static_cast<std::uint32_t>(path.size()) + 1;
      if (length < needed) return {.error = win_error::insufficient_buffer, .length = needed, .path = {}};
      return {.error = 0, .length = needed, .path = std::move(path)};
    }
    return {.error = win_error::not_found, .length = 0, .path = {}};
  }

  // Unlike package names, the source must equal the profile's key exactly, letter case included.
  // `units` is the room for the text and its terminator.
  IndirectStringAnswer load_indirect_string(std::string_view source, std::uint32_t units) const override {
    for (const auto& [key, text] : strings_) {
      if (key != source) continue;
      std::u16string out = base::text::utf8_to_utf16(text);
      // SHLoadIndirectString cuts what does not fit and still answers S_OK.
      if (units == 0) return {};
      // One unit stays free for the terminator: a text of 10 units is whole with `units` 11 and
      // loses its last unit with 10. The zero case has to be answered before this, as `units - 1`
      // would wrap around.
      if (out.size() >= units) out.resize(units - 1);
      return {.hresult = kHresultOk, .text = std::move(out)};
    }
    return {};
  }

 private:
  std::vector<SimPackage> packages_;
  std::vector<std::pair<std::string, std::string>> strings_;
};

// Replaces both lists as soon as the section's member names pass, so a section that leaves one out
// ends with that list empty.
base::Result<void> read_packages(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"installed", "resource_strings"}));
  out.packages.clear();
  out.resource_strings.clear();
  if (const json* list = find_member(section, "installed"); list != nullptr) {
    const std::string at = member_path(where, "installed");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string p = fmt::format("{}[{}]", at, i);
      const json& entry = (*list)[i];
      MENDLY_TRY_VOID(only_members(entry, p, {"family", "full_name", "install_path", "manifest"}));
      SimPackage package;
      MENDLY_TRY_VOID(read_text_into(entry, "family", p, package.family));
      MENDLY_TRY_VOID(read_text_into(entry, "full_name", p, package.full_name));
      MENDLY_TRY_VOID(read_text_into(entry, "install_path", p, package.install_path));
      MENDLY_TRY(package.install_path, checked_path(package.install_path, member_path(p, "install_path")));
      // A package without a manifest is accepted; make_sim_packages() then makes only its folder.
      MENDLY_TRY(package.manifest, optional_text(entry, "manifest", p));
      out.packages.push_back(std::move(package));
    }
  }
  if (const json* strings = find_member(section, "resource_strings"); strings != nullptr) {
    const std::string at = member_path(where, "resource_strings");
    if (!strings->is_object()) return std::unexpected(profile_error(at, "must be an object"));
    for (const auto& [key, text] : strings->items()) {
      if (!text.is_string()) return std::unexpected(profile_error(member_path(at, key), "must be a text"));
      out.resource_strings.emplace_back(key, text.get<std::string>());
    }
  }
  return {};
}

constexpr ProfileSection kPackagesSections[] = {{"packages", &read_packages}};

}  // namespace

base::Result<void> write_sim_file(const SimPaths& paths, const std::string& windows_path, std::string_view text) {
  const auto cut = windows_path.rfind('\\');
  // A backslash at index 2 is the one after the drive, as in "C:\a.txt". Cutting there would leave
  // "C:", which to_real() refuses, so the folder step is skipped for files at the drive's root.
  if (cut != std::string::npos && cut > 2) MENDLY_TRY_VOID(make_sim_folder(paths, windows_path.substr(0, cut)));
  MENDLY_TRY(auto real, paths.to_real(windows_path));
  // Binary mode writes the bytes unchanged, and an existing file is replaced rather than added to.
  std::ofstream file(real, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // This also catches a file that could not be opened, since writing to such a stream leaves it in
  // a failed state.
  if (!file) return std::unexpected(sim_setup_error(windows_path, "the file cannot be written"));
  return {};
}

std::span<const ProfileSection> sim_packages_sections() {
  return kPackagesSections;
}

// Puts the packages on disk before the port exists, so a path the port answers leads to a real
// folder. The first package that fails ends the setup.
base::Result<std::shared_ptr<Packages>> make_sim_packages(SimBuild& build) {
  for (const SimPackage& p : build.profile.packages) {
    if (p.manifest) {
      MENDLY_TRY_VOID(write_sim_file(build.paths, p.install_path + "\\AppxManifest.xml", *p.manifest));
    } else {
      MENDLY_TRY_VOID(make_sim_folder(build.paths, p.install_path));
    }
  }
  return std::make_shared<SimPackagesPort>(build.profile.packages, build.profile.resource_strings);
}

}  // namespace mendly::platform::sim
