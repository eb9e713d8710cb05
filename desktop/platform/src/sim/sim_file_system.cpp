// The simulated PC's files: real files and folders under the sim root, reached only through
// SimPaths, so no path leaves the root. The profile's "files" are made when the PC opens.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "mendly/base/text.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "sim_roots.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint32_t kErrorDirectory = 267;  // ERROR_DIRECTORY: the name is not a folder

std::uint32_t error_number(const std::error_code& ec) {
  if (ec == std::errc::no_such_file_or_directory) return win_error::file_not_found;
  if (ec == std::errc::not_a_directory) return kErrorDirectory;
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    return win_error::access_denied;
  }
  return win_error::invalid_data;
}

// What Windows records for an entry, from the entry itself (a link is not followed).
FileAttributes entry_attributes(const fs::file_status& own, const fs::path& real) {
  if (fs::is_symlink(own)) {
    std::error_code ec;
    const bool folder = fs::is_directory(real, ec);
    return {.attributes = kFileAttributeReparsePoint | (folder ? kFileAttributeDirectory : kFileAttributeArchive),
            .reparse_tag = kReparseTagSymlink};
  }
  if (fs::is_directory(own)) return {.attributes = kFileAttributeDirectory, .reparse_tag = 0};
  return {.attributes = kFileAttributeArchive, .reparse_tag = 0};
}

class SimFileSystemPort final : public FileSystem {
 public:
  explicit SimFileSystemPort(SimPaths paths) : paths_(std::move(paths)) {}

  OsResult<std::vector<FolderEntry>> list_folder(std::string_view path) const override {
    constexpr std::string_view kCall = "FindFirstFileW";
    auto real = paths_.to_real(path);
    if (!real) return std::unexpected(os_error(kCall, sim_path_error_code(real.error())));
    std::error_code ec;
    if (!fs::exists(*real, ec)) return std::unexpected(os_error(kCall, win_error::file_not_found));
    if (!fs::is_directory(*real, ec)) return std::unexpected(os_error(kCall, kErrorDirectory));
    fs::directory_iterator it(*real, ec);
    if (ec) return std::unexpected(os_error(kCall, error_number(ec)));
    std::vector<FolderEntry> out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code status_ec;
      const auto own = it->symlink_status(status_ec);
      if (status_ec) continue;
      out.push_back({base::text::decode_utf8_lossy(it->path().filename().string()), entry_attributes(own, it->path())});
    }
    if (ec) return std::unexpected(os_error("FindNextFileW", error_number(ec)));
    return out;
  }

  OsResult<FileAttributes> attributes(std::string_view path) const override {
    constexpr std::string_view kCall = "CreateFileW";
    auto real = paths_.to_real(path);
    if (!real) return std::unexpected(os_error(kCall, sim_path_error_code(real.error())));
    std::error_code ec;
    const auto status = fs::status(*real, ec);  // follows links, as CreateFileW does
    if (ec || !fs::exists(status)) {
      return std::unexpected(os_error(kCall, ec ? error_number(ec) : win_error::file_not_found));
    }
    if (fs::is_directory(status)) return FileAttributes{.attributes = kFileAttributeDirectory, .reparse_tag = 0};
    return FileAttributes{.attributes = kFileAttributeArchive, .reparse_tag = 0};
  }

  OsResult<std::string> read_file(std::string_view path, std::size_t max_bytes) const override {
    constexpr std::string_view kCall = "CreateFileW";
    auto real = paths_.to_real(path);
    if (!real) return std::unexpected(os_error(kCall, sim_path_error_code(real.error())));
    std::error_code ec;
    if (!fs::is_regular_file(*real, ec)) {
      return std::unexpected(
          os_error(kCall, fs::is_directory(*real, ec) ? win_error::access_denied : win_error::file_not_found));
    }
    std::ifstream in(*real, std::ios::binary);
    if (!in) return std::unexpected(os_error(kCall, win_error::access_denied));
    const auto size = fs::file_size(*real, ec);
    std::string out(ec ? max_bytes : std::min<std::uintmax_t>(size, max_bytes), '\0');
    in.read(out.data(), static_cast<std::streamsize>(max_bytes));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
  }

 private:
  SimPaths paths_;
};

base::Result<void> read_files(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  out.files.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string at = fmt::format("{}[{}]", where, i);
    const json& entry = section[i];
    MENDLY_TRY_VOID(only_members(entry, at, {"path", "text", "folder"}));
    SimFile file;
    MENDLY_TRY_VOID(read_text_into(entry, "path", at, file.path));
    MENDLY_TRY(file.path, checked_path(file.path, member_path(at, "path")));
    MENDLY_TRY(file.text, optional_text(entry, "text", at));
    const json* folder = find_member(entry, "folder");
    if (folder != nullptr && !folder->is_boolean()) {
      return std::unexpected(profile_error(member_path(at, "folder"), "must be true or false"));
    }
    const bool is_folder = folder != nullptr && folder->get<bool>();
    if (is_folder == file.text.has_value()) {
      return std::unexpected(profile_error(at, "must have either a text or \"folder\": true"));
    }
    out.files.push_back(std::move(file));
  }
  return {};
}

constexpr ProfileSection kFileSystemSections[] = {{"files", &read_files}};

}  // namespace

std::span<const ProfileSection> sim_file_system_sections() {
  return kFileSystemSections;
}

base::Result<void> write_sim_file(const SimPaths& paths, const std::string& windows_path, std::string_view text) {
  const auto cut = windows_path.rfind('\\');
  if (cut != std::string::npos && cut > 2) MENDLY_TRY_VOID(make_sim_folder(paths, windows_path.substr(0, cut)));
  MENDLY_TRY(auto real, paths.to_real(windows_path));
  std::ofstream file(real, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!file) return std::unexpected(sim_setup_error(windows_path, "the file cannot be written"));
  return {};
}

base::Result<std::shared_ptr<FileSystem>> make_sim_file_system(SimBuild& build) {
  for (const SimFile& file : build.profile.files) {
    if (file.text) {
      MENDLY_TRY_VOID(write_sim_file(build.paths, file.path, *file.text));
    } else {
      MENDLY_TRY_VOID(make_sim_folder(build.paths, file.path));
    }
  }
  return std::make_shared<SimFileSystemPort>(build.paths);
}

}  // namespace mendly::platform::sim
