// The simulated user's UI languages: the raw multi-string from the profile's list.
#include "mendly/platform/ui_languages.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

// Answers the preferred UI languages with one string fixed when the object is made.
// read_ui_languages turns the profile's array into that multi-string once, and the factory copies
// it in.
class SimUiLanguages final : public UiLanguages {
 public:
  explicit SimUiLanguages(std::u16string raw) : raw_(std::move(raw)) {}
  OsResult<std::u16string> preferred_ui_languages() const override { return raw_; }

 private:
  std::u16string raw_;
};

base::Result<void> read_ui_languages(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  std::vector<std::string> names;
  for (const auto& name : section) {
    // In a multi-string an empty string marks the end, so an empty name would hide the names
    // behind it.
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
      return std::unexpected(profile_error(where, "must hold non-empty texts"));
    }
    names.push_back(name.get<std::string>());
  }
  // Assigned only after the whole array has passed, so a bad element leaves the earlier value in
  // place.
  out.ui_languages_raw = ui_languages_multi_string(names);
  return {};
}

constexpr ProfileSection kUiLanguagesSections[] = {{"ui_languages", &read_ui_languages}};

}  // namespace

std::span<const ProfileSection> sim_ui_languages_sections() {
  return kUiLanguagesSections;
}

base::Result<std::shared_ptr<UiLanguages>> make_sim_ui_languages(SimBuild& build) {
  return std::make_shared<SimUiLanguages>(build.profile.ui_languages_raw);
}

}  // namespace mendly::platform::sim
