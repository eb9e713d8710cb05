// Walks a Program over an instance. Two modes share the code: fast (no error list; stops at the
// first failure, allocates nothing unless the schema needs annotations or a dynamic scope) and
// collecting (every error, in keyword order). Subschemas whose errors are not reported (anyOf,
// oneOf, not, if, contains, propertyNames) always run fast.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "json_schema/numbers.h"
#include "json_schema/program.h"
#include "json_schema/uri.h"

namespace mendly::common::json_schema::detail {
namespace {

using json = nlohmann::json;
using Errors = std::vector<ValidationError>;

// One step of the instance location, kept on the C++ stack; the JSON Pointer text is built only
// when an error is reported.
struct Location {
  // Null only for the root. Each Location points at its caller's one, so a Location must not
  // outlive the stack frame that made it.
  const Location* parent = nullptr;
  const std::string* key = nullptr;  // member name, or nullptr for an array index
  std::size_t index = 0;
};

// Recurses to the root first, so the steps come out outermost first. The root has no parent and
// adds nothing, which leaves the pointer empty for an error about the whole instance.
void append_location(std::string& out, const Location* loc) {
  if (loc == nullptr || loc->parent == nullptr) return;
  append_location(out, loc->parent);
  if (loc->key != nullptr) {
    append_pointer_token(out, *loc->key);
  } else {
    out += '/';
    out += std::to_string(loc->index);
  }
}

// What in-place subschemas evaluated, for unevaluatedItems and unevaluatedProperties.
struct Annotations {
  // Addresses serve as identity because the instance is const and stays in place during a run.
  // Only members of the object under evaluation land here, since descend() passes no annotations
  // down. An address may appear twice, which does not affect the lookup.
  std::vector<const json*> properties;  // member values, by address in the instance
  bool all_properties = false;
  std::size_t items = 0;  // items [0, items) evaluated
  bool all_items = false;
  // Indices matched by contains. They can have gaps, so the `items` prefix length cannot express
  // them.
  std::vector<std::size_t> contained;

  // Forms the union of both sets. Taking the larger `items` is enough because both ranges start at
  // 0: prefixes of 2 and 3 items together cover [0, 3).
  void merge(const Annotations& o) {
    properties.insert(properties.end(), o.properties.begin(), o.properties.end());
    all_properties = all_properties || o.all_properties;
    items = std::max(items, o.items);
    all_items = all_items || o.all_items;
    contained.insert(contained.end(), o.contained.begin(), o.contained.end());
  }
  [[nodiscard]] bool property_evaluated(const json* v) const {
    return all_properties || std::ranges::find(properties, v) != properties.end();
  }
  [[nodiscard]] bool item_evaluated(std::size_t i) const {
    return all_items || i < items || std::ranges::find(contained, i) != contained.end();
  }
};

// A value can carry two bits: the integer 3 yields kNumber | kInteger, so it satisfies a mask
// holding either one. A float such as 1.0 gains kInteger only when the flag is set and it has no
// fractional part.
std::uint8_t type_bits(const json& v, bool integral_floats_are_integers) {
  switch (v.type()) {
    case json::value_t::null:
      return kNull;
    case json::value_t::boolean:
      return kBoolean;
    case json::value_t::object:
      return kObject;
    case json::value_t::array:
      return kArray;
    case json::value_t::string:
      return kString;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return kNumber | kInteger;
    case json::value_t::number_float:
      return integral_floats_are_integers && is_integral(v.get_ref<const json::number_float_t&>())
                 ? kNumber | kInteger
                 : kNumber;
    // Binary and discarded values have no JSON Schema type. With no bit set they fail every type
    // mask.
    default:
      return 0;
  }
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 is one per character. "é" is
// C3 A9: C3 counts and A9 does not, so the length is 1.
std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Byte-wise order of member names, as std::map keeps them; most names differ in their first
// byte, which settles the order without a call to memcmp.
inline int compare_keys(const std::string& a, const std::string& b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  // std::string compares chars as unsigned bytes, so long names get the same order as the loop
  // below gives. The merge walks over sorted names depend on both paths agreeing.
  if (n > 32) return a.compare(b);
  // Parameter names are short: a byte loop beats a call to memcmp.
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With a common prefix the shorter name comes first: "ab" against "abc" gives -1.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Dumping the name as a JSON string adds the quotes and escapes quotes and control characters
// within it, so the name stays readable inside a message.
std::string quoted(const std::string& s) {
  return json(s).dump();
}

// Holds the state of one run. The step counter and its flag are never reset, so each evaluation
// needs a fresh Evaluator.
class Evaluator {
 public:
  explicit Evaluator(const Program& program) : p_(program) {}

  bool eval(const Node& node, const json& inst, const Location& loc, Annotations* ann, Errors* out);
  [[nodiscard]] bool out_of_steps() const { return out_of_steps_; }

 private:
  // Undoes the increment on every way out of the scope, including the early returns taken when a
  // limit is exceeded.
  struct DepthGuard {
    std::size_t& depth;
    explicit DepthGuard(std::size_t& d) : depth(++d) {}
    ~DepthGuard() { --depth; }
  };

  // A null `out` means fast mode: the caller only needs the false it returns itself, so no pointer
  // text is built.
  void fail(const Location& loc, Errors* out, std::string description) {
    if (out == nullptr) return;
    std::string pointer;
    append_location(pointer, &loc);
    out->push_back(ValidationError{std::move(pointer), std::move(description)});
  }

  // Applies a subschema to the same instance, as $ref, allOf or then do. The child writes to its
  // own Annotations, which are merged only on success, because a failed subschema must not mark
  // anything as evaluated.
  bool in_place(const Node& child, const json& inst, const Location& loc, Annotations* ann, Errors* out) {
    if (ann == nullptr) return eval(child, inst, loc, nullptr, out);
    Annotations local;
    const bool ok = eval(child, inst, loc, &local, out);
    if (ok) ann->merge(local);
    return ok;
  }

  // Steps into an item, a member value or a property name. It passes no annotations, since what is
  // evaluated inside a child says nothing about the members of the value around it.
  bool descend(const Node& child, const json& value, const Location& loc, Errors* out) {
    DepthGuard guard(instance_depth_);
    // Counts steps into the instance only. Subschemas applied in place, such as chains of $ref, do
    // not raise it; they are bounded by depth_ in eval().
    if (instance_depth_ > p_.limits.max_instance_depth) {
      fail(loc, out, "is nested too deeply to be checked");
      return false;
    }
    return eval(child, value, loc, nullptr, out);
  }

  bool keyword(const Keyword& kw, const json& inst, const Location& loc, Annotations* ann, Errors* out);
  bool keywords(const Node& node, const json& inst, const Location& loc, Annotations* ann, Errors* out);
  // Kept out of line so that its Annotations object does not take up room in the frame of eval(),
  // which repeats at each level of the recursion.
  [[gnu::noinline]] bool keywords_collecting(const Node& node, const json& inst, const Location& loc,
                                             Annotations* ann, Errors* out);

  // One check per keyword type. keyword() visits the variant, so a keyword type added to it
  // without its check here does not compile: nothing passes for want of a case.
#define MENDLY_KEYWORD_CHECK_(Type) \
  bool check(const Type& k, const json& inst, const Location& loc, Annotations* ann, Errors* out);
  MENDLY_KEYWORD_CHECK_(RefKeyword)
  MENDLY_KEYWORD_CHECK_(DynamicRefKeyword)
  MENDLY_KEYWORD_CHECK_(RecursiveRefKeyword)
  MENDLY_KEYWORD_CHECK_(TypeKeyword)
  MENDLY_KEYWORD_CHECK_(EnumKeyword)
  MENDLY_KEYWORD_CHECK_(ConstKeyword)
  MENDLY_KEYWORD_CHECK_(MultipleOfKeyword)
  MENDLY_KEYWORD_CHECK_(BoundKeyword)
  MENDLY_KEYWORD_CHECK_(CountKeyword)
  MENDLY_KEYWORD_CHECK_(PatternKeyword)
  MENDLY_KEYWORD_CHECK_(UniqueItemsKeyword)
  MENDLY_KEYWORD_CHECK_(ItemsKeyword)
  MENDLY_KEYWORD_CHECK_(ContainsKeyword)
  MENDLY_KEYWORD_CHECK_(RequiredKeyword)
  MENDLY_KEYWORD_CHECK_(DependentRequiredKeyword)
  MENDLY_KEYWORD_CHECK_(MembersKeyword)
  MENDLY_KEYWORD_CHECK_(PropertyNamesKeyword)
  MENDLY_KEYWORD_CHECK_(DependentSchemasKeyword)
  MENDLY_KEYWORD_CHECK_(CombinatorKeyword)
  MENDLY_KEYWORD_CHECK_(NotKeyword)
  MENDLY_KEYWORD_CHECK_(IfKeyword)
  MENDLY_KEYWORD_CHECK_(UnevaluatedItemsKeyword)
  MENDLY_KEYWORD_CHECK_(UnevaluatedPropertiesKeyword)
#undef MENDLY_KEYWORD_CHECK_

  const Program& p_;
  // Counts evaluated nodes over the whole run, not per branch, so it also bounds schemas that
  // revisit the same instance many times without nesting deeply.
  std::size_t steps_ = 0;
  bool out_of_steps_ = false;
  std::size_t depth_ = 0;
  std::size_t instance_depth_ = 0;
  // Entries index p_.resources. The stack stays empty unless the program uses dynamic scope.
  std::vector<std::uint32_t> scope_;  // resources entered, outermost first (dynamic references)
};

bool Evaluator::eval(const Node& node, const json& inst, const Location& loc, Annotations* ann, Errors* out) {
  // The trivial nodes return before the step and depth counting, so they cost nothing against the
  // limits.
  if (node.kind == NodeKind::accept_all) return true;
  if (node.kind == NodeKind::reject_all) {
    fail(loc, out, "is not allowed");
    return false;
  }
  // Once the steps have run out every result is false, and evaluate() discards them all.
  if (out_of_steps_ || ++steps_ > p_.limits.max_evaluation_steps) {
    out_of_steps_ = true;
    return false;
  }
  DepthGuard guard(depth_);
  if (depth_ > p_.limits.max_evaluation_depth) {
    fail(loc, out, "needs more nested schema evaluations than allowed");
    return false;
  }
  bool pushed = false;
  // Only a change of resource is pushed; a reference within the same resource leaves the stack as
  // it is. The dynamic lookups need just the sequence of resources, so repeats would only lengthen
  // their walk.
  if (p_.uses_dynamic_scope && (scope_.empty() || scope_.back() != node.resource)) {
    scope_.push_back(node.resource);
    pushed = true;
  }
  const bool valid = node.collects_annotations ? keywords_collecting(node, inst, loc, ann, out)
                                               : keywords(node, inst, loc, ann, out);
  // Must mirror the push exactly, or siblings evaluated later would see a resource that has
  // already been left.
  if (pushed) scope_.pop_back();
  return valid;
}

bool Evaluator::keywords(const Node& node, const json& inst, const Location& loc, Annotations* ann,
                         Errors* out) {
  bool valid = true;
  // The order of the list matters: the unevaluated* checks read what earlier keywords added to
  // `ann`, so they see only the keywords placed before them.
  for (const Keyword& kw : node.keywords) {
    if (!keyword(kw, inst, loc, ann, out)) {
      valid = false;
      // With no error list the first failure settles the result. With one, the remaining keywords
      // still run so that their errors are reported too.
      if (out == nullptr) break;
    }
  }
  return valid;
}

bool Evaluator::keywords_collecting(const Node& node, const json& inst, const Location& loc, Annotations* ann,
                                    Errors* out) {
  // unevaluated* see only what this schema's own keywords evaluated, so they start afresh.
  Annotations local;
  const bool valid = keywords(node, inst, loc, &local, out);
  // The outer schema learns what was evaluated here only if this schema held as a whole.
  if (valid && ann != nullptr) ann->merge(local);
  return valid;
}

bool Evaluator::keyword(const Keyword& kw, const json& inst, const Location& loc, Annotations* ann,
                        Errors* out) {
  return std::visit([&](const auto& k) { return check(k, inst, loc, ann, out); }, kw);
}

bool Evaluator::check(const RefKeyword& k, const json& inst, const Location& loc, Annotations* ann,
                      Errors* out) {
  return in_place(*k.target, inst, loc, ann, out);
}

bool Evaluator::check(const TypeKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  // One shared bit is enough, so a mask can allow several types at once.
  if ((type_bits(inst, k.integral_floats_are_integers) & k.mask) != 0) return true;
  fail(loc, out, fmt::format("must be {}, not {}", k.expected, type_name(inst)));
  return false;
}

bool Evaluator::check(const MultipleOfKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  // Numeric keywords say nothing about other types, so a string passes here; rejecting it is the
  // job of the type keyword. The string, array and object checks below follow the same rule.
  if (!inst.is_number()) return true;
  if (is_multiple_of(inst, k.divisor)) return true;
  fail(loc, out, fmt::format("must be a multiple of {}", k.divisor.dump()));
  return false;
}

bool Evaluator::check(const BoundKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  if (!inst.is_number()) return true;
  // The sign of c places the instance relative to the limit. For a limit of 5 and an instance of
  // 5, c is 0: minimum and maximum accept it, and both exclusive bounds reject it.
  const int c = compare_numbers(inst, k.limit);
  switch (k.bound) {
    case Bound::minimum:
      if (c >= 0) return true;
      fail(loc, out, fmt::format("must be at least {}", k.limit.dump()));
      return false;
    case Bound::exclusive_minimum:
      if (c > 0) return true;
      fail(loc, out, fmt::format("must be greater than {}", k.limit.dump()));
      return false;
    case Bound::maximum:
      if (c <= 0) return true;
      fail(loc, out, fmt::format("must be at most {}", k.limit.dump()));
      return false;
    case Bound::exclusive_maximum:
      if (c < 0) return true;
      fail(loc, out, fmt::format("must be less than {}", k.limit.dump()));
      return false;
  }
  return false;  // not a bound the compiler makes
}

bool Evaluator::check(const CountKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  switch (k.count) {
    case Count::min_length:
    case Count::max_length: {
      if (!inst.is_string()) return true;
      // Length is counted in code points, not bytes, so a two-byte character uses up one unit of
      // the limit.
      const std::size_t n = code_points(inst.get_ref<const std::string&>());
      if (k.count == Count::min_length ? n >= k.limit : n <= k.limit) return true;
      fail(loc, out,
           fmt::format("must be at {} {} character{} long", k.count == Count::min_length ? "least" : "most",
                       k.limit, k.limit == 1 ? "" : "s"));
      return false;
    }
    case Count::min_items:
    case Count::max_items: {
      if (!inst.is_array()) return true;
      const std::size_t n = inst.size();
      if (k.count == Count::min_items ? n >= k.limit : n <= k.limit) return true;
      fail(loc, out,
           fmt::format("must have at {} {} item{}", k.count == Count::min_items ? "least" : "most", k.limit,
                       k.limit == 1 ? "" : "s"));
      return false;
    }
    case Count::min_properties:
    case Count::max_properties: {
      if (!inst.is_object()) return true;
      const std::size_t n = inst.size();
      if (k.count == Count::min_properties ? n >= k.limit : n <= k.limit) return true;
      fail(loc, out,
           fmt::format("must have at {} {} propert{}", k.count == Count::min_properties ? "least" : "most",
                       k.limit, k.limit == 1 ? "y" : "ies"));
      return false;
    }
  }
  return false;  // not a count the compiler makes
}

bool Evaluator::check(const PatternKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  if (!inst.is_string()) return true;
  switch (k.regex->search(inst.get_ref<const std::string&>())) {
    case MatchResult::matched:
      return true;
    case MatchResult::not_matched:
      fail(loc, out, fmt::format("must match the pattern {}", k.regex->source()));
      return false;
    // A search that gave up has not shown a match, so it counts as a failure, with its own message
    // to tell it from a real mismatch.
    case MatchResult::limit_exceeded:
      fail(loc, out,
           fmt::format("could not be matched against the pattern {} within the matching limits",
                       k.regex->source()));
      return false;
  }
  return false;
}

bool Evaluator::check(const RequiredKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  if (!inst.is_object()) return true;
  bool ok = true;
  // Names are sorted at compile time, so one walk beside the members finds them all.
  const auto& members = inst.get_ref<const json::object_t&>();
  // Never moves back, which is right only while the names ascend in the order of compare_keys().
  // For members a, c, d and names b, c: b skips a and stops at c, so b is missing; c then matches
  // where the walk stands.
  auto member = members.begin();
  for (const auto& name : k.names) {
    int order = 1;
    while (member != members.end() && (order = compare_keys(member->first, name)) < 0) ++member;
    // The walk stopped either past the last member or at one that sorts at or after the name; only
    // order 0 means the name is present.
    if (member == members.end() || order != 0) {
      fail(loc, out, fmt::format("must have property {}", quoted(name)));
      ok = false;
      if (out == nullptr) return false;
    }
  }
  return ok;
}

bool Evaluator::check(const NotKeyword& k, const json& inst, const Location& loc, Annotations*, Errors* out) {
  // Runs without an error list because a failure inside the child is the wanted outcome. Its
  // annotations are dropped too: when the child matches, this keyword fails.
  if (!eval(*k.schema, inst, loc, nullptr, nullptr)) return true;
  fail(loc, out, "must not match the schema in not");
  return false;
}

bool Evaluator::check(const ContainsKeyword& k, const json& inst, const Location& loc, Annotations* ann,
                      Errors* out) {
  if (!inst.is_array()) return true;
  const auto& items = inst.get_ref<const json::array_t&>();
  // When indices are recorded every match is needed, which rules out stopping early below.
  const bool record = ann != nullptr && k.annotates;
  std::uint64_t matches = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Location item{&loc, nullptr, i};
    if (descend(*k.schema, items[i], item, nullptr)) {
      ++matches;
      // Recorded before the counts are checked. If contains then fails, this schema fails too and
      // its annotations are not merged into the outer ones.
      if (record) ann->contained.push_back(i);
      // Without a maximum, and with nothing to record, further matches cannot change the result.
      // With min 2 the loop ends at the second match; with a maximum it has to see every item.
      if (!record && !k.max && matches >= k.min) break;
    }
  }
  // A minimum of 0 makes this test pass even for an empty array. When it fails, the loop has seen
  // every item, so the count in the message is exact.
  if (matches < k.min) {
    if (k.min == 1) {
      fail(loc, out, "must contain an item that matches the contains schema");
    } else {
      fail(loc, out,
           fmt::format("must contain at least {} items that match the contains schema, not {}", k.min,
                       matches));
    }
    return false;
  }
  if (k.max && matches > *k.max) {
    fail(
        loc, out,
        fmt::format("must contain at most {} items that match the contains schema, not {}", *k.max, matches));
    return false;
  }
  return true;
}

bool Evaluator::check(const MembersKeyword& k, const json& inst, const Location& loc, Annotations* ann,
                      Errors* out) {
  if (!inst.is_object()) return true;
  bool ok = true;
  // Lives outside the loop so that the merge walk goes over `properties` once for the whole object
  // rather than once per member.
  auto prop = k.properties.begin();
  for (const auto& [key, value] : inst.get_ref<const json::object_t&>()) {
    const Location at{&loc, &key, 0};
    // Set when a name or pattern applies to the key, even if the value then fails. `additional` is
    // for keys that nothing else covers, not for values that were rejected.
    bool matched = false;
    // Both lists are in ascending key order: one merge walk finds the `properties` entry.
    int order = 1;
    while (prop != k.properties.end() && (order = compare_keys(prop->first, key)) < 0) ++prop;
    if (prop != k.properties.end() && order == 0) {
      matched = true;
      if (!descend(*prop->second, value, at, out)) {
        ok = false;
        if (out == nullptr) return false;
      }
    }
    // Patterns are tried even when the key was found in `properties`, and more than one may apply;
    // the value must satisfy every schema that does.
    for (const auto& [regex, schema] : k.patterns) {
      const MatchResult m = regex->search(key);
      if (m == MatchResult::limit_exceeded) {
        fail(at, out,
             fmt::format(
                 "has a name that could not be matched against the pattern {} within the matching limits",
                 regex->source()));
        ok = false;
        if (out == nullptr) return false;
        continue;
      }
      if (m != MatchResult::matched) continue;
      matched = true;
      if (!descend(*schema, value, at, out)) {
        ok = false;
        if (out == nullptr) return false;
      }
    }
    // With `properties` holding b and a pattern ^x, the members a, b and xy split as follows: b
    // goes to its own schema, xy to the pattern's, and only a arrives here.
    if (!matched && k.additional != nullptr) {
      matched = true;
      if (!descend(*k.additional, value, at, out)) {
        ok = false;
        if (out == nullptr) return false;
      }
    }
    // Recorded even when the value failed, so in collecting mode a later unevaluatedProperties
    // does not report the same member again.
    if (matched && ann != nullptr) ann->properties.push_back(&value);
  }
  return ok;
}

bool Evaluator::check(const CombinatorKeyword& k, const json& inst, const Location& loc, Annotations* ann,
                      Errors* out) {
  switch (k.kind) {
    case Combinator::all_of: {
      bool ok = true;
      for (const Node* s : k.schemas) {
        if (!in_place(*s, inst, loc, ann, out)) {
          ok = false;
          if (out == nullptr) return false;
        }
      }
      return ok;
    }
    case Combinator::any_of: {
      bool ok = false;
      for (const Node* s : k.schemas) {
        // The null error list keeps failures of single branches out of the report; only the
        // failure of all of them is an error. in_place() merges the annotations of each branch
        // that matches.
        if (in_place(*s, inst, loc, ann, nullptr)) {
          ok = true;
          if (ann == nullptr) break;  // the other branches only matter for their annotations
        }
      }
      if (!ok) fail(loc, out, "must match at least one schema in anyOf");
      return ok;
    }
    case Combinator::one_of: {
      std::size_t first = 0;
      std::size_t matches = 0;
      Annotations kept;
      for (std::size_t i = 0; i < k.schemas.size(); ++i) {
        Annotations local;
        // Uses eval() instead of in_place() because a matching branch must not publish its
        // annotations until no second branch is known to match.
        if (!eval(*k.schemas[i], inst, loc, ann != nullptr ? &local : nullptr, nullptr)) continue;
        if (++matches == 1) {
          first = i;
          if (ann != nullptr) kept = std::move(local);
          continue;
        }
        // A second match settles the failure, so later branches are not tried. The indices are
        // zero-based: if the first and third branches match, the message names 0 and 2.
        fail(loc, out,
             fmt::format("must match exactly one schema in oneOf, but matches {} and {}", first, i));
        return false;
      }
      if (matches == 0) {
        fail(loc, out, "must match exactly one schema in oneOf, but matches none");
        return false;
      }
      if (ann != nullptr) ann->merge(kept);
      return true;
    }
  }
  return false;  // not a combinator the compiler makes
}

bool Evaluator::check(const IfKeyword& k, const json& inst, const Location& loc, Annotations* ann,
                      Errors* out) {
  Annotations local;
  // Runs without an error list because a condition that does not hold is no error; it only selects
  // the branch.
  const bool condition = eval(*k.if_schema, inst, loc, ann != nullptr ? &local : nullptr, nullptr);
  // A condition that holds contributes its annotations even when there is no then branch.
  if (condition && ann != nullptr) ann->merge(local);
  const Node* branch = condition ? k.then_schema : k.else_schema;
  // A missing branch accepts the instance. The chosen one gets the real error list, since its
  // failures do count.
  return branch == nullptr || in_place(*branch, inst, loc, ann, out);
}

bool Evaluator::check(const UnevaluatedItemsKeyword& k, const json& inst, const Location& loc,
                      Annotations* ann, Errors* out) {
  if (!inst.is_array() || ann == nullptr) return true;
  const Node& schema = *k.schema;
  const auto& items = inst.get_ref<const json::array_t&>();
  bool ok = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With a prefix of 2 evaluated and index 3 matched by contains, an array of five items has
    // only indices 2 and 4 checked here.
    if (ann->item_evaluated(i)) continue;
    const Location item{&loc, nullptr, i};
    if (!descend(schema, items[i], item, out)) {
      ok = false;
      if (out == nullptr) return false;
    }
  }
  // Every item has now been evaluated, either earlier or by this keyword, so an outer
  // unevaluatedItems finds nothing left once this is merged.
  if (ok) ann->all_items = true;
  return ok;
}

bool Evaluator::check(const UnevaluatedPropertiesKeyword& k, const json& inst, const Location& loc,
                      Annotations* ann, Errors* out) {
  if (!inst.is_object() || ann == nullptr) return true;
  const Node& schema = *k.schema;
  bool ok = true;
  for (const auto& [key, value] : inst.get_ref<const json::object_t&>()) {
    // Compares addresses, so `value` must be a reference to the member itself. A copy would have
    // another address and never be found.
    if (ann->property_evaluated(&value)) continue;
    const Location at{&loc, &key, 0};
    if (!descend(schema, value, at, out)) {
      ok = false;
      if (out == nullptr) return false;
    }
  }
  if (ok) ann->all_properties = true;
  return ok;
}

bool Evaluator::check(const PropertyNamesKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  if (!inst.is_object()) return true;
  const Node& schema = *k.schema;
  for (const auto& [key, value] : inst.get_ref<const json::object_t&>()) {
    // The name is wrapped as a JSON string so that ordinary keywords such as pattern or maxLength
    // can apply to it.
    const json name(key);
    // A member name has no pointer of its own, so the location stays that of the object and the
    // message carries the name.
    if (!descend(schema, name, loc, nullptr)) {
      fail(loc, out, fmt::format("has a property name that is not allowed: {}", quoted(key)));
      // Ends at the first bad name even when errors are collected, so this keyword reports at most
      // one.
      return false;
    }
  }
  return true;
}

bool Evaluator::check(const DependentSchemasKeyword& k, const json& inst, const Location& loc,
                      Annotations* ann, Errors* out) {
  if (!inst.is_object()) return true;
  bool ok = true;
  for (const auto& [name, schema] : k.entries) {
    if (!inst.contains(name)) continue;
    // The schema applies to the whole object, not to the value of the member that triggered it,
    // hence in_place() rather than descend().
    if (!in_place(*schema, inst, loc, ann, out)) {
      ok = false;
      if (out == nullptr) return false;
    }
  }
  return ok;
}

bool Evaluator::check(const DependentRequiredKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  if (!inst.is_object()) return true;
  bool ok = true;
  for (const auto& [name, needed] : k.entries) {
    if (!inst.contains(name)) continue;
    for (const auto& n : needed) {
      // When errors are collected, each missing name gets its own error, along with the member
      // that requires it.
      if (!inst.contains(n)) {
        fail(loc, out, fmt::format("must have property {} because {} is present", quoted(n), quoted(name)));
        ok = false;
        if (out == nullptr) return false;
      }
    }
  }
  return ok;
}

bool Evaluator::check(const UniqueItemsKeyword&, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  if (!inst.is_array()) return true;
  const auto& items = inst.get_ref<const json::array_t&>();
  if (items.size() < 2) return true;
  // Equal items have equal canonical forms, so sorting the forms puts them side by side: n log n
  // instead of comparing every pair. An item that equals nothing gets no form.
  std::vector<std::string> forms(items.size());
  std::vector<std::size_t> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (append_canonical_form(items[i], forms[i])) order.push_back(i);
  }
  // Ties are broken by index, so within a run of equal forms the indices ascend. The loop below
  // relies on this to find the lowest pair at the start of each run.
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    const int c = forms[a].compare(forms[b]);
    return c != 0 ? c < 0 : a < b;
  });
  // The pair named is the one a walk over every pair would meet first: the lowest index that has
  // an equal item after it, with the first of those.
  std::optional<std::pair<std::size_t, std::size_t>> first;
  // Written as k + 1 < size because size - 1 would wrap around when no item got a form.
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    const std::size_t i = order[k];
    const std::size_t j = order[k + 1];
    // Only the start of a run counts. For [7, 5, 5, 7, 7] the runs hold indices 0, 3, 4 and 1, 2;
    // they offer the pairs (0, 3) and (1, 2), and (3, 4) is skipped because index 0 comes before
    // it with the same form.
    if (forms[i] != forms[j] || (k > 0 && forms[order[k - 1]] == forms[i])) continue;
    // Runs are sorted by form, not by position, so the lowest index has to be sought across all of
    // them. Here (0, 3) wins over (1, 2).
    if (!first || i < first->first) first = std::pair{i, j};
  }
  if (!first) return true;
  fail(loc, out, fmt::format("must not contain equal items ({} and {})", first->first, first->second));
  return false;
}

bool Evaluator::check(const ItemsKeyword& k, const json& inst, const Location& loc, Annotations* ann,
                      Errors* out) {
  if (!inst.is_array()) return true;
  const auto& items = inst.get_ref<const json::array_t&>();
  bool ok = true;
  std::size_t i = 0;
  for (; i < items.size(); ++i) {
    // With a prefix of 2 and no `rest`, an array of four has items 0 and 1 checked; item 2 has no
    // schema and ends the loop, leaving the tail unconstrained.
    const Node* child = i < k.prefix.size() ? k.prefix[i] : k.rest;
    if (child == nullptr) break;
    const Location item{&loc, nullptr, i};
    if (!descend(*child, items[i], item, out)) {
      ok = false;
      if (out == nullptr) return false;
    }
  }
  if (ann != nullptr) {
    // An array shorter than the prefix only counts the items it has. This is recorded even after a
    // failure, so a later unevaluatedItems does not report the same items again.
    ann->items = std::max(ann->items, std::min(items.size(), k.prefix.size()));
    if (k.rest != nullptr) ann->all_items = true;
  }
  return ok;
}

bool Evaluator::check(const EnumKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  for (const auto& v : k.values) {
    if (json_equal(v, inst)) return true;
  }
  // Dumping the values is only worth the cost when the text will be reported.
  if (out != nullptr) {
    std::string text;
    // With more than five values `text` stays empty, which selects the general message below, as
    // does a list longer than 80 bytes.
    if (k.values.size() <= 5) {
      for (std::size_t i = 0; i < k.values.size(); ++i) {
        if (i > 0) text += ", ";
        text += k.values[i].dump();
      }
    }
    fail(loc, out,
         text.empty() || text.size() > 80 ? std::string("must be one of the allowed values")
                                          : fmt::format("must be one of {}", text));
  }
  return false;
}

bool Evaluator::check(const ConstKeyword& k, const json& inst, const Location& loc, Annotations*,
                      Errors* out) {
  if (json_equal(k.value, inst)) return true;
  if (out != nullptr) {
    const std::string text = k.value.dump();
    fail(loc, out,
         text.size() > 40 ? std::string("must equal the constant value") : fmt::format("must be {}", text));
  }
  return false;
}

bool Evaluator::check(const DynamicRefKeyword& k, const json& inst, const Location& loc, Annotations* ann,
                      Errors* out) {  // $dynamicRef: the outermost resource in scope with the anchor wins
  // The statically resolved target stands unless the scope offers another; with no anchor this
  // acts as a plain reference.
  const Node* target = k.target;
  if (!k.anchor.empty()) {
    // The stack runs from the outermost resource inwards, so the first hit is the one that wins
    // and the search can stop.
    for (const std::uint32_t r : scope_) {
      const auto& anchors = p_.resources[r].dynamic_anchors;
      if (auto it = anchors.find(k.anchor); it != anchors.end()) {
        target = it->second;
        break;
      }
    }
  }
  return in_place(*target, inst, loc, ann, out);
}

bool Evaluator::check(
    const RecursiveRefKeyword& k, const json& inst, const Location& loc, Annotations* ann,
    Errors* out) {  // $recursiveRef: walk out while the resources keep "$recursiveAnchor": true
  const Node* target = k.target;
  if (k.dynamic) {
    // Counts down from the innermost resource; testing i before the decrement lets the unsigned
    // index end at 0 without wrapping.
    for (auto i = scope_.size(); i-- > 0;) {
      const Resource& r = p_.resources[scope_[i]];
      // The first resource without the flag ends the walk, even if ones further out have it. With
      // A and C, D flagged but not B in the scope A, B, C, D, the walk takes D, then C, and stops
      // at B: the target is C's root.
      if (!r.recursive_anchor || r.root == nullptr) break;
      target = r.root;
    }
  }
  return in_place(*target, inst, loc, ann, out);
}

}  // namespace

// A null `errors` selects fast mode. The root gets no annotations because nothing outside it would
// read them; nodes that need them make their own.
Outcome evaluate(const Program& program, const nlohmann::json& instance,
                 std::vector<ValidationError>* errors) {
  Evaluator evaluator(program);
  const Location root{};
  const bool valid = evaluator.eval(*program.root, instance, root, nullptr, errors);
  // Tested before `valid`, because a false forced by the limit may have been turned into true by a
  // keyword such as not. Errors found before the steps ran out remain in the vector.
  if (evaluator.out_of_steps()) return Outcome::out_of_steps;
  return valid ? Outcome::valid : Outcome::invalid;
}

// evaluate() signals this case only through its Outcome and adds no error for it; this builds the
// matching entry for a caller that wants one.
ValidationError out_of_steps_error(const Limits& limits) {
  return ValidationError{
      "", fmt::format("needs more than {} evaluation steps to be checked", limits.max_evaluation_steps)};
}

}  // namespace mendly::common::json_schema::detail
