/*
 * Keeps the table that pairs private values with the tokens standing in for them, and translates
 * both ways. alias_for finds or creates the token for a value, the listing functions read back
 * what is stored, and the look-ups turn tokens into values again. Two columns steer this:
 * `in_text` set to 0 keeps a value out of the in-text listings, and `shown` holds a printer's
 * display name, preferred over its value when a text is restored. Functions that run SQL take the
 * store's lock themselves, and those built on others call them without holding it.
 */
#include "mendly/app/core/redact/alias_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "mendly/app/core/redact/alias_tokens.h"
#include "mendly/base/expected.h"
#include "mendly/base/text.h"

namespace mendly::app::core::redact {
namespace {

using common::alias_kind_name;
using common::alias_kind_stored_name;

// Gives up to two texts per printer, since either its value or its display name may turn up in a
// text. Blank and repeated entries are left for the caller to drop.
StoreResult<std::vector<std::string>> values_and_shown_of_printers(Store& store) {
  auto held = store.lock();
  MENDLY_TRY(auto statement,
             held.connection().prepare_cached("SELECT value, shown FROM aliases WHERE kind = ?1"));
  MENDLY_TRY_VOID(statement.bind(1, alias_kind_stored_name(AliasKind::printer)));
  std::vector<std::string> texts;
  for (;;) {
    MENDLY_TRY(const auto step, statement.step());
    if (step == sqlite::StepResult::done) break;
    MENDLY_TRY(auto value, statement.column_text(0));
    MENDLY_TRY(auto shown, statement.column_optional_text(1));
    texts.push_back(std::move(value));
    if (shown) texts.push_back(std::move(*shown));
  }
  return texts;
}

}  // namespace

// Returns the existing token if the value is known for this kind, otherwise stores a new one.
// `not_in_text` counts only at creation: a later call with another choice leaves the row as it is,
// and include_alias_in_text is the way to lift the mark.
StoreResult<std::string> alias_for(Store& store, AliasKind kind, std::string_view value,
                                   NotInText not_in_text) {
  const std::string_view stored = alias_kind_stored_name(kind);
  // One hold from the first look-up to the insertion: two callers with the same new value get
  // one token, and no number goes out twice.
  auto held = store.lock();
  sqlite::Connection& connection = held.connection();
  {
    // The block ends this statement's life before the next one is prepared on the same connection.
    MENDLY_TRY(auto select,
               connection.prepare_cached("SELECT alias FROM aliases WHERE kind = ?1 AND value = ?2"));
    MENDLY_TRY_VOID(select.bind(1, stored));
    MENDLY_TRY_VOID(select.bind(2, value));
    MENDLY_TRY(const auto step, select.step());
    if (step == sqlite::StepResult::row) {
      MENDLY_TRY(std::string existing, select.column_text(0));
      return existing;
    }
  }
  std::int64_t count = 0;
  {
    MENDLY_TRY(auto select, connection.prepare_cached("SELECT COUNT(*) FROM aliases WHERE kind = ?1"));
    MENDLY_TRY_VOID(select.bind(1, stored));
    MENDLY_TRY(const auto step, select.step());
    if (step == sqlite::StepResult::row) {
      MENDLY_TRY(count, select.column_int64(0));
    }
  }
  // Numbers run per kind and come from the row count: with two rows stored, the next is 3. Rows of
  // a kind must therefore go all together, since deleting the first of three would make the next
  // number 3 again while that token is still in use.
  const std::string number = std::to_string(count + 1);
  // The number is not padded, so its length is its digit count; once it outgrows the limit the
  // store reports full instead of issuing a longer token.
  if (number.size() > kAliasDigits) {
    return std::unexpected(StoreError::full(
        fmt::format("every {} alias of {} digits is taken", alias_kind_name(kind), kAliasDigits)));
  }
  std::string token = fmt::format("{}_{}", alias_kind_name(kind), number);
  MENDLY_TRY(
      auto insert,
      connection.prepare_cached(
          "INSERT INTO aliases (kind, value, alias, created_at, in_text) VALUES (?1, ?2, ?3, ?4, ?5)"));
  MENDLY_TRY_VOID(insert.bind(1, stored));
  MENDLY_TRY_VOID(insert.bind(2, value));
  MENDLY_TRY_VOID(insert.bind(3, std::string_view{token}));
  MENDLY_TRY_VOID(insert.bind(4, held.now_ms()));
  // NULL, not 1, is the ordinary state; only 0 marks a value to be left alone in running text.
  MENDLY_TRY_VOID(
      insert.bind(5, not_in_text == NotInText::yes ? std::optional<std::int64_t>{0} : std::nullopt));
  MENDLY_TRY_VOID(insert.run());
  return token;
}

StoreResult<std::vector<AliasPair>> aliases_of_kind(Store& store, AliasKind kind, OnlyInText only) {
  // `IS NOT 0` lets NULL rows through, where `<> 0` would drop them. Longest values come first, so
  // a caller replacing in this order handles "Home Office" before "Home" can break it up.
  const std::string_view sql =
      only == OnlyInText::yes
          ? "SELECT value, alias FROM aliases WHERE kind = ?1 AND in_text IS NOT 0 ORDER BY LENGTH(value) "
            "DESC"
          : "SELECT value, alias FROM aliases WHERE kind = ?1 ORDER BY LENGTH(value) DESC";
  auto held = store.lock();
  MENDLY_TRY(auto statement, held.connection().prepare_cached(sql));
  MENDLY_TRY_VOID(statement.bind(1, alias_kind_stored_name(kind)));
  std::vector<AliasPair> pairs;
  for (;;) {
    MENDLY_TRY(const auto step, statement.step());
    if (step == sqlite::StepResult::done) break;
    MENDLY_TRY(auto value, statement.column_text(0));
    MENDLY_TRY(auto alias, statement.column_text(1));
    // An empty value would match at every position of a text, so it is never listed.
    if (value.empty()) continue;
    pairs.push_back(AliasPair{std::move(value), std::move(alias)});
  }
  return pairs;
}

// Unlike aliases_of_kind, this keeps rows with an empty value, promises no order, and leaves
// `shown` empty where none is stored.
StoreResult<std::vector<PrinterAliasRow>> printer_alias_rows(Store& store) {
  auto held = store.lock();
  MENDLY_TRY(auto statement,
             held.connection().prepare_cached("SELECT value, shown, alias FROM aliases WHERE kind = ?1"));
  MENDLY_TRY_VOID(statement.bind(1, alias_kind_stored_name(AliasKind::printer)));
  std::vector<PrinterAliasRow> rows;
  for (;;) {
    MENDLY_TRY(const auto step, statement.step());
    if (step == sqlite::StepResult::done) break;
    MENDLY_TRY(auto value, statement.column_text(0));
    MENDLY_TRY(auto shown, statement.column_optional_text(1));
    MENDLY_TRY(auto alias, statement.column_text(2));
    rows.push_back(PrinterAliasRow{std::move(value), std::move(shown), std::move(alias)});
  }
  return rows;
}

// Collects the texts of several kinds into one sorted list without repeats. Wi-Fi names marked as
// not in text are left out, as they are ordinary words; the other kinds are taken whole, printers
// with their display names as well.
StoreResult<std::vector<std::string>> stored_private_values(Store& store) {
  std::vector<std::string> texts;
  MENDLY_TRY(auto wifi, aliases_of_kind(store, AliasKind::wifi, OnlyInText::yes));
  for (auto& pair : wifi) texts.push_back(std::move(pair.value));
  for (const AliasKind kind : {AliasKind::user, AliasKind::host, AliasKind::serial, AliasKind::mac}) {
    MENDLY_TRY(auto pairs, aliases_of_kind(store, kind, OnlyInText::no));
    for (auto& pair : pairs) texts.push_back(std::move(pair.value));
  }
  MENDLY_TRY(auto printers, values_and_shown_of_printers(store));
  for (auto& text : printers) texts.push_back(std::move(text));

  // Trimming serves the test only; texts that stay keep their outer spaces.
  std::erase_if(texts, [](const std::string& text) { return base::text::trim_text(text).empty(); });
  std::ranges::sort(texts);  // std::string compares as unsigned bytes: UTF-8 byte order
  // unique drops only neighbouring repeats, so it depends on the sort above.
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

// Makes sure the printer has a token, then records its display name. The lock is taken only after
// alias_for has returned, because alias_for takes it too.
StoreResult<std::string> set_alias_shown(Store& store, std::string_view name, std::string_view display_name) {
  MENDLY_TRY(std::string token, alias_for(store, AliasKind::printer, name, NotInText::no));
  const std::string_view shown = base::text::trim_text(display_name);
  // A blank display name is no news: one stored earlier stays.
  if (shown.empty()) return token;
  auto held = store.lock();
  MENDLY_TRY(auto update, held.connection().prepare_cached("UPDATE aliases SET shown = ?1 WHERE alias = ?2"));
  // A display name equal to the queue name is stored as NULL, which also clears an older one;
  // look-ups then fall back to the value.
  MENDLY_TRY_VOID(shown == name ? update.bind_null(1) : update.bind(1, shown));
  MENDLY_TRY_VOID(update.bind(2, std::string_view{token}));
  MENDLY_TRY_VOID(update.run());
  return token;
}

// Lifts the mark that alias_for sets for NotInText::yes. A token that is unknown or already
// unmarked matches no row, and that still counts as success.
StoreResult<void> include_alias_in_text(Store& store, std::string_view token) {
  auto held = store.lock();
  MENDLY_TRY(auto update, held.connection().prepare_cached(
                              "UPDATE aliases SET in_text = NULL WHERE alias = ?1 AND in_text = 0"));
  MENDLY_TRY_VOID(update.bind(1, token));
  MENDLY_TRY_VOID(update.run());
  return {};
}

// Resolves one exact token. An unknown token is an empty result and not an error, so callers must
// tell the two apart.
StoreResult<std::optional<FoundAlias>> lookup_alias(Store& store, std::string_view token) {
  auto held = store.lock();
  MENDLY_TRY(auto select,
             held.connection().prepare_cached("SELECT kind, value FROM aliases WHERE alias = ?1"));
  MENDLY_TRY_VOID(select.bind(1, token));
  MENDLY_TRY(const auto step, select.step());
  if (step == sqlite::StepResult::done) return std::optional<FoundAlias>{};
  MENDLY_TRY(const std::string stored, select.column_text(0));
  const std::optional<AliasKind> kind = common::alias_kind_from_stored_name(stored);
  // A stored kind name that this code does not know is treated like an unknown token.
  if (!kind) return std::optional<FoundAlias>{};
  MENDLY_TRY(std::string value, select.column_text(1));
  return std::optional<FoundAlias>{FoundAlias{*kind, std::move(value)}};
}

// Replaces the tokens in a text and copies the rest unchanged. Spans are found once in the
// original text, so a value that itself looks like a token is not expanded again. `last` marks the
// end of what has been copied, which requires the spans to come in ascending order without
// overlap.
StoreResult<std::string> lookup_alias_value(Store& store, std::string_view text, Complete complete) {
  std::string out;
  std::size_t last = 0;
  for (const Span& span : alias_token_spans(text)) {
    // A token at the very end of a text still arriving may be the front of a longer one.
    if (complete == Complete::no && span.end == text.size()) continue;
    // Declared outside the block so that the text outlives the lock, which is held for one look-up
    // at a time.
    std::optional<std::string> shown_text;
    {
      auto held = store.lock();
      MENDLY_TRY(auto select,
                 held.connection().prepare_cached("SELECT value, shown FROM aliases WHERE alias = ?1"));
      MENDLY_TRY_VOID(select.bind(1, text.substr(span.start, span.end - span.start)));
      MENDLY_TRY(const auto step, select.step());
      // Leaves `last` where it is, so the unknown token is copied as plain text with the next
      // piece.
      if (step == sqlite::StepResult::done) continue;
      MENDLY_TRY(std::string value, select.column_text(0));
      MENDLY_TRY(auto shown, select.column_optional_text(1));
      // An empty display name counts as none, so a token is not replaced by nothing while a value
      // exists.
      shown_text = shown && !shown->empty() ? std::move(*shown) : std::move(value);
    }
    // For a token at 4 to 7 in a text of 11 bytes, this copies bytes 0 to 4, the value follows,
    // and `last` becomes 7; the final append adds 7 to 11.
    out.append(text.substr(last, span.start - last));
    out += *shown_text;
    last = span.end;
  }
  // Also carries over a token held back at the end of an unfinished text, and the whole text when
  // nothing was replaced.
  out.append(text.substr(last));
  return out;
}

}  // namespace mendly::app::core::redact
