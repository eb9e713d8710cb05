#pragma once
// What a Store handle shares: the connection, its lock, the clock and the undo records that an
// undo is working on right now.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "mendly/app/core/sqlite.h"
#include "mendly/app/core/store.h"

namespace mendly::app::core {

struct Store::Shared {
  std::mutex mutex;
  sqlite::Connection connection;
  std::shared_ptr<base::Clock> clock;
  // Guarded by mutex. Ids of undo records claimed by an undo in progress.
  std::set<std::int64_t> claimed_undos;

  // Unix ms for rows written now; 0 when the clock reads before 1970.
  [[nodiscard]] std::int64_t now_ms() const {
    const std::int64_t now = base::unix_millis(clock->now_wall());
    return now < 0 ? 0 : now;
  }
};

}  // namespace mendly::app::core
