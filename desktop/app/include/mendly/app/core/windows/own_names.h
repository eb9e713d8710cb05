#pragma once
// OwnNames: the names that identify the user and this PC, which the privacy filter must never let
// leave the device. Read once at start-up and kept for the life of the program; a name that
// cannot be read is absent. Never logged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/platform.h"

namespace mendly::app::core {

struct OwnNames {
  std::optional<std::string> user_name;      // the account that runs the program, trimmed
  // The account's full name ("Ana Oliveira"), trimmed; absent when it is the account name again.
  std::optional<std::string> full_name;
  std::optional<std::string> profile_path;   // USERPROFILE as set, not trimmed; at least 4 bytes
  std::optional<std::string> netbios_name;   // trimmed
  std::optional<std::string> dns_name;       // trimmed; absent when it is the NetBIOS name again
  std::optional<std::string> serial_number;  // the first usable SMBIOS serial
  // The other usable serials of the system, chassis and base-board records, each once: they name
  // this PC as well as the first does.
  std::vector<std::string> other_serials;

  friend bool operator==(const OwnNames&, const OwnNames&) = default;
};

// The privacy filter's name for the same texts.
using LocalNames = OwnNames;

// The text trimmed of Unicode white space at both ends; absent when nothing is left.
[[nodiscard]] std::optional<std::string> clean_text(std::string_view text);

// Reads the names through the platform's identity, environment and firmware. Never fails: a port
// the platform lacks leaves its names absent.
[[nodiscard]] OwnNames local_private_names(const platform::Platform& windows);

}  // namespace mendly::app::core
