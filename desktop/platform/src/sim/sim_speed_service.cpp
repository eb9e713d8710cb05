// The simulated PC's speed-test service: the profile's "speed_service" names a loopback
// stand-in (devservice's TLS listener) and the file where its run's CA is written; the file is
// read on each call, since the stand-in may write it after the PC has opened.
#include <fstream>
#include <sstream>

#include "mendly/platform/speed_service.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

class SimSpeedServicePort final : public SpeedService {
 public:
  SimSpeedServicePort(std::string base, std::filesystem::path ca_file)
      : base_(std::move(base)), ca_file_(std::move(ca_file)) {}

  std::string base() const override { return base_; }

  std::string extra_roots_pem() const override {
    if (ca_file_.empty()) return {};
    std::ifstream file(ca_file_, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string base_;
  std::filesystem::path ca_file_;
};

base::Result<void> read_speed_service(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"base", "ca_file"}));
  SimSpeedService service;
  MENDLY_TRY_VOID(read_text_into(section, "base", where, service.base));
  if (!service.base.starts_with("https://") || service.base.ends_with("/")) {
    return std::unexpected(profile_error(member_path(where, "base"), "must be https://host[:port] without a final /"));
  }
  MENDLY_TRY_VOID(read_text_into(section, "ca_file", where, service.ca_file));
  if (std::filesystem::path(service.ca_file).is_absolute() || service.ca_file.find("..") != std::string::npos) {
    return std::unexpected(profile_error(member_path(where, "ca_file"), "must be a path inside the sim root"));
  }
  out.speed_service = std::move(service);
  return {};
}

constexpr ProfileSection kSpeedServiceSections[] = {{"speed_service", &read_speed_service}};

}  // namespace

std::span<const ProfileSection> sim_speed_service_sections() {
  return kSpeedServiceSections;
}

base::Result<std::shared_ptr<SpeedService>> make_sim_speed_service(SimBuild& build) {
  std::filesystem::path ca_file;
  if (!build.profile.speed_service.ca_file.empty()) {
    MENDLY_TRY(ca_file, build.paths.beneath(build.profile.speed_service.ca_file));
  }
  return std::make_shared<SimSpeedServicePort>(build.profile.speed_service.base, std::move(ca_file));
}

}  // namespace mendly::platform::sim
