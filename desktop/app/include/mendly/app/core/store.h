#pragma once
// Store: the program's SQLite database (mendly.sqlite), one connection behind one lock.
// Every operation takes the lock for its own statements only, binds every value as a parameter
// and answers a StoreError on failure. Lock order: the session lock may be held while the store
// lock is taken, never the reverse.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mendly/app/core/sqlite.h"
#include "mendly/app/core/store_error.h"
#include "mendly/base/time.h"

namespace mendly::app::core {

inline constexpr std::uint32_t kStoreSchemaVersion = 5;
inline constexpr int kStoreBusyTimeoutMs = 5000;

class Store {
 public:
  struct Shared;

  // One operation's hold on the connection; the lock is released when it goes.
  class Locked {
   public:
    [[nodiscard]] sqlite::Connection& connection();
    // The clock reading for rows written under this hold: Unix ms, 0 before 1970.
    [[nodiscard]] std::int64_t now_ms() const;

   private:
    friend class Store;
    explicit Locked(Shared& shared);
    Shared* shared_;
    std::unique_lock<std::mutex> lock_;
  };

  Store(Store&&) noexcept = default;
  Store& operator=(Store&&) noexcept = default;
  ~Store();

  [[nodiscard]] Locked lock();
  // The store's clock as Unix ms (0 before 1970), read without the lock: the time a session step
  // stamps on what it makes.
  [[nodiscard]] std::int64_t now_ms() const;

  // For store-side records that must outlive one call (an undo claim), never for callers.
  [[nodiscard]] const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  friend StoreResult<Store> open_store(const std::string& path, std::shared_ptr<base::Clock> clock);
  explicit Store(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Creates the folder when needed, opens (or creates) the file, sets the busy time-out and the
// pragmas journal_mode=WAL and foreign_keys=ON, and migrates to the current schema. Times the
// store writes come from the clock's wall time in whole Unix milliseconds, 0 before 1970.
[[nodiscard]] StoreResult<Store> open_store(const std::string& path,
                                            std::shared_ptr<base::Clock> clock = base::real_clock());

// Brings the schema from its user_version to version 5, one transaction per step. A version
// above 5 (a later program) is left alone.
[[nodiscard]] StoreResult<void> migrate_store(Store& store);

// Reads the schema version (the header's user_version).
[[nodiscard]] StoreResult<std::uint32_t> store_schema_version(Store& store);

// Empties the history (activity, undo, aliases, conversations) in one transaction, so that a
// failure leaves every table as it was. Settings stay.
[[nodiscard]] StoreResult<void> store_wipe_history(Store& store);

}  // namespace mendly::app::core
