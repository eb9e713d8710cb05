/*
 * Turns the watcher's records into JSON text and back. The status is only written, for the event
 * sent to the shell, while the state is both written and parsed, so its writer and parser must
 * agree on keys and number forms. The parsers stop at the first fault and return a message instead
 * of a partly filled record. Both writers share write_card_time_map for their card maps, and the
 * state parser hands its parts to parse_busy_streak and json_int_map.
 */
#include "mendly/app/core/watch/watch_records.h"

#include <fmt/format.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "mendly/app/shell/shell.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core {
namespace {

// A signed 64-bit integer as the strict reader classes it (non-negative ones come as unsigned).
std::optional<std::int64_t> watch_time(const nlohmann::json& value) {
  // The unsigned case must come first, because the library's is_number_integer is true for
  // unsigned values too and reading a large one as signed would wrap. 9223372036854775807 passes,
  // one more is refused, and so is a fraction such as 1.5.
  if (value.is_number_unsigned()) {
    const auto wide = value.get<std::uint64_t>();
    if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(wide);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string invalid_type(std::string_view what, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", what, expected);
}

}  // namespace

// "busy" is written as null rather than left out, so a quiet status reads
// {"on":true,"busy":null,"put_off":{}}.
std::string write_watch_status(const WatchStatus& status) {
  std::string out = status.on ? R"({"on":true,"busy":)" : R"({"on":false,"busy":)";
  if (status.busy) {
    out += R"({"app_id":)";
    base::json::append_string(out, status.busy->app_id);
    out += R"(,"name":)";
    base::json::append_string(out, status.busy->name);
    out += R"(,"minutes":)";
    out += std::to_string(status.busy->minutes);
    out += '}';
  } else {
    out += "null";
  }
  write_card_time_map(out, "put_off", status.put_off, false);
  out += '}';
  return out;
}

// Appends one key with its map to an object the caller has already opened and must close itself.
// `first` only decides the leading comma; the callers here pass false, since "busy" stands before.
void write_card_time_map(std::string& out, std::string_view key, const CardTimeMap& map, bool first) {
  if (!first) out += ',';
  base::json::append_string(out, key);
  out += ":{";
  bool first_card = true;
  for (const auto& [card, at] : map) {
    if (!first_card) out += ',';
    first_card = false;
    base::json::append_string(out, card);
    out += ':';
    out += std::to_string(at);
  }
  out += '}';
}

std::expected<std::optional<BusyStreak>, std::string> parse_busy_streak(const nlohmann::json& value) {
  // This is a success holding no streak, not an error: callers must test the outer result first
  // and the optional inside it second.
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) return std::unexpected(invalid_type(value.type_name(), "struct BusyStreak"));
  BusyStreak streak;
  for (const std::string_view text_key : {"app_id", "name"}) {
    const auto it = value.find(text_key);
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", text_key));
    if (!it->is_string()) return std::unexpected(invalid_type(it->type_name(), "a string"));
    (text_key == "app_id" ? streak.app_id : streak.name) = it->get<std::string>();
  }
  // Checked after the text fields, so a record with several faults reports the first in the order
  // app_id, name, since, last. Nothing here demands that since is not after last, so users of the
  // times must cope with any order.
  for (const std::string_view time_key : {"since", "last"}) {
    const auto it = value.find(time_key);
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", time_key));
    const auto at = watch_time(*it);
    if (!at) return std::unexpected(invalid_type(it->type_name(), "i64"));
    (time_key == "since" ? streak.since : streak.last) = *at;
  }
  return streak;
}

std::expected<std::optional<BusyStreak>, std::string> parse_busy_streak(std::string_view text) {
  auto document = base::json::parse_strict(text);
  if (!document) return std::unexpected(document.error().to_text());
  return parse_busy_streak(*document);
}

// One value that is not a 64-bit integer refuses the whole map. An empty object gives an empty
// map, but null is an error, unlike for a streak.
std::expected<CardTimeMap, std::string> json_int_map(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value.type_name(), "a map"));
  CardTimeMap map;
  for (const auto& [card, at] : value.items()) {
    const auto time = watch_time(at);
    if (!time) return std::unexpected(invalid_type(at.type_name(), "i64"));
    map.emplace(card, *time);
  }
  return map;
}

// All three keys are written even when empty, so equal states give equal text;
// record_watch_findings relies on that when it compares the text with the stored one.
std::string write_watch_state(const WatchState& state) {
  std::string out = R"({"busy":)";
  if (state.busy) {
    base::json::ObjectWriter busy;
    // The times go in as bare digits, since parse_busy_streak refuses a time written as a string.
    busy.field("app_id", state.busy->app_id)
        .field("name", state.busy->name)
        .raw_field("since", std::to_string(state.busy->since))
        .raw_field("last", std::to_string(state.busy->last));
    out += std::move(busy).finish();
  } else {
    out += "null";
  }
  write_card_time_map(out, "put_off", state.put_off, false);
  write_card_time_map(out, "notified", state.notified, false);
  out += '}';
  return out;
}

// A missing key leaves its part empty, so {} parses as an empty state, while a key that is present
// must be well formed.
std::expected<WatchState, std::string> parse_watch_state(std::string_view text) {
  auto document = base::json::parse_strict(text);
  if (!document) return std::unexpected(document.error().to_text());
  if (!document->is_object()) return std::unexpected(invalid_type(document->type_name(), "struct WatchState"));
  WatchState state;
  if (const auto busy = document->find("busy"); busy != document->end()) {
    auto streak = parse_busy_streak(*busy);
    if (!streak) return std::unexpected(std::move(streak).error());
    state.busy = std::move(*streak);
  }
  for (const std::string_view map_key : {"put_off", "notified"}) {
    const auto it = document->find(map_key);
    if (it == document->end()) continue;
    auto map = json_int_map(*it);
    if (!map) return std::unexpected(std::move(map).error());
    (map_key == "put_off" ? state.put_off : state.notified) = std::move(*map);
  }
  return state;
}

base::Result<void> emit_watch_event(shell::Shell& app, const WatchStatus& status) {
  return app.emit_text(kWatchEvent, write_watch_status(status));
}

}  // namespace mendly::app::core
