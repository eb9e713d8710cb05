#pragma once
// The PipeEnd of a child's standard stream over one pipe descriptor.
#include <memory>

#include "mendly/platform/pipe_end.h"
#include "mendly/platform/unique_handle.h"

namespace mendly::platform::posix {

[[nodiscard]] std::shared_ptr<PipeEnd> make_fd_pipe_end(UniqueFd fd);

}  // namespace mendly::platform::posix
