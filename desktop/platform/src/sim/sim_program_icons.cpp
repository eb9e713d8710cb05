// The simulated program file carries no icon resources: every load fails as it does for a
// Windows program built without them, and the large-icon size is Windows' default.
#include "mendly/platform/program_icons.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

class SimProgramIcons final : public ProgramIcons {
 public:
  IconSize large_icon_size() const override { return {32, 32}; }
  OsResult<IconImage> load(std::uint16_t /*id*/, IconSize /*size*/) const override {
    return std::unexpected(os_error("LoadImageW", win_error::resource_type_not_found));
  }
};

}  // namespace

std::span<const ProfileSection> sim_program_icons_sections() {
  return {};
}

base::Result<std::shared_ptr<ProgramIcons>> make_sim_program_icons(SimBuild& /*build*/) {
  return std::make_shared<SimProgramIcons>();
}

}  // namespace mendly::platform::sim
