/*
 * Gathers the names that identify this PC and its user: computer names, account and full name,
 * profile path and firmware serials. local_private_names asks each platform service that is
 * present and leaves the fields of an absent one unset. Computer and user names pass through
 * clean_text, so a blank one counts as missing, and a second name that repeats the first in other
 * letter case is dropped.
 */
#include "mendly/app/core/windows/own_names.h"

#include "mendly/app/core/windows/smbios.h"
#include "mendly/base/text.h"
#include "mendly/platform/environment.h"
#include "mendly/platform/identity.h"

namespace mendly::app::core {
namespace {

// A profile path this short ("C:\") would match nearly every path a tool reports.
constexpr std::size_t kShortestProfilePath = 4;

std::optional<std::string> computer_name(const platform::Identity& identity,
                                         platform::ComputerNameKind kind) {
  auto name = identity.computer_name(kind);
  if (!name) return std::nullopt;
  return clean_text(*name);
}

}  // namespace

std::optional<std::string> clean_text(std::string_view text) {
  const std::string_view trimmed = base::text::trim_text(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

OwnNames local_private_names(const platform::Platform& windows) {
  OwnNames names;
  if (windows.identity) {
    const auto& identity = *windows.identity;
    names.netbios_name = computer_name(identity, platform::ComputerNameKind::physical_netbios);
    names.dns_name = computer_name(identity, platform::ComputerNameKind::physical_dns_hostname);
    // Windows usually reports the host name as the NetBIOS name in lower case: one name, not two.
    if (names.netbios_name && names.dns_name &&
        base::text::equals_ignore_ascii_case(*names.netbios_name, *names.dns_name)) {
      // The NetBIOS name is the one kept. It holds at most 15 characters, so a longer host name
      // differs from it and both stay.
      names.dns_name.reset();
    }
    if (auto user = identity.user_name()) {
      names.user_name = clean_text(*user);
      // The lookup takes the account name as Windows gave it, not the trimmed copy.
      if (auto full = identity.full_name(*user)) names.full_name = clean_text(*full);
      if (names.full_name && names.user_name &&
          base::text::equals_ignore_ascii_case(*names.full_name, *names.user_name)) {
        names.full_name.reset();
      }
    }
  }
  if (windows.environment) {
    auto profile = windows.environment->get("USERPROFILE");
    if (profile && base::text::is_valid_utf8(*profile) && profile->size() >= kShortestProfilePath) {
      names.profile_path = std::move(*profile);
    }
  }
  if (windows.firmware) {
    auto serials = firmware_serials(*windows.firmware);
    if (!serials.empty()) {
      // firmware_serials lists system serials before chassis and board ones, so the front is the
      // best choice. The check for an empty list is what makes begin() + 1 valid below.
      names.serial_number = std::move(serials.front());
      names.other_serials.assign(std::make_move_iterator(serials.begin() + 1),
                                 std::make_move_iterator(serials.end()));
    }
  }
  return names;
}

}  // namespace mendly::app::core
