/*
 * Decides whether the PC counts as managed by an organisation. managed_device_info combines three
 * independent facts: a DNS domain name, a cloud join record and an active management enrollment;
 * one of them is enough. A fact that cannot be read counts as false, so the result is a plain yes
 * or no without an error path.
 */
#include "mendly/app/functions/windows/camera/managed_device.h"

#include <string>
#include <string_view>
#include <variant>

#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

constexpr std::string_view kCloudJoinKey = R"(SYSTEM\CurrentControlSet\Control\CloudDomainJoin\JoinInfo)";
constexpr std::string_view kEnrollmentsKey = R"(SOFTWARE\Microsoft\Enrollments)";

// A failed query and an empty name both mean the PC is in no domain.
bool in_dns_domain(const platform::Identity& identity) {
  const auto domain = identity.computer_name(platform::ComputerNameKind::dns_domain);
  return domain.has_value() && !domain->empty();
}

// The key alone proves nothing; at least one subkey must exist below it.
bool cloud_joined(const platform::Registry& registry) {
  const auto key = registry.open_key(platform::Hive::local_machine, kCloudJoinKey);
  return key.has_value() && !list_reg_subkeys(**key).empty();
}

// An enrollment counts when it is active and its provider is a management service, not one of
// Windows' own local providers.
bool enrollment_counts(const platform::RegistryKey& key) {
  // The state must be stored as a DWORD and be exactly 1. Another registry type or number rules
  // the enrollment out.
  const auto state = find_reg_value(key, "EnrollmentState");
  const auto* dword = state ? std::get_if<RegDword>(&*state) : nullptr;
  if (dword == nullptr || dword->value != 1) return false;
  const auto provider = find_reg_value(key, "ProviderID");
  const auto* text = provider ? std::get_if<RegText>(&*provider) : nullptr;
  if (text == nullptr) return false;
  const std::string_view trimmed = base::text::trim_text(text->text);
  if (trimmed.empty()) return false;
  // " Authority" with its leading space is 10 characters long, and the comparison is
  // case-sensitive: "Local Authority" is rejected.
  if (trimmed.size() >= 10 && trimmed.ends_with(" Authority")) return false;
  if (trimmed.size() == 17 && base::text::equals_ignore_ascii_case(trimmed, "WMI_Bridge_Server")) return false;
  return true;
}

// The first enrollment that counts ends the search. A subkey that cannot be opened is skipped and
// does not stop the loop.
bool managed_enrollment(const platform::Registry& registry) {
  const auto enrollments = registry.open_key(platform::Hive::local_machine, kEnrollmentsKey);
  if (!enrollments) return false;
  for (const std::string& name : list_reg_subkeys(**enrollments)) {
    const auto key = registry.open_key(platform::Hive::local_machine, std::string(kEnrollmentsKey) + "\\" + name);
    if (key && enrollment_counts(**key)) return true;
  }
  return false;
}

}  // namespace

bool managed_device_info(const platform::Identity& identity, const platform::Registry& registry) {
  // All three facts are read every time, in this order.
  const bool domain = in_dns_domain(identity);
  // Kept in named variables because calling the functions inside the || expression would skip the
  // later reads after the first true.
  const bool cloud = cloud_joined(registry);
  const bool enrolled = managed_enrollment(registry);
  return domain || cloud || enrolled;
}

}  // namespace mendly::app::functions
