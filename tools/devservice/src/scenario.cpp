/*
 * Validates scripted conversations up front and supplies the operations used to play them.
 * scenario_from_json checks each step against a table of rules and keeps its JSON as the spec, so
 * a mistake in a script shows before the first connection. During play, read_client_message turns
 * a frame into checked JSON, capture_values stores parts of it, fill_template puts stored values
 * into messages and predicates, and check_predicates judges the result. Predicates that use
 * captured values must be filled in before they are checked. The functions keep no state between
 * calls beyond constant tables; the captures belong to the caller.
 */
#include "scenario.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "mendly/base/json_equal.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/text.h"

namespace mendly::devservice {
namespace {

// The JSON shape a member must have. The last three name lists or objects whose contents has_kind
// does not look at; scenario_from_json checks those in later passes.
enum class Kind { text, integer, boolean, object, array, any, predicates, captures, types };

struct Member {
  std::string_view name;
  Kind kind;
};

struct StepRule {
  std::string_view word;
  StepKind kind;
  std::vector<Member> members;
};

// The one list of step words and the members each allows; a member not listed here makes a
// scenario invalid. It is built on first use and returned by reference, so iterators from separate
// calls belong to the same vector and can be compared.
const std::vector<StepRule>& step_rules() {
  static const std::vector<StepRule> rules = {
      {"await_connection",
       StepKind::await_connection,
       {{"within_ms", Kind::integer},
        {"where", Kind::predicates},
        {"capture", Kind::captures},
        {"answer", Kind::text},
        {"resume", Kind::text}}},
      {"expect",
       StepKind::expect,
       {{"type", Kind::text},
        {"within_ms", Kind::integer},
        {"where", Kind::predicates},
        {"text", Kind::text},
        {"capture", Kind::captures},
        {"allow", Kind::types},
        {"otherwise", Kind::array}}},
      {"expect_none", StepKind::expect_none, {{"type", Kind::text}, {"for_ms", Kind::integer}}},
      {"send", StepKind::send, {{"message", Kind::object}}},
      {"raw", StepKind::raw, {{"kind", Kind::text}}},
      {"sleep", StepKind::sleep, {{"ms", Kind::integer}}},
      {"ping", StepKind::ping, {}},
      {"close", StepKind::close, {}},
      {"drop_tcp", StepKind::drop_tcp, {}},
      {"expire_tokens", StepKind::expire_tokens, {}},
  };
  return rules;
}

// A type added here also needs an entry in the table inside read_client_message, which looks the
// word up with at() and would throw without one.
constexpr std::array<std::string_view, 9> kClientTypes = {
    "hello",      "start_problem", "user_message", "call_approved", "function_result",
    "user_event", "end_problem",   "stop_turn",    "control_reply"};
constexpr std::array<std::string_view, 7> kSequencedTypes = {
    "problem_started", "assistant_text", "function_call", "call_proceed",
    "call_blocked",    "problem_update", "turn_stopped"};
constexpr std::array<std::string_view, 7> kRawKinds = {"malformed", "array",     "depth_127",   "depth_128",
                                                       "trailing",  "duplicate", "unknown_type"};
// "pointer" is no test, but it stands in this list so that check_predicate_shape does not refuse
// it as an unknown key.
constexpr std::array<std::string_view, 9> kPredicateTests = {
    "equals", "one_of", "present", "absent", "contains", "not_contains", "at_least", "at_most", "pointer"};

bool has_kind(const nlohmann::json& value, Kind kind) {
  switch (kind) {
    case Kind::text:
      return value.is_string();
    case Kind::integer:
      // Negative numbers are refused, since the scripts use integers for times. An unsigned value
      // above the signed 64-bit range turns negative in the conversion and is refused too. 5.0 is
      // a float in JSON and does not pass.
      return value.is_number_integer() && value.get<std::int64_t>() >= 0;
    case Kind::boolean:
      return value.is_boolean();
    case Kind::object:
      return value.is_object();
    case Kind::array:
      return value.is_array();
    case Kind::any:
      return true;
    case Kind::predicates:
      return value.is_array();
    case Kind::captures:
      return value.is_object();
    case Kind::types:
      return value.is_array();
  }
  return false;
}

// Gives none for anything that is not a usable JSON pointer, so callers need no separate type
// check: a missing pointer reaches this as null. The empty text is valid and points at the whole
// document. "/a~1b" names the member "a/b", because "~1" stands for a slash and "~0" for a tilde.
std::optional<nlohmann::json::json_pointer> pointer_of(const nlohmann::json& text) {
  if (!text.is_string()) return std::nullopt;
  const auto& pointer = text.get_ref<const std::string&>();
  if (!pointer.empty() && pointer.front() != '/') return std::nullopt;
  // A well-formed pointer: every "~" is followed by 0 or 1.
  for (std::size_t i = 0; i < pointer.size(); ++i) {
    if (pointer[i] == '~' && (i + 1 == pointer.size() || (pointer[i + 1] != '0' && pointer[i + 1] != '1'))) {
      return std::nullopt;
    }
  }
  try {
    return nlohmann::json::json_pointer{pointer};
  } catch (...) {
    return std::nullopt;
  }
}

// The result points into the value passed in and is valid only as long as that value lives
// unchanged. Null means nothing is there; a member that holds JSON null is found and gives a real
// pointer.
const nlohmann::json* find_at(const nlohmann::json& value, const nlohmann::json::json_pointer& pointer) {
  // A pointer can be well formed and still not suit the value, such as a word used as an array
  // index. The library may throw for that, and it counts as not found.
  try {
    if (!value.contains(pointer)) return nullptr;
    return &value.at(pointer);
  } catch (...) {
    return nullptr;
  }
}

// Returns what is wrong in words, or none when the predicate is usable. It checks the form only;
// whether a "${name}" is known is settled in scenario_from_json.
std::optional<std::string> check_predicate_shape(const nlohmann::json& predicate) {
  if (!predicate.is_object()) return "a predicate must be an object";
  if (!pointer_of(predicate.value("pointer", nlohmann::json{})))
    return "a predicate needs a JSON \"pointer\"";
  int tests = 0;
  for (const auto& [key, value] : predicate.items()) {
    if (std::find(kPredicateTests.begin(), kPredicateTests.end(), key) == kPredicateTests.end()) {
      return fmt::format("unknown predicate test \"{}\"", key);
    }
    // Skipped before the count, so that "tests" holds the real tests alone and must end at exactly
    // 1. {"pointer": "/a", "at_least": 1, "at_most": 5} counts 2 and is refused; a range takes two
    // predicates.
    if (key == "pointer") continue;
    ++tests;
    if (key == "one_of" && !value.is_array()) return "\"one_of\" needs a list";
    // Compared as JSON, so only the boolean true passes; 1 and "true" do not. "present": false is
    // refused, as its opposite is written with "absent".
    if ((key == "present" || key == "absent") && value != true)
      return fmt::format("\"{}\" must be true", key);
    // A limit may be a value captured before ("${name}"), filled in before the check.
    const bool captured = value.is_string() && value.get_ref<const std::string&>().starts_with("${") &&
                          value.get_ref<const std::string&>().ends_with("}");
    if ((key == "at_least" || key == "at_most") && !value.is_number() && !captured)
      return fmt::format("\"{}\" needs a number or a captured value", key);
  }
  if (tests != 1) return "a predicate has exactly one test besides its pointer";
  return std::nullopt;
}

// One case of an expect step's "otherwise": {"type" (the step's by default), "where", "say"}.
std::optional<std::string> check_otherwise_shape(const nlohmann::json& option) {
  if (!option.is_object() || !option.contains("say") || !option["say"].is_string() ||
      option["say"].get_ref<const std::string&>().empty()) {
    return "an \"otherwise\" case is an object with the words to \"say\"";
  }
  // Any other key is an error, so a misspelt "where" can't turn a narrow case into one that
  // matches every message.
  for (const auto& [key, member] : option.items()) {
    if (key == "say") continue;
    if (key == "type") {
      if (!member.is_string() || !is_client_type(member.get<std::string>()))
        return "an \"otherwise\" case names a client message \"type\"";
    } else if (key == "where") {
      if (!member.is_array()) return "\"where\" has the wrong type";
      for (const auto& predicate : member) {
        if (auto bad = check_predicate_shape(predicate)) return bad;
      }
    } else {
      return fmt::format("an \"otherwise\" case has no member \"{}\"", key);
    }
  }
  return std::nullopt;
}

// Appends the names of all placeholders found at any depth, duplicates included. Only values are
// searched, not the keys of objects, which agrees with fill_template leaving keys as they are.
// "${a} and ${b}" adds "a" and "b".
void collect_names(const nlohmann::json& value, std::vector<std::string>& names) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t at = text.find("${"); at != std::string::npos; at = text.find("${", at + 2)) {
      const auto end = text.find('}', at);
      // An opening without a closing brace is plain text, as it is in fill_template, and no later
      // one in this text can be closed either.
      if (end == std::string::npos) break;
      names.push_back(text.substr(at + 2, end - at - 2));
    }
  } else if (value.is_structured()) {
    for (const auto& element : value) collect_names(element, names);
  }
}

// For failure messages only: compact JSON cut at 200 bytes, so a large value can't swamp the line.
// A cut text is 203 bytes long with its dots.
std::string short_text(const nlohmann::json& value) {
  std::string text = base::json::write_compact(value);
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  return text;
}

// What "contains" means depends on the value found: part of a text, an element of an array, or the
// name of a member of an object. Other pairs give false, so a number never contains anything and
// "not_contains" holds for it.
bool contains_value(const nlohmann::json& haystack, const nlohmann::json& needle) {
  if (haystack.is_string() && needle.is_string()) {
    return haystack.get_ref<const std::string&>().find(needle.get_ref<const std::string&>()) !=
           std::string::npos;
  }
  if (haystack.is_array()) {
    return std::any_of(haystack.begin(), haystack.end(), [&](const nlohmann::json& element) {
      return base::json::values_equal(element, needle);
    });
  }
  if (haystack.is_object() && needle.is_string())
    return haystack.contains(needle.get_ref<const std::string&>());
  return false;
}

// Numbers compare by value here, whatever their class: a limit of 0 covers 0 and 0.0.
bool same_value(const nlohmann::json& a, const nlohmann::json& b) {
  // Both go through double, so 1 equals 1.0. Values that are not both numbers are left to
  // values_equal, and the text "1" does not equal the number 1.
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return base::json::values_equal(a, b);
}

}  // namespace

bool is_client_type(std::string_view type) noexcept {
  return std::find(kClientTypes.begin(), kClientTypes.end(), type) != kClientTypes.end();
}

bool is_sequenced_server_type(std::string_view type) noexcept {
  return std::find(kSequencedTypes.begin(), kSequencedTypes.end(), type) != kSequencedTypes.end();
}

// Splits the text into lower-case words and looks for whole words, so "printer's" gives "printer"
// and "s" and matches, while "diskette" does not match "disk".
std::optional<std::string_view> scenario_for_words(std::string_view text) {
  struct Choice {
    std::array<std::string_view, 4> words;
    std::string_view scenario;
  };
  // The order is the order of preference, because the search below tries each choice against all
  // the words before it goes to the next. "Stop the printer" therefore gives "stuck_printer",
  // although "stop" comes first in the text.
  static constexpr std::array<Choice, 4> kChoices = {{
      {{"printer", "printers", "", ""}, "stuck_printer"},
      {{"wi-fi", "wifi", "", ""}, "weak_wifi"},
      {{"disk", "disks", "space", ""}, "full_disk_fixed"},
      {{"stop", "stops", "", ""}, "stop_during_action"},
  }};
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    const char lower = base::text::ascii_to_lower(c);
    // The hyphen counts as part of a word so that "Wi-Fi" stays whole as "wi-fi". The cost is that
    // "non-stop" is one word too and does not match "stop". Bytes outside ASCII end a word.
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-') {
      word += lower;
    } else if (!word.empty()) {
      words.push_back(std::exchange(word, {}));
    }
  }
  // A text that ends in a word has no separator after it to store the word in the loop.
  if (!word.empty()) words.push_back(std::move(word));
  for (const auto& choice : kChoices) {
    for (const auto& said : words) {
      if (std::find(choice.words.begin(), choice.words.end(), said) != choice.words.end())
        return choice.scenario;
    }
  }
  return std::nullopt;
}

std::expected<Scenario, std::string> read_scenario(std::string_view text) {
  auto value = base::json::parse_strict(text);
  if (!value) return std::unexpected(value.error().to_text());
  return scenario_from_json(*value);
}

// Checks the outer members first, then each step in order, and stops at the first problem. Within
// a step the table check comes before everything else: later lines read members with
// get<std::string>() or walk them as lists, which relies on their types having been settled there.
std::expected<Scenario, std::string> scenario_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected("a scenario is a JSON object");
  Scenario scenario;
  const auto name = value.find("name");
  if (name == value.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return std::unexpected("a scenario needs a \"name\"");
  }
  scenario.name = name->get<std::string>();
  for (const auto& [key, member] : value.items()) {
    if (key != "name" && key != "steps" && key != "description" && key != "ping_interval_ms") {
      return std::unexpected(fmt::format("unknown member \"{}\"", key));
    }
  }
  // Left out, the interval stays empty, which is different from 0: empty leaves the service's own
  // interval alone, 0 is a chosen value.
  if (const auto ping = value.find("ping_interval_ms"); ping != value.end()) {
    if (!has_kind(*ping, Kind::integer) || ping->get<std::int64_t>() > 86'400'000) {
      return std::unexpected("\"ping_interval_ms\" is a number from 0 to 86400000");
    }
    scenario.ping_interval = std::chrono::milliseconds{ping->get<std::int64_t>()};
  }
  const auto steps = value.find("steps");
  if (steps == value.end() || !steps->is_array() || steps->empty()) {
    return std::unexpected("a scenario needs a list of \"steps\"");
  }
  // Names captured so far, over all steps up to the current one. It is never cleared, so a value
  // captured in step 1 may be used in step 9, and a name captured twice does no harm.
  std::vector<std::string> captured;
  for (std::size_t index = 0; index < steps->size(); ++index) {
    const auto& step = (*steps)[index];
    const auto fail = [&](std::string why) {
      // Steps are counted from 1 in messages: index 2 is reported as "step 3".
      return std::unexpected(fmt::format("step {}: {}", index + 1, why));
    };
    if (!step.is_object() || !step.contains("step") || !step["step"].is_string()) {
      return fail("a step is an object with a \"step\" word");
    }
    const auto& word = step["step"].get_ref<const std::string&>();
    const auto rule =
        std::find_if(step_rules().begin(), step_rules().end(), [&](const auto& r) { return r.word == word; });
    if (rule == step_rules().end()) return fail(fmt::format("unknown step \"{}\"", word));
    for (const auto& [key, member] : step.items()) {
      // "note" is allowed on every kind of step and has no effect here; it is room for a remark,
      // as JSON has no comments.
      if (key == "step" || key == "note") continue;
      const auto known = std::find_if(rule->members.begin(), rule->members.end(),
                                      [&](const auto& m) { return m.name == key; });
      if (known == rule->members.end()) return fail(fmt::format("\"{}\" has no member \"{}\"", word, key));
      if (!has_kind(member, known->kind)) return fail(fmt::format("\"{}\" has the wrong type", key));
    }
    if (const auto where = step.find("where"); where != step.end()) {
      for (const auto& predicate : *where) {
        if (auto bad = check_predicate_shape(predicate)) return fail(*bad);
      }
    }
    // Must come before the check of the placeholders below, since a step's predicates may use what
    // the same step captures.
    if (const auto capture = step.find("capture"); capture != step.end()) {
      for (const auto& [capture_name, pointer] : capture->items()) {
        if (!pointer_of(pointer))
          return fail(fmt::format("capture \"{}\" needs a JSON pointer", capture_name));
        captured.push_back(capture_name);
      }
    }
    if (const auto allow = step.find("allow"); allow != step.end()) {
      for (const auto& type : *allow) {
        if (!type.is_string() || !is_client_type(type.get<std::string>()))
          return fail("\"allow\" lists client message types");
      }
    }
    if (rule->kind == StepKind::expect) {
      if (!step.contains("type") || !is_client_type(step["type"].get<std::string>())) {
        return fail("\"expect\" needs a client message \"type\"");
      }
    }
    // Needs no check of the step kind: the rules table lets only "expect" carry this member, and
    // for the others the default empty list makes the loop do nothing.
    for (const auto& option : step.value("otherwise", nlohmann::json::array())) {
      if (auto bad = check_otherwise_shape(option)) return fail(*bad);
    }
    // Unlike "expect", this step may leave out the type, and then it stands for any client
    // message.
    if (rule->kind == StepKind::expect_none && step.contains("type") &&
        !is_client_type(step["type"].get<std::string>())) {
      return fail("\"expect_none\" names a client message type");
    }
    if (rule->kind == StepKind::send) {
      const auto message = step.find("message");
      if (message == step.end() || !message->contains("type") || !(*message)["type"].is_string()) {
        return fail("\"send\" needs a \"message\" with a \"type\"");
      }
    }
    // Templates of a message and of predicates name values captured before.
    std::vector<std::string> names;
    // A member that the step lacks is read as null, which holds no names. All three lists end up
    // in one vector, so "templated" is also set when only an "otherwise" case has a placeholder.
    collect_names(step.value("message", nlohmann::json{}), names);
    collect_names(step.value("where", nlohmann::json{}), names);
    collect_names(step.value("otherwise", nlohmann::json{}), names);
    for (const auto& used : names) {
      if (std::find(captured.begin(), captured.end(), used) == captured.end()) {
        return fail(fmt::format("\"${{{}}}\" is not captured by an earlier step", used));
      }
    }
    if (rule->kind == StepKind::raw) {
      // A step without "kind" fails here as well, because the default is not in the list.
      const auto kind = step.value("kind", std::string{});
      if (std::find(kRawKinds.begin(), kRawKinds.end(), kind) == kRawKinds.end())
        return fail("unknown \"raw\" kind");
    }
    if (rule->kind == StepKind::await_connection) {
      const auto resume = step.value("resume", std::string{"resume"});
      if (resume != "resume" && resume != "forget" && resume != "not_found")
        return fail("unknown \"resume\" choice");
    }
    // The spec is a copy, so the scenario does not depend on the parsed document. Defaults such as
    // the "resume" choice are not written into it; whoever plays the step has to apply them again.
    scenario.steps.push_back(ScenarioStep{.kind = rule->kind, .spec = step, .templated = !names.empty()});
  }
  return scenario;
}

// None means that all predicates hold, which is also the answer for a step without "where", whose
// value is null and not an array. Placeholders are not filled in here: "where" must have gone
// through fill_template first.
std::optional<std::string> check_predicates(const nlohmann::json& message, const nlohmann::json& where) {
  if (!where.is_array()) return std::nullopt;
  for (const auto& predicate : where) {
    const auto pointer = pointer_of(predicate.value("pointer", nlohmann::json{}));
    if (!pointer) return "a predicate without a usable pointer";
    const std::string path = predicate["pointer"].get<std::string>();
    const nlohmann::json* found = find_at(message, *pointer);
    const auto shown = found ? short_text(*found) : std::string{"nothing"};
    if (predicate.contains("absent")) {
      // A member that holds null is there, so "absent" fails for it.
      if (found) return fmt::format("{} is absent, but holds {}", path, shown);
      continue;
    }
    // From here on a value is required, for the negative test too: "not_contains" fails on a
    // missing member instead of passing by default.
    if (!found) return fmt::format("{} is missing", path);
    if (predicate.contains("present")) continue;
    if (const auto it = predicate.find("equals"); it != predicate.end() && !same_value(*found, *it)) {
      return fmt::format("{} equals {}, but holds {}", path, short_text(*it), shown);
    }
    if (const auto it = predicate.find("one_of"); it != predicate.end()) {
      if (std::none_of(it->begin(), it->end(),
                       [&](const auto& option) { return same_value(*found, option); })) {
        return fmt::format("{} is one of {}, but holds {}", path, short_text(*it), shown);
      }
    }
    if (const auto it = predicate.find("contains"); it != predicate.end() && !contains_value(*found, *it)) {
      return fmt::format("{} contains {}, but holds {}", path, short_text(*it), shown);
    }
    if (const auto it = predicate.find("not_contains");
        it != predicate.end() && contains_value(*found, *it)) {
      return fmt::format("{} does not contain {}, but holds {}", path, short_text(*it), shown);
    }
    if (const auto it = predicate.find("at_least"); it != predicate.end()) {
      // A limit that is still text fails, whatever the message holds. "${n}" with 5 captured
      // becomes the number 5 in fill_template, not the text "5", and so works here. The limit
      // itself passes: 5 is at least 5.
      if (!found->is_number() || !it->is_number() || found->get<double>() < it->get<double>()) {
        return fmt::format("{} is at least {}, but holds {}", path, short_text(*it), shown);
      }
    }
    if (const auto it = predicate.find("at_most"); it != predicate.end()) {
      if (!found->is_number() || !it->is_number() || found->get<double>() > it->get<double>()) {
        return fmt::format("{} is at most {}, but holds {}", path, short_text(*it), shown);
      }
    }
  }
  return std::nullopt;
}

// Stops at the first pointer that finds nothing; values stored earlier in the same call stay in
// "into". A step without "capture" passes null and succeeds.
std::optional<std::string> capture_values(const nlohmann::json& message, const nlohmann::json& capture,
                                          Captures& into) {
  if (!capture.is_object()) return std::nullopt;
  for (const auto& [name, text] : capture.items()) {
    const auto pointer = pointer_of(text);
    const nlohmann::json* found = pointer ? find_at(message, *pointer) : nullptr;
    if (!found) return fmt::format("nothing to capture as \"{}\" at {}", name, short_text(text));
    // Stores a copy that outlives the message. A name captured again takes the newer value, so
    // later templates see the latest one.
    into.insert_or_assign(name, *found);
  }
  return std::nullopt;
}

// Builds a new value and leaves the template as it is, so a step can be filled in again with other
// captures. Arrays and objects are walked recursively, and the first unknown name ends the whole
// call with an error. Numbers, booleans and null come back unchanged.
std::expected<nlohmann::json, std::string> fill_template(const nlohmann::json& value,
                                                         const Captures& captures) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::string out;
    for (std::size_t at = 0;;) {
      const auto open = text.find("${", at);
      if (open == std::string::npos) {
        out.append(text, at);
        break;
      }
      const auto end = text.find('}', open);
      // An unclosed "${" is kept as written, together with the rest of the text from "at".
      if (end == std::string::npos) {
        out.append(text, at);
        break;
      }
      const std::string name = text.substr(open + 2, end - open - 2);
      const auto found = captures.find(name);
      if (found == captures.end())
        return std::unexpected(fmt::format("\"${{{}}}\" was never captured", name));
      // Returning the captured value itself keeps its type. With id = 7, "${id}" gives the number
      // 7, while "call ${id}" gives the text "call 7".
      if (open == 0 && end + 1 == text.size()) return found->second;
      out.append(text, at, open - at);
      // A captured text goes in without quotes; write_compact would add them. Other values appear
      // as compact JSON.
      out += found->second.is_string() ? found->second.get<std::string>()
                                       : base::json::write_compact(found->second);
      // The search goes on after the brace in the template, not in the inserted text, so a
      // captured value that itself contains "${" is not expanded.
      at = end + 1;
    }
    return nlohmann::json(std::move(out));
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) {
      auto filled = fill_template(element, captures);
      if (!filled) return filled;
      out.push_back(std::move(*filled));
    }
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, element] : value.items()) {
      auto filled = fill_template(element, captures);
      if (!filled) return filled;
      out[key] = std::move(*filled);
    }
    return out;
  }
  return value;
}

// Checks in order the JSON, the type and the members that type requires. Members beyond the
// required ones are let through, so optional ones need no entry here; of them only null is
// refused.
std::expected<nlohmann::json, std::string> read_client_message(std::string_view text) {
  auto value = base::json::parse_strict(text);
  if (!value) return std::unexpected(value.error().to_text());
  if (!value->is_object()) return std::unexpected("a message is a JSON object");
  const auto type = value->find("type");
  if (type == value->end() || !type->is_string()) return std::unexpected("a message needs a \"type\" text");
  const std::string& word = type->get_ref<const std::string&>();
  if (!is_client_type(word)) return std::unexpected(fmt::format("unknown message type \"{}\"", word));

  using Always = std::vector<Member>;
  // The keys must be the same set as kClientTypes: is_client_type has let the word through by the
  // time it is looked up here. List only members that every message of the type carries, since a
  // missing one makes the message invalid.
  static const std::map<std::string_view, Always> always = {
      {"hello",
       {{"protocol", Kind::integer},
        {"token", Kind::text},
        {"device_id", Kind::text},
        {"app_version", Kind::text},
        {"platform", Kind::text},
        {"os_version", Kind::text},
        {"catalog_version", Kind::text}}},
      {"start_problem", {{"problem_id", Kind::text}, {"text", Kind::text}, {"device", Kind::object}}},
      {"user_message", {{"problem_id", Kind::text}, {"text", Kind::text}}},
      {"call_approved", {{"problem_id", Kind::text}, {"call_id", Kind::text}, {"auto", Kind::boolean}}},
      {"function_result", {{"problem_id", Kind::text}, {"call_id", Kind::text}, {"status", Kind::text}}},
      {"user_event", {{"problem_id", Kind::text}, {"event", Kind::text}}},
      {"end_problem", {{"problem_id", Kind::text}, {"reason", Kind::text}}},
      {"stop_turn", {{"problem_id", Kind::text}, {"seen_seq", Kind::integer}}},
      {"control_reply", {{"problem_id", Kind::text}, {"request_id", Kind::text}, {"ok", Kind::boolean}}},
  };
  for (const auto& member : always.at(word)) {
    const auto it = value->find(member.name);
    if (it == value->end()) return std::unexpected(fmt::format("\"{}\" without \"{}\"", word, member.name));
    // "seen_seq" and "protocol" may be any signed integer on the wire.
    const bool fits = member.kind == Kind::integer ? it->is_number_integer() : has_kind(*it, member.kind);
    if (!fits) return std::unexpected(fmt::format("\"{}\" of \"{}\" has the wrong type", member.name, word));
  }
  // No member is ever written as null.
  for (const auto& [key, member] : value->items()) {
    if (member.is_null()) return std::unexpected(fmt::format("\"{}\" of \"{}\" is null", key, word));
  }
  return std::move(*value);
}

}  // namespace mendly::devservice
