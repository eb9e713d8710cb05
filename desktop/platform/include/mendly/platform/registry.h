#pragma once
// Registry: typed values under the hives, read the way RegGetValueW reads them.
//
// What callers rely on:
// - Key paths are below a hive, backslash-separated, compared without letter case; value names
//   too ("" is the key's default value). Strings are UTF-8 here and UTF-16 in the registry.
// - get_value() is RegGetValueW: `accept` restricts the types; an empty buffer asks only for the
//   size. The size counts bytes of the data as it would be written, string terminators included
//   (RegGetValueW adds a missing NUL, and a second one to a multi-string). A REG_EXPAND_SZ read
//   under accept::sz is expanded with the user's environment and reported as REG_SZ unless
//   no_expand is given, as RegGetValueW does.
//   Errors: 2 (no such key or value), 1630 ERROR_UNSUPPORTED_TYPE (type not accepted),
//   1629 ERROR_DATATYPE_MISMATCH (a DWORD or QWORD whose data is not 4 or 8 bytes),
//   234 ERROR_MORE_DATA (buffer too small: ask the size again, the value may have grown),
//   87 (accept::expand_sz without no_expand, which RegGetValueW refuses).
// - subkeys() lists the direct subkeys in index order (RegEnumKeyExW from index 0 until
//   ERROR_NO_MORE_ITEMS), which is by name ignoring letter case; value_names() lists values in
//   the order RegEnumValueW gives, the order they were first written.
// - set_value() creates missing keys (RegSetKeyValueW); set_existing_value() writes only into a
//   key that exists (RegOpenKeyExW with KEY_SET_VALUE, then RegSetValueExW), 2 when it does not.
//   Deletes of something missing give error 2.
// - open_key() opens a key for reading (2 when it does not exist) and hands out what RegEnumValueW
//   and RegEnumKeyExW answer for one index: the raw type number and the bytes as stored (strings
//   without an added NUL), ERROR_MORE_DATA (234) with the size the data needs when the name or the
//   data does not fit the buffers given, ERROR_NO_MORE_ITEMS (259) past the last index. Each call
//   reads the key as it is then; a key deleted while open answers 1018 (ERROR_KEY_DELETED).
//
// Win32 backend: RegGetValueW, RegOpenKeyExW(hive, key, 0, KEY_READ) + RegEnumKeyExW /
// RegEnumValueW + RegCloseKey (owned by UniqueHkey), RegSetKeyValueW, RegDeleteKeyValueW,
// RegOpenKeyExW(hive, key, 0, KEY_SET_VALUE) + RegSetValueExW, RegDeleteTreeW.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"
#include "mendly/platform/win_errors.h"

namespace mendly::platform {

enum class Hive { local_machine, current_user, classes_root, users };

// The registry's own type numbers (REG_*).
enum class ValueType : std::uint32_t {
  none = 0,
  sz = 1,
  expand_sz = 2,
  binary = 3,
  dword = 4,
  multi_sz = 7,
  qword = 11,
};

// RegGetValueW's RRF_* flags.
enum class Accept : std::uint32_t {
  none = 0x00000001,
  sz = 0x00000002,
  expand_sz = 0x00000004,
  binary = 0x00000008,
  dword = 0x00000010,
  multi_sz = 0x00000020,
  qword = 0x00000040,
  any = 0x0000FFFF,
  no_expand = 0x10000000,
};
constexpr Accept operator|(Accept a, Accept b) {
  return static_cast<Accept>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool accepts(Accept set, Accept flag) {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(flag)) != 0;
}

struct ValueInfo {
  ValueType type = ValueType::none;
  std::uint32_t size = 0;  // bytes
};

// What RegEnumValueW gives for one index of an open key.
struct EnumeratedValue {
  // 0 (ERROR_SUCCESS), 234 (ERROR_MORE_DATA), 259 (ERROR_NO_MORE_ITEMS) or another error number.
  std::uint32_t status = 0;
  std::string name;             // on success; UTF-8, ill-formed UTF-16 as U+FFFD
  std::uint32_t type = 0;       // on success: the REG_* number as stored, known to us or not
  std::uint32_t data_size = 0;  // on success: the bytes written; on ERROR_MORE_DATA: the bytes needed
};

// An open key; closed when the object goes.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // RegEnumValueW(key, index, a name buffer of `name_units` UTF-16 units counting its NUL, type,
  // `data`, size): a name that does not fit answers ERROR_MORE_DATA as well.
  [[nodiscard]] virtual EnumeratedValue enum_value(std::uint32_t index, std::uint32_t name_units,
                                                   std::span<std::uint8_t> data) const = 0;
  // RegEnumKeyExW(key, index, a name buffer of `name_units` units counting its NUL): the name, or
  // the error (259 past the last subkey, 234 when the name does not fit).
  [[nodiscard]] virtual OsResult<std::string> enum_subkey(std::uint32_t index,
                                                          std::uint32_t name_units) const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;

  [[nodiscard]] virtual OsResult<std::unique_ptr<RegistryKey>> open_key(Hive hive,
                                                                        std::string_view key) const = 0;

  [[nodiscard]] virtual OsResult<ValueInfo> get_value(Hive hive, std::string_view key, std::string_view name,
                                                      Accept accept,
                                                      std::span<std::uint8_t> buffer) const = 0;

  [[nodiscard]] virtual OsResult<std::vector<std::string>> subkeys(Hive hive, std::string_view key) const = 0;

  [[nodiscard]] virtual OsResult<std::vector<std::string>> value_names(Hive hive,
                                                                       std::string_view key) const = 0;

  [[nodiscard]] virtual OsResult<void> set_value(Hive hive, std::string_view key, std::string_view name,
                                                 ValueType type, std::span<const std::uint8_t> data) = 0;

  [[nodiscard]] virtual OsResult<void> set_existing_value(Hive hive, std::string_view key,
                                                          std::string_view name, ValueType type,
                                                          std::span<const std::uint8_t> data) = 0;

  [[nodiscard]] virtual OsResult<void> delete_value(Hive hive, std::string_view key,
                                                    std::string_view name) = 0;

  // The key with all it holds.
  [[nodiscard]] virtual OsResult<void> delete_tree(Hive hive, std::string_view key) = 0;
};

// Typed reads over get_value(), the same for every backend.

// RRF_RT_REG_DWORD into a 4-byte buffer.
[[nodiscard]] OsResult<std::uint32_t> read_dword(const Registry& registry, Hive hive, std::string_view key,
                                                 std::string_view name);
// RRF_RT_REG_QWORD into an 8-byte buffer.
[[nodiscard]] OsResult<std::uint64_t> read_qword(const Registry& registry, Hive hive, std::string_view key,
                                                 std::string_view name);
// RRF_RT_REG_SZ: a size query, then half the size rounded up in zeroed UTF-16 units; the text is
// the units up to the first NUL (all of them when there is none), unpaired surrogates as U+FFFD.
// Nothing is trimmed; a size of 0 gives "".
[[nodiscard]] OsResult<std::string> read_string(const Registry& registry, Hive hive, std::string_view key,
                                                std::string_view name);
// RRF_RT_REG_MULTI_SZ: the strings up to the first empty one.
[[nodiscard]] OsResult<std::vector<std::string>> read_multi_string(const Registry& registry, Hive hive,
                                                                   std::string_view key,
                                                                   std::string_view name);
// Any type, the bytes as stored, with the type.
struct RawValue {
  ValueType type = ValueType::none;
  std::vector<std::uint8_t> data;
};
[[nodiscard]] OsResult<RawValue> read_raw(const Registry& registry, Hive hive, std::string_view key,
                                          std::string_view name);

// Typed writes over set_value(): strings get their terminating NUL(s), numbers little-endian.
[[nodiscard]] OsResult<void> write_string(Registry& registry, Hive hive, std::string_view key,
                                          std::string_view name, std::string_view text,
                                          ValueType type = ValueType::sz);
[[nodiscard]] OsResult<void> write_multi_string(Registry& registry, Hive hive, std::string_view key,
                                                std::string_view name, const std::vector<std::string>& texts);
[[nodiscard]] OsResult<void> write_dword(Registry& registry, Hive hive, std::string_view key,
                                         std::string_view name, std::uint32_t value);
[[nodiscard]] OsResult<void> write_qword(Registry& registry, Hive hive, std::string_view key,
                                         std::string_view name, std::uint64_t value);

// Stored bytes of a value written from text, as the typed writes make them.
std::vector<std::uint8_t> registry_string_bytes(std::string_view text);
std::vector<std::uint8_t> registry_multi_string_bytes(const std::vector<std::string>& texts);

// "HKLM", "HKEY_LOCAL_MACHINE", "HKCU", ... (either letter case); nullopt for anything else.
std::optional<Hive> hive_from_name(std::string_view name);
std::string_view hive_name(Hive hive);  // the short form: HKLM, HKCU, HKCR, HKU

}  // namespace mendly::platform
