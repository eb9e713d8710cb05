// The restore of a notification block's backup.
#include "mendly/app/functions/windows/browser/block_backup.h"

namespace mendly::app::functions {

BlockResult<BlockSummary> restore_backup(const BlockFiles& system, Browser browser, std::string_view undo_id,
                                         std::span<const BrowserProfile> profiles, std::string_view undo_folder,
                                         bool look_only, bool closed_by_mendly) {
  (void)system, (void)browser, (void)undo_id, (void)profiles, (void)undo_folder, (void)look_only,
      (void)closed_by_mendly;
  return std::unexpected(BlockError{.code = BlockCode::no_backup});
}

}  // namespace mendly::app::functions
