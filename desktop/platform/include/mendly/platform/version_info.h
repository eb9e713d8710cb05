#pragma once
// Version info: an executable's version resource. Raw answers only: which block counts and how its
// text reads is the caller's.
//
// What callers rely on:
// - load(path) is GetFileVersionInfoSizeW (0: nothing, as an error) and GetFileVersionInfoW into
//   a zero-filled buffer of that size: the resource, or the failing call's error.
// - VersionResource::query(sub_block) is VerQueryValueW: nothing when it fails; otherwise the
//   value's bytes, as many as its length says (bytes for "\VarFileInfo\Translation", UTF-16
//   units, a NUL included, for a string of "\StringFileInfo\llllcccc\Name").
//
// Win32 backend: GetFileVersionInfoSizeW, GetFileVersionInfoW, VerQueryValueW.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

class VersionResource {
 public:
  virtual ~VersionResource() = default;
  // For a string value, two bytes per UTF-16 unit.
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> query(std::string_view sub_block) const = 0;
};

class VersionInfo {
 public:
  virtual ~VersionInfo() = default;
  [[nodiscard]] virtual OsResult<std::unique_ptr<VersionResource>> load(std::string_view path) const = 0;
};

}  // namespace mendly::platform
