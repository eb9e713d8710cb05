#include "mendly/app/functions/windows/com_apartment.h"

#include <mutex>
#include <optional>

#include "mendly/platform/audio.h"

namespace mendly::app::functions {
namespace {

struct ComJoin {
  std::mutex mutex;
  std::optional<bool> joined;
};

ComJoin& com_join() {
  static ComJoin join;
  return join;
}

}  // namespace

bool ensure_com_mta(const platform::Audio& audio) {
  ComJoin& join = com_join();
  // Concurrent first callers wait here for the one that joins, then read its outcome.
  std::lock_guard lock(join.mutex);
  if (!join.joined) join.joined = audio.join_mta().has_value();
  return *join.joined;
}

void forget_com_mta() {
  ComJoin& join = com_join();
  std::lock_guard lock(join.mutex);
  join.joined.reset();
}

}  // namespace mendly::app::functions
