#pragma once
// Kept conversations: one row per conversation, its entries as one JSON array written and read
// with the entries' own form. A column that is not one array of readable entries makes the whole
// conversation unreadable ("bad JSON in the database: " and the reader's text); nothing is
// repaired. A stored status that is no status word reads as ended.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/session/entry.h"
#include "mendly/app/core/store.h"

namespace mendly::app::core {

struct StoredConversation {
  std::string id;
  std::optional<std::string> title;
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;
  ProblemStatus status = ProblemStatus::ended;
  std::uint32_t problems = 0;
  std::optional<std::string> last_problem_id;
  std::vector<Entry> entries;

  friend bool operator==(const StoredConversation&, const StoredConversation&) = default;
};

struct ConversationSummary {
  std::string id;
  std::optional<std::string> title;
  std::int64_t started_at = 0;
  std::int64_t updated_at = 0;
  ProblemStatus status = ProblemStatus::ended;
  std::uint32_t problems = 0;

  friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};

// The conversation_open command's reader and the list of conversations_list (limit 200).
inline constexpr std::int64_t kConversationListLimit = 200;
// Conversations not saved for 90 days are forgotten at start-up.
inline constexpr std::int64_t kConversationKeepMs = 7'776'000'000;

// Most recently saved first, at most limit rows; entries are not read.
[[nodiscard]] StoreResult<std::vector<ConversationSummary>> store_list_conversations(Store& store,
                                                                                     std::int64_t limit);
[[nodiscard]] StoreResult<std::optional<StoredConversation>> store_read_conversation(Store& store,
                                                                                     std::string_view id);
// Upsert on id; started_at keeps the value of the first save.
[[nodiscard]] StoreResult<void> store_save_conversation(Store& store, const StoredConversation& conversation);
// True when a row was removed.
[[nodiscard]] StoreResult<bool> store_delete_conversation(Store& store, std::string_view id);
// Removes rows saved strictly before cut_off; answers how many.
[[nodiscard]] StoreResult<std::int64_t> store_expire_conversations(Store& store, std::int64_t cut_off);

}  // namespace mendly::app::core
