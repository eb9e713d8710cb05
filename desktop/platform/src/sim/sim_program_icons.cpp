// The simulated program file's icon resources. Without the profile's "program_icon" it carries
// none: every load fails as it does for a Windows program built without them. With it, it
// carries the application icon, Mendly's mark: a green disc on a clear ground, drawn at the size
// asked for, as Windows picks the image of an icon group nearest that size. The large-icon size
// is Windows' default.
#include <algorithm>

#include "mendly/platform/program_icons.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

constexpr std::int32_t kLargestSide = 256;  // the largest image an icon group holds

IconImage application_icon(IconSize size) {
  const auto width = static_cast<std::uint32_t>(std::clamp(size.width, 1, kLargestSide));
  const auto height = static_cast<std::uint32_t>(std::clamp(size.height, 1, kLargestSide));
  IconImage image{.rgba = std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0),
                  .width = width,
                  .height = height};
  const double cx = (width - 1) / 2.0;
  const double cy = (height - 1) / 2.0;
  const double radius = std::min(width, height) / 2.0 - 0.5;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double dx = x - cx;
      const double dy = y - cy;
      if (dx * dx + dy * dy > radius * radius) continue;
      std::uint8_t* pixel = &image.rgba[(std::size_t{y} * width + x) * 4];
      pixel[0] = 0x2e;
      pixel[1] = 0x9e;
      pixel[2] = 0x5b;
      pixel[3] = 0xff;
    }
  }
  return image;
}

class SimProgramIcons final : public ProgramIcons {
 public:
  explicit SimProgramIcons(bool has_icon) : has_icon_(has_icon) {}

  IconSize large_icon_size() const override { return {32, 32}; }
  OsResult<IconImage> load(std::uint16_t id, IconSize size) const override {
    if (!has_icon_) return std::unexpected(os_error("LoadImageW", win_error::resource_type_not_found));
    if (id != kApplicationIconId) return std::unexpected(os_error("LoadImageW", win_error::resource_name_not_found));
    return application_icon(size);
  }

 private:
  bool has_icon_;
};

base::Result<void> read_program_icon(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  if (!section.is_boolean()) return std::unexpected(profile_error(where, "must be true or false"));
  out.program_icon = section.get<bool>();
  return {};
}

constexpr ProfileSection kProgramIconsSections[] = {{"program_icon", &read_program_icon}};

}  // namespace

std::span<const ProfileSection> sim_program_icons_sections() {
  return kProgramIconsSections;
}

base::Result<std::shared_ptr<ProgramIcons>> make_sim_program_icons(SimBuild& build) {
  return std::make_shared<SimProgramIcons>(build.profile.program_icon);
}

}  // namespace mendly::platform::sim
