#include "mendly/platform/sim/sim_paths.h"

#include "mendly/base/text.h"
#include "mendly/platform/unique_handle.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

namespace mendly::platform::sim {
namespace {

base::Error refused(std::string_view path, std::string_view why) {
  return base::Error{"sim_path_refused",
                     fmt::format("The path \"{}\" is refused on the simulated PC: {}.", path, why)};
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Characters Windows refuses inside a file name; ':' would name an alternate data stream.
bool is_forbidden_in_name(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return true;
  switch (c) {
    case ':':
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

struct SplitPath {
  char drive = 'C';
  std::vector<std::string> names;
};

base::Result<SplitPath> split_windows_path(std::string_view path) {
  std::string_view rest = path;
  // The \\?\ prefix of final path names: what follows must be drive-absolute too.
  if (rest.starts_with("\\\\?\\")) rest.remove_prefix(4);
  if (rest.size() < 3 || !is_separator(rest[2]) || rest[1] != ':') {
    return std::unexpected(refused(path, "it is not a drive-absolute path such as C:\\folder"));
  }
  const char letter = rest[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) {
    return std::unexpected(refused(path, "it does not start with a drive letter"));
  }
  SplitPath out;
  out.drive = static_cast<char>(letter >= 'a' ? letter - 'a' + 'A' : letter);
  rest.remove_prefix(3);
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (out.names.empty()) return std::unexpected(refused(path, "it goes above the drive's root"));
      out.names.pop_back();
      continue;
    }
    if (name.find_first_not_of(". ") == std::string_view::npos) {
      return std::unexpected(refused(path, "a name is made only of dots and spaces"));
    }
    for (char c : name) {
      if (is_forbidden_in_name(c)) {
        return std::unexpected(refused(path, "a name holds a character Windows does not allow"));
      }
    }
    out.names.emplace_back(name);
  }
  return out;
}

// The entry of `folder` whose name equals `name` without ASCII letter case, if any.
std::optional<std::string> find_entry_ignoring_case(const std::filesystem::path& folder,
                                                    const std::string& name) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    std::string candidate = entry.path().filename().string();
    if (base::text::equals_ignore_ascii_case(candidate, name)) return candidate;
  }
  return std::nullopt;
}

base::Error outside(std::string_view path) {
  return base::Error{std::string(kSimPathOutside),
                     fmt::format("The path \"{}\" is refused on the simulated PC: a link in it leads "
                                 "outside the simulated PC.",
                                 path)};
}

std::optional<std::filesystem::path> resolved(const std::filesystem::path& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::filesystem::path(buffer);
}

// Where `relative` (which exists, every name of it) lands, by the links' targets as the kernel
// follows them: beneath `root`, or not.
bool lands_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                   BeneathCheck check) {
  if (relative.empty()) return true;
  if (check == BeneathCheck::kernel) {
    UniqueFd root_fd{::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (!root_fd) return false;
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    UniqueFd fd{static_cast<int>(::syscall(SYS_openat2, root_fd.get(), relative.c_str(), &how, sizeof how))};
    if (fd) return true;
    // ENOSYS: a kernel before 5.6; EPERM: a seccomp filter that does not know the call.
    if (errno != ENOSYS && errno != EPERM && errno != EXDEV) return false;
    // EXDEV is also the answer for an absolute link, even one that points back inside; where it
    // lands decides, as it does without openat2.
  }
  const auto real_root = resolved(root);
  const auto target = resolved(root / relative);
  if (!real_root || !target) return false;  // a link to nothing: refused, a create would follow it
  const auto rel = target->lexically_relative(*real_root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

SimPaths::SimPaths(std::filesystem::path root, BeneathCheck check)
    : root_(std::move(root).lexically_normal()), check_(check) {
  // "/tmp/x/" and "/tmp/x" must compare alike in to_windows().
  if (!root_.has_filename() && root_.has_parent_path() && root_ != root_.root_path()) {
    root_ = root_.parent_path();
  }
}

base::Result<std::filesystem::path> SimPaths::drive_folder(char letter) const {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') {
    return std::unexpected(refused(std::string(1, letter), "it is not a drive letter"));
  }
  return root_ / std::string(1, letter);
}

base::Result<std::filesystem::path> SimPaths::to_real(std::string_view windows_path) const {
  MENDLY_TRY(const SplitPath split, split_windows_path(windows_path));
  std::vector<std::string> names{std::string(1, split.drive)};
  names.insert(names.end(), split.names.begin(), split.names.end());
  MENDLY_TRY(auto real, beneath(names, windows_path));
  return real;
}

base::Result<std::filesystem::path> SimPaths::beneath(const std::filesystem::path& relative) const {
  std::vector<std::string> names;
  for (const auto& name : relative) {
    const std::string text = name.string();
    if (text.empty() || text == ".") continue;
    if (text == ".." || name.has_root_path()) {
      return std::unexpected(refused(relative.string(), "it is not a path beneath the sim root"));
    }
    names.push_back(text);
  }
  return beneath(names, relative.string());
}

base::Result<std::filesystem::path> SimPaths::beneath(const std::vector<std::string>& names,
                                                      std::string_view shown) const {
  std::filesystem::path existing;  // the names that exist, relative to the root
  std::filesystem::path rest;
  bool exists_so_far = true;
  for (const auto& name : names) {
    if (exists_so_far) {
      std::error_code ec;
      if (std::filesystem::symlink_status(root_ / existing / name, ec).type() !=
          std::filesystem::file_type::not_found) {
        existing /= name;
        continue;
      }
      if (auto found = find_entry_ignoring_case(root_ / existing, name)) {
        existing /= *found;
        continue;
      }
      exists_so_far = false;
    }
    rest /= name;
  }
  // What is missing is made as a plain name inside what exists, so only the existing part can
  // lead out, through a link (or, on Windows, a junction) anywhere in it.
  if (!lands_beneath(root_, existing, check_)) return std::unexpected(outside(shown));
  std::filesystem::path real = root_;
  if (!existing.empty()) real /= existing;
  if (!rest.empty()) real /= rest;  // "/" with an empty path would add a trailing separator
  return real;
}

base::Result<std::string> SimPaths::to_windows(const std::filesystem::path& real) const {
  const std::string shown = real.string();
  const std::filesystem::path rel = real.lexically_normal().lexically_relative(root_);
  auto it = rel.begin();
  if (rel.empty() || it == rel.end()) {
    return std::unexpected(refused(shown, "it is not under a drive of the simulated PC"));
  }
  const std::string drive = it->string();
  if (drive.size() != 1 || drive[0] < 'A' || drive[0] > 'Z') {
    return std::unexpected(refused(shown, "it is not under a drive of the simulated PC"));
  }
  std::string out = drive + ":\\";
  bool first = true;
  for (++it; it != rel.end(); ++it) {
    const std::string name = it->string();
    if (name.empty() || name == ".") continue;
    if (name == ".." || name.find('\\') != std::string::npos ||
        std::ranges::any_of(name, is_forbidden_in_name)) {
      return std::unexpected(refused(shown, "a name cannot be written as a Windows path"));
    }
    if (!first) out.push_back('\\');
    out += name;
    first = false;
  }
  return out;
}

base::Result<std::string> normalize_windows_path(std::string_view windows_path) {
  MENDLY_TRY(const SplitPath split, split_windows_path(windows_path));
  std::string out{split.drive, ':', '\\'};
  for (std::size_t i = 0; i < split.names.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out += split.names[i];
  }
  return out;
}

}  // namespace mendly::platform::sim
