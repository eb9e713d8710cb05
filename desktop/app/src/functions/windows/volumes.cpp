/*
 * Lists the removable and fixed drives with their label, total and free space, and shapes them
 * into a JSON result with the system drive first. Drive roots come from Windows as one block of
 * zero-separated strings, which is split and then queried root by root. Drives that cannot be read
 * are left out without an error, so an empty list can also mean that the query failed.
 */
#include "mendly/app/functions/windows/volumes.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "mendly/app/functions/windows/sizes.h"
#include "mendly/base/text.h"
#include "mendly/common/script_runner.h"
#include "mendly/platform/storage.h"

namespace mendly::app::functions {
namespace {

constexpr std::size_t kDriveStringsBuffer = 512;
constexpr std::uint32_t kLabelBuffer = 261;

// Critical-error dialogs stay off while it lives; the mode before is put back on every path.
class QuietDrives {
 public:
  // One call sets the new mode and returns the old one, which is kept for the destructor.
  explicit QuietDrives(platform::Storage& storage)
      : storage_(storage), previous_(storage.set_thread_error_mode(platform::kSemFailCriticalErrors)) {}
  ~QuietDrives() { (void)storage_.set_thread_error_mode(previous_); }
  // A copy would put the old mode back a second time, possibly while another guard still needs it
  // off.
  QuietDrives(const QuietDrives&) = delete;
  QuietDrives& operator=(const QuietDrives&) = delete;

 private:
  platform::Storage& storage_;
  std::uint32_t previous_;
};

}  // namespace

// Keeps the first three characters, so "c:\Windows" gives "C:\", the same form as the drive roots
// it is compared with.
std::string system_root(const platform::KnownFolders& folders) {
  return base::text::ascii_uppercase(base::text::take_chars(common::windows_folder(folders), 3));
}

// Splits at zero units: "C:\", zero, "D:\", zero gives two roots. Empty runs are skipped, and a
// last string without a closing zero is still taken.
std::vector<std::string> drive_roots(std::span<const char16_t> strings) {
  std::vector<std::string> roots;
  std::size_t start = 0;
  while (start < strings.size()) {
    std::size_t end = start;
    while (end < strings.size() && strings[end] != u'\0') ++end;
    if (end > start)
      roots.push_back(base::text::utf16_to_utf8(std::u16string_view(&strings[start], end - start)));
    start = end + 1;
  }
  return roots;
}

// Gives none for other drive types, such as network or optical ones, and for a drive whose space
// cannot be read or is zero, such as a card reader without a card. A missing label does not drop
// the volume.
std::optional<VolumeInfo> read_volume(const platform::Storage& storage, std::string_view root,
                                      std::string_view system) {
  const std::uint32_t type = storage.drive_type(root);
  if (type != platform::drive_type::removable && type != platform::drive_type::fixed) return std::nullopt;
  const auto space = storage.disk_free_space(root);
  if (!space || space->total == 0) return std::nullopt;
  VolumeInfo volume;
  volume.root = std::string(root);
  volume.total_bytes = space->total;
  volume.free_bytes = space->free_to_caller;
  if (auto label = storage.volume_label(root, kLabelBuffer))
    volume.label = base::text::decode_utf8_lossy(*label);
  volume.is_system = base::text::equals_ignore_ascii_case(root, system);
  return volume;
}

std::vector<VolumeInfo> list_volumes(const platform::Platform& windows) {
  if (!windows.storage || !windows.known_folders) return {};
  const std::string system = system_root(*windows.known_folders);
  std::vector<char16_t> buffer(kDriveStringsBuffer, u'\0');
  const std::uint32_t length = windows.storage->logical_drive_strings(buffer);
  // A length above the buffer's size is the size that would be needed, not what was written;
  // taking that many units below would run past the buffer.
  if (length == 0 || length > kDriveStringsBuffer) return {};
  std::vector<VolumeInfo> volumes;
  {
    // Must be in place before the first drive is queried, as an empty removable drive could
    // otherwise bring up a system dialog. The inner block ends it as soon as the queries are done.
    const QuietDrives quiet(*windows.storage);
    for (const std::string& root : drive_roots(std::span(buffer).first(length))) {
      if (auto volume = read_volume(*windows.storage, root, system)) volumes.push_back(std::move(*volume));
    }
  }
  // Moves the system volume to the front and leaves the others in order: D, E, C with C as system
  // becomes C, D, E.
  std::ranges::stable_partition(volumes, &VolumeInfo::is_system);
  return volumes;
}

// "C:\" with the label "Work" gives "Work (C:)"; an empty or blank label gives just "C:".
std::string volume_display_name(std::string_view root, std::string_view label) {
  while (root.ends_with('\\')) root.remove_suffix(1);
  const std::string_view trimmed = base::text::trim_text(label);
  if (trimmed.empty()) return std::string(root);
  return std::string(trimmed) + " (" + std::string(root) + ")";
}

// With no volumes the result still has "volumes", as an empty array.
nlohmann::json disk_space_result(std::span<const VolumeInfo> volumes) {
  nlohmann::json list = nlohmann::json::array();
  for (const VolumeInfo& volume : volumes) {
    nlohmann::json entry = nlohmann::json::object();
    entry["name"] = volume_display_name(volume.root, volume.label);
    entry["total_gb"] = gb_one_decimal(volume.total_bytes);
    entry["free_gb"] = gb_one_decimal(volume.free_bytes);
    entry["is_startup"] = volume.is_system;
    list.push_back(std::move(entry));
  }
  return nlohmann::json{{"volumes", std::move(list)}};
}

// Removable drives are included too, since read_volume accepts both types.
nlohmann::json list_fixed_volumes(const platform::Platform& windows) {
  return disk_space_result(list_volumes(windows));
}

}  // namespace mendly::app::functions
