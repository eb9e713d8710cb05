/*
 * Closes a descriptor and drops the result, which noexcept cannot report.
 */
#include <unistd.h>

#include "mendly/platform/unique_handle.h"

namespace mendly::platform {

void FdTraits::close(int fd) noexcept {
  static_cast<void>(::close(fd));
}

}  // namespace mendly::platform
