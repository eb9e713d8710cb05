// The simulated PC's file system: real files under the sim root with Windows' semantics on top.
//
// Last-write times are the files' own modification times. What Linux does not keep (a creation
// time, the read-only, hidden, system, offline and recall bits, a cloud placeholder's reparse
// tag) sits in the PC's records, keyed by the file's identity (device and inode) rather than its
// path, so it goes wherever the file is renamed; the records live in the state folder
// (files.json) and a record goes when the port deletes its file. Linux symbolic links stand for
// name-surrogate reparse points: a link to a folder is a junction, any other a symbolic link.
//
// Every operation resolves the folder a path lies in beneath the sim root (SimPaths::to_real,
// which follows links that stay inside and refuses one leading out with 448) and acts on the
// final name itself through that folder's descriptor (fstatat without following, unlinkat,
// renameat2), so a final link is examined, moved or removed as the link and never as its target.
// Each drive letter is a volume: nothing moves between drives.
//
// Sharing: an exclusive open fails while another exclusive handle of this port holds the file,
// or while a running process of the PC lists it (or a folder above it) among its open files.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "mendly/base/crypto.h"
#include "mendly/base/text.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/recycle_bin.h"
#include "mendly/platform/unique_handle.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "sim_process_world.h"
#include "sim_roots.h"
#include "state_file.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;  // st_dev, st_ino

// An inode number is unique only within its device, so the key needs both. Hard links to one file
// share the identity and therefore its record and its hold.
FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// What the records add to a file's own metadata.
struct FileRecord {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;
  // Unset when the profile or the port knows none; facts_of then gives the last-write time
  // instead.
  std::optional<std::uint64_t> creation_time;
};

// Only these bits are taken from a record. Whether something is a folder or a plain file comes
// from the real file.
constexpr std::uint32_t kRecordedAttributes =
    file_attribute::read_only | file_attribute::hidden | file_attribute::system |
    file_attribute::reparse_point | file_attribute::offline | file_attribute::recall_on_open |
    file_attribute::recall_on_data_access;

// Counts in units of 100 ns from the FILETIME epoch: 1 s and 500 ns after the Unix epoch is that
// epoch's value plus 10,000,000 plus 5. A time before the FILETIME epoch gives 0 instead of
// wrapping round.
std::uint64_t file_time_of(const struct timespec& t) {
  const std::int64_t unix_epoch_s = static_cast<std::int64_t>(kFileTimeUnixEpoch / kFileTimePerSecond);
  const std::int64_t seconds = static_cast<std::int64_t>(t.tv_sec) + unix_epoch_s;
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * kFileTimePerSecond + static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

// The records of one PC, shared by its port and its open handles.
class FileRecords {
 public:
  explicit FileRecords(std::filesystem::path state_file) : state_file_(std::move(state_file)) {}

  // Returns a copy, so the caller can read it after the lock is released.
  [[nodiscard]] std::optional<FileRecord> find(const FileIdentity& id) const {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(id);
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }
  void set(const FileIdentity& id, FileRecord record) {
    std::lock_guard lock(mutex_);
    records_[id] = record;
  }
  // Returns whether a record went.
  bool drop(const FileIdentity& id) {
    std::lock_guard lock(mutex_);
    // The answer lets callers write files.json only when something changed.
    return records_.erase(id) > 0;
  }

  [[nodiscard]] bool holds(const FileIdentity& id) const {
    std::lock_guard lock(mutex_);
    return held_.contains(id);
  }
  // Testing and inserting happen under one lock, so of two openers only one gets true. Whoever
  // gets true owes a release(), which the destructors of the file handles make.
  [[nodiscard]] bool hold(const FileIdentity& id) {
    std::lock_guard lock(mutex_);
    return held_.insert(id).second;
  }
  void release(const FileIdentity& id) {
    std::lock_guard lock(mutex_);
    held_.erase(id);
  }

  [[nodiscard]] OsResult<void> save() const {
    json records = json::array();
    {
      // The records are copied into JSON under the lock and written after it is released, so a
      // slow disk does not hold up lookups. The holds are not saved, as they end with their
      // handles.
      std::lock_guard lock(mutex_);
      for (const auto& [id, r] : records_) {
        json entry{{"dev", id.first}, {"ino", id.second}, {"attributes", r.attributes},
                   {"reparse_tag", r.reparse_tag}};
        if (r.creation_time) entry["creation_time"] = *r.creation_time;
        records.push_back(std::move(entry));
      }
    }
    const json document{{"format", 1}, {"records", std::move(records)}};
    return write_state_file(state_file_, document.dump(1), 0600);
  }

  [[nodiscard]] base::Result<void> load(const std::string& bytes) {
    // Parsing without exceptions gives a discarded value for bad text; that is not an object, so
    // it ends in the error below.
    const json document = json::parse(bytes, nullptr, false);
    const json* records = document.is_object() ? find_member(document, "records") : nullptr;
    if (records == nullptr || !records->is_array()) {
      return std::unexpected(base::Error{
          "sim_state_unreadable",
          fmt::format("The simulated file records in {} are not readable.", state_file_.string())});
    }
    std::lock_guard lock(mutex_);
    for (const json& entry : *records) {
      // An entry that is not an object is skipped, and a number that is missing or not unsigned
      // counts as 0.
      if (!entry.is_object()) continue;
      const auto number = [&](const char* name) -> std::uint64_t {
        const json* v = find_member(entry, name);
        return v != nullptr && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
      };
      FileRecord r;
      r.attributes = static_cast<std::uint32_t>(number("attributes"));
      r.reparse_tag = static_cast<std::uint32_t>(number("reparse_tag"));
      if (const json* c = find_member(entry, "creation_time"); c != nullptr && c->is_number_unsigned()) {
        r.creation_time = c->get<std::uint64_t>();
      }
      // When an identity is listed twice, the later entry wins.
      records_[{number("dev"), number("ino")}] = r;
    }
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::map<FileIdentity, FileRecord> records_;
  std::set<FileIdentity> held_;  // files an exclusive handle of the port has open
  std::filesystem::path state_file_;
};

FileFacts facts_of(const struct stat& st, const std::optional<FileRecord>& record, bool link_to_folder) {
  FileFacts f;
  if (S_ISLNK(st.st_mode)) {
    // The folder bit and the mount-point tag go together, so a link to a folder shows as a
    // junction. `link_to_folder` matters only in this branch.
    f.attributes = file_attribute::reparse_point | (link_to_folder ? file_attribute::directory : file_attribute::archive);
    f.reparse_tag = link_to_folder ? reparse_tag::mount_point : reparse_tag::symlink;
  } else if (S_ISDIR(st.st_mode)) {
    f.attributes = file_attribute::directory;
  } else {
    f.attributes = file_attribute::archive;
    f.size = static_cast<std::uint64_t>(st.st_size);
  }
  f.last_write_time = file_time_of(st.st_mtim);
  f.creation_time = f.last_write_time;
  // A link takes nothing from the records; its attributes and tag follow from what it points to.
  // For a file, a record with "hidden" adds that bit to the archive bit.
  if (record && !S_ISLNK(st.st_mode)) {
    f.attributes |= record->attributes & kRecordedAttributes;
    // The recorded tag shows only together with the reparse-point bit, so a tag without the bit
    // has no effect.
    if ((f.attributes & file_attribute::reparse_point) != 0) f.reparse_tag = record->reparse_tag;
    if (record->creation_time) f.creation_time = *record->creation_time;
  }
  return f;
}

OsError fs_errno_error(std::string_view call, int error) {
  if (error == ELOOP) return os_error(call, win_error::access_denied);  // a link where none may be
  return os_error_from_errno(call, error);
}

// A path split into the folder it lies in, opened, and its final name as stored on disk.
struct Located {
  // Later calls act through this descriptor, so they reach the same folder even if it is renamed
  // or its path is replaced meanwhile.
  UniqueFd folder;      // O_RDONLY | O_DIRECTORY
  std::string name;     // the stored name (found without letter case when the exact one is missing)
  std::string windows;  // the normalized Windows path
  char drive = 'C';
  bool exists = false;
  struct stat st {};  // of the name itself, when it exists
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return base::text::equals_ignore_ascii_case(a, b);
}

// Lists the stored names without "." and "..", in the order the kernel gives them. A folder that
// cannot be opened or read gives an empty list, without an error.
std::vector<std::string> folder_names_in(int folder_fd) {
  std::vector<std::string> names;
  // Opening "." anew gives a descriptor with its own read position; a dup would share the position
  // with folder_fd and disturb other readings.
  UniqueFd copy{::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!copy) return names;
  // Until this succeeds the descriptor still belongs to `copy`, which closes it on the early
  // return.
  DIR* dir = ::fdopendir(copy.get());
  if (dir == nullptr) return names;
  (void)copy.release();  // the DIR owns it now
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

class SimFileSystem;

// An open file that others may not touch. open_exclusive() has taken the hold on `id` before it
// makes this object, and the destructor gives it back. Sharing ownership of the file system keeps
// that alive for as long as a handle needs it for renames.
class SimExclusiveFile final : public ExclusiveFile {
 public:
  SimExclusiveFile(std::shared_ptr<SimFileSystem> fs, std::shared_ptr<FileRecords> records, UniqueFd file,
                   Located where, FileIdentity id)
      : fs_(std::move(fs)), records_(std::move(records)), file_(std::move(file)), where_(std::move(where)), id_(id) {}
  ~SimExclusiveFile() override { records_->release(id_); }

  OsResult<void> rename_no_replace(std::string_view target) override;

 private:
  std::shared_ptr<SimFileSystem> fs_;
  std::shared_ptr<FileRecords> records_;
  UniqueFd file_;
  Located where_;
  FileIdentity id_;
};

// A file create_file() opened: held like an exclusive handle until it goes, as share mode 0 is.
class SimWritableFile final : public WritableFile {
 public:
  // The caller must already have taken the hold on `id`, as the destructor releases it.
  SimWritableFile(std::shared_ptr<FileRecords> records, UniqueFd file, FileIdentity id)
      : records_(std::move(records)), file_(std::move(file)), id_(id) {}
  ~SimWritableFile() override { records_->release(id_); }

  OsResult<void> write(std::string_view bytes) override {
    // write() may take fewer bytes than asked: if it takes 4 of 10, the next round writes the
    // other 6. Empty input writes nothing. After an error, the bytes of earlier rounds remain in
    // the file.
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(file_.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 counts as an input/output error, because trying again could loop without
      // end.
      if (n <= 0) return std::unexpected(fs_errno_error("WriteFile", n < 0 ? errno : EIO));
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  OsResult<void> flush() override {
    if (::fsync(file_.get()) != 0) return std::unexpected(fs_errno_error("FlushFileBuffers", errno));
    return {};
  }

 private:
  std::shared_ptr<FileRecords> records_;
  UniqueFd file_;
  FileIdentity id_;
};

// Every path goes through locate() or SimPaths::to_real before a system call sees it. The object
// must be owned by a shared_ptr, since open_exclusive() hands out shared_from_this().
class SimFileSystem final : public FileSystem, public std::enable_shared_from_this<SimFileSystem> {
 public:
  SimFileSystem(SimRoots roots, std::shared_ptr<FileRecords> records, std::shared_ptr<SimProcessWorld> world)
      : roots_(std::move(roots)), records_(std::move(records)), world_(std::move(world)) {}

  // Resolves the parent folder with its links followed, opens it and looks up the last name
  // without following it. A missing last name is not an error here, only `exists` false, because
  // targets of moves and creations need to be located too; callers that need the file check for
  // themselves.
  OsResult<Located> locate(std::string_view path, std::string_view call) const {
    auto normal = normalize_windows_path(path);
    if (!normal) return std::unexpected(os_error(call, win_error::invalid_name));
    Located out;
    out.windows = *normal;
    out.drive = out.windows[0];
    const auto slash = out.windows.rfind('\\');
    std::filesystem::path folder_real;
    // A bare root such as "C:\" has no parent within the drive, so the sim root serves as the
    // parent and the drive letter as the name in it.
    if (slash == 2 && out.windows.size() == 3) {
      // The drive's root: its folder under the sim root.
      folder_real = roots_.given.root();
      out.name = std::string(1, out.drive);
    } else {
      // For "C:\a.txt" the parent has to keep its backslash, "C:\"; for "C:\docs\a.txt" it is
      // "C:\docs".
      const std::string parent = slash == 2 ? out.windows.substr(0, 3) : out.windows.substr(0, slash);
      auto real = roots_.given.to_real(parent);
      if (!real) return std::unexpected(os_error(call, sim_path_error_code(real.error())));
      folder_real = std::move(*real);
      out.name = out.windows.substr(slash + 1);
    }
    out.folder = UniqueFd{::open(folder_real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!out.folder) {
      const int e = errno;
      // A missing parent is path_not_found, so callers can tell it from a missing last name, which
      // they report as file_not_found.
      return std::unexpected(os_error(call, e == ENOENT || e == ENOTDIR ? win_error::path_not_found
                                                                        : windows_error_from_errno(e)));
    }
    if (::fstatat(out.folder.get(), out.name.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) == 0) {
      out.exists = true;
      return out;
    }
    // Only a missing name leads to the search without letter case; other failures are reported as
    // they are.
    if (errno != ENOENT) return std::unexpected(fs_errno_error(call, errno));
    // The exact name was tried first, so this only decides when it is absent. "README.TXT" finds
    // "readme.txt"; among several such names the first one listed is taken. The stored spelling
    // replaces the asked one, since the calls that follow need the name as Linux knows it.
    for (const std::string& candidate : folder_names_in(out.folder.get())) {
      if (equal_ignoring_case(candidate, out.name) &&
          ::fstatat(out.folder.get(), candidate.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) == 0) {
        out.name = candidate;
        out.exists = true;
        break;
      }
    }
    return out;
  }

  bool link_to_folder(int folder_fd, const std::string& name) const {
    struct stat target {};
    // The flag 0 makes fstatat follow the link. A link whose target is missing gives false and so
    // counts as a symbolic link.
    return ::fstatat(folder_fd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
  }

  FileFacts facts_at(int folder_fd, const std::string& name, const struct stat& st) const {
    const bool to_folder = S_ISLNK(st.st_mode) && link_to_folder(folder_fd, name);
    return facts_of(st, records_->find(identity_of(st)), to_folder);
  }

  OsResult<FileFacts> facts(std::string_view path, Follow follow) const override {
    MENDLY_TRY(Located at, locate(path, "GetFileAttributesExW"));
    if (!at.exists) return std::unexpected(os_error("GetFileAttributesExW", win_error::file_not_found));
    // Without following, or when the name is no link, the facts are those of the name itself.
    if (follow == Follow::no || !S_ISLNK(at.st.st_mode)) return facts_at(at.folder.get(), at.name, at.st);
    // The link is resolved by to_real rather than by the kernel, so a target outside the sim root
    // is refused instead of being looked at.
    auto real = roots_.given.to_real(at.windows);
    if (!real) return std::unexpected(os_error("CreateFileW", sim_path_error_code(real.error())));
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0) return std::unexpected(fs_errno_error("CreateFileW", errno));
    return facts_of(st, records_->find(identity_of(st)), false);
  }

  // A final link to a folder is followed, and its target's entries are listed. The entries
  // themselves are not followed, so a link among them appears as a link.
  OsResult<std::vector<DirEntry>> list(std::string_view folder) const override {
    auto real = roots_.given.to_real(folder);
    if (!real) return std::unexpected(os_error("FindFirstFileExW", sim_path_error_code(real.error())));
    UniqueFd fd{::open(real->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!fd) {
      const int e = errno;
      if (e == ENOTDIR) return std::unexpected(os_error("FindFirstFileExW", win_error::directory_name));
      if (e == ENOENT) return std::unexpected(os_error("FindFirstFileExW", win_error::path_not_found));
      return std::unexpected(fs_errno_error("FindFirstFileExW", e));
    }
    std::vector<DirEntry> out;
    for (std::string& name : folder_names_in(fd.get())) {
      DirEntry entry;
      struct stat st {};
      // An entry that vanished after the listing, or whose name is not UTF-8, stays in the result
      // without facts.
      const bool readable =
          base::text::is_valid_utf8(name) && ::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (readable) entry.facts = facts_at(fd.get(), name, st);
      // The name is moved away only now, after facts_at() has used it; one that is not UTF-8 is
      // given in its lossy decoding.
      entry.name = base::text::is_valid_utf8(name) ? std::move(name) : base::text::decode_utf8_lossy(name);
      out.push_back(std::move(entry));
    }
    return out;
  }

  // Whether a running process of the PC holds the file at `real` (its resolved path) open.
  bool held_by_a_process(const std::filesystem::path& real) const {
    if (!world_) return false;
    std::vector<std::string> open_files;
    {
      // Only the paths are copied under the world's lock. Resolving them touches the disk and
      // happens after it is released.
      std::lock_guard lock(world_->mutex);
      world_->settle();
      for (const SimLiveProcess& p : world_->running) {
        open_files.insert(open_files.end(), p.process.open_files.begin(), p.process.open_files.end());
      }
    }
    const std::string file = real.string();
    for (const std::string& path : open_files) {
      // The listed paths are Windows paths and `real` has its links resolved, so each is
      // translated and resolved before it is compared. One that cannot be translated or does not
      // exist holds nothing.
      auto held = roots_.given.to_real(path);
      if (!held) continue;
      char buffer[PATH_MAX];
      if (::realpath(held->c_str(), buffer) == nullptr) continue;
      const std::string_view h(buffer);
      // The character after the prefix must be a slash: an open folder ".../C/app" holds
      // ".../C/app/a.db" but not ".../C/apple".
      if (file == h || (file.size() > h.size() && file.starts_with(h) && file[h.size()] == '/')) return true;
    }
    return false;
  }

  // Asks the kernel where the open folder is now, so the result is right even after the folder was
  // moved. The name is only appended, so a final link stays unresolved.
  static std::optional<std::filesystem::path> real_of(int folder_fd, const std::string& name) {
    char buffer[PATH_MAX];
    const std::string link = fmt::format("/proc/self/fd/{}", folder_fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    // readlink does not end the text with a NUL, so its length comes from the return value.
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))) / name;
  }

  // The drive a folder descriptor lies on, by where the kernel resolved it.
  std::optional<char> drive_of(int folder_fd) const {
    // The "x" only fills the place of a file name and need not exist; just the drive letter of the
    // result is used.
    auto real = real_of(folder_fd, "x");
    if (!real) return std::nullopt;
    // The kernel reports resolved paths, so the resolved root is tried first and the root as given
    // after it.
    auto windows = roots_.resolved.to_windows(*real);
    if (!windows) windows = roots_.given.to_windows(*real);
    if (!windows) return std::nullopt;
    return (*windows)[0];
  }

  // Checks what the path names, opens it, and only then tests who else holds it, by the identity
  // of what was really opened. A successful call leaves the file held until the returned handle is
  // destroyed.
  OsResult<std::unique_ptr<ExclusiveFile>> open_exclusive(std::string_view path) override {
    constexpr std::string_view kCall = "CreateFileW";
    MENDLY_TRY(Located at, locate(path, kCall));
    if (!at.exists) return std::unexpected(os_error(kCall, win_error::file_not_found));
    if (S_ISLNK(at.st.st_mode) || S_ISDIR(at.st.st_mode)) return std::unexpected(os_error(kCall, win_error::access_denied));
    // The read-only bit lives only in the records, so the kernel would let this open for writing
    // through.
    const auto record = records_->find(identity_of(at.st));
    if (record && (record->attributes & file_attribute::read_only) != 0) {
      return std::unexpected(os_error(kCall, win_error::access_denied));
    }
    // O_NOFOLLOW refuses a link put in place after the check above, and O_NONBLOCK keeps the open
    // from waiting on a special file.
    UniqueFd fd{::openat(at.folder.get(), at.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (!fd) return std::unexpected(fs_errno_error(kCall, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fs_errno_error(kCall, errno));
    // Taken from the open descriptor, as the name may have come to mean another file since
    // locate().
    const FileIdentity id = identity_of(st);
    const auto real = real_of(at.folder.get(), at.name);
    if (real && held_by_a_process(*real)) return std::unexpected(os_error(kCall, win_error::sharing_violation));
    // Comes after the other checks, so none of their refusals has a hold to give back.
    if (!records_->hold(id)) return std::unexpected(os_error(kCall, win_error::sharing_violation));
    return std::make_unique<SimExclusiveFile>(shared_from_this(), records_, std::move(fd), std::move(at), id);
  }

  // renameat2 with RENAME_NOREPLACE from `from` to the place `to`, on one drive only.
  OsResult<void> rename_between(const Located& from, std::string_view to, std::string_view call) const {
    // locate() also finds a target that differs only in letter case, which Linux would treat as
    // free: moving to "Notes.txt" is refused while "notes.txt" exists.
    MENDLY_TRY(Located target, locate(to, call));
    if (target.exists) return std::unexpected(os_error(call, win_error::already_exists));
    const auto from_drive = drive_of(from.folder.get());
    const auto to_drive = drive_of(target.folder.get());
    // A drive that cannot be determined counts as different, so the move is refused.
    if (!from_drive || !to_drive || *from_drive != *to_drive) {
      return std::unexpected(os_error(call, win_error::not_same_device));
    }
    // RENAME_NOREPLACE makes the kernel refuse a target that appeared after the check above.
    if (::syscall(SYS_renameat2, from.folder.get(), from.name.c_str(), target.folder.get(), target.name.c_str(),
                  RENAME_NOREPLACE) != 0) {
      return std::unexpected(fs_errno_error(call, errno));
    }
    return {};
  }

  OsResult<void> move(std::string_view from, std::string_view to) override {
    constexpr std::string_view kCall = "MoveFileExW";
    MENDLY_TRY(Located source, locate(from, kCall));
    if (!source.exists) return std::unexpected(os_error(kCall, win_error::file_not_found));
    // A file held by an exclusive handle cannot be moved by its path. Its own handle goes to
    // rename_between() directly and so does not meet this check.
    if (records_->holds(identity_of(source.st))) return std::unexpected(os_error(kCall, win_error::sharing_violation));
    return rename_between(source, to, kCall);
  }

  OsResult<void> create_folder(std::string_view path, Parents parents) override {
    constexpr std::string_view kCall = "CreateDirectoryW";
    if (parents == Parents::must_exist) {
      MENDLY_TRY(Located at, locate(path, kCall));
      if (at.exists) return std::unexpected(os_error(kCall, win_error::already_exists));
      if (::mkdirat(at.folder.get(), at.name.c_str(), 0755) != 0) return std::unexpected(fs_errno_error(kCall, errno));
      return {};
    }
    auto normal = normalize_windows_path(path);
    if (!normal) return std::unexpected(os_error(kCall, win_error::invalid_name));
    // Each folder from the drive's root down: an existing folder (or a link to one that stays
    // on the PC) is gone through, anything else in the way stops the walk.
    for (std::size_t end = 3; end <= normal->size(); ++end) {
      if (end != normal->size() && (*normal)[end] != '\\') continue;
      if (end == 3) continue;  // the drive's root
      MENDLY_TRY(Located at, locate(std::string_view(*normal).substr(0, end), kCall));
      if (at.exists) {
        // A folder that is already there is accepted at every level, the last one included, unlike
        // in the must_exist case.
        if (S_ISDIR(at.st.st_mode) || (S_ISLNK(at.st.st_mode) && link_to_folder(at.folder.get(), at.name))) continue;
        return std::unexpected(os_error(kCall, win_error::already_exists));
      }
      // EEXIST means that someone else made the folder since locate(), which is just as good here.
      if (::mkdirat(at.folder.get(), at.name.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(fs_errno_error(kCall, errno));
      }
    }
    return {};
  }

  OsResult<void> remove_empty_folder(std::string_view path) override {
    constexpr std::string_view kCall = "RemoveDirectoryW";
    MENDLY_TRY(Located at, locate(path, kCall));
    if (!at.exists) return std::unexpected(os_error(kCall, win_error::file_not_found));
    // A junction is removed as the link it is, with a plain unlinkat; the folder it points to and
    // that folder's contents stay.
    if (S_ISLNK(at.st.st_mode)) {
      if (!link_to_folder(at.folder.get(), at.name)) return std::unexpected(os_error(kCall, win_error::directory_name));
      if (::unlinkat(at.folder.get(), at.name.c_str(), 0) != 0) return std::unexpected(fs_errno_error(kCall, errno));
      return {};
    }
    if (!S_ISDIR(at.st.st_mode)) return std::unexpected(os_error(kCall, win_error::directory_name));
    // The kernel refuses a folder that still has entries, so no check for emptiness is made
    // before.
    if (::unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(fs_errno_error(kCall, errno));
    // Inode numbers are used again, so a record left behind could pass to a new file.
    forget(identity_of(at.st));
    return {};
  }

  // Deletes one name that is not a folder to enter: a file (never a read-only one, as
  // DeleteFileW refuses it) or a link.
  OsResult<void> remove_leaf(int folder_fd, const std::string& name, const struct stat& st, bool& changed) {
    const FileIdentity id = identity_of(st);
    // Links are neither held nor recorded, so these checks are for files alone.
    if (!S_ISLNK(st.st_mode)) {
      if (records_->holds(id)) return std::unexpected(os_error("DeleteFileW", win_error::sharing_violation));
      const auto record = records_->find(id);
      if (record && (record->attributes & file_attribute::read_only) != 0) {
        return std::unexpected(os_error("DeleteFileW", win_error::access_denied));
      }
    }
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0) return std::unexpected(fs_errno_error("DeleteFileW", errno));
    // st was read before the deletion, so a count of 1 means this was the last name. With other
    // hard links left, the file lives on and keeps its record. The change is only noted, so that a
    // whole tree is saved once.
    if (!S_ISLNK(st.st_mode) && st.st_nlink <= 1) changed |= records_->drop(id);
    return {};
  }

  OsResult<void> remove_tree(std::string_view path) override {
    MENDLY_TRY(Located at, locate(path, "DeleteFileW"));
    if (!at.exists) return std::unexpected(os_error("DeleteFileW", win_error::file_not_found));
    bool changed = false;
    auto removed = remove_tree_at(at, changed);
    // Saved even when the removal stopped half-way, as the records of what was deleted before that
    // are already dropped.
    if (changed) (void)records_->save();
    return removed;
  }

  // Stops at the first failure; what was deleted until then stays deleted. `changed` then still
  // tells whether records were dropped.
  OsResult<void> remove_tree_at(const Located& at, bool& changed) {
    if (!S_ISDIR(at.st.st_mode)) return remove_leaf(at.folder.get(), at.name, at.st, changed);
    // Depth first with a stack of open folders, so a deep tree cannot exhaust the call stack.
    // A folder is entered through O_NOFOLLOW: one swapped for a link after its fstatat is refused.
    struct Frame {
      UniqueFd fd;
      // The names as they were when the folder was entered; `next` is the index of the first one
      // not yet looked at.
      std::vector<std::string> names;
      std::size_t next = 0;
      FileIdentity id;
    };
    std::vector<Frame> stack;
    const auto enter = [&](int parent, const std::string& name, const struct stat& st) -> OsResult<void> {
      UniqueFd fd{::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
      if (!fd) return std::unexpected(fs_errno_error("FindFirstFileExW", errno));
      std::vector<std::string> names = folder_names_in(fd.get());
      // Growing the stack may move its frames, so references to a frame must not be used after a
      // call of enter().
      stack.push_back(Frame{std::move(fd), std::move(names), 0, identity_of(st)});
      return {};
    };
    MENDLY_TRY_VOID(enter(at.folder.get(), at.name, at.st));
    while (!stack.empty()) {
      Frame& top = stack.back();
      // All names are dealt with, so the folder can be removed from its parent.
      if (top.next == top.names.size()) {
        // Copied before the pop, which destroys the frame and closes its descriptor.
        const FileIdentity id = top.id;
        stack.pop_back();
        const int parent = stack.empty() ? at.folder.get() : stack.back().fd.get();
        // The parent advanced `next` past this folder before entering it, so its name is one back:
        // with names "a" and "b" and next at 1, the folder just finished is names[0], "a".
        const std::string& name = stack.empty() ? at.name : stack.back().names[stack.back().next - 1];
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(fs_errno_error("RemoveDirectoryW", errno));
        changed |= records_->drop(id);
        continue;
      }
      // Advanced before the entry is handled, so that the parent does not come to the same name
      // again when a subfolder is done.
      const std::string& name = top.names[top.next++];
      struct stat st {};
      if (::fstatat(top.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        return std::unexpected(fs_errno_error("FindNextFileW", errno));
      }
      if (S_ISDIR(st.st_mode)) {
        MENDLY_TRY_VOID(enter(top.fd.get(), name, st));
      } else {
        MENDLY_TRY_VOID(remove_leaf(top.fd.get(), name, st, changed));
      }
    }
    return {};
  }

  // Follows links that stay within the sim root and reads at most max_bytes: with a limit of 10, a
  // file of 10 bytes is returned whole and one of 11 is an error, not a shortened text.
  OsResult<std::string> read_file(std::string_view path, std::uint64_t max_bytes) const override {
    constexpr std::string_view kCall = "CreateFileW";
    auto real = roots_.given.to_real(path);
    if (!real) return std::unexpected(os_error(kCall, sim_path_error_code(real.error())));
    // O_NONBLOCK lets the open return at once for a pipe without a writer, so that the type check
    // can refuse it.
    UniqueFd fd{::open(real->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (!fd) return std::unexpected(fs_errno_error(kCall, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fs_errno_error(kCall, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(kCall, win_error::access_denied));
    // Tested by identity, so a held file is also refused when it is reached through a link or
    // under another hard-linked name.
    if (records_->holds(identity_of(st))) return std::unexpected(os_error(kCall, win_error::sharing_violation));
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
      return std::unexpected(os_error("ReadFile", win_error::not_enough_memory));
    }
    std::string out;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fs_errno_error("ReadFile", errno));
      }
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      // Checked again while reading, since the file may grow after its size was taken.
      if (out.size() > max_bytes) return std::unexpected(os_error("ReadFile", win_error::not_enough_memory));
    }
    return out;
  }

  // Whether an existing file may be written or replaced: 5 for a folder, a link or a read-only
  // file, 32 while a handle of the port or a running process holds it.
  OsResult<void> writable_here(const Located& at, std::string_view call) const {
    // To be called only for a located name that exists, as it relies on the stat data.
    if (S_ISDIR(at.st.st_mode) || S_ISLNK(at.st.st_mode)) return std::unexpected(os_error(call, win_error::access_denied));
    const FileIdentity id = identity_of(at.st);
    const auto record = records_->find(id);
    if (record && (record->attributes & file_attribute::read_only) != 0) {
      return std::unexpected(os_error(call, win_error::access_denied));
    }
    if (records_->holds(id)) return std::unexpected(os_error(call, win_error::sharing_violation));
    const auto real = real_of(at.folder.get(), at.name);
    if (real && held_by_a_process(*real)) return std::unexpected(os_error(call, win_error::sharing_violation));
    return {};
  }

  // Makes the file or empties an existing one, and returns it held, so other opens through this
  // port are refused until the handle is destroyed.
  OsResult<std::unique_ptr<WritableFile>> create_file(std::string_view path) override {
    constexpr std::string_view kCall = "CreateFileW";
    MENDLY_TRY(Located at, locate(path, kCall));
    if (at.exists) {
      MENDLY_TRY_VOID(writable_here(at, kCall));
      // CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL refuses a hidden or system file.
      const auto record = records_->find(identity_of(at.st));
      if (record && (record->attributes & (file_attribute::hidden | file_attribute::system)) != 0) {
        return std::unexpected(os_error(kCall, win_error::access_denied));
      }
    }
    UniqueFd fd{::openat(at.folder.get(), at.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (!fd) return std::unexpected(fs_errno_error(kCall, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fs_errno_error(kCall, errno));
    // A new file has an identity only once it is made, so the hold is taken after the open.
    const FileIdentity id = identity_of(st);
    if (!records_->hold(id)) return std::unexpected(os_error(kCall, win_error::sharing_violation));
    return std::make_unique<SimWritableFile>(records_, std::move(fd), id);
  }

  // Unlike move(), it may put a file or link in the place of an existing file. Both ends are
  // checked before anything changes, and the rename swaps the target in one step, so a reader
  // finds either the old file or the new one.
  OsResult<void> replace(std::string_view from, std::string_view to) override {
    constexpr std::string_view kCall = "MoveFileExW";
    MENDLY_TRY(Located source, locate(from, kCall));
    if (!source.exists) return std::unexpected(os_error(kCall, win_error::file_not_found));
    if (S_ISDIR(source.st.st_mode)) return std::unexpected(os_error(kCall, win_error::access_denied));
    if (records_->holds(identity_of(source.st))) return std::unexpected(os_error(kCall, win_error::sharing_violation));
    MENDLY_TRY(Located target, locate(to, kCall));
    if (target.exists) {
      // A target that does not exist has no stat data to check, and nothing that could forbid the
      // write.
      MENDLY_TRY_VOID(writable_here(target, kCall));
    }
    const auto from_drive = drive_of(source.folder.get());
    const auto to_drive = drive_of(target.folder.get());
    if (!from_drive || !to_drive || *from_drive != *to_drive) {
      return std::unexpected(os_error(kCall, win_error::not_same_device));
    }
    if (::renameat(source.folder.get(), source.name.c_str(), target.folder.get(), target.name.c_str()) != 0) {
      return std::unexpected(fs_errno_error(kCall, errno));
    }
    // Write-through: the folder's new entry is on the disk before the call returns.
    if (::fsync(target.folder.get()) != 0) return std::unexpected(fs_errno_error(kCall, errno));
    // The source keeps its inode and with it its record. The replaced file is gone with its last
    // name, so its record goes too, unless another hard link still names it.
    if (target.exists && target.st.st_nlink <= 1) forget(identity_of(target.st));
    return {};
  }

  // Writes files.json only when there was a record to drop.
  void forget(const FileIdentity& id) {
    if (records_->drop(id)) (void)records_->save();
  }

 private:
  friend class SimExclusiveFile;
  SimRoots roots_;
  std::shared_ptr<FileRecords> records_;
  std::shared_ptr<SimProcessWorld> world_;
};

OsResult<void> SimExclusiveFile::rename_no_replace(std::string_view target) {
  constexpr std::string_view kCall = "SetFileInformationByHandle";
  // The handle names its file by identity: the name must still be this file's.
  struct stat now {};
  struct stat mine {};
  if (::fstat(file_.get(), &mine) != 0) return std::unexpected(fs_errno_error(kCall, errno));
  // Another file may have taken the name since the open; renaming by name alone would then move
  // the wrong one.
  if (::fstatat(where_.folder.get(), where_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      identity_of(now) != identity_of(mine)) {
    return std::unexpected(os_error(kCall, win_error::file_not_found));
  }
  // The hold stays in place, as it is tied to the identity and not to the name. If the new place
  // cannot be located afterwards, where_ keeps the old one, and a later rename then ends in
  // file_not_found.
  MENDLY_TRY_VOID(fs_->rename_between(where_, target, kCall));
  // Later renames go from the new place.
  if (auto moved = fs_->locate(target, kCall); moved && moved->exists) where_ = std::move(*moved);
  return {};
}

// ----- the profile's "files"

base::Result<double> read_days(const json& entry, std::string_view name, std::string_view where,
                               std::optional<double>& out) {
  const json* v = find_member(entry, name);
  // An absent member leaves `out` unset, so the caller can tell it from a written 0, although the
  // returned number is 0 in both cases.
  if (v == nullptr) return 0.0;
  // Infinite and undefined numbers are refused, because days_ago() could not turn them into a
  // time.
  if (!v->is_number() || !std::isfinite(v->get<double>())) {
    return std::unexpected(profile_error(member_path(where, name), "must be a number of days"));
  }
  out = v->get<double>();
  return *out;
}

base::Result<bool> read_file_flag(const json& entry, std::string_view name, std::string_view where) {
  const json* v = find_member(entry, name);
  if (v == nullptr) return false;
  if (!v->is_boolean()) return std::unexpected(profile_error(member_path(where, name), "must be true or false"));
  return v->get<bool>();
}

// Goes in step with kAttributeBits: the index of the word found here picks the bit there, so
// "system" at index 2 gives file_attribute::system. A new word needs an entry at the same place in
// both.
constexpr std::string_view kAttributeWords[] = {"read_only",      "hidden",         "system", "offline",
                                                "recall_on_open", "recall_on_data_access"};
constexpr std::uint32_t kAttributeBits[] = {file_attribute::read_only,      file_attribute::hidden,
                                            file_attribute::system,         file_attribute::offline,
                                            file_attribute::recall_on_open, file_attribute::recall_on_data_access};

base::Result<void> read_files(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  // The section replaces the files the profile had before; it does not add to them.
  out.files.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string at = fmt::format("{}[{}]", where, i);
    const json& entry = section[i];
    MENDLY_TRY_VOID(only_members(entry, at,
                                 {"path", "folder", "size", "written_days_ago", "created_days_ago", "attributes",
                                  "placeholder", "link", "text", "base64"}));
    SimFile f;
    MENDLY_TRY_VOID(read_text_into(entry, "path", at, f.path));
    MENDLY_TRY(f.folder, read_file_flag(entry, "folder", at));
    MENDLY_TRY_VOID(read_unsigned_into(entry, "size", at, f.size));
    std::optional<double> written;
    MENDLY_TRY_VOID(read_days(entry, "written_days_ago", at, written));
    // A file without a written time counts as written at the moment of setting up.
    f.written_days_ago = written.value_or(0);
    MENDLY_TRY_VOID(read_days(entry, "created_days_ago", at, f.created_days_ago));
    MENDLY_TRY(f.placeholder, read_file_flag(entry, "placeholder", at));
    MENDLY_TRY(f.link, optional_text(entry, "link", at));
    MENDLY_TRY(f.text, optional_text(entry, "text", at));
    // Bytes that are not text (a browser's SQLite database) come as standard Base64.
    MENDLY_TRY(auto encoded, optional_text(entry, "base64", at));
    if (encoded) {
      if (f.text) return std::unexpected(profile_error(member_path(at, "base64"), "is for a file without text"));
      auto bytes = base::crypto::base64_decode(*encoded);
      if (!bytes) return std::unexpected(profile_error(member_path(at, "base64"), "is not Base64"));
      // Decoded bytes take the place of text, so seeding has one way to fill a file, whichever
      // member they came from.
      f.text = std::string(bytes->begin(), bytes->end());
    }
    // The length follows from the text, so a size of its own is refused, as is text for a folder
    // or a link.
    if (f.text && (f.folder || f.link || f.size != 0)) {
      return std::unexpected(profile_error(member_path(at, "text"), "is for a file without a size"));
    }
    if (const json* words = find_member(entry, "attributes"); words != nullptr) {
      const std::string list_at = member_path(at, "attributes");
      if (!words->is_array()) return std::unexpected(profile_error(list_at, "must be an array"));
      for (std::size_t k = 0; k < words->size(); ++k) {
        MENDLY_TRY(auto index, word_value((*words)[k], fmt::format("{}[{}]", list_at, k), kAttributeWords));
        // The bits are joined, so the order of the words does not matter and a repeated word
        // changes nothing.
        f.attributes |= kAttributeBits[index];
      }
    }
    out.files.push_back(std::move(f));
  }
  return {};
}

base::Result<void> read_recycle_bin(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"bytes", "items", "error"}));
  // The whole signed range is allowed, so a profile can also script negative totals.
  MENDLY_TRY(auto bytes, optional_number(section, "bytes", where, INT64_MIN, INT64_MAX));
  MENDLY_TRY(auto items, optional_number(section, "items", where, INT64_MIN, INT64_MAX));
  MENDLY_TRY(auto error, optional_unsigned(section, "error", where, UINT32_MAX));
  out.recycle_bin.bytes = bytes.value_or(0);
  out.recycle_bin.items = items.value_or(0);
  // The limit above keeps the value within 32 bits, so the cast loses nothing. Without the member
  // no error is set here, and totals() gives the counts.
  if (error) out.recycle_bin.error = static_cast<std::uint32_t>(*error);
  return {};
}

constexpr ProfileSection kFileSystemSections[] = {{"files", &read_files}};
constexpr ProfileSection kRecycleBinSections[] = {{"recycle_bin", &read_recycle_bin}};

// Gives the same moment twice: in `out` for utimensat, and as the returned FILETIME for the
// records. Half a day is 43,200 seconds back, and negative days lie in the future.
std::uint64_t days_ago(std::chrono::system_clock::time_point now, double days, struct timespec& out) {
  const auto at = now - std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(days * 86400.0));
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  out.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  out.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Division rounds towards zero, but tv_nsec must not be negative. At 1.5 s before 1970 it gives
  // -1 s and -500,000,000 ns, which becomes -2 s and 500,000,000 ns.
  if (out.tv_nsec < 0) {
    out.tv_nsec += 1'000'000'000;
    --out.tv_sec;
  }
  return file_time_of(out);
}

// Makes the profile's files once, the first time the PC is set up in this root. What is there
// already (a root whose state folder went) is kept as it is, times and contents included.
base::Result<void> seed_files(const SimBuild& build, FileRecords& records) {
  // Read once, so files with equal ages get exactly equal times.
  const auto now = std::chrono::system_clock::now();
  // Decided before anything is made: a folder listed after its own files is still the profile's.
  std::vector<const SimFile*> made;
  for (const SimFile& f : build.profile.files) {
    MENDLY_TRY(auto real, build.paths.to_real(f.path));
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is missing also counts as
    // there and is kept.
    if (!std::filesystem::exists(std::filesystem::symlink_status(real, ec))) made.push_back(&f);
  }
  for (const SimFile* made_file : made) {
    const SimFile& f = *made_file;
    MENDLY_TRY(auto real, build.paths.to_real(f.path));
    std::error_code ec;
    // Such a folder is not made again, but it stays in `made`, so the last loop still gives it its
    // times and attributes.
    if (std::filesystem::exists(std::filesystem::symlink_status(real, ec))) continue;  // made as a parent
    std::filesystem::create_directories(real.parent_path(), ec);
    if (ec) return std::unexpected(sim_setup_error(f.path, ec.message()));
    if (f.link) {
      // The link is stored relative to its own folder, so it does not spell out where the sim root
      // lies: a link in C/a to C/b holds "../b".
      MENDLY_TRY(auto target, build.paths.to_real(*f.link));
      std::filesystem::create_symlink(target.lexically_relative(real.parent_path()), real, ec);
    } else if (f.folder) {
      std::filesystem::create_directories(real, ec);
    } else {
      // O_EXCL makes the open fail if the file has appeared meanwhile, instead of writing over it.
      UniqueFd fd{::open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
      if (!fd) return std::unexpected(sim_setup_error(f.path, std::generic_category().message(errno)));
      // Without text only the length is set, so the file reads as zeros and a large one need not
      // be written out.
      if (f.text) {
        for (std::size_t done = 0; done < f.text->size();) {
          const ssize_t n = ::write(fd.get(), f.text->data() + done, f.text->size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return std::unexpected(sim_setup_error(f.path, std::generic_category().message(errno)));
          done += static_cast<std::size_t>(n);
        }
      } else if (::ftruncate(fd.get(), static_cast<off_t>(f.size)) != 0) {
        return std::unexpected(sim_setup_error(f.path, std::generic_category().message(errno)));
      }
    }
    // Catches a failed link or folder; the branch for plain files has returned its own errors.
    if (ec) return std::unexpected(sim_setup_error(f.path, ec.message()));
  }
  // Times last: making an entry changes its folder's last-write time.
  for (const SimFile* made_file : made) {
    const SimFile& f = *made_file;
    const std::size_t slash = f.path.rfind('\\');
    // The parent is resolved instead of the path itself, so that a final link gets the times and
    // not its target. For "C:\a.txt" the cut keeps the backslash, "C:\".
    MENDLY_TRY(auto real, build.paths.to_real(f.path.substr(0, slash == 2 ? 3 : slash)));
    const std::string name = f.path.substr(slash + 1);
    UniqueFd folder{::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!folder) return std::unexpected(sim_setup_error(f.path, std::generic_category().message(errno)));
    struct timespec times[2] {};
    // Element 1 is the modification time and element 0 the access time; both get the same moment.
    days_ago(now, f.written_days_ago, times[1]);
    times[0] = times[1];
    if (::utimensat(folder.get(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(sim_setup_error(f.path, std::generic_category().message(errno)));
    }
    // facts_of ignores records for links, so none is made.
    if (f.link) continue;
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FileRecord r;
    r.attributes = f.attributes;
    // The bit and the tag are set together, because facts_of shows the tag only when the bit is
    // there.
    if (f.placeholder) {
      r.attributes |= file_attribute::reparse_point;
      r.reparse_tag = reparse_tag::cloud;
    }
    if (f.created_days_ago) {
      struct timespec created {};
      r.creation_time = days_ago(now, *f.created_days_ago, created);
    }
    // A file with nothing to add gets no record, and find() then answers nullopt for it.
    if (r.attributes != 0 || r.creation_time) records.set(identity_of(st), r);
  }
  return {};
}

class SimRecycleBinPort final : public RecycleBin {
 public:
  explicit SimRecycleBinPort(SimRecycleBin bin) : bin_(bin) {}
  OsResult<RecycleBinTotals> totals() const override {
    // A scripted error takes precedence over the scripted counts.
    if (bin_.error) return std::unexpected(os_error("SHQueryRecycleBinW", *bin_.error));
    return RecycleBinTotals{.bytes = bin_.bytes, .items = bin_.items};
  }

 private:
  SimRecycleBin bin_;
};

}  // namespace

std::span<const ProfileSection> sim_file_system_sections() {
  return kFileSystemSections;
}

base::Result<std::shared_ptr<FileSystem>> make_sim_file_system(SimBuild& build) {
  const std::filesystem::path state_file = build.state_folder / "files.json";
  auto records = std::make_shared<FileRecords>(state_file);
  // Three cases are kept apart: a failed read is an error, no file means the PC is new in this
  // root, and a file present means its records are loaded. Treating a failed read as a new PC
  // would overwrite the records.
  auto saved = read_state_file(state_file);
  if (!saved) {
    return std::unexpected(base::Error{
        "sim_state_unreadable", fmt::format("The simulated file records cannot be read: {}.", saved.error().rendered())});
  }
  if (*saved) {
    MENDLY_TRY_VOID(records->load(**saved));
  } else {
    MENDLY_TRY_VOID(seed_files(build, *records));
    // Saved even without any records, because the existence of the file is what marks the PC as
    // set up. If seeding fails, it is not written, and the next start seeds again, keeping what is
    // already there.
    if (auto written = records->save(); !written) {
      return std::unexpected(sim_setup_error(state_file.string(), written.error().rendered()));
    }
  }
  // The world comes from the shared ports, so the running processes' open files can be checked
  // when a file is opened.
  return std::make_shared<SimFileSystem>(sim_roots(build.paths), std::move(records), sim_process_world(build.ports));
}

std::span<const ProfileSection> sim_recycle_bin_sections() {
  return kRecycleBinSections;
}

base::Result<std::shared_ptr<RecycleBin>> make_sim_recycle_bin(SimBuild& build) {
  return std::make_shared<SimRecycleBinPort>(build.profile.recycle_bin);
}

}  // namespace mendly::platform::sim
