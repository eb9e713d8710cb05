#pragma once
// SystemView: the Windows facts the app, browser and space tools read, behind one interface so
// their rules can be tested with facts made by hand. The standard view reads the PC's ports and
// keeps no state of its own.
//
// What callers rely on: find_package gives the newest usable package of a family with its install
// folder; reg_string gives a REG_SZ value's text trimmed of white space, none when the value is
// missing, unreadable or empty after trimming; reg_dword a REG_DWORD value; reg_subkeys the
// subkey names in enumeration order, empty when the key cannot be opened; exe_info the version
// facts of an existing file (both absent when it has no version resource), none when the path is
// no file; the two app-data folders as Windows names them; program_files_dirs Program Files,
// then Program Files (x86), each when Windows names it.
//
// Paths read from the registry or the package list may name another computer. exe_info takes
// drive-absolute paths only (C:\...): a UNC or device path (\\server\..., \\?\...) counts as
// missing, so no check of an app makes Windows connect anywhere with the user's credentials.
//
// The detection of the four apps below reads the PC only through a SystemView and never fails:
// whatever goes wrong along the way only means that a candidate is not taken.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/platform/platform.h"
#include "mendly/platform/registry.h"
#include "mendly/platform/version_info.h"

namespace mendly::app::functions {

struct PackageInfo {
  std::string full_name;
  std::string install_location;
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

struct ExeInfo {
  std::optional<std::string> company_name;
  std::optional<std::string> file_version;
  friend bool operator==(const ExeInfo&, const ExeInfo&) = default;
};

class SystemView {
 public:
  virtual ~SystemView() = default;
  [[nodiscard]] virtual std::optional<PackageInfo> find_package(std::string_view family) const = 0;
  [[nodiscard]] virtual std::optional<std::string> reg_string(platform::Hive hive, std::string_view key,
                                                              std::string_view name) const = 0;
  [[nodiscard]] virtual std::optional<std::uint32_t> reg_dword(platform::Hive hive, std::string_view key,
                                                               std::string_view name) const = 0;
  [[nodiscard]] virtual std::vector<std::string> reg_subkeys(platform::Hive hive, std::string_view key) const = 0;
  [[nodiscard]] virtual std::optional<ExeInfo> exe_info(std::string_view path) const = 0;
  [[nodiscard]] virtual std::optional<std::string> local_app_data() const = 0;
  [[nodiscard]] virtual std::optional<std::string> roaming_app_data() const = 0;
  [[nodiscard]] virtual std::vector<std::string> program_files_dirs() const = 0;
};

class StandardSystemView final : public SystemView {
 public:
  explicit StandardSystemView(const platform::Platform& windows) : windows_(windows) {}

  std::optional<PackageInfo> find_package(std::string_view family) const override;
  std::optional<std::string> reg_string(platform::Hive hive, std::string_view key,
                                        std::string_view name) const override;
  std::optional<std::uint32_t> reg_dword(platform::Hive hive, std::string_view key,
                                         std::string_view name) const override;
  std::vector<std::string> reg_subkeys(platform::Hive hive, std::string_view key) const override;
  std::optional<ExeInfo> exe_info(std::string_view path) const override;
  std::optional<std::string> local_app_data() const override;
  std::optional<std::string> roaming_app_data() const override;
  std::vector<std::string> program_files_dirs() const override;

 private:
  const platform::Platform& windows_;
};

// A path that begins with a drive letter, ":" and a backslash (or slash): the only paths the app
// tools check or start.
[[nodiscard]] bool is_drive_absolute_path(std::string_view path) noexcept;

// Of a family's package full names in Windows' order, the newest usable one: five "_" fields, an
// empty resource id, a version of four runs of digits; the greatest version wins, the later name
// among equal ones.
[[nodiscard]] std::optional<std::string> newest_package(std::span<const std::string> full_names);

// The company name and the file version of an executable's version resource; none when it has no
// readable resource, and for a path that is not drive-absolute.
[[nodiscard]] std::optional<ExeInfo> read_company_and_version(const platform::VersionInfo& versions,
                                                              std::string_view path);

// The leading version of a text (digits and dots, a build in brackets), at most 30 characters,
// without a trailing ".", " " or "("; none when the text does not begin with one.
[[nodiscard]] std::optional<std::string> clean_version_text(std::string_view text);
// The third dot-separated field of a Windows version text such as 10.0.22631.4460.
[[nodiscard]] std::optional<std::uint32_t> windows_build_number(std::string_view version);

// ----- the four apps

enum class AppId { teams, outlook, onedrive, zoom };
inline constexpr AppId kAllApps[] = {AppId::teams, AppId::outlook, AppId::onedrive, AppId::zoom};
[[nodiscard]] std::string_view app_text_id(AppId app) noexcept;
[[nodiscard]] std::string_view app_display_name(AppId app) noexcept;

struct ExeLocation {
  std::string path;
  friend bool operator==(const ExeLocation&, const ExeLocation&) = default;
};
struct PackageLocation {
  std::string install_location;
  std::string exe_name;
  std::string aumid;
  friend bool operator==(const PackageLocation&, const PackageLocation&) = default;
};
using AppLocation = std::variant<ExeLocation, PackageLocation>;

struct AppInstall {
  std::optional<std::string> version;
  AppLocation location;
  std::optional<std::string> variant;
  AppId app = AppId::teams;
  friend bool operator==(const AppInstall&, const AppInstall&) = default;
};

// `path`, or the install folder joined with the executable's name.
[[nodiscard]] std::string app_exe_path(const AppLocation& location);
// Whether the executable path and the text are equal under ASCII case folding (equal lengths).
[[nodiscard]] bool path_equals_ignore_case(const AppLocation& location, std::string_view text);
// Whether the lower-cased path begins with the lower-cased folder and a backslash.
[[nodiscard]] bool path_is_inside(std::string_view path, std::string_view folder);

using IsRunning = std::function<bool(const AppInstall&)>;
// `is_running` is asked only to choose between the two Outlooks when both are installed.
[[nodiscard]] std::optional<AppInstall> detect_app(const SystemView& view, AppId app, const IsRunning& is_running);

}  // namespace mendly::app::functions
