/*
 * Answers firmware queries from two optional values fixed at construction; an empty one becomes
 * the error of the Windows call it stands in for. Callers receive copies and no method changes the
 * object, so concurrent reads need no lock.
 */
#pragma once
// The simulated firmware: the SMBIOS table built once from the profile, the installed memory.
#include <optional>
#include <vector>

#include "mendly/platform/firmware.h"

namespace mendly::platform::sim {

class SimFirmware final : public Firmware {
 public:
  SimFirmware(std::optional<std::vector<std::uint8_t>> smbios, std::optional<std::uint64_t> kib)
      : smbios_(std::move(smbios)), kib_(kib) {}

  OsResult<std::vector<std::uint8_t>> smbios_table() const override {
    if (!smbios_) return std::unexpected(os_error("GetSystemFirmwareTable", win_error::not_found));
    return *smbios_;
  }
  OsResult<std::uint64_t> installed_memory_kib() const override {
    if (!kib_) {
      return std::unexpected(os_error("GetPhysicallyInstalledSystemMemory", win_error::invalid_data));
    }
    return *kib_;
  }

 private:
  std::optional<std::vector<std::uint8_t>> smbios_;
  std::optional<std::uint64_t> kib_;
};

}  // namespace mendly::platform::sim
