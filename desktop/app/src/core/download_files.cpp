/*
 * Writes files below a root folder by walking the relative path one folder at a time through open
 * descriptors, so a link standing at a folder step is refused rather than followed.
 * make_fresh_folder clears the root and creates it anew, open only to its owner;
 * write_download_file needs a root that exists and creates missing folders under it. Failures come
 * back as text built from errno or an error_code.
 */
#include "mendly/app/core/download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mendly/platform/os_error.h"
#include "mendly/platform/unique_handle.h"

namespace mendly::app::core {
namespace {

std::string errno_text(std::string_view call, int error) {
  return platform::os_error_from_errno(call, error).rendered();
}

// Opens (creating when missing) one folder below an open folder, refusing a link.
std::expected<int, std::string> open_child_folder(int parent, const std::string& name) {
  // EEXIST is accepted because several files may share a folder. The openat below then decides
  // whether what stands there is a real folder.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text("mkdirat", errno));
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("openat", errno));
  // The bare descriptor belongs to the caller, which must wrap it to have it closed.
  return fd;
}

}  // namespace

std::optional<std::string> io_error_text_opt(const std::optional<std::error_code>& error) {
  if (!error || !*error) return std::nullopt;
  // In these two categories the value is treated as an errno number, so it is worded like the
  // other errors here. Other categories number their codes differently and supply their own
  // message.
  if (error->category() == std::generic_category() || error->category() == std::system_category()) {
    return errno_text("", error->value());
  }
  return error->message();
}

void remove_folder_quietly(const std::filesystem::path& folder) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::expected<void, std::string> make_fresh_folder(const std::filesystem::path& folder) {
  remove_folder_quietly(folder);
  std::error_code error;
  // Only the parents are made here, since create_directories would accept an existing last folder.
  std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return std::unexpected(*io_error_text_opt(error));
  // mkdir fails on anything that still stands there, a link included.
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(errno_text("mkdir", errno));
  return {};
}

std::expected<void, std::string> write_download_file(const std::filesystem::path& root,
                                                     std::string_view relative, std::string_view bytes) {
  int opened = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return std::unexpected(errno_text("open", errno));
  platform::UniqueFd folder{opened};
  std::string_view rest = relative;
  // For "a/b/c.txt" this opens a, then b below a, and leaves "c.txt" as the file name. An empty
  // part, as from a double slash, ends with an error.
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    auto child = open_child_folder(folder.get(), std::string(rest.substr(0, slash)));
    if (!child) return std::unexpected(std::move(child).error());
    folder = platform::UniqueFd{*child};
    rest.remove_prefix(slash + 1);
  }
  const std::string name(rest);
  const int fd =
      ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text("openat", errno));
  platform::UniqueFd file{fd};
  // write may take fewer bytes than offered, so the rest is offered again, also after a signal. A
  // failure midway leaves the part already written in place; empty input leaves an empty file.
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("write", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace mendly::app::core
