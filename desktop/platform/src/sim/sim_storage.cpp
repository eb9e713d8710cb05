// The simulated PC's drives and disks: the volume calls answer from the profile's "volumes", the
// storage controls of "\\.\C:" and "\\.\PhysicalDriveN" from its "disks", each answer built in
// Windows' byte layout.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "mendly/base/text.h"
#include "mendly/platform/storage.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Answers the volume calls from a list of SimVolume and the device controls from a list of
// SimDisk. read_volumes and read_disks fill the profile, make_sim_storage puts defaults in place
// of missing sections, and SimStorage holds the result. Its open_device turns a path into a
// SimDiskDevice, which has a copy of the disk, or a SimVolumeDevice, which knows only a disk
// number. Answers are laid out with put and mostly sized by answer_storage; the NVMe log does its
// own size check. The state that changes after construction is the error mode per thread, kept
// under a mutex, which decides whether a missing medium is noted as a dialog.
constexpr std::uint32_t kStorageInvalidFunction = 1;  // ERROR_INVALID_FUNCTION
constexpr std::uint32_t kNotReady = 21;               // ERROR_NOT_READY
constexpr std::uint32_t kFileDeviceDisk = 7;          // FILE_DEVICE_DISK
// Must equal the number of "nvme" in kBuses, since nvme_health_log compares a disk's bus type with
// it.
constexpr std::uint32_t kBusNvme = 17;                // BusTypeNvme
constexpr std::uint64_t kStorageGiB = std::uint64_t{1} << 30;

// The position of a word is the Windows drive type it stands for, "fixed" being 3. read_volume
// stores the index as the type, so the order must not change.
constexpr std::string_view kDriveTypes[] = {"unknown", "no_root_dir", "removable", "fixed",
                                            "remote",  "cdrom",       "ramdisk"};
// Here too the index is the stored value: "healthy" is 3 and goes into the management status as it
// is.
constexpr std::string_view kHealthWords[] = {"unknown", "unhealthy", "warning", "healthy"};
// The index is the number written to the answer, so "ok" is 2 and "predicting_failure" 3; a new
// word may only go at the end.
constexpr std::string_view kOperationalWords[] = {
    "none",       "unknown",         "ok",     "predicting_failure", "in_service", "hardware_error",
    "not_usable", "transient_error", "missing"};
// STORAGE_BUS_TYPE numbers of the buses a profile names.
constexpr std::pair<std::string_view, std::uint32_t> kBuses[] = {
    {"unknown", 0}, {"scsi", 1}, {"ata", 3}, {"usb", 7}, {"raid", 8}, {"sata", 11}, {"sd", 12}, {"nvme", 17}};

// Writes the low width bytes of value in little-endian order, at most 8, and grows the buffer with
// zeros when it is too short. On an empty buffer, 0x1234 at 4 with width 4 gives 00 00 00 00 34 12
// 00 00.
void put(Bytes& out, std::size_t at, std::uint64_t value, std::size_t width) {
  if (out.size() < at + width) out.resize(at + width, 0);
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// The counterpart of a four-byte put: 28 00 00 00 reads as 40. It does not check the length, so
// the caller must know that at + 4 bytes are there.
std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | (static_cast<std::uint32_t>(in[at + 1]) << 8) |
         (static_cast<std::uint32_t>(in[at + 2]) << 16) | (static_cast<std::uint32_t>(in[at + 3]) << 24);
}

// An answer buffer below least is an error; a larger one that is still too small gets the
// beginning of the answer. With a descriptor of 48 bytes, a call for 8 gets Version and Size,
// learns the 48 from Size and can ask again. An answer is never padded to the size asked for.
OsResult<Bytes> answer_storage(std::string_view call, Bytes bytes, std::size_t answer_size,
                               std::size_t least) {
  if (answer_size < least) return std::unexpected(os_error(call, win_error::insufficient_buffer));
  if (bytes.size() > answer_size) bytes.resize(answer_size);
  return bytes;
}

// The one reply for whatever a device does not offer; the devices use it also for values that the
// profile leaves out.
OsResult<Bytes> unsupported(std::string_view call) {
  return std::unexpected(os_error(call, kStorageInvalidFunction));
}

// Only the case of the letters is ignored: "c:\" finds "C:\", but "C:" without the backslash does
// not.
bool same_root(std::string_view a, std::string_view b) {
  return base::text::equals_ignore_ascii_case(a, b);
}

// STORAGE_DEVICE_DESCRIPTOR with the vendor and product texts behind it.
Bytes device_descriptor(const SimDisk& disk) {
  // The texts are appended first, because Size and the offsets in the fixed 40 bytes depend on
  // where they end up.
  Bytes out(40, 0);
  const std::size_t vendor_at = out.size();
  out.insert(out.end(), disk.vendor.begin(), disk.vendor.end());
  out.push_back(0);
  const std::size_t product_at = out.size();
  out.insert(out.end(), disk.product.begin(), disk.product.end());
  out.push_back(0);
  put(out, 0, 40, 4);                                    // Version
  // Counts the texts and their terminators: vendor "WD" and product "Blue" give 40 + 3 + 5 = 48.
  put(out, 4, out.size(), 4);                            // Size
  // Offset 0 says that there is no vendor. Its terminator is in the buffer all the same, so the
  // product then starts at 41.
  put(out, 12, disk.vendor.empty() ? 0 : vendor_at, 4);  // VendorIdOffset
  put(out, 16, product_at, 4);                           // ProductIdOffset
  // bus_type must hold a value here; query_property has checked it before the call.
  put(out, 28, *disk.bus_type, 4);                       // BusType
  return out;
}

// STORAGE_TEMPERATURE_DATA_DESCRIPTOR with one STORAGE_TEMPERATURE_INFO.
Bytes temperature_descriptor(std::int16_t celsius) {
  // 24 bytes of header and one entry of 16. The entry starts at 24 with its index, left 0, so its
  // temperature is at 26.
  Bytes out(40, 0);
  put(out, 0, 40, 4);
  put(out, 4, 40, 4);
  put(out, 8, 84, 2);   // CriticalTemperature
  put(out, 10, 70, 2);  // WarningTemperature
  put(out, 12, 1, 2);   // InfoCount
  // The cast keeps the bit pattern of a temperature below zero: -5 becomes FB FF.
  put(out, 26, static_cast<std::uint16_t>(celsius), 2);
  put(out, 28, 70, 2);  // OverThreshold
  return out;
}

// STORAGE_DEVICE_MANAGEMENT_STATUS: health, up to 16 operational states, no further reasons.
Bytes management_status(const SimDisk& disk) {
  Bytes out(100, 0);
  put(out, 0, 100, 4);
  put(out, 4, 100, 4);
  put(out, 8, *disk.health, 4);
  // The structure has room for 16 states, so further ones in the profile are dropped and the count
  // written matches what follows.
  const std::size_t count = std::min<std::size_t>(disk.operational_states.size(), 16);
  put(out, 12, count, 4);
  // States start at 20, behind the count of further reasons at 16, which stays 0. With "ok" and
  // "in_service", 2 is at 20 and 4 at 24.
  for (std::size_t i = 0; i < count; ++i) put(out, 20 + 4 * i, disk.operational_states[i], 4);
  return out;
}

// STORAGE_PROTOCOL_DATA_DESCRIPTOR with the NVMe SMART / health information log behind it.
OsResult<Bytes> nvme_health_log(const SimDisk& disk, std::span<const std::uint8_t> request,
                                std::size_t answer_size) {
  static constexpr std::string_view kCall = "DeviceIoControl";
  // Health data alone is not enough: the bus must be NVMe as well. A disk without a bus type
  // compares unequal and is refused too.
  if (!disk.nvme || disk.bus_type != kBusNvme) return unsupported(kCall);
  // STORAGE_PROTOCOL_SPECIFIC_DATA: NVMe (3), a log page (2), the health log (2), the data right
  // behind the 40 bytes of the request, at least 512 of it.
  if (request.size() < 40 || get32(request, 0) != 3 || get32(request, 4) != 2 || get32(request, 8) != 2 ||
      get32(request, 16) != 40 || get32(request, 20) < 512) {
    return std::unexpected(os_error(kCall, win_error::invalid_parameter));
  }
  // 48 bytes of descriptor, made of Version, Size and the 40 bytes of protocol data, and then the
  // log of 512 bytes.
  Bytes out(560, 0);
  put(out, 0, 48, 4);  // Version: sizeof the descriptor
  put(out, 4, 48, 4);  // Size
  // The request is echoed first and its offset and length are then overwritten, so the order
  // matters. The offset of 40 counts from byte 8, which puts the log at 48. A request for more
  // than 512 bytes is told 512.
  std::copy_n(request.begin(), 40, out.begin() + 8);
  put(out, 8 + 16, 40, 4);   // ProtocolDataOffset, from the start of ProtocolSpecificData
  put(out, 8 + 20, 512, 4);  // ProtocolDataLength
  const std::size_t log = 48;
  const SimNvmeHealth& h = *disk.nvme;
  out[log + 0] = h.critical_warning;
  // Kelvin, in two bytes at an odd offset: 310 is 0x0136 and is stored as 36 01.
  put(out, log + 1, h.temperature_k, 2);
  out[log + 3] = 100;  // available spare
  out[log + 4] = 10;   // its threshold
  out[log + 5] = h.percentage_used;
  put(out, log + 160, h.media_errors, 8);  // the high half of the 128-bit count stays 0
  // Unlike answer_storage, this gives all 560 bytes or an error, never a shortened log.
  if (answer_size < out.size()) return std::unexpected(os_error(kCall, win_error::insufficient_buffer));
  return out;
}

// An opened drive letter. It can only say on which disk the volume lies; properties and failure
// prediction are answered by the disk's own device.
class SimVolumeDevice final : public StorageDevice {
 public:
  explicit SimVolumeDevice(std::optional<std::uint32_t> disk) : disk_(disk) {}

  OsResult<Bytes> device_number(std::size_t answer_size) const override {
    // A volume over several disks has no one device number.
    if (!disk_) return unsupported("DeviceIoControl");
    Bytes out;
    // The buffer starts empty and the three writes grow it to 12 bytes, the size that
    // answer_storage then demands as a minimum.
    put(out, 0, kFileDeviceDisk, 4);
    put(out, 4, *disk_, 4);
    put(out, 8, 1, 4);  // PartitionNumber
    return answer_storage("DeviceIoControl", std::move(out), answer_size, 12);
  }
  OsResult<Bytes> query_property(std::uint32_t, std::span<const std::uint8_t>, std::size_t) const override {
    return unsupported("DeviceIoControl");
  }
  OsResult<Bytes> predict_failure(std::size_t) const override { return unsupported("DeviceIoControl"); }

 private:
  std::optional<std::uint32_t> disk_;
};

// An opened physical drive, with its own copy of the disk's data, so it does not depend on the
// SimStorage that made it.
class SimDiskDevice final : public StorageDevice {
 public:
  explicit SimDiskDevice(SimDisk disk) : disk_(std::move(disk)) {}

  OsResult<Bytes> device_number(std::size_t answer_size) const override {
    Bytes out;
    put(out, 0, kFileDeviceDisk, 4);
    put(out, 4, disk_.number, 4);
    // Partition 0 stands for the whole disk, where a volume reports 1.
    put(out, 8, 0, 4);
    return answer_storage("DeviceIoControl", std::move(out), answer_size, 12);
  }

  // Each property has an optional value behind it, and one that the profile leaves out is answered
  // as unsupported. These tests also guard the builders, which read the optionals without
  // checking. The minimum of 8 bytes leaves room for Version and Size. Only the protocol query
  // looks at extra.
  OsResult<Bytes> query_property(std::uint32_t property, std::span<const std::uint8_t> extra,
                                 std::size_t answer_size) const override {
    static constexpr std::string_view kCall = "DeviceIoControl";
    switch (property) {
      case storage_property::device:
        if (!disk_.bus_type) return unsupported(kCall);
        return answer_storage(kCall, device_descriptor(disk_), answer_size, 8);
      case storage_property::temperature:
        if (!disk_.temperature_c) return unsupported(kCall);
        return answer_storage(kCall, temperature_descriptor(*disk_.temperature_c), answer_size, 8);
      case storage_property::management_status:
        if (!disk_.health) return unsupported(kCall);
        return answer_storage(kCall, management_status(disk_), answer_size, 8);
      case storage_property::protocol_specific:
        return nvme_health_log(disk_, extra, answer_size);
      default:
        return unsupported(kCall);
    }
  }

  OsResult<Bytes> predict_failure(std::size_t answer_size) const override {
    // Three cases are kept apart: no value means that the disk cannot predict, false that it
    // expects no failure, true that it does.
    if (!disk_.predicts_failure) return unsupported("DeviceIoControl");
    // The flag takes 4 bytes and 512 bytes of vendor data, left zero, follow. A caller with room
    // for the flag alone is still answered.
    Bytes out(516, 0);
    put(out, 0, *disk_.predicts_failure ? 1 : 0, 4);
    return answer_storage("DeviceIoControl", std::move(out), answer_size, 4);
  }

 private:
  SimDisk disk_;
};

// "\\.\PhysicalDrive" and a decimal number.
std::optional<std::uint32_t> physical_drive_number(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\.\\PhysicalDrive";
  // The comparison includes equality, so the bare prefix without a digit is refused here and the
  // loop has at least one character to read.
  if (path.size() <= kPrefix.size() ||
      !base::text::equals_ignore_ascii_case(path.substr(0, kPrefix.size()), kPrefix)) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (const char c : path.substr(kPrefix.size())) {
    // Signs, spaces and a trailing backslash are refused, while leading zeros pass: "007" is drive
    // 7.
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit number cannot overflow however long the text is.
    // 4294967295 is accepted and 4294967296 is not.
    if (number > 0xFFFFFFFF) return std::nullopt;
  }
  return static_cast<std::uint32_t>(number);
}

class SimStorage final : public Storage {
 public:
  SimStorage(std::vector<SimVolume> volumes, std::vector<SimDisk> disks,
             std::shared_ptr<SimControls> controls)
      : volumes_(std::move(volumes)), disks_(std::move(disks)), controls_(std::move(controls)) {
    // logical_drive_strings lists the volumes in this order, so it goes by drive letter whatever
    // the order in the profile. A root must not be empty, since its first character is read;
    // read_volume and the default volume see to that.
    std::ranges::stable_sort(volumes_, [](const SimVolume& a, const SimVolume& b) {
      return base::text::ascii_to_upper(a.root[0]) < base::text::ascii_to_upper(b.root[0]);
    });
  }

  // Each root is followed by a zero and the list by one more. "C:\" and "D:\" make 8 units and
  // need a buffer of 9.
  std::uint32_t logical_drive_strings(std::span<char16_t> buffer) const override {
    std::u16string list;
    for (const auto& volume : volumes_) {
      list += base::text::utf8_to_utf16(volume.root);
      list.push_back(u'\0');
    }
    // When the buffer is too small, the result is the size needed with the last zero; on success
    // it is the length without it. For the two drives a buffer of 8 returns 9 and one of 9 returns
    // 8, so a result above the buffer's size means that nothing was written.
    if (list.size() + 1 > buffer.size()) return static_cast<std::uint32_t>(list.size() + 1);
    std::ranges::copy(list, buffer.begin());
    buffer[list.size()] = u'\0';
    return static_cast<std::uint32_t>(list.size());
  }

  // Goes through find and not with_media, so a drive without a medium still tells its type and no
  // dialog is noted.
  std::uint32_t drive_type(std::string_view root) const override {
    const SimVolume* volume = find(root);
    return volume == nullptr ? drive_type::no_root_dir : volume->type;
  }

  OsResult<DiskFreeSpace> disk_free_space(std::string_view root) const override {
    MENDLY_TRY(const SimVolume* volume, with_media("GetDiskFreeSpaceExW", root));
    // Without a total of its own, the free space of the whole volume equals the free space open to
    // the caller.
    return DiskFreeSpace{volume->free_bytes, volume->total_bytes,
                         volume->total_free_bytes.value_or(volume->free_bytes)};
  }

  // name_units counts UTF-16 units with the terminator, so "Data" needs 5. The medium is checked
  // before the size.
  OsResult<std::string> volume_label(std::string_view root, std::uint32_t name_units) const override {
    MENDLY_TRY(const SimVolume* volume, with_media("GetVolumeInformationW", root));
    if (base::text::utf8_to_utf16(volume->label).size() + 1 > name_units) {
      return std::unexpected(os_error("GetVolumeInformationW", win_error::filename_too_long));
    }
    return volume->label;
  }

  // Sets the mode of the calling thread alone and returns the one before, so the caller can put it
  // back. A thread without an entry has mode 0.
  std::uint32_t set_thread_error_mode(std::uint32_t mode) override {
    std::lock_guard lock(mutex_);
    const auto it = error_modes_.find(std::this_thread::get_id());
    const std::uint32_t previous = it == error_modes_.end() ? 0 : it->second;
    // A thread back at the default mode needs no entry, so threads that come and go leave none.
    if (mode == 0) {
      if (it != error_modes_.end()) error_modes_.erase(it);
    } else {
      error_modes_[std::this_thread::get_id()] = mode;
    }
    return previous;
  }

  // The probe is passed before the path is looked at, so openings that fail count too. The disk
  // pattern is tried first, then the drive letter; any other path is reported as a file not found.
  OsResult<std::unique_ptr<StorageDevice>> open_device(std::string_view path) const override {
    controls_->pass(SimProbe::disk);
    if (auto number = physical_drive_number(path)) {
      const auto disk = std::ranges::find(disks_, *number, &SimDisk::number);
      if (disk == disks_.end()) return std::unexpected(os_error("CreateFileW", win_error::file_not_found));
      return std::make_unique<SimDiskDevice>(*disk);
    }
    // "\\.\C:"
    if (path.size() == 6 && path.starts_with("\\\\.\\") && path[5] == ':') {
      // Rebuilds the root from the letter, "C:\" from "\\.\C:", because find compares whole roots.
      // The letter may be in either case.
      const SimVolume* volume = find(fmt::format("{}:\\", path[4]));
      if (volume == nullptr) return std::unexpected(os_error("CreateFileW", win_error::file_not_found));
      return std::make_unique<SimVolumeDevice>(volume->disk);
    }
    return std::unexpected(os_error("CreateFileW", win_error::file_not_found));
  }

 private:
  // The pointer leads into volumes_ and stays valid as long as this object, because the list does
  // not change after the constructor.
  const SimVolume* find(std::string_view root) const {
    const auto it =
        std::ranges::find_if(volumes_, [&](const SimVolume& v) { return same_root(v.root, root); });
    return it == volumes_.end() ? nullptr : &*it;
  }

  // A drive without its medium is not ready, and without SEM_FAILCRITICALERRORS Windows asks the
  // user to insert one first.
  OsResult<const SimVolume*> with_media(std::string_view call, std::string_view root) const {
    const SimVolume* volume = find(root);
    // An unknown drive and an empty one are different errors: the first is a path not found, the
    // second is not ready.
    if (volume == nullptr) return std::unexpected(os_error(call, win_error::path_not_found));
    if (!volume->media) {
      // The dialog is only noted, not waited for; the call fails in the same way with or without
      // it.
      if ((error_mode() & kSemFailCriticalErrors) == 0) controls_->note_critical_error_dialog();
      return std::unexpected(os_error(call, kNotReady));
    }
    return volume;
  }

  // Takes the mutex itself, and std::mutex cannot be locked twice by one thread, so it must not be
  // called with the mutex held.
  std::uint32_t error_mode() const {
    std::lock_guard lock(mutex_);
    const auto it = error_modes_.find(std::this_thread::get_id());
    return it == error_modes_.end() ? 0 : it->second;
  }

  std::vector<SimVolume> volumes_;
  std::vector<SimDisk> disks_;
  std::shared_ptr<SimControls> controls_;
  // Guards error_modes_ alone; the volumes and disks are only read after construction. It is
  // mutable because const calls lock it as well.
  mutable std::mutex mutex_;
  std::map<std::thread::id, std::uint32_t> error_modes_;
};

// ----- the profile's "volumes" and "disks"

bool is_drive_root(std::string_view root) {
  return root.size() == 3 && ((root[0] >= 'A' && root[0] <= 'Z') || (root[0] >= 'a' && root[0] <= 'z')) &&
         root[1] == ':' && root[2] == '\\';
}

base::Result<SimVolume> read_volume(const json& entry, const std::string& where) {
  MENDLY_TRY_VOID(only_members(
      entry, where,
      {"root", "type", "label", "total_bytes", "free_bytes", "total_free_bytes", "media", "disk"}));
  SimVolume volume;
  MENDLY_TRY(auto root, optional_text(entry, "root", where));
  // The root is the one member a volume cannot do without.
  if (!root || !is_drive_root(*root)) {
    return std::unexpected(
        profile_error(member_path(where, "root"), "must be a drive root such as \"C:\\\""));
  }
  // Stored with a capital letter, so that the plain comparison in read_volumes sees "c:\" and
  // "C:\" as the same drive.
  volume.root = std::string(1, base::text::ascii_to_upper((*root)[0])) + ":\\";
  MENDLY_TRY(auto type, optional_word(entry, "type", where, kDriveTypes));
  if (type) volume.type = static_cast<std::uint32_t>(*type);
  MENDLY_TRY_VOID(read_text_into(entry, "label", where, volume.label));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "total_bytes", where, volume.total_bytes));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "free_bytes", where, volume.free_bytes));
  MENDLY_TRY(volume.total_free_bytes,
             optional_unsigned(entry, "total_free_bytes", where, std::numeric_limits<std::uint64_t>::max()));
  if (const json* media = find_member(entry, "media")) {
    if (!media->is_boolean())
      return std::unexpected(profile_error(member_path(where, "media"), "must be true or false"));
    volume.media = media->get<bool>();
  }
  // The limit makes the cast below lossless. A volume that ends up without a number opens, but has
  // no device number to give.
  MENDLY_TRY(auto disk, optional_unsigned(entry, "disk", where, 0xFFFFFFFF, Null::absent));
  if (disk) volume.disk = static_cast<std::uint32_t>(*disk);
  return volume;
}

base::Result<void> read_volumes(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  std::vector<SimVolume> volumes;
  for (std::size_t i = 0; i < section.size(); ++i) {
    MENDLY_TRY(auto volume, read_volume(section[i], fmt::format("{}[{}]", where, i)));
    // Compared with the volumes read so far, so the error names the second mention of the drive.
    if (std::ranges::any_of(volumes, [&](const SimVolume& v) { return v.root == volume.root; })) {
      return std::unexpected(profile_error(fmt::format("{}[{}].root", where, i), "names a drive twice"));
    }
    volumes.push_back(std::move(volume));
  }
  // Set only when every entry was read without error. An empty array is kept as a list without
  // drives, which is not the same as a missing section: that one gets the default drive.
  out.volumes = std::move(volumes);
  return {};
}

base::Result<SimNvmeHealth> read_nvme(const json& entry, const std::string& where) {
  MENDLY_TRY_VOID(
      only_members(entry, where, {"critical_warning", "temperature_k", "percentage_used", "media_errors"}));
  SimNvmeHealth health;
  MENDLY_TRY_VOID(read_unsigned_into(entry, "critical_warning", where, health.critical_warning));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "temperature_k", where, health.temperature_k));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "percentage_used", where, health.percentage_used));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "media_errors", where, health.media_errors));
  return health;
}

base::Result<SimDisk> read_disk(const json& entry, const std::string& where) {
  MENDLY_TRY_VOID(only_members(entry, where,
                               {"number", "bus", "vendor", "product", "temperature_c", "health",
                                "operational_states", "nvme", "predicts_failure"}));
  SimDisk disk;
  MENDLY_TRY_VOID(read_unsigned_into(entry, "number", where, disk.number));
  if (const json* bus = find_member(entry, "bus")) {
    // A value that is not a text is treated like an unknown word, so both end in the one error
    // below.
    const auto it = bus->is_string()
                        ? std::ranges::find(kBuses, std::string_view(bus->get_ref<const std::string&>()),
                                            &std::pair<std::string_view, std::uint32_t>::first)
                        : std::end(kBuses);
    if (it == std::end(kBuses)) {
      return std::unexpected(profile_error(member_path(where, "bus"),
                                           "must be one of unknown, scsi, ata, usb, raid, sata, sd, nvme"));
    }
    disk.bus_type = it->second;
  }
  MENDLY_TRY_VOID(read_text_into(entry, "vendor", where, disk.vendor));
  MENDLY_TRY_VOID(read_text_into(entry, "product", where, disk.product));
  // The range is that of a signed 16-bit number, the width of the field in the answer, so the cast
  // loses nothing.
  MENDLY_TRY(auto celsius, optional_number(entry, "temperature_c", where, -32768, 32767));
  if (celsius) disk.temperature_c = static_cast<std::int16_t>(*celsius);
  MENDLY_TRY(auto health, optional_word(entry, "health", where, kHealthWords));
  if (health) disk.health = static_cast<std::uint32_t>(*health);
  if (const json* states = find_member(entry, "operational_states")) {
    const std::string at = member_path(where, "operational_states");
    if (!states->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < states->size(); ++i) {
      // Every state is checked and kept, even past the 16 that management_status can report.
      MENDLY_TRY(const std::size_t state,
                 word_value((*states)[i], fmt::format("{}[{}]", at, i), kOperationalWords));
      disk.operational_states.push_back(static_cast<std::uint32_t>(state));
    }
  }
  if (const json* nvme = find_member(entry, "nvme")) {
    MENDLY_TRY(disk.nvme, read_nvme(*nvme, member_path(where, "nvme")));
  }
  if (const json* predicts = find_member(entry, "predicts_failure")) {
    if (!predicts->is_boolean()) {
      return std::unexpected(profile_error(member_path(where, "predicts_failure"), "must be true or false"));
    }
    // Set only when the member is there, since predict_failure tells false from absent.
    disk.predicts_failure = predicts->get<bool>();
  }
  return disk;
}

base::Result<void> read_disks(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  std::vector<SimDisk> disks;
  for (std::size_t i = 0; i < section.size(); ++i) {
    MENDLY_TRY(auto disk, read_disk(section[i], fmt::format("{}[{}]", where, i)));
    disks.push_back(std::move(disk));
  }
  // As with the volumes, an empty array means a PC without disks, and a mistake in one disk leaves
  // the profile's list untouched.
  out.disks = std::move(disks);
  return {};
}

constexpr ProfileSection kStorageSections[] = {{"volumes", &read_volumes}, {"disks", &read_disks}};

}  // namespace

std::span<const ProfileSection> sim_storage_sections() {
  return kStorageSections;
}

base::Result<std::shared_ptr<Storage>> make_sim_storage(SimBuild& build) {
  const SimProfile& p = build.profile;
  std::vector<SimVolume> volumes;
  if (p.volumes) {
    volumes = *p.volumes;
  } else {
    // A profile that says nothing about volumes gets one fixed drive of 128 GiB, half of it free,
    // on disk 0.
    volumes.push_back(SimVolume{.root = "C:\\",
                                .type = drive_type::fixed,
                                .total_bytes = 128 * kStorageGiB,
                                .free_bytes = 64 * kStorageGiB,
                                .disk = 0});
  }
  // The default disk stands in only for a missing section. Volumes and disks are defaulted
  // separately, so a profile may give one and leave out the other.
  std::vector<SimDisk> disks = p.disks.value_or(std::vector<SimDisk>{SimDisk{}});
  return std::make_shared<SimStorage>(std::move(volumes), std::move(disks), build.controls);
}

}  // namespace mendly::platform::sim
