#pragma once
// The simulated registry: one tree per hive in memory, the whole of it written to
// <state>/registry.json after every change (in the profile's "registry" form, values as hex).
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mendly/base/expected.h"
#include "mendly/platform/registry.h"
#include "mendly/platform/sim/sim_controls.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

class SimRegistry final : public Registry, public std::enable_shared_from_this<SimRegistry> {
 public:
  // Expands %NAME% in REG_EXPAND_SZ values: the user's variable, or nullopt.
  using Lookup = std::function<std::optional<std::string>(std::string_view)>;

  // Starts from the state file when there is one, else from `keys`.
  [[nodiscard]] static base::Result<std::shared_ptr<SimRegistry>> open(
      const std::vector<SimRegistryKey>& keys, std::filesystem::path state_file, Lookup lookup,
      std::shared_ptr<SimControls> controls = nullptr);

  OsResult<std::unique_ptr<RegistryKey>> open_key(Hive hive, std::string_view key) const override;
  OsResult<ValueInfo> get_value(Hive hive, std::string_view key, std::string_view name, Accept accept,
                                std::span<std::uint8_t> buffer) const override;
  OsResult<std::vector<std::string>> subkeys(Hive hive, std::string_view key) const override;
  OsResult<std::vector<std::string>> value_names(Hive hive, std::string_view key) const override;
  OsResult<void> set_value(Hive hive, std::string_view key, std::string_view name, ValueType type,
                           std::span<const std::uint8_t> data) override;
  OsResult<void> set_existing_value(Hive hive, std::string_view key, std::string_view name, ValueType type,
                                    std::span<const std::uint8_t> data) override;
  OsResult<void> delete_value(Hive hive, std::string_view key, std::string_view name) override;
  OsResult<void> delete_tree(Hive hive, std::string_view key) override;

  // Tests' switch: from now on writes (set_value) or deletes (delete_value) of values under
  // exactly `key` (letter case ignored) fail with `faults`' numbers; 0 lets them through again.
  void set_faults(Hive hive, std::string_view key, RegistryFaults faults);

  struct Node {
    std::string name;
    std::vector<SimRegistryValue> values;  // in the order first written
    std::map<std::string, Node> children;  // by upper-cased name: the index order
  };

 private:
  friend class SimOpenKey;
  // What an open key answers for one index; 1018 when the key has gone since it was opened.
  EnumeratedValue value_at(Hive hive, const std::string& key, std::uint32_t index, std::uint32_t name_units,
                           std::span<std::uint8_t> data) const;
  OsResult<std::string> subkey_at(Hive hive, const std::string& key, std::uint32_t index,
                                  std::uint32_t name_units) const;

  SimRegistry(std::filesystem::path state_file, Lookup lookup)
      : state_file_(std::move(state_file)), lookup_(std::move(lookup)) {}

  // What the tests' controls ask of a write before it is made: 0, or the error it fails with.
  std::uint32_t before_write() const;
  OsResult<void> write_value(std::string_view call, Hive hive, std::string_view key, std::string_view name,
                             ValueType type, std::span<const std::uint8_t> data, bool create);
  void load_keys(const std::vector<SimRegistryKey>& keys);
  std::vector<SimRegistryKey> snapshot() const;
  // Writes the state; on failure puts the tree back as it was before `change`.
  OsResult<void> commit(std::string_view call, std::array<Node, 4> before);

  // The faults switched on under a key, by hive and upper-cased key path.
  RegistryFaults faults_at(Hive hive, std::string_view key) const;

  mutable std::mutex mutex_;
  std::array<Node, 4> hives_;
  std::map<std::pair<Hive, std::string>, RegistryFaults> faults_;
  std::filesystem::path state_file_;
  Lookup lookup_;
  std::shared_ptr<SimControls> controls_;
};

}  // namespace mendly::platform::sim
