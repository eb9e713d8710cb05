#pragma once
// Undo records: what undoing one change needs, and until when the undo is offered.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/store.h"

namespace mendly::app::core {

// The catalog's undo strategy words, as the undo table stores them.
namespace undo_strategy_words {
inline constexpr std::string_view snapshot = "snapshot";
inline constexpr std::string_view inverse = "inverse";
inline constexpr std::string_view holding_folder = "holding-folder";
inline constexpr std::string_view none = "none";
}  // namespace undo_strategy_words

[[nodiscard]] bool is_undo_strategy_word(std::string_view word);

// How long a change stays undoable: 7 days for holding-folder, 30 days for the others.
inline constexpr std::int64_t kHoldingFolderUndoMs = 604'800'000;
inline constexpr std::int64_t kUndoKeepMs = 2'592'000'000;

struct UndoRecord {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::optional<std::string> problem_id;
  std::string function;
  std::string strategy;  // one of the four strategy words
  nlohmann::json data;   // {"params", "result"} as the recording wrote it
  std::optional<std::int64_t> undone_at;
  std::optional<std::int64_t> expires_at;

  friend bool operator==(const UndoRecord&, const UndoRecord&) = default;
};

// strategy must be one of the four words (a Json error otherwise).
[[nodiscard]] StoreResult<std::int64_t> store_insert_undo(
    Store& store, const std::optional<std::string>& problem_id, std::string_view function,
    std::string_view strategy, const nlohmann::json& data, std::optional<std::int64_t> expires_at);

[[nodiscard]] StoreResult<std::optional<UndoRecord>> store_read_undo(Store& store, std::int64_t id);

// The record of a change that is about to be made: written before the action runs, so that a
// change cut off by a kill still has a record that its undo data can land in. A pending record
// is never available to undo; the run's end completes it or drops it, and the next start
// completes the pending records that hold undo data and drops the others.
[[nodiscard]] StoreResult<std::int64_t> store_insert_pending_undo(
    Store& store, const std::optional<std::string>& problem_id, std::string_view function,
    std::string_view strategy, const nlohmann::json& data, std::optional<std::int64_t> expires_at);
// Replaces the data of a record that is still pending; false when it is not (any more).
[[nodiscard]] StoreResult<bool> store_update_pending_undo(Store& store, std::int64_t id,
                                                          const nlohmann::json& data);
// Ends the pending state with the final data, the time of now and `expires_at`; false when the
// record was not pending.
[[nodiscard]] StoreResult<bool> store_complete_undo(Store& store, std::int64_t id, const nlohmann::json& data,
                                                    std::optional<std::int64_t> expires_at);
// Removes the record when it is still pending.
[[nodiscard]] StoreResult<void> store_drop_pending_undo(Store& store, std::int64_t id);
// Every pending record, oldest first.
[[nodiscard]] StoreResult<std::vector<UndoRecord>> store_list_pending_undos(Store& store);

// Compare-and-set on undone_at: true when this call marked the record, false when it was
// already undone or does not exist. undone_at keeps the first time.
[[nodiscard]] StoreResult<bool> store_mark_undo_done(Store& store, std::int64_t id);

// The record exists, is not pending or undone, its strategy is not none, and now < expires_at
// (if set).
[[nodiscard]] StoreResult<bool> undo_available(Store& store, std::int64_t id);

enum class UndoClaimStatus {
  claimed,      // this caller may run the undo
  unknown,      // no record with that id
  unavailable,  // undone, strategy none, or expired
  in_progress,  // another undo of the same record holds the claim
};

// The right to run one undo. While it is held, every other claim of the same record answers
// in_progress; it ends with mark_done() or when the claim goes (a failed undo leaves the record
// available for another try).
class UndoClaim {
 public:
  UndoClaim(UndoClaim&& other) noexcept;
  UndoClaim& operator=(UndoClaim&&) = delete;
  ~UndoClaim();

  [[nodiscard]] UndoClaimStatus status() const { return status_; }
  [[nodiscard]] bool held() const { return status_ == UndoClaimStatus::claimed && shared_ != nullptr; }
  [[nodiscard]] std::int64_t id() const { return id_; }

  // Marks the record undone (as store_mark_undo_done) and ends the claim.
  [[nodiscard]] StoreResult<bool> mark_done();

 private:
  friend StoreResult<UndoClaim> store_claim_undo(Store& store, std::int64_t id);
  UndoClaim(std::shared_ptr<Store::Shared> shared, std::int64_t id, UndoClaimStatus status)
      : shared_(std::move(shared)), id_(id), status_(status) {}
  void release() noexcept;

  std::shared_ptr<Store::Shared> shared_;  // set only while the claim is held
  std::int64_t id_;
  UndoClaimStatus status_;
};

// Checks availability and claims the record in one step under the store's lock, so that two
// undos of one record cannot both pass the check before either marks it done.
[[nodiscard]] StoreResult<UndoClaim> store_claim_undo(Store& store, std::int64_t id);

}  // namespace mendly::app::core
