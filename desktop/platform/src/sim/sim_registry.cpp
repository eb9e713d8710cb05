/*
 * Keeps a registry in memory as a tree of keys per hive and answers with the error numbers of the
 * Win32 calls it stands in for. Reads look a key up by its path under one mutex. A change first
 * copies all hives, edits the tree and hands the copy to commit, which saves the whole registry or
 * puts the copy back. An open key holds only its path and searches again at each call. At the
 * start a saved state file takes the place of the profile's keys, and tests can make writes and
 * deletes fail on purpose.
 */
#include "sim_registry.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "mendly/base/json_reader.h"
#include "mendly/base/text.h"
#include "mendly/platform/environment.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "smbios_builder.h"
#include "state_file.h"
#include "utf16.h"

namespace mendly::platform::sim {
namespace {

using Node = SimRegistry::Node;

// Empty names are dropped, so a leading, doubled or trailing backslash does no harm: "\A\\B\"
// gives A and B. An empty path gives no names, which the callers take as the hive itself.
std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The last name sets end to key.size(), so start becomes one more than the size and the loop
  // stops.
  while (start <= key.size()) {
    std::size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) names.emplace_back(key.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The pointer leads into the live tree, so it is good only while the caller holds the mutex and
// leaves that part of the tree in place.
const Node* find_node(const Node& hive, std::string_view key) {
  const Node* node = &hive;
  for (const auto& name : split_key(key)) {
    const auto it = node->children.find(base::text::ascii_uppercase(name));
    if (it == node->children.end()) return nullptr;
    node = &it->second;
  }
  return node;
}

// Creates whatever is missing along the path. A key keeps the spelling it was created with: after
// "Software\App", the path "SOFTWARE\app" reaches the same node, which still reads "App".
Node& make_node(Node& hive, std::string_view key) {
  Node* node = &hive;
  for (const auto& name : split_key(key)) {
    auto [it, inserted] = node->children.try_emplace(base::text::ascii_uppercase(name));
    if (inserted) it->second.name = name;
    node = &it->second;
  }
  return *node;
}

// Takes the list as auto& so that readers get a const iterator and writers one they can assign
// through or erase.
auto find_value(auto& values, std::string_view name) {
  return std::ranges::find_if(
      values, [&](const SimRegistryValue& v) { return base::text::equals_ignore_ascii_case(v.name, name); });
}

// Turns a stored type into the one flag get_value tests against the caller's accepted set. A type
// number outside the enum ends up as none.
Accept accept_flag(ValueType type) {
  switch (type) {
    case ValueType::none:
      return Accept::none;
    case ValueType::sz:
      return Accept::sz;
    case ValueType::expand_sz:
      return Accept::expand_sz;
    case ValueType::binary:
      return Accept::binary;
    case ValueType::dword:
      return Accept::dword;
    case ValueType::multi_sz:
      return Accept::multi_sz;
    case ValueType::qword:
      return Accept::qword;
  }
  return Accept::none;
}

// Tells whether the last from_end UTF-16 units are zero; two units mean four zero bytes. Data of
// odd length never counts as terminated.
bool ends_with_nul_unit(const std::vector<std::uint8_t>& data, std::size_t from_end) {
  const std::size_t need = 2 * from_end;
  if (data.size() < need || data.size() % 2 != 0) return false;
  return std::all_of(data.end() - static_cast<std::ptrdiff_t>(need), data.end(),
                     [](std::uint8_t b) { return b == 0; });
}

// RegGetValueW hands back strings with their terminator even when they were stored without.
void terminate_string(std::vector<std::uint8_t>& data, ValueType type) {
  // Fills up a half unit first, so that the terminator lands on a whole UTF-16 unit: three bytes
  // become four.
  if (data.size() % 2 != 0) data.push_back(0);
  const std::size_t nuls = type == ValueType::multi_sz ? 2 : 1;
  // A multi-string that ends in one NUL is missing only the list's final one.
  if (type == ValueType::multi_sz && !ends_with_nul_unit(data, 2) && ends_with_nul_unit(data, 1) &&
      !data.empty()) {
    // One "a" with its NUL is four bytes and becomes six; the general case below would add two
    // units and make it eight.
    data.insert(data.end(), {0, 0});
    return;
  }
  // Text without any NUL gets the full terminator: an empty string becomes two bytes, an empty
  // multi-string four.
  if (!ends_with_nul_unit(data, nuls)) {
    for (std::size_t i = 0; i < nuls; ++i) data.insert(data.end(), {0, 0});
  }
}

// ExpandEnvironmentStringsW: %NAME% of a set variable is replaced, anything else stays as written.
std::string expand(std::string_view text, const SimRegistry::Lookup& lookup) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view name = text.substr(open + 1, close - open - 1);
    // The empty name in "%%" is never looked up, and both signs stay in the text.
    if (auto value = name.empty() ? std::nullopt : lookup(name)) {
      out += *value;
      i = close + 1;
    } else {
      out += '%';
      out.append(name);
      // With x unset and TEMP set to T, "50%x%TEMP%" first yields "50%x"; the sign after x then
      // opens TEMP, and the result is "50%xT".
      i = close;  // the closing % may open the next name
    }
  }
  out.append(text.substr(i));
  return out;
}

// Lists a key only if it has values or no subkeys. A key that merely leads to others needs no
// entry, because load_keys creates it again from the longer path: "Software\App" alone brings back
// "Software".
void collect(const Node& node, Hive hive, const std::string& path, std::vector<SimRegistryKey>& out) {
  if (!path.empty() && (node.children.empty() || !node.values.empty())) {
    out.push_back({hive, path, node.values});
  }
  for (const auto& [upper, child] : node.children) {
    collect(child, hive, path.empty() ? child.name : path + "\\" + child.name, out);
  }
}

// UTF-16 units of a name with its NUL.
std::size_t name_units_with_nul(std::string_view name) {
  return detail::utf8_to_utf16(name).size() + 1;
}

}  // namespace

// An open key of the simulated registry: it names its key and looks it up at every call, as a
// handle to a live key sees the key as it is then.
class SimOpenKey final : public RegistryKey {
 public:
  SimOpenKey(std::shared_ptr<const SimRegistry> registry, Hive hive, std::string path)
      : registry_(std::move(registry)), hive_(hive), path_(std::move(path)) {}

  EnumeratedValue enum_value(std::uint32_t index, std::uint32_t name_units,
                             std::span<std::uint8_t> data) const override {
    return registry_->value_at(hive_, path_, index, name_units, data);
  }
  OsResult<std::string> enum_subkey(std::uint32_t index, std::uint32_t name_units) const override {
    return registry_->subkey_at(hive_, path_, index, name_units);
  }

 private:
  // Shared ownership keeps the registry alive for as long as a key is open.
  std::shared_ptr<const SimRegistry> registry_;
  Hive hive_;
  std::string path_;
};

OsResult<std::unique_ptr<RegistryKey>> SimRegistry::open_key(Hive hive, std::string_view key) const {
  {
    // The lock covers only the check that the key exists. No node is kept, so the key may vanish
    // right after, and the open key then reports key_deleted.
    std::lock_guard lock(mutex_);
    if (find_node(hives_[static_cast<std::size_t>(hive)], key) == nullptr) {
      return std::unexpected(os_error("RegOpenKeyExW", win_error::file_not_found));
    }
  }
  // shared_from_this needs a registry already owned by a shared_ptr, which SimRegistry::open sees
  // to.
  return std::make_unique<SimOpenKey>(shared_from_this(), hive, std::string(key));
}

EnumeratedValue SimRegistry::value_at(Hive hive, const std::string& key, std::uint32_t index,
                                      std::uint32_t name_units, std::span<std::uint8_t> data) const {
  std::lock_guard lock(mutex_);
  const Node* node = find_node(hives_[static_cast<std::size_t>(hive)], key);
  if (node == nullptr) return EnumeratedValue{.status = win_error::key_deleted};
  if (index >= node->values.size()) return EnumeratedValue{.status = win_error::no_more_items};
  const SimRegistryValue& value = node->values[index];
  const auto size = static_cast<std::uint32_t>(value.data.size());
  // Either space being too small gives more_data and copies nothing. The data size is reported so
  // the caller can grow its buffer; a value named "Path" needs room for 5 name units.
  if (name_units_with_nul(value.name) > name_units || data.size() < value.data.size()) {
    return EnumeratedValue{.status = win_error::more_data, .data_size = size};
  }
  std::ranges::copy(value.data, data.begin());
  return EnumeratedValue{
      .status = 0, .name = value.name, .type = static_cast<std::uint32_t>(value.type), .data_size = size};
}

OsResult<std::string> SimRegistry::subkey_at(Hive hive, const std::string& key, std::uint32_t index,
                                             std::uint32_t name_units) const {
  static constexpr std::string_view kCall = "RegEnumKeyExW";
  std::lock_guard lock(mutex_);
  const Node* node = find_node(hives_[static_cast<std::size_t>(hive)], key);
  if (node == nullptr) return std::unexpected(os_error(kCall, win_error::key_deleted));
  if (index >= node->children.size()) return std::unexpected(os_error(kCall, win_error::no_more_items));
  // The index counts in the map's order of upper-cased names, so adding or deleting a subkey
  // shifts the indexes of those after it.
  const Node& child = std::next(node->children.begin(), static_cast<std::ptrdiff_t>(index))->second;
  if (name_units_with_nul(child.name) > name_units)
    return std::unexpected(os_error(kCall, win_error::more_data));
  return child.name;
}

base::Result<std::shared_ptr<SimRegistry>> SimRegistry::open(const std::vector<SimRegistryKey>& keys,
                                                             std::filesystem::path state_file,
                                                             Lookup lookup,
                                                             std::shared_ptr<SimControls> controls) {
  // Plain new, because the constructor is private and make_shared could not call it. The path is
  // copied, as it is still needed below.
  std::shared_ptr<SimRegistry> registry(new SimRegistry(state_file, std::move(lookup)));
  registry->controls_ = std::move(controls);
  auto saved = read_state_file(state_file);
  // A state that exists but cannot be read is an error and not a fresh start, since the next
  // commit would overwrite it.
  if (!saved) {
    return std::unexpected(base::Error{
        "sim_state_unreadable",
        fmt::format("The simulated registry's state cannot be read: {}.", saved.error().rendered())});
  }
  // The read succeeded but there is no saved state: the given keys are used, and nothing is
  // written until the first change.
  if (!*saved) {
    registry->load_keys(keys);
    return registry;
  }
  auto document = base::json::parse_strict(**saved);
  if (!document || !document->is_object() || !document->contains("registry")) {
    return std::unexpected(base::Error{
        "sim_state_unreadable",
        fmt::format("The simulated registry's state in {} is not readable.", state_file.string())});
  }
  auto stored = registry_keys_from_json((*document)["registry"], "registry");
  if (!stored) {
    return std::unexpected(base::Error{"sim_state_unreadable", stored.error().message});
  }
  registry->load_keys(*stored);
  return registry;
}

// Merges keys into the tree; when a value name comes twice in one key, the later entry wins,
// spelling included. A key without values is still created. It takes no lock, as open calls it
// before anyone else has the registry.
void SimRegistry::load_keys(const std::vector<SimRegistryKey>& keys) {
  for (const auto& key : keys) {
    Node& node = make_node(hives_[static_cast<std::size_t>(key.hive)], key.path);
    for (const auto& value : key.values) {
      if (auto it = find_value(node.values, value.name); it != node.values.end()) {
        *it = value;
      } else {
        node.values.push_back(value);
      }
    }
  }
}

// The caller holds the mutex. Feeding the list to load_keys builds the keys again, with each key's
// values in their old order.
std::vector<SimRegistryKey> SimRegistry::snapshot() const {
  std::vector<SimRegistryKey> out;
  for (Hive hive : {Hive::local_machine, Hive::current_user, Hive::classes_root, Hive::users}) {
    collect(hives_[static_cast<std::size_t>(hive)], hive, "", out);
  }
  return out;
}

// Must be called with the mutex held and with a copy taken before the change. The file's error
// number is returned under the name of the registry call that was being made.
OsResult<void> SimRegistry::commit(std::string_view call, std::array<Node, 4> before) {
  const nlohmann::json document = {{"format", 1}, {"registry", registry_keys_to_json(snapshot())}};
  auto written = write_state_file(state_file_, document.dump(1), 0600);
  if (!written) {
    hives_ = std::move(before);
    return std::unexpected(os_error(call, written.error().code));
  }
  return {};
}

// An empty buffer asks only for type and size, so a caller can measure first and read second. The
// size counts what would be handed out, after expansion and termination, not what is stored.
OsResult<ValueInfo> SimRegistry::get_value(Hive hive, std::string_view key, std::string_view name,
                                           Accept accept, std::span<std::uint8_t> buffer) const {
  static constexpr std::string_view kCall = "RegGetValueW";
  // RegGetValueW refuses to hand out an unexpanded string unless asked not to expand.
  if (accepts(accept, Accept::expand_sz) && !accepts(accept, Accept::no_expand)) {
    return std::unexpected(os_error(kCall, win_error::invalid_parameter));
  }
  std::lock_guard lock(mutex_);
  const Node* node = find_node(hives_[static_cast<std::size_t>(hive)], key);
  if (node == nullptr) return std::unexpected(os_error(kCall, win_error::file_not_found));
  const auto value = find_value(node->values, name);
  if (value == node->values.end()) return std::unexpected(os_error(kCall, win_error::file_not_found));

  ValueType type = value->type;
  std::vector<std::uint8_t> data = value->data;
  // An expanded value turns into a plain string before the type test, so a caller that accepts
  // only sz can read it.
  if (type == ValueType::expand_sz && !accepts(accept, Accept::no_expand)) {
    std::u16string units = detail::utf16_from_le_bytes(data);
    if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
    // The lookup runs with the mutex held, so it must not call back into this registry: the mutex
    // is not recursive.
    data = registry_string_bytes(expand(detail::utf16_to_utf8(units), lookup_));
    type = ValueType::sz;
  }
  if (!accepts(accept, accept_flag(type))) {
    return std::unexpected(os_error(kCall, win_error::unsupported_type));
  }
  // A number must have its exact width; a dword stored with 3 bytes is refused even for a size
  // query.
  if ((type == ValueType::dword && data.size() != 4) || (type == ValueType::qword && data.size() != 8)) {
    return std::unexpected(os_error(kCall, win_error::datatype_mismatch));
  }
  if (type == ValueType::sz || type == ValueType::expand_sz || type == ValueType::multi_sz) {
    terminate_string(data, type);
  }
  const ValueInfo info{type, static_cast<std::uint32_t>(data.size())};
  if (buffer.empty()) return info;
  // A short buffer is left untouched; there is no partial copy.
  if (buffer.size() < data.size()) return std::unexpected(os_error(kCall, win_error::more_data));
  std::ranges::copy(data, buffer.begin());
  return info;
}

// An existing key without subkeys gives an empty list, and only a missing key is an error. Names
// come back as first spelled, sorted by their upper-cased form.
OsResult<std::vector<std::string>> SimRegistry::subkeys(Hive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Node* node = find_node(hives_[static_cast<std::size_t>(hive)], key);
  if (node == nullptr) return std::unexpected(os_error("RegOpenKeyExW", win_error::file_not_found));
  std::vector<std::string> out;
  for (const auto& [upper, child] : node->children) out.push_back(child.name);
  return out;
}

OsResult<std::vector<std::string>> SimRegistry::value_names(Hive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  const Node* node = find_node(hives_[static_cast<std::size_t>(hive)], key);
  if (node == nullptr) return std::unexpected(os_error("RegOpenKeyExW", win_error::file_not_found));
  std::vector<std::string> out;
  for (const auto& value : node->values) out.push_back(value.name);
  return out;
}

std::uint32_t SimRegistry::before_write() const {
  if (!controls_) return 0;
  // Outside the registry's lock: the action may itself change the registry.
  if (auto action = controls_->take_registry_write_action()) action();
  // Read after the action has run, so a failure the action sets already counts for this write.
  return controls_->registry_write_failure();
}

// The controls come first and without the lock, then the key's own faults, then the tree, so a
// write made to fail leaves no trace in it.
OsResult<void> SimRegistry::write_value(std::string_view call, Hive hive, std::string_view key,
                                        std::string_view name, ValueType type,
                                        std::span<const std::uint8_t> data, bool create) {
  if (const std::uint32_t failure = before_write(); failure != 0) {
    return std::unexpected(os_error(call, failure));
  }
  std::lock_guard lock(mutex_);
  if (const auto code = faults_at(hive, key).write; code != 0) return std::unexpected(os_error("RegSetKeyValueW", code));
  Node& hive_node = hives_[static_cast<std::size_t>(hive)];
  // Without create a missing key has to be caught here, because make_node below would quietly add
  // it.
  if (!create && find_node(hive_node, key) == nullptr) {
    return std::unexpected(os_error("RegOpenKeyExW", win_error::file_not_found));
  }
  // A deep copy of all four hives, taken before make_node so that a failed save also removes the
  // keys it created.
  auto before = hives_;
  Node& node = make_node(hive_node, key);
  SimRegistryValue value{std::string(name), type, {data.begin(), data.end()}};
  if (auto it = find_value(node.values, name); it != node.values.end()) {
    value.name = it->name;  // Windows keeps the name as first written
    *it = std::move(value);
  } else {
    node.values.push_back(std::move(value));
  }
  return commit(call, std::move(before));
}

OsResult<void> SimRegistry::set_value(Hive hive, std::string_view key, std::string_view name, ValueType type,
                                      std::span<const std::uint8_t> data) {
  return write_value("RegSetKeyValueW", hive, key, name, type, data, true);
}

OsResult<void> SimRegistry::set_existing_value(Hive hive, std::string_view key, std::string_view name,
                                               ValueType type, std::span<const std::uint8_t> data) {
  return write_value("RegSetValueExW", hive, key, name, type, data, false);
}

OsResult<void> SimRegistry::delete_value(Hive hive, std::string_view key, std::string_view name) {
  static constexpr std::string_view kCall = "RegDeleteKeyValueW";
  std::lock_guard lock(mutex_);
  // A fault is reported before the search, even if the value does not exist.
  if (const auto code = faults_at(hive, key).remove; code != 0) return std::unexpected(os_error(kCall, code));
  auto before = hives_;
  // The cast only removes the const that find_node adds; hives_ itself is not const here.
  Node* node = const_cast<Node*>(find_node(hives_[static_cast<std::size_t>(hive)], key));
  if (node == nullptr) return std::unexpected(os_error(kCall, win_error::file_not_found));
  const auto it = find_value(node->values, name);
  if (it == node->values.end()) return std::unexpected(os_error(kCall, win_error::file_not_found));
  node->values.erase(it);
  return commit(kCall, std::move(before));
}

void SimRegistry::set_faults(Hive hive, std::string_view key, RegistryFaults faults) {
  std::lock_guard lock(mutex_);
  // The path is kept as one upper-cased string and not split into names, so faults_at finds it
  // only for the same string apart from letter case.
  auto where = std::pair{hive, base::text::ascii_uppercase(key)};
  if (faults.write == 0 && faults.remove == 0) {
    faults_.erase(where);
  } else {
    faults_[std::move(where)] = faults;
  }
}

// The caller holds the mutex. No entry gives an empty RegistryFaults, whose zeros the callers read
// as no fault.
RegistryFaults SimRegistry::faults_at(Hive hive, std::string_view key) const {
  const auto it = faults_.find(std::pair{hive, base::text::ascii_uppercase(key)});
  return it == faults_.end() ? RegistryFaults{} : it->second;
}

OsResult<void> SimRegistry::delete_tree(Hive hive, std::string_view key) {
  static constexpr std::string_view kCall = "RegDeleteTreeW";
  const auto names = split_key(key);
  // A hive itself cannot be deleted.
  if (names.empty()) return std::unexpected(os_error(kCall, win_error::access_denied));
  std::lock_guard lock(mutex_);
  auto before = hives_;
  std::string parent_path;
  // For "A\B\C" this builds "A\B\", whose last backslash split_key ignores. For a top-level key it
  // stays empty and the parent is the hive.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) parent_path += names[i] + "\\";
  Node* parent = const_cast<Node*>(find_node(hives_[static_cast<std::size_t>(hive)], parent_path));
  // Erasing the map entry takes the key's values and its whole subtree with it; a count of 0 means
  // there was no such key.
  if (parent == nullptr || parent->children.erase(base::text::ascii_uppercase(names.back())) == 0) {
    return std::unexpected(os_error(kCall, win_error::file_not_found));
  }
  return commit(kCall, std::move(before));
}

}  // namespace mendly::platform::sim

namespace mendly::platform::sim {
namespace {

base::Result<void> read_registry(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY(out.registry, registry_keys_from_json(section, where));
  return {};
}

constexpr ProfileSection kRegistrySections[] = {{"registry", &read_registry}};

}  // namespace

std::span<const ProfileSection> sim_registry_sections() {
  return kRegistrySections;
}

// Works only on the simulated registry; for any other Registry it changes nothing and returns
// false.
bool set_registry_faults(Registry& registry, Hive hive, std::string_view key, RegistryFaults faults) {
  auto* sim = dynamic_cast<SimRegistry*>(&registry);
  if (sim == nullptr) return false;
  sim->set_faults(hive, key, faults);
  return true;
}

base::Result<std::shared_ptr<Registry>> make_sim_registry(SimBuild& build) {
  // The expansion below calls this port, so it must be in the build before the registry is made.
  // The lambda's own copy keeps it alive with the registry.
  std::shared_ptr<Environment> environment = build.ports.environment;
  std::vector<SimRegistryKey> keys = build.profile.registry;
  if (build.profile.smbios) {
    // Appended after the profile's keys, so on a clash of value names load_keys lets the
    // firmware's value win.
    if (auto bios = bios_registry_key(*build.profile.smbios)) keys.push_back(std::move(*bios));
  }
  MENDLY_TRY(auto registry,
             SimRegistry::open(keys, build.state_folder / "registry.json",
                               [environment](std::string_view name) { return environment->get(name); },
                               build.controls));
  return registry;
}

}  // namespace mendly::platform::sim
