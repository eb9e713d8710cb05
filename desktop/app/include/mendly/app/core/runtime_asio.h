#pragma once
// The runtime's io_context, for the code that runs Boost.Asio operations on the task thread (the
// connection loop and the asynchronous commands). Everything else uses runtime.h alone.
#include <boost/asio/io_context.hpp>

#include "mendly/app/core/runtime.h"

namespace mendly::app::core {

// The task thread's io_context, or nullptr once the runtime has stopped. Operations started on
// it after stop() began are never run.
[[nodiscard]] boost::asio::io_context* runtime_io_context(const RuntimeHandle& runtime) noexcept;

}  // namespace mendly::app::core
