#include "mendly/app/neighbours/session.h"

#include "mendly/app/core/core.h"
#include "mendly/app/core/settings.h"
#include "mendly/common/pipe_client.h"

namespace mendly::app::core {

HelperClient new_helper_client(const platform::Platform& windows) {
  HelperClient client;
  std::optional<std::string> variable;
  if (windows.environment) variable = windows.environment->get(common::kHelperPipeVariable);
  client.pipe_name = common::helper_pipe_name(variable ? std::optional<std::string_view>(*variable) : std::nullopt);
  if (windows.processes) {
    if (auto own = windows.processes->own_image_path()) {
      const auto folder_end = own->find_last_of('\\');
      if (folder_end != std::string::npos) client.helper_path = own->substr(0, folder_end) + "\\mendly-helper.exe";
    }
  }
  return client;
}

std::optional<LastScan> load_last_scan(Core& core) {
  auto stored = get_setting_json(core.store, setting_keys::last_scan);
  if (!stored || !stored->has_value()) return std::nullopt;
  const nlohmann::json& value = **stored;
  if (!value.is_object()) return std::nullopt;
  const auto at = value.find("at");
  const auto result = value.find("result");
  if (at == value.end() || !at->is_number_integer() || result == value.end()) return std::nullopt;
  return LastScan{.at = at->get<std::int64_t>(), .result = *result};
}

std::string_view core_event_kind(const CoreEvent& event) {
  if (!event.json.is_object()) return {};
  const auto kind = event.json.find("kind");
  if (kind == event.json.end() || !kind->is_string()) return {};
  return kind->get_ref<const std::string&>();
}

}  // namespace mendly::app::core
