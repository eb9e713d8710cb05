/*
 * Builds, compares and writes out the state of the server connection. connection_trouble turns a
 * kind of failure and an optional delay into a record with a sentence for the user and the time of
 * the next try. Offline and Connecting can carry such a record, Blocked carries a code and a
 * message, and other states are written by name alone. write_connection_state and
 * connection_state_json produce the same members, one as text and one as a JSON value, so a change
 * to one belongs in the other too.
 */
#include "mendly/app/core/protocol/connection_state.h"

#include <nlohmann/json.hpp>

#include "mendly/base/json_writer.h"

namespace mendly::app::core {

namespace {

namespace json = base::json;

// Indexed by the number of the TroubleKind, so the sentences must stay in the order of that enum.
constexpr std::array<std::string_view, 8> kReasons{
    "The server could not be reached. Check your internet connection.",
    "The server refused the connection.",
    "The server did not answer in time.",
    "A secure connection to the server could not be made.",
    "The server turned the connection away.",
    "The connection to the server dropped.",
    "Your sign-in could not be renewed.",
    "Something went wrong inside the app's connection.",
};

// Whole seconds × 1000 plus the truncated milliseconds; before 1970, 0.
std::int64_t wall_millis(const base::Clock& clock) {
  // Times before 1970 would give a negative count, which is cut to 0.
  const auto since_epoch = clock.now_wall().time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

// A null pointer means the state cannot carry a trouble; a pointer to an empty optional means it
// can but has none. The pointer leads into `state` and is valid only as long as that object lives
// and keeps its alternative.
const std::optional<ConnectionTrouble>* trouble_of(const ConnectionState& state) {
  if (const auto* offline = std::get_if<ConnectionState::Offline>(&state.value)) return &offline->trouble;
  if (const auto* connecting = std::get_if<ConnectionState::Connecting>(&state.value))
    return &connecting->trouble;
  return nullptr;
}

void write_trouble(std::string& out, const ConnectionTrouble& t) {
  out += "{\"kind\":";
  json::append_string(out, name_of(t.kind));
  out += ",\"reason\":";
  json::append_string(out, t.reason);
  if (t.detail) {
    out += ",\"detail\":";
    json::append_string(out, *t.detail);
  }
  out += ",\"attempts\":";
  out += std::to_string(t.attempts);
  if (t.next_try_in_ms) {
    out += ",\"next_try_in_ms\":";
    out += std::to_string(*t.next_try_in_ms);
  }
  if (t.next_try_at_ms) {
    out += ",\"next_try_at_ms\":";
    out += std::to_string(*t.next_try_at_ms);
  }
  out.push_back('}');
}

}  // namespace

std::string_view trouble_reason(TroubleKind kind) noexcept {
  // A number outside the table gets the last sentence, so a kind added without its own text still
  // reads sensibly and the array is not overrun.
  const auto index = static_cast<std::size_t>(kind);
  return index < kReasons.size() ? kReasons[index] : kReasons.back();
}

ConnectionTrouble connection_trouble(const base::Clock& clock, TroubleKind kind,
                                     std::optional<std::string> detail, std::uint32_t attempts,
                                     std::optional<std::chrono::nanoseconds> delay) {
  ConnectionTrouble trouble{.kind = kind,
                            .reason = std::string(trouble_reason(kind)),
                            .detail = std::move(detail),
                            .attempts = attempts};
  // Both times are set together or not at all; without a delay the record names no next try.
  if (delay) {
    // Whole seconds and the rest are converted apart, and the rest is truncated: 1,500,900,000 ns
    // are 1 s and 500,900,000 ns, which gives 1000 + 500 = 1500 ms.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*delay);
    const auto sub = *delay - seconds;
    // A negative delay cannot be meant; it counts as none left to wait.
    const std::int64_t in_ms = delay->count() < 0 ? 0 : seconds.count() * 1000 + sub.count() / 1'000'000;
    trouble.next_try_in_ms = static_cast<std::uint64_t>(in_ms);
    // Uses the same in_ms as the line above, so the wait and the moment agree: a clock at
    // 1,000,000 ms and a wait of 1500 ms give 1,001,500.
    trouble.next_try_at_ms = wall_millis(clock) + in_ms;
  }
  return trouble;
}

bool connection_state_eq(const ConnectionState& a, const ConnectionState& b) noexcept {
  // With equal indexes, the std::get on `b` below cannot throw, which this noexcept function
  // relies on.
  if (a.value.index() != b.value.index()) return false;
  if (const auto* blocked = std::get_if<ConnectionState::Blocked>(&a.value)) {
    const auto& other = std::get<ConnectionState::Blocked>(b.value);
    return blocked->code == other.code && blocked->message == other.message;
  }
  const auto* ta = trouble_of(a);
  const auto* tb = trouble_of(b);
  // Same alternative and no trouble possible: there is nothing more to compare, so the states are
  // equal.
  if (ta == nullptr || tb == nullptr) return true;
  // Compares the optionals: two empty ones are equal, an empty and a filled one are not.
  return *ta == *tb;
}

void write_connection_state(std::string& out, const ConnectionState& state) {
  out += "{\"state\":";
  // The words are indexed by the variant's position, so their order must follow its alternatives.
  json::append_string(out, WordList<ConnectionState>::words[state.value.index()]);
  if (const auto* trouble = trouble_of(state); trouble != nullptr && trouble->has_value()) {
    out += ",\"trouble\":";
    write_trouble(out, **trouble);
  }
  if (const auto* blocked = std::get_if<ConnectionState::Blocked>(&state.value)) {
    out += ",\"code\":";
    json::append_string(out, blocked->code);
    out += ",\"message\":";
    json::append_string(out, blocked->message);
  }
  out.push_back('}');
}

// nlohmann::json keeps object keys sorted by name, so the members can come out in another order
// than write_connection_state gives them; readers must go by key.
nlohmann::json connection_state_json(const ConnectionState& state) {
  nlohmann::json value = nlohmann::json::object();
  value["state"] = WordList<ConnectionState>::words[state.value.index()];
  if (const auto* trouble = trouble_of(state); trouble != nullptr && trouble->has_value()) {
    const auto& t = **trouble;
    nlohmann::json object = nlohmann::json::object();
    object["kind"] = name_of(t.kind);
    object["reason"] = t.reason;
    if (t.detail) object["detail"] = *t.detail;
    object["attempts"] = t.attempts;
    if (t.next_try_in_ms) object["next_try_in_ms"] = *t.next_try_in_ms;
    if (t.next_try_at_ms) object["next_try_at_ms"] = *t.next_try_at_ms;
    value["trouble"] = std::move(object);
  }
  if (const auto* blocked = std::get_if<ConnectionState::Blocked>(&state.value)) {
    value["code"] = blocked->code;
    value["message"] = blocked->message;
  }
  return value;
}

}  // namespace mendly::app::core
