#pragma once
// Files of the simulated PC's state folder: written whole, through a temporary file and a
// rename, so a crash leaves either the old state or the new one, never half of each.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/os_error.h"
#include "mendly/platform/unique_handle.h"

namespace mendly::platform::sim {

// Whether the last name of a path may be a symbolic link. A state file never is one: its
// replacement (a rename) would not follow the link, so only a read could be led elsewhere.
enum class FinalLink { follow, refuse };

// The file's bytes, nullopt when it does not exist.
[[nodiscard]] OsResult<std::optional<std::string>> read_state_file(const std::filesystem::path& file,
                                                                   FinalLink link = FinalLink::refuse);

// Replaces `file` with `bytes`; the file gets exactly `mode`, whatever the umask.
[[nodiscard]] OsResult<void> write_state_file(const std::filesystem::path& file, std::string_view bytes,
                                              mode_t mode);

// An exclusive lock on `lock_file` (created 0600 when missing), held until the object goes. Every
// process and thread that changes a state file shared between processes of the PC (its services,
// elevated starts, the shell's record) takes the file's lock first, so read, change and write
// happen as one step.
class StateLock {
 public:
  explicit StateLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

[[nodiscard]] OsResult<StateLock> lock_state(const std::filesystem::path& lock_file);

// Creates `folder` (and its parents) and gives it exactly `mode`, through a descriptor of the
// folder, so a link put in its place is refused rather than its target chmod'ed.
[[nodiscard]] OsResult<void> make_private_folder(const std::filesystem::path& folder, mode_t mode,
                                                 FinalLink link = FinalLink::refuse);

}  // namespace mendly::platform::sim
