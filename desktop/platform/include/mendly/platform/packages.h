#pragma once
// Packages: the app packages installed for the user, and the shell's indirect strings that name
// a package's resources. Raw answers only: which package counts and how a name is cut is the
// caller's.
//
// What callers rely on:
// - packages_by_family(family, count, buffer_length) is GetPackagesByPackageFamily: with a count
//   or a buffer too small for the family's full names (0 and 0 asks for the sizes) it answers
//   122 (ERROR_INSUFFICIENT_BUFFER) with the count and the buffer length (UTF-16 units, NULs
//   included) it needs; with enough room, 0 and the full names in Windows' order, each as the
//   UTF-16 units its pointer leads to inside the buffer, up to its NUL (a pointer outside the
//   buffer is not given). A family with no package answers 0 with a count of 0.
// - package_path(full_name, length) is GetPackagePathByFullName into `length` UTF-16 units: 0
//   and the units up to the NUL, 122 with the length needed, or another error (1168 ERROR_NOT_FOUND
//   for a package that is not installed).
// - load_indirect_string(source, units) is SHLoadIndirectString into a buffer of `units` UTF-16
//   units: an HRESULT (0 S_OK) and, on success, the units up to the NUL.
//
// Win32 backend: GetPackagesByPackageFamily, GetPackagePathByFullName, SHLoadIndirectString.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::platform {

inline constexpr std::int32_t kHresultOk = 0;
inline constexpr std::int32_t kHresultFail = static_cast<std::int32_t>(0x80004005);  // E_FAIL

struct PackageNamesAnswer {
  std::uint32_t error = 0;
  std::uint32_t count = 0;
  std::uint32_t buffer_length = 0;
  std::vector<std::u16string> full_names;
};

struct PackagePathAnswer {
  std::uint32_t error = 0;
  std::uint32_t length = 0;  // the units written or needed, NUL included
  std::u16string path;
};

struct IndirectStringAnswer {
  std::int32_t hresult = kHresultFail;
  std::u16string text;
};

class Packages {
 public:
  virtual ~Packages() = default;
  [[nodiscard]] virtual PackageNamesAnswer packages_by_family(std::string_view family, std::uint32_t count,
                                                              std::uint32_t buffer_length) const = 0;
  [[nodiscard]] virtual PackagePathAnswer package_path(std::string_view full_name,
                                                       std::uint32_t length) const = 0;
  [[nodiscard]] virtual IndirectStringAnswer load_indirect_string(std::string_view source,
                                                                  std::uint32_t units) const = 0;
};

}  // namespace mendly::platform
