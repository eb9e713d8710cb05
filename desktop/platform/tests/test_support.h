#pragma once
// Small helpers shared by the platform tests: temporary folders and bounded reads of child pipes.
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "mendly/platform/pipe_end.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::platform::testing {

using mendly::test_support::TempFolder;

// Reads until the end of the stream (or `until` is seen) on a detached thread that owns its share
// of the pipe, so a test whose child never closes the pipe fails instead of hanging.
inline std::optional<std::string> read_pipe(std::shared_ptr<PipeEnd> pipe,
                                            std::chrono::milliseconds within = std::chrono::seconds(10),
                                            std::optional<char> until = std::nullopt) {
  auto result = std::make_shared<std::promise<std::string>>();
  auto done = result->get_future();
  std::thread([pipe = std::move(pipe), result, until] {
    std::string text;
    std::byte buffer[4096];
    for (;;) {
      auto n = pipe->read(buffer);
      if (!n || *n == 0) break;
      text.append(reinterpret_cast<const char*>(buffer), *n);
      if (until && text.find(*until) != std::string::npos) break;
    }
    result->set_value(std::move(text));
  }).detach();
  if (done.wait_for(within) != std::future_status::ready) return std::nullopt;
  return done.get();
}

inline bool write_text(PipeEnd& pipe, std::string_view text) {
  while (!text.empty()) {
    auto n = pipe.write(std::as_bytes(std::span(text)));
    if (!n) return false;
    text.remove_prefix(*n);
  }
  return true;
}

}  // namespace mendly::platform::testing
