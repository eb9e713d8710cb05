/*
 * Walks directory listings and builds candidate paths for browser data. Both walkers take one
 * entry per step through the listing's own `next` index, so repeated calls carry on where the last
 * one stopped, and an empty result means the listing is used up.
 */
#include "mendly/app/functions/windows/browser.h"

#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {

std::optional<std::string> next_dir_entry_path(FolderListing& listing, std::string_view label) {
  while (listing.next < listing.entries.size()) {
    const platform::DirEntry& entry = listing.entries[listing.next++];
    if (!entry.facts) continue;
    if (base::text::equals_ignore_ascii_case(entry.name, "desktop.ini")) continue;
    // Only under the exact label "Temp" is the folder "low" passed over; under another label it is
    // returned.
    if (label == "Temp" && base::text::equals_ignore_ascii_case(entry.name, "low")) continue;
    return join_path(listing.folder, entry.name);
  }
  return std::nullopt;
}

std::optional<std::string> next_real_subfolder(FolderListing& listing) {
  while (listing.next < listing.entries.size()) {
    const platform::DirEntry& entry = listing.entries[listing.next++];
    // Reparse points are left out so that a walk does not follow a junction elsewhere.
    if (!entry.facts || !entry.facts->is_directory() || entry.facts->is_reparse_point()) continue;
    return join_path(listing.folder, entry.name);
  }
  return std::nullopt;
}

std::vector<std::string> collect_cache_paths(std::span<const std::string> folders,
                                             std::span<const std::string_view> names) {
  std::vector<std::string> out;
  out.reserve(folders.size() * names.size());
  for (const std::string& folder : folders) {
    // Two folders and three names give six paths, grouped by folder; none is checked for
    // existence.
    for (std::string_view name : names) out.push_back(join_path(folder, name));
  }
  return out;
}

}  // namespace mendly::app::functions
