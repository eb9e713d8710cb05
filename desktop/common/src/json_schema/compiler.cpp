// Schema to Program. Two passes over the documents involved:
// 1. scan: every subschema reachable through known keywords gets its base URI, dialect and
//    resource; `$id`/`id`, `$anchor` and `$dynamicAnchor` register identifiers.
// 2. compile: nodes are built from a work list, starting at the root, following references
//    lazily, so deep or cyclic schemas never recurse on the C++ stack.
// Documents other than the schema come only from the built-in meta-schemas and, in tests, the
// resolver hook.
#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "json_schema/meta_schemas.h"
#include "json_schema/numbers.h"
#include "json_schema/program.h"
#include "json_schema/uri.h"
#include "mendly/base/expected.h"

namespace mendly::common::json_schema {

std::expected<Dialect, std::string> dialect_for_uri(std::string_view uri) {
  if (uri.ends_with('#')) uri.remove_suffix(1);
  if (uri == "http://json-schema.org/draft-04/schema") return Dialect::draft4;
  if (uri == "http://json-schema.org/draft-06/schema") return Dialect::draft6;
  if (uri == "http://json-schema.org/draft-07/schema") return Dialect::draft7;
  if (uri == "https://json-schema.org/draft/2019-09/schema") return Dialect::draft2019_09;
  if (uri == "https://json-schema.org/draft/2020-12/schema") return Dialect::draft2020_12;
  return std::unexpected(fmt::format("unknown $schema \"{}\"", uri));
}

namespace detail {
namespace {

using json = nlohmann::json;

// Schemas nested deeper than this are refused; scanning recurses on them.
constexpr std::size_t kMaxSchemaDepth = 200;

constexpr bool at_least(Dialect d, Dialect min) {
  return static_cast<int>(d) >= static_cast<int>(min);
}

struct Flavour {
  Dialect dialect = Dialect::draft2020_12;
  bool validation = true;  // the validation vocabulary is in force
};

struct SchemaInfo {
  std::string base;
  Flavour flavour;
  std::uint32_t resource = 0;
  std::string location;  // "<document>#<pointer>", for compile errors
};

struct ResourceEntry {
  const json* root = nullptr;
  std::map<std::string, const json*, std::less<>> anchors;
  std::map<std::string, const json*, std::less<>> dynamic_anchors;
  bool recursive_anchor = false;
};

using Error = std::string;

class Compiler {
 public:
  Compiler(const CompileOptions& options, Program& program) : options_(options), program_(program) {}

  std::expected<void, Error> run(const json& root);

 private:
  std::expected<Flavour, Error> root_flavour(const json& root);
  std::uint32_t add_resource(const std::string& uri, const json* root);
  std::expected<void, Error> scan(const json& s, const std::string& base, Flavour flavour,
                                  std::uint32_t resource, const std::string& location, std::size_t depth);
  std::expected<void, Error> scan_children(const json& s, const SchemaInfo& info, std::size_t depth);
  std::expected<std::uint32_t, Error> find_or_load(const std::string& uri, Flavour inherited);
  std::expected<const json*, Error> resolve(std::string_view ref, const SchemaInfo& at);
  std::expected<Node*, Error> node_for(const json* s);

  // One schema object being compiled.
  struct Body {
    Node& node;
    const json& s;
    const SchemaInfo& info;
    Dialect dialect;
  };
  // The node of a subschema at `path` below its parent schema, scanned first if need be.
  std::expected<Node*, Error> child_node(const json& child, const SchemaInfo& parent,
                                         std::initializer_list<std::string_view> path);
  // The subschema under `key`, or nullptr when there is none.
  std::expected<const Node*, Error> subschema(const Body& body, std::string_view key);
  std::expected<std::vector<const Node*>, Error> schema_list(const Body& body, const json& list,
                                                             std::string_view key);
  std::expected<std::vector<std::pair<std::string, const Node*>>, Error> schema_map(const Body& body,
                                                                                    std::string_view key);
  std::expected<void, Error> compile_body(Node& node, const json& s);
  // The keyword families, each adding its keywords to the node in evaluation order.
  // compile_references gives true when a $ref replaces the keywords beside it (before 2019-09).
  std::expected<bool, Error> compile_references(Body& body);
  // type, enum, const, the numeric bounds, the string and array sizes, pattern, uniqueItems.
  std::expected<void, Error> compile_assertions(Body& body);
  // items (prefixItems, additionalItems) and contains.
  std::expected<void, Error> compile_array_applicators(Body& body);
  // The property counts, required, the dependencies, the member keywords and propertyNames.
  std::expected<void, Error> compile_object_keywords(Body& body);
  // allOf, anyOf, oneOf, not and if / then / else.
  std::expected<void, Error> compile_combinations(Body& body);
  std::expected<void, Error> compile_unevaluated(Body& body);
  std::expected<void, Error> compile_dynamic_targets();
  std::expected<void, Error> drain();
  std::expected<void, Error> check_cycles() const;

  const CompileOptions& options_;
  Program& program_;
  std::vector<ResourceEntry> entries_;  // parallel to program_.resources
  std::map<std::string, std::uint32_t, std::less<>> by_uri_;
  std::unordered_map<const json*, SchemaInfo> info_;
  std::unordered_map<const json*, Node*> nodes_;
  std::vector<std::pair<Node*, const json*>> work_;
};

std::optional<std::uint64_t> as_count(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d < 0 || !is_integral(d) || d >= 18446744073709551616.0) return std::nullopt;
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

const json* member_compiler(const json& obj, std::string_view key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::expected<Flavour, Error> Compiler::root_flavour(const json& root) {
  Flavour f;
  f.dialect = options_.default_dialect;
  if (!root.is_object()) return f;
  const json* schema = member_compiler(root, "$schema");
  if (schema == nullptr) return f;
  if (!schema->is_string()) return std::unexpected(Error("$schema must be a string"));
  const auto& uri = schema->get_ref<const std::string&>();
  if (auto d = dialect_for_uri(uri)) {
    f.dialect = *d;
    return f;
  }
  // A meta-schema of its own is accepted only when the caller supplies it (the conformance
  // suite does); its vocabularies decide which keywords count.
  const json* meta = options_.resolver ? options_.resolver(split_fragment(uri).uri) : nullptr;
  if (meta == nullptr || !meta->is_object())
    return std::unexpected(fmt::format("unknown $schema \"{}\"", uri));
  const json* meta_schema = member_compiler(*meta, "$schema");
  if (meta_schema == nullptr || !meta_schema->is_string()) {
    return std::unexpected(fmt::format("unknown $schema \"{}\"", uri));
  }
  auto d = dialect_for_uri(meta_schema->get_ref<const std::string&>());
  if (!d) return std::unexpected(fmt::format("unknown $schema \"{}\"", uri));
  f.dialect = *d;
  const json* vocabulary = member_compiler(*meta, "$vocabulary");
  if (vocabulary != nullptr && vocabulary->is_object() && at_least(f.dialect, Dialect::draft2019_09)) {
    const std::string prefix = f.dialect == Dialect::draft2019_09
                                   ? "https://json-schema.org/draft/2019-09/vocab/"
                                   : "https://json-schema.org/draft/2020-12/vocab/";
    static constexpr std::string_view kKnown[] = {
        "core",      "applicator", "unevaluated",       "validation",
        "meta-data", "format",     "format-annotation", "content"};
    f.validation = false;
    for (const auto& [name, required] : vocabulary->items()) {
      const bool known =
          name.starts_with(prefix) &&
          std::ranges::find(kKnown, std::string_view(name).substr(prefix.size())) != std::end(kKnown);
      if (known && name == prefix + "validation") f.validation = true;
      if (!known && required.is_boolean() && required.get<bool>()) {
        return std::unexpected(
            fmt::format("$schema \"{}\" requires the unknown vocabulary \"{}\"", uri, name));
      }
    }
  }
  return f;
}

std::uint32_t Compiler::add_resource(const std::string& uri, const json* root) {
  if (auto it = by_uri_.find(uri); it != by_uri_.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(ResourceEntry{root, {}, {}, false});
  program_.resources.push_back(Resource{uri, nullptr, false, {}});
  by_uri_.emplace(uri, index);
  return index;
}

std::expected<void, Error> Compiler::scan(const json& s, const std::string& base, Flavour flavour,
                                          std::uint32_t resource, const std::string& location,
                                          std::size_t depth) {
  if (depth > kMaxSchemaDepth) {
    return std::unexpected(fmt::format("schema is nested more than {} levels deep", kMaxSchemaDepth));
  }
  if (info_.contains(&s)) return {};
  if (!s.is_object()) {
    if (s.is_boolean()) info_.emplace(&s, SchemaInfo{base, flavour, resource, location});
    return {};
  }
  const Dialect d = flavour.dialect;
  const bool ref_only = !at_least(d, Dialect::draft2019_09) && s.contains("$ref");
  std::string own_base = base;
  const json* id = member_compiler(s, d == Dialect::draft4 ? "id" : "$id");
  if (!ref_only && id != nullptr && id->is_string()) {
    const auto& text = id->get_ref<const std::string&>();
    const SplitUri split = split_fragment(resolve_uri(base, text));
    if (!at_least(d, Dialect::draft2019_09) && text.starts_with('#')) {
      entries_[resource].anchors.emplace(split.fragment, &s);
    } else {
      own_base = split.uri;
      if (at_least(d, Dialect::draft2019_09)) {
        // An embedded resource may name its own dialect.
        if (const json* embedded = member_compiler(s, "$schema");
            embedded != nullptr && embedded->is_string()) {
          if (auto ed = dialect_for_uri(embedded->get_ref<const std::string&>())) flavour.dialect = *ed;
        }
      }
      resource = add_resource(own_base, &s);
      if (split.has_fragment && !split.fragment.empty() && !at_least(d, Dialect::draft2019_09)) {
        entries_[resource].anchors.emplace(split.fragment, &s);
      }
    }
  }
  if (at_least(flavour.dialect, Dialect::draft2019_09) && !ref_only) {
    if (const json* anchor = member_compiler(s, "$anchor"); anchor != nullptr && anchor->is_string()) {
      entries_[resource].anchors.emplace(anchor->get<std::string>(), &s);
    }
  }
  if (flavour.dialect == Dialect::draft2020_12) {
    if (const json* anchor = member_compiler(s, "$dynamicAnchor"); anchor != nullptr && anchor->is_string()) {
      entries_[resource].anchors.emplace(anchor->get<std::string>(), &s);
      entries_[resource].dynamic_anchors.emplace(anchor->get<std::string>(), &s);
    }
  }
  if (flavour.dialect == Dialect::draft2019_09 && entries_[resource].root == &s) {
    if (const json* anchor = member_compiler(s, "$recursiveAnchor");
        anchor != nullptr && anchor->is_boolean()) {
      entries_[resource].recursive_anchor = anchor->get<bool>();
    }
  }
  auto [it, inserted] = info_.emplace(&s, SchemaInfo{own_base, flavour, resource, location});
  if (ref_only) return {};
  return scan_children(s, it->second, depth);
}

std::expected<void, Error> Compiler::scan_children(const json& s, const SchemaInfo& info_in,
                                                   std::size_t depth) {
  const SchemaInfo info = info_in;  // the map may rehash while children are added
  auto child = [&](const json& c, std::string_view path) -> std::expected<void, Error> {
    return scan(c, info.base, info.flavour, info.resource, info.location + std::string(path), depth + 1);
  };
  static constexpr std::string_view kSingle[] = {"additionalItems",
                                                 "additionalProperties",
                                                 "items",
                                                 "contains",
                                                 "propertyNames",
                                                 "not",
                                                 "if",
                                                 "then",
                                                 "else",
                                                 "unevaluatedItems",
                                                 "unevaluatedProperties",
                                                 "contentSchema"};
  static constexpr std::string_view kArrays[] = {"allOf", "anyOf", "oneOf", "items", "prefixItems"};
  static constexpr std::string_view kMaps[] = {"properties", "patternProperties", "definitions",
                                               "$defs",      "dependentSchemas",  "dependencies"};
  for (const auto key : kSingle) {
    const json* c = member_compiler(s, key);
    if (c != nullptr && (c->is_object() || c->is_boolean())) {
      std::string path;
      append_pointer_token(path, key);
      MENDLY_TRY_VOID(child(*c, path));
    }
  }
  for (const auto key : kArrays) {
    const json* c = member_compiler(s, key);
    if (c == nullptr || !c->is_array()) continue;
    for (std::size_t i = 0; i < c->size(); ++i) {
      std::string path;
      append_pointer_token(path, key);
      append_pointer_token(path, std::to_string(i));
      MENDLY_TRY_VOID(child((*c)[i], path));
    }
  }
  for (const auto key : kMaps) {
    const json* c = member_compiler(s, key);
    if (c == nullptr || !c->is_object()) continue;
    for (const auto& [name, value] : c->items()) {
      if (!value.is_object() && !value.is_boolean()) continue;
      std::string path;
      append_pointer_token(path, key);
      append_pointer_token(path, name);
      MENDLY_TRY_VOID(child(value, path));
    }
  }
  return {};
}

std::expected<std::uint32_t, Error> Compiler::find_or_load(const std::string& uri, Flavour inherited) {
  if (auto it = by_uri_.find(uri); it != by_uri_.end()) return it->second;
  const json* doc = find_meta_schema(uri);
  if (doc == nullptr && options_.resolver) doc = options_.resolver(uri);
  if (doc == nullptr) return std::unexpected(fmt::format("no schema is known as \"{}\"", uri));
  Flavour flavour = inherited;
  flavour.validation = true;
  if (doc->is_object()) {
    if (const json* schema = member_compiler(*doc, "$schema"); schema != nullptr && schema->is_string()) {
      if (auto d = dialect_for_uri(schema->get_ref<const std::string&>())) flavour.dialect = *d;
    }
  }
  const std::uint32_t resource = add_resource(uri, doc);
  MENDLY_TRY_VOID(scan(*doc, uri, flavour, resource, uri + "#", 0));
  return resource;
}

std::expected<const json*, Error> Compiler::resolve(std::string_view ref, const SchemaInfo& at) {
  const SplitUri split = split_fragment(resolve_uri(at.base, ref));
  MENDLY_TRY(const std::uint32_t resource, find_or_load(split.uri, at.flavour));
  const ResourceEntry& entry = entries_[resource];
  if (!split.fragment.empty() && split.fragment[0] != '/') {
    const auto it = entry.anchors.find(split.fragment);
    if (it == entry.anchors.end()) return std::unexpected(fmt::format("$ref \"{}\" names no anchor", ref));
    return it->second;
  }
  const auto tokens = parse_pointer_fragment(split.fragment);
  if (!tokens) return std::unexpected(fmt::format("$ref \"{}\" has a malformed JSON Pointer", ref));
  const json* cur = entry.root;
  const auto root_info = info_.find(cur);
  if (root_info == info_.end()) return std::unexpected(fmt::format("$ref \"{}\" names no schema", ref));
  SchemaInfo last = root_info->second;
  std::string location = last.location;
  for (const auto& token : *tokens) {
    if (cur->is_object()) {
      const json* next = member_compiler(*cur, token);
      if (next == nullptr) return std::unexpected(fmt::format("$ref \"{}\" names no schema", ref));
      cur = next;
    } else if (cur->is_array()) {
      std::size_t index = 0;
      const auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      if (ec != std::errc{} || p != token.data() + token.size() || token.empty() ||
          (token.size() > 1 && token[0] == '0') || index >= cur->size()) {
        return std::unexpected(fmt::format("$ref \"{}\" names no schema", ref));
      }
      cur = &(*cur)[index];
    } else {
      return std::unexpected(fmt::format("$ref \"{}\" names no schema", ref));
    }
    append_pointer_token(location, token);
    if (auto it = info_.find(cur); it != info_.end()) {
      last = it->second;
      location = last.location;
    }
  }
  if (!info_.contains(cur)) {
    // A pointer to a place no keyword declares as a schema: take it as one, with the base URI of
    // the nearest schema above it.
    if (!cur->is_object() && !cur->is_boolean()) {
      return std::unexpected(fmt::format("$ref \"{}\" names a {}, not a schema", ref, type_name(*cur)));
    }
    MENDLY_TRY_VOID(scan(*cur, last.base, last.flavour, last.resource, location, 0));
  }
  return cur;
}

std::expected<Node*, Error> Compiler::node_for(const json* s) {
  if (auto it = nodes_.find(s); it != nodes_.end()) return it->second;
  const auto info = info_.find(s);
  if (info == info_.end()) return std::unexpected(Error("internal error: schema was not scanned"));
  Node& node = program_.nodes.emplace_back();
  node.resource = info->second.resource;
  nodes_.emplace(s, &node);
  work_.emplace_back(&node, s);
  return &node;
}

std::expected<Node*, Error> Compiler::child_node(const json& child, const SchemaInfo& parent,
                                                 std::initializer_list<std::string_view> path) {
  // A subschema the scan did not reach (under a keyword it does not walk, or of another dialect
  // than its parent assumed) is scanned now, with its location below the parent's.
  if (!info_.contains(&child)) {
    std::string location = parent.location;
    for (const std::string_view token : path) append_pointer_token(location, token);
    MENDLY_TRY_VOID(scan(child, parent.base, parent.flavour, parent.resource, location, 0));
  }
  return node_for(&child);
}

std::expected<const Node*, Error> Compiler::subschema(const Body& body, std::string_view key) {
  const json* c = member_compiler(body.s, key);
  if (c == nullptr) return nullptr;
  if (!c->is_object() && !c->is_boolean()) {
    return std::unexpected(fmt::format("{} must be a schema, not {}", key, type_name(*c)));
  }
  MENDLY_TRY(Node * n, child_node(*c, body.info, {key}));
  return n;
}

std::expected<std::vector<const Node*>, Error> Compiler::schema_list(const Body& body, const json& list,
                                                                     std::string_view key) {
  if (!list.is_array()) return std::unexpected(fmt::format("{} must be an array of schemas", key));
  std::vector<const Node*> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& c = list[i];
    if (!c.is_object() && !c.is_boolean())
      return std::unexpected(fmt::format("{} must be an array of schemas", key));
    MENDLY_TRY(Node * n, child_node(c, body.info, {key, std::to_string(i)}));
    out.push_back(n);
  }
  return out;
}

std::expected<std::vector<std::pair<std::string, const Node*>>, Error> Compiler::schema_map(
    const Body& body, std::string_view key) {
  std::vector<std::pair<std::string, const Node*>> out;
  const json* m = member_compiler(body.s, key);
  if (m == nullptr) return out;
  if (!m->is_object()) return std::unexpected(fmt::format("{} must be an object of schemas", key));
  for (const auto& [name, value] : m->items()) {
    if (!value.is_object() && !value.is_boolean())
      return std::unexpected(fmt::format("{} must be an object of schemas", key));
    MENDLY_TRY(Node * n, child_node(value, body.info, {key, name}));
    out.emplace_back(name, n);
  }
  return out;
}

std::expected<std::vector<std::string>, Error> string_list(const json& list, std::string_view key) {
  if (!list.is_array()) return std::unexpected(fmt::format("{} must be an array of strings", key));
  std::vector<std::string> out;
  for (const auto& e : list) {
    if (!e.is_string()) return std::unexpected(fmt::format("{} must be an array of strings", key));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::expected<void, Error> add_count(std::vector<Keyword>& keywords, const json& s, std::string_view key,
                                     Count c) {
  const json* v = member_compiler(s, key);
  if (v == nullptr) return {};
  const auto n = as_count(*v);
  if (!n) return std::unexpected(fmt::format("{} must be a non-negative integer", key));
  keywords.emplace_back(CountKeyword{c, *n});
  return {};
}

std::expected<const json*, Error> number_member(const json& s, std::string_view key) {
  const json* v = member_compiler(s, key);
  if (v != nullptr && !v->is_number()) return std::unexpected(fmt::format("{} must be a number", key));
  return v;
}

std::expected<TypeKeyword, Error> type_keyword(const json& type, Dialect d) {
  TypeKeyword kw;
  kw.integral_floats_are_integers = d != Dialect::draft4;
  auto add = [&](const json& name) -> std::expected<void, Error> {
    if (!name.is_string()) return std::unexpected(Error("type must be a type name or an array of them"));
    const auto& n = name.get_ref<const std::string&>();
    std::uint8_t bit = 0;
    if (n == "null")
      bit = kNull;
    else if (n == "boolean")
      bit = kBoolean;
    else if (n == "object")
      bit = kObject;
    else if (n == "array")
      bit = kArray;
    else if (n == "number")
      bit = kNumber;
    else if (n == "string")
      bit = kString;
    else if (n == "integer")
      bit = kInteger;
    else
      return std::unexpected(fmt::format("type \"{}\" is not a JSON Schema type", n));
    kw.mask |= bit;
    if (!kw.expected.empty()) kw.expected += " or ";
    kw.expected += n;
    return {};
  };
  if (type.is_array()) {
    for (const auto& t : type) MENDLY_TRY_VOID(add(t));
  } else {
    MENDLY_TRY_VOID(add(type));
  }
  return kw;
}

std::expected<void, Error> Compiler::compile_body(Node& node, const json& s) {
  if (s.is_boolean()) {
    node.kind = s.get<bool>() ? NodeKind::accept_all : NodeKind::reject_all;
    return {};
  }
  if (!s.is_object())
    return std::unexpected(fmt::format("a schema must be an object or a boolean, not {}", type_name(s)));
  node.kind = NodeKind::object;
  const SchemaInfo info = info_.at(&s);
  Body body{node, s, info, info.flavour.dialect};
  // The families in evaluation order, which is the order of the errors.
  MENDLY_TRY(const bool replaced, compile_references(body));
  if (replaced) return {};
  if (info.flavour.validation) MENDLY_TRY_VOID(compile_assertions(body));
  MENDLY_TRY_VOID(compile_array_applicators(body));
  MENDLY_TRY_VOID(compile_object_keywords(body));
  MENDLY_TRY_VOID(compile_combinations(body));
  MENDLY_TRY_VOID(compile_unevaluated(body));
  // `format`, `content*`, `title`, `default` and the like are annotations: never asserted.
  return {};
}

std::expected<bool, Error> Compiler::compile_references(Body& body) {
  const json& s = body.s;
  auto& kws = body.node.keywords;
  if (const json* ref = member_compiler(s, "$ref")) {
    if (!ref->is_string()) return std::unexpected(Error("$ref must be a string"));
    MENDLY_TRY(const json* target, resolve(ref->get_ref<const std::string&>(), body.info));
    MENDLY_TRY(Node * n, node_for(target));
    kws.emplace_back(RefKeyword{n});
    // Before 2019-09 a $ref replaces every keyword beside it.
    if (!at_least(body.dialect, Dialect::draft2019_09)) return true;
  }
  if (body.dialect == Dialect::draft2020_12) {
    if (const json* ref = member_compiler(s, "$dynamicRef")) {
      if (!ref->is_string()) return std::unexpected(Error("$dynamicRef must be a string"));
      const auto& text = ref->get_ref<const std::string&>();
      MENDLY_TRY(const json* target, resolve(text, body.info));
      MENDLY_TRY(Node * n, node_for(target));
      DynamicRefKeyword kw{n, {}};
      const SplitUri split = split_fragment(text);
      if (!split.fragment.empty() && split.fragment[0] != '/' && target->is_object()) {
        const json* anchor = member_compiler(*target, "$dynamicAnchor");
        if (anchor != nullptr && anchor->is_string() &&
            anchor->get_ref<const std::string&>() == split.fragment) {
          kw.anchor = split.fragment;
          program_.uses_dynamic_scope = true;
        }
      }
      kws.emplace_back(std::move(kw));
    }
  }
  if (body.dialect == Dialect::draft2019_09) {
    if (const json* ref = member_compiler(s, "$recursiveRef")) {
      if (!ref->is_string()) return std::unexpected(Error("$recursiveRef must be a string"));
      MENDLY_TRY(const json* target, resolve(ref->get_ref<const std::string&>(), body.info));
      MENDLY_TRY(Node * n, node_for(target));
      bool dynamic = false;
      if (target->is_object()) {
        const json* anchor = member_compiler(*target, "$recursiveAnchor");
        dynamic = anchor != nullptr && anchor->is_boolean() && anchor->get<bool>();
      }
      if (dynamic) program_.uses_dynamic_scope = true;
      kws.emplace_back(RecursiveRefKeyword{n, dynamic});
    }
  }
  return false;
}

std::expected<void, Error> Compiler::compile_assertions(Body& body) {
  const json& s = body.s;
  const Dialect d = body.dialect;
  auto& kws = body.node.keywords;
  if (const json* type = member_compiler(s, "type")) {
    MENDLY_TRY(auto kw, type_keyword(*type, d));
    kws.emplace_back(std::move(kw));
  }
  if (const json* e = member_compiler(s, "enum")) {
    if (!e->is_array()) return std::unexpected(Error("enum must be an array"));
    kws.emplace_back(EnumKeyword{e->get<std::vector<json>>()});
  }
  if (at_least(d, Dialect::draft6)) {
    if (const json* c = member_compiler(s, "const")) kws.emplace_back(ConstKeyword{*c});
  }
  MENDLY_TRY(const json* multiple_of, number_member(s, "multipleOf"));
  if (multiple_of != nullptr) {
    if (compare_numbers(*multiple_of, json(0)) <= 0)
      return std::unexpected(Error("multipleOf must be greater than 0"));
    kws.emplace_back(MultipleOfKeyword{*multiple_of});
  }
  MENDLY_TRY(const json* minimum, number_member(s, "minimum"));
  MENDLY_TRY(const json* maximum, number_member(s, "maximum"));
  if (d == Dialect::draft4) {
    // Draft 4: exclusiveMinimum/exclusiveMaximum are booleans that sharpen minimum/maximum.
    auto flag = [&](std::string_view key) -> std::expected<bool, Error> {
      const json* v = member_compiler(s, key);
      if (v == nullptr) return false;
      if (!v->is_boolean()) return std::unexpected(fmt::format("{} must be a boolean", key));
      return v->get<bool>();
    };
    MENDLY_TRY(const bool exclusive_min, flag("exclusiveMinimum"));
    MENDLY_TRY(const bool exclusive_max, flag("exclusiveMaximum"));
    if (minimum != nullptr)
      kws.emplace_back(BoundKeyword{exclusive_min ? Bound::exclusive_minimum : Bound::minimum, *minimum});
    if (maximum != nullptr)
      kws.emplace_back(BoundKeyword{exclusive_max ? Bound::exclusive_maximum : Bound::maximum, *maximum});
  } else {
    MENDLY_TRY(const json* exclusive_min, number_member(s, "exclusiveMinimum"));
    MENDLY_TRY(const json* exclusive_max, number_member(s, "exclusiveMaximum"));
    if (minimum != nullptr) kws.emplace_back(BoundKeyword{Bound::minimum, *minimum});
    if (exclusive_min != nullptr) kws.emplace_back(BoundKeyword{Bound::exclusive_minimum, *exclusive_min});
    if (maximum != nullptr) kws.emplace_back(BoundKeyword{Bound::maximum, *maximum});
    if (exclusive_max != nullptr) kws.emplace_back(BoundKeyword{Bound::exclusive_maximum, *exclusive_max});
  }
  MENDLY_TRY_VOID(add_count(kws, s, "minLength", Count::min_length));
  MENDLY_TRY_VOID(add_count(kws, s, "maxLength", Count::max_length));
  if (const json* p = member_compiler(s, "pattern")) {
    if (!p->is_string()) return std::unexpected(Error("pattern must be a string"));
    MENDLY_TRY(auto regex, Regex::compile(p->get_ref<const std::string&>(), options_.limits));
    kws.emplace_back(PatternKeyword{std::move(regex)});
  }
  MENDLY_TRY_VOID(add_count(kws, s, "minItems", Count::min_items));
  MENDLY_TRY_VOID(add_count(kws, s, "maxItems", Count::max_items));
  if (const json* u = member_compiler(s, "uniqueItems")) {
    if (!u->is_boolean()) return std::unexpected(Error("uniqueItems must be a boolean"));
    if (u->get<bool>()) kws.emplace_back(UniqueItemsKeyword{});
  }
  return {};
}

std::expected<void, Error> Compiler::compile_array_applicators(Body& body) {
  const json& s = body.s;
  const Dialect d = body.dialect;
  auto& kws = body.node.keywords;
  {
    ItemsKeyword kw;
    bool any = false;
    const json* items = member_compiler(s, "items");
    if (d == Dialect::draft2020_12) {
      if (const json* prefix = member_compiler(s, "prefixItems")) {
        MENDLY_TRY(kw.prefix, schema_list(body, *prefix, "prefixItems"));
        any = true;
      }
      MENDLY_TRY(kw.rest, subschema(body, "items"));
      any = any || kw.rest != nullptr;
    } else if (items != nullptr && items->is_array()) {
      MENDLY_TRY(kw.prefix, schema_list(body, *items, "items"));
      MENDLY_TRY(kw.rest, subschema(body, "additionalItems"));
      any = true;
    } else if (items != nullptr) {
      MENDLY_TRY(kw.rest, subschema(body, "items"));
      any = true;
    }
    if (any) kws.emplace_back(std::move(kw));
  }
  if (at_least(d, Dialect::draft6)) {
    MENDLY_TRY(const Node* contains, subschema(body, "contains"));
    if (contains != nullptr) {
      ContainsKeyword kw;
      kw.schema = contains;
      kw.annotates = d == Dialect::draft2020_12;
      if (at_least(d, Dialect::draft2019_09) && body.info.flavour.validation) {
        if (const json* v = member_compiler(s, "minContains")) {
          const auto n = as_count(*v);
          if (!n) return std::unexpected(Error("minContains must be a non-negative integer"));
          kw.min = *n;
        }
        if (const json* v = member_compiler(s, "maxContains")) {
          const auto n = as_count(*v);
          if (!n) return std::unexpected(Error("maxContains must be a non-negative integer"));
          kw.max = *n;
        }
      }
      kws.emplace_back(std::move(kw));
    }
  }
  return {};
}

std::expected<void, Error> Compiler::compile_object_keywords(Body& body) {
  const json& s = body.s;
  const Dialect d = body.dialect;
  const bool validation = body.info.flavour.validation;
  auto& kws = body.node.keywords;
  if (validation) {
    MENDLY_TRY_VOID(add_count(kws, s, "minProperties", Count::min_properties));
    MENDLY_TRY_VOID(add_count(kws, s, "maxProperties", Count::max_properties));
    if (const json* r = member_compiler(s, "required")) {
      MENDLY_TRY(auto names, string_list(*r, "required"));
      std::ranges::sort(names);
      names.erase(std::unique(names.begin(), names.end()), names.end());
      kws.emplace_back(RequiredKeyword{std::move(names)});
    }
  }
  // dependentRequired and dependentSchemas, or before 2019-09 dependencies holding both.
  std::vector<std::pair<std::string, const Node*>> dependent_schemas;
  {
    DependentRequiredKeyword required;
    if (at_least(d, Dialect::draft2019_09)) {
      if (validation) {
        if (const json* m = member_compiler(s, "dependentRequired")) {
          if (!m->is_object()) return std::unexpected(Error("dependentRequired must be an object"));
          for (const auto& [name, value] : m->items()) {
            MENDLY_TRY(auto names, string_list(value, "dependentRequired"));
            required.entries.emplace_back(name, std::move(names));
          }
        }
      }
      MENDLY_TRY(dependent_schemas, schema_map(body, "dependentSchemas"));
    } else if (const json* m = member_compiler(s, "dependencies")) {
      if (!m->is_object()) return std::unexpected(Error("dependencies must be an object"));
      for (const auto& [name, value] : m->items()) {
        if (value.is_array()) {
          MENDLY_TRY(auto names, string_list(value, "dependencies"));
          required.entries.emplace_back(name, std::move(names));
        } else if (value.is_object() || value.is_boolean()) {
          MENDLY_TRY(Node * n, child_node(value, body.info, {"dependencies", name}));
          dependent_schemas.emplace_back(name, n);
        } else {
          return std::unexpected(Error("dependencies must map names to arrays or schemas"));
        }
      }
    }
    if (!required.entries.empty()) kws.emplace_back(std::move(required));
  }
  {
    MembersKeyword kw;
    MENDLY_TRY(kw.properties, schema_map(body, "properties"));
    if (const json* m = member_compiler(s, "patternProperties")) {
      if (!m->is_object()) return std::unexpected(Error("patternProperties must be an object of schemas"));
      MENDLY_TRY(auto schemas, schema_map(body, "patternProperties"));
      for (auto& [pattern, n] : schemas) {
        MENDLY_TRY(auto regex, Regex::compile(pattern, options_.limits));
        kw.patterns.emplace_back(std::move(regex), n);
      }
    }
    MENDLY_TRY(kw.additional, subschema(body, "additionalProperties"));
    if (!kw.properties.empty() || !kw.patterns.empty() || kw.additional != nullptr)
      kws.emplace_back(std::move(kw));
  }
  if (at_least(d, Dialect::draft6)) {
    MENDLY_TRY(const Node* names, subschema(body, "propertyNames"));
    if (names != nullptr) kws.emplace_back(PropertyNamesKeyword{names});
  }
  if (!dependent_schemas.empty()) kws.emplace_back(DependentSchemasKeyword{std::move(dependent_schemas)});
  return {};
}

std::expected<void, Error> Compiler::compile_combinations(Body& body) {
  auto& kws = body.node.keywords;
  static constexpr std::pair<std::string_view, Combinator> kCombinators[] = {
      {"allOf", Combinator::all_of}, {"anyOf", Combinator::any_of}, {"oneOf", Combinator::one_of}};
  for (const auto& [key, kind] : kCombinators) {
    if (const json* list = member_compiler(body.s, key)) {
      MENDLY_TRY(auto schemas, schema_list(body, *list, key));
      if (schemas.empty()) return std::unexpected(fmt::format("{} must not be empty", key));
      kws.emplace_back(CombinatorKeyword{kind, std::move(schemas)});
    }
  }
  MENDLY_TRY(const Node* not_schema, subschema(body, "not"));
  if (not_schema != nullptr) kws.emplace_back(NotKeyword{not_schema});
  if (at_least(body.dialect, Dialect::draft7)) {
    MENDLY_TRY(const Node* if_schema, subschema(body, "if"));
    if (if_schema != nullptr) {
      IfKeyword kw{if_schema, nullptr, nullptr};
      MENDLY_TRY(kw.then_schema, subschema(body, "then"));
      MENDLY_TRY(kw.else_schema, subschema(body, "else"));
      kws.emplace_back(kw);
    }
  }
  return {};
}

std::expected<void, Error> Compiler::compile_unevaluated(Body& body) {
  if (!at_least(body.dialect, Dialect::draft2019_09)) return {};
  auto& kws = body.node.keywords;
  MENDLY_TRY(const Node* items, subschema(body, "unevaluatedItems"));
  if (items != nullptr) kws.emplace_back(UnevaluatedItemsKeyword{items});
  MENDLY_TRY(const Node* props, subschema(body, "unevaluatedProperties"));
  if (props != nullptr) kws.emplace_back(UnevaluatedPropertiesKeyword{props});
  body.node.collects_annotations = items != nullptr || props != nullptr;
  return {};
}

std::expected<void, Error> Compiler::drain() {
  while (!work_.empty()) {
    const auto [node, s] = work_.back();
    work_.pop_back();
    if (auto r = compile_body(*node, *s); !r) {
      const auto it = info_.find(s);
      const std::string where = it == info_.end() ? std::string() : it->second.location;
      return std::unexpected(where.empty() || where == "#" ? r.error()
                                                           : fmt::format("{} (at {})", r.error(), where));
    }
  }
  return {};
}

std::expected<void, Error> Compiler::compile_dynamic_targets() {
  // Every resource the evaluation may enter needs its dynamic anchors and, for $recursiveRef,
  // its root compiled; compiling them can reach further resources, hence the loop.
  std::size_t done = 0;
  while (done < entries_.size()) {
    for (; done < entries_.size(); ++done) {
      ResourceEntry& entry = entries_[done];
      for (const auto& [name, s] : entry.dynamic_anchors) {
        MENDLY_TRY(Node * n, node_for(s));
        program_.resources[done].dynamic_anchors.emplace(name, n);
      }
      if (entry.recursive_anchor && entry.root != nullptr && info_.contains(entry.root)) {
        MENDLY_TRY(Node * n, node_for(entry.root));
        program_.resources[done].root = n;
        program_.resources[done].recursive_anchor = true;
      }
    }
    MENDLY_TRY_VOID(drain());
  }
  return {};
}

std::expected<void, Error> Compiler::check_cycles() const {
  // A loop of references that never moves into the instance would evaluate forever.
  enum : std::uint8_t { unseen, active, finished };
  std::unordered_map<const Node*, std::uint8_t> state;
  auto in_place = [](const Node& n, std::vector<const Node*>& out) {
    for (const auto& kw : n.keywords) {
      if (const auto* r = std::get_if<RefKeyword>(&kw))
        out.push_back(r->target);
      else if (const auto* dr = std::get_if<DynamicRefKeyword>(&kw))
        out.push_back(dr->target);
      else if (const auto* rr = std::get_if<RecursiveRefKeyword>(&kw))
        out.push_back(rr->target);
      else if (const auto* c = std::get_if<CombinatorKeyword>(&kw))
        out.insert(out.end(), c->schemas.begin(), c->schemas.end());
      else if (const auto* no = std::get_if<NotKeyword>(&kw))
        out.push_back(no->schema);
      else if (const auto* i = std::get_if<IfKeyword>(&kw)) {
        for (const Node* x : {i->if_schema, i->then_schema, i->else_schema}) {
          if (x != nullptr) out.push_back(x);
        }
      } else if (const auto* ds = std::get_if<DependentSchemasKeyword>(&kw)) {
        for (const auto& e : ds->entries) out.push_back(e.second);
      }
    }
  };
  for (const Node& start : program_.nodes) {
    if (state[&start] != unseen) continue;
    struct Frame {
      const Node* node;
      std::vector<const Node*> next;
      std::size_t index;
    };
    std::vector<Frame> stack;
    stack.push_back({&start, {}, 0});
    in_place(start, stack.back().next);
    state[&start] = active;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.index == top.next.size()) {
        state[top.node] = finished;
        stack.pop_back();
        continue;
      }
      const Node* n = top.next[top.index++];
      const auto st = state[n];
      if (st == active)
        return std::unexpected(Error("the schema refers to itself without descending into the instance"));
      if (st == finished) continue;
      state[n] = active;
      Frame f{n, {}, 0};
      in_place(*n, f.next);
      stack.push_back(std::move(f));
    }
  }
  return {};
}

std::expected<void, Error> Compiler::run(const json& root) {
  MENDLY_TRY(const Flavour flavour, root_flavour(root));
  program_.dialect = flavour.dialect;
  const std::uint32_t resource = add_resource("", &root);
  MENDLY_TRY_VOID(scan(root, "", flavour, resource, "#", 0));
  if (!root.is_object() && !root.is_boolean()) {
    return std::unexpected(fmt::format("a schema must be an object or a boolean, not {}", type_name(root)));
  }
  MENDLY_TRY(Node * root_node, node_for(&root));
  program_.root = root_node;
  MENDLY_TRY_VOID(drain());
  if (program_.uses_dynamic_scope) MENDLY_TRY_VOID(compile_dynamic_targets());
  // Resources are looked up by node; their roots serve the $recursiveRef fallback only.
  return check_cycles();
}

}  // namespace

std::expected<std::shared_ptr<const Program>, std::string> compile_program(const nlohmann::json& schema,
                                                                           const CompileOptions& options) {
  auto program = std::make_shared<Program>();
  program->limits = options.limits;
  Compiler compiler(options, *program);
  if (auto r = compiler.run(schema); !r) return std::unexpected(std::move(r).error());
  return program;
}

}  // namespace detail
}  // namespace mendly::common::json_schema
