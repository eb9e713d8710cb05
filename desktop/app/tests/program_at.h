#pragma once
// A simulated PC's processes with this test process playing one of the PC's programs.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mendly/platform/processes.h"

namespace mendly::app::core::testing {

// The PC's processes, except that this process runs `own_program` (nothing when absent), and
// other processes see it run `seen_as` when that is given: the test plays the desktop program,
// or the helper serving a pipe.
class ProgramAt final : public platform::Processes {
 public:
  ProgramAt(std::shared_ptr<platform::Processes> pc, std::optional<std::string> own_program,
            std::optional<std::string> seen_as = std::nullopt)
      : pc_(std::move(pc)), own_program_(std::move(own_program)), seen_as_(std::move(seen_as)) {}

  platform::OsResult<std::shared_ptr<platform::Job>> create_job() override { return pc_->create_job(); }
  platform::OsResult<std::string> image_path(std::uint32_t id) override {
    if (seen_as_ && id == pc_->own_id()) return *seen_as_;
    return pc_->image_path(id);
  }
  platform::OsResult<std::string> own_image_path() override {
    if (!own_program_) return std::unexpected(platform::os_error("QueryFullProcessImageNameW", 5));
    return *own_program_;
  }
  std::uint32_t own_id() const noexcept override { return pc_->own_id(); }
  platform::OsResult<std::vector<std::uint8_t>> user_sid(std::uint32_t id) override {
    return pc_->user_sid(id);
  }
  platform::OsResult<std::vector<std::uint8_t>> own_user_sid() override { return pc_->own_user_sid(); }
  platform::OsResult<bool> is_elevated() override { return pc_->is_elevated(); }

 private:
  std::shared_ptr<platform::Processes> pc_;
  std::optional<std::string> own_program_;
  std::optional<std::string> seen_as_;
};

}  // namespace mendly::app::core::testing
