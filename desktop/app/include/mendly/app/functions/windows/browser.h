#pragma once
// Folder walking for the cleanup's cache places: the steps of a folder listing that give the next
// kept entry, and the joining of profile folders with cache names. A listing is read once into a
// FolderListing; each step takes the next entry from it. No step keeps an order of its own.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/file_system.h"

namespace mendly::app::functions {

struct FolderListing {
  std::string folder;  // the listed folder's Windows path
  std::vector<platform::DirEntry> entries;
  std::size_t next = 0;
};

// The next entry's full path, passing over unreadable entries, every desktop.ini, and, when the
// label is exactly "Temp", the low-integrity folder Low (both names without ASCII case).
[[nodiscard]] std::optional<std::string> next_dir_entry_path(FolderListing& listing, std::string_view label);

// The next entry that is a folder and not a reparse point, as a full path.
[[nodiscard]] std::optional<std::string> next_real_subfolder(FolderListing& listing);

// Each folder joined with each name: folder by folder, the names in their order.
[[nodiscard]] std::vector<std::string> collect_cache_paths(std::span<const std::string> folders,
                                                           std::span<const std::string_view> names);

}  // namespace mendly::app::functions
