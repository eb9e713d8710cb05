/*
 * Turns members of the simulated PC's JSON profile into checked C++ values, and writes registry
 * keys back out as JSON. The member readers take an object, a member's name and the object's path;
 * they look the member up with find_member() and answer with a value, an empty optional when it is
 * absent, or a profile_error() that names the full path. Registry parsing builds on the same
 * pieces: only_members() turns away stray members, value_bytes() makes raw bytes from typed data
 * or hex, and registry_keys_to_json() writes those bytes back as hex. The functions share no
 * state, so each call depends on its arguments alone.
 */
#include "profile_json.h"

#include <fmt/format.h>

#include <algorithm>

#include "mendly/platform/sim/sim_paths.h"

namespace mendly::platform::sim {

// The format supplies the colon and the final full stop, so `what` is a phrase without one:
// "user.name" and "must be a text" end as "... is invalid at user.name: must be a text."
base::Error profile_error(std::string_view where, std::string_view what) {
  return base::Error{"sim_profile_invalid",
                     fmt::format("The simulated PC's profile is invalid at {}: {}.", where, what)};
}

// An empty `where` stands for the top object; without this case its members would be reported with
// a leading dot, as ".audio".
std::string member_path(std::string_view where, std::string_view name) {
  if (where.empty()) return std::string(name);
  return fmt::format("{}.{}", where, name);
}

// The pointer refers into `object`, so it is good only while that object lives unchanged. A member
// holding JSON null gives a non-null pointer; nullptr means absent, which is also the answer when
// `object` is not an object at all.
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

base::Result<void> only_members(const nlohmann::json& object, std::string_view where,
                                std::initializer_list<std::string_view> known) {
  // Checked before the loop because items() also walks arrays, by index, and would then complain
  // of a member "0" instead of the wrong kind of value.
  if (!object.is_object()) {
    return std::unexpected(profile_error(where.empty() ? "the top" : where, "must be an object"));
  }
  // Stops at the first unknown name. nlohmann::json keeps members sorted by name, so with several
  // unknown ones the alphabetically first is reported, not the first in the text.
  for (const auto& [name, value] : object.items()) {
    if (std::ranges::find(known, std::string_view(name)) == known.end()) {
      return std::unexpected(profile_error(member_path(where, name), "is not a known member"));
    }
  }
  return {};
}

base::Result<std::optional<std::string>> optional_text(const nlohmann::json& object, std::string_view name,
                                                       std::string_view where) {
  const nlohmann::json* value = find_member(object, name);
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) return std::unexpected(profile_error(member_path(where, name), "must be a text"));
  return std::optional<std::string>{value->get<std::string>()};
}

// Leaves `out` as it was when the member is absent, so a default set by the caller survives. A
// present but empty text does overwrite it.
base::Result<void> read_text_into(const nlohmann::json& object, std::string_view name, std::string_view where,
                                  std::string& out) {
  MENDLY_TRY(auto text, optional_text(object, name, where));
  if (text) out = std::move(*text);
  return {};
}

base::Result<std::optional<std::int64_t>> optional_number(const nlohmann::json& object, std::string_view name,
                                                          std::string_view where, std::int64_t min,
                                                          std::int64_t max, Null null) {
  const nlohmann::json* value = find_member(object, name);
  if (value == nullptr || (null == Null::absent && value->is_null())) return std::optional<std::int64_t>{};
  const std::string at = member_path(where, name);
  // Every refusal, be it a wrong kind, a fraction or a number out of range, gives this same
  // message with the range in it.
  const auto refuse = [&] {
    return std::unexpected(profile_error(at, fmt::format("must be a whole number from {} to {}", min, max)));
  };
  // The parser stores numbers of 0 or more as unsigned and negative ones as signed, and
  // is_number_integer() is true for both, so the unsigned case has to be taken first.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // The first test guards the casts after it: 9223372036854775808 (2^63) would turn negative as
    // an int64 and slip under `max`. Because || stops early, the casts run only on numbers that
    // fit.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        static_cast<std::int64_t>(n) > max || static_cast<std::int64_t>(n) < min) {
      return refuse();
    }
    return std::optional<std::int64_t>{static_cast<std::int64_t>(n)};
  }
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n > max || n < min) return refuse();
    return std::optional<std::int64_t>{n};
  }
  // Texts, booleans and floating-point numbers end here; 7.0 is refused although its value is
  // whole, because the parser stores it as a float.
  return refuse();
}

base::Result<std::optional<SimRect>> optional_sim_rect(const nlohmann::json& object, std::string_view name,
                                                       std::string_view where) {
  const nlohmann::json* value = find_member(object, name);
  if (value == nullptr) return std::optional<SimRect>{};
  const std::string at = member_path(where, name);
  const auto refuse = [&] {
    return std::unexpected(profile_error(at, "must be [left, top, width, height] in whole pixels"));
  };
  // A null member is refused too, since it is no array; only leaving the member out gives an empty
  // optional.
  if (!value->is_array() || value->size() != 4) return refuse();
  std::int32_t parts[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    const nlohmann::json& v = (*value)[i];
    if (!v.is_number_integer()) return refuse();
    const auto n = v.get<std::int64_t>();
    // Left and top (places 0 and 1) may be negative, as positions on a Windows desktop can be,
    // while width and height start at 0. So [-1920, 0, 1920, 1080] passes and [0, 0, -1, 5] is
    // refused at place 2. The bounds also make the narrowing to 32 bits lossless.
    const std::int64_t low = i < 2 ? -100'000 : 0;
    if (n < low || n > 100'000) return refuse();
    parts[i] = static_cast<std::int32_t>(n);
  }
  return std::optional<SimRect>{SimRect{parts[0], parts[1], parts[2], parts[3]}};
}

base::Result<std::optional<std::uint64_t>> optional_unsigned(const nlohmann::json& object,
                                                             std::string_view name, std::string_view where,
                                                             std::uint64_t max, Null null) {
  const nlohmann::json* value = find_member(object, name);
  if (value == nullptr || (null == Null::absent && value->is_null())) return std::optional<std::uint64_t>{};
  // The kind is tested before the number is read. A parsed -1 is signed and a parsed 1.5 is a
  // float, so both are refused; so is a json value built in code from a signed int, even a
  // positive one.
  if (!value->is_number_unsigned() || value->get<std::uint64_t>() > max) {
    return std::unexpected(
        profile_error(member_path(where, name), fmt::format("must be a whole number from 0 to {}", max)));
  }
  return std::optional<std::uint64_t>{value->get<std::uint64_t>()};
}

// The index is the place in `words`, so the order of a caller's table carries meaning and cannot
// be changed freely. The comparison is exact, case included, and a value that is not a text falls
// through to the same error, which lists the words in table order.
base::Result<std::size_t> word_value(const nlohmann::json& value, std::string_view at,
                                     std::span<const std::string_view> words) {
  if (value.is_string()) {
    const auto it = std::ranges::find(words, std::string_view(value.get_ref<const std::string&>()));
    if (it != words.end()) return static_cast<std::size_t>(it - words.begin());
  }
  std::string known;
  for (const auto word : words) known += (known.empty() ? "" : ", ") + std::string(word);
  return std::unexpected(profile_error(at, "must be one of " + known));
}

base::Result<std::optional<std::size_t>> optional_word(const nlohmann::json& object, std::string_view name,
                                                       std::string_view where,
                                                       std::span<const std::string_view> words) {
  const nlohmann::json* value = find_member(object, name);
  if (value == nullptr) return std::optional<std::size_t>{};
  MENDLY_TRY(const std::size_t index, word_value(*value, member_path(where, name), words));
  return std::optional<std::size_t>{index};
}

// Puts the JSON path in front of the normalizer's own message, so the reader of the error learns
// both which member is wrong and why.
base::Result<std::string> checked_path(std::string_view path, std::string_view where) {
  auto normal = normalize_windows_path(path);
  if (!normal) return std::unexpected(profile_error(where, normal.error().message));
  return *normal;
}

// Writes two lowercase digits per byte, high half first and without spaces, so 0x0A becomes "0a".
// from_hex() reads the result back to the same bytes.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

// "0A ff" gives the bytes 10 and 255. An empty text is valid and gives an empty vector, which
// callers must tell apart from nullopt, the answer for malformed text.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Spaces are skipped only where a pair would begin; in "A B" the space is taken as the second
    // digit and the text is refused.
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    // A lone last digit has no partner, and this test also keeps the read of text[i + 1] inside
    // the text.
    if (i + 1 >= text.size()) return std::nullopt;
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Inverse of value_type_name(). The two lists must change together, since registry_keys_to_json()
// writes these names and registry_keys_from_json() reads them.
std::optional<ValueType> value_type_from_name(std::string_view name) {
  if (name == "sz") return ValueType::sz;
  if (name == "expand_sz") return ValueType::expand_sz;
  if (name == "multi_sz") return ValueType::multi_sz;
  if (name == "dword") return ValueType::dword;
  if (name == "qword") return ValueType::qword;
  if (name == "binary") return ValueType::binary;
  if (name == "none") return ValueType::none;
  return std::nullopt;
}

std::string_view value_type_name(ValueType type) {
  switch (type) {
    case ValueType::sz:
      return "sz";
    case ValueType::expand_sz:
      return "expand_sz";
    case ValueType::multi_sz:
      return "multi_sz";
    case ValueType::dword:
      return "dword";
    case ValueType::qword:
      return "qword";
    case ValueType::binary:
      return "binary";
    case ValueType::none:
      return "none";
  }
  // Reached only with a number that is none of the enumerators above.
  return "none";
}

namespace {

// "hex" wins when both members are there, and its bytes are taken as they stand whatever the type.
// "data" is instead converted by type.
base::Result<std::vector<std::uint8_t>> value_bytes(const nlohmann::json& value, ValueType type,
                                                    const std::string& where) {
  if (const auto hex = value.find("hex"); hex != value.end()) {
    if (!hex->is_string()) return std::unexpected(profile_error(where, "\"hex\" must be a text"));
    auto bytes = from_hex(hex->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(profile_error(where, "\"hex\" is not hexadecimal"));
    return *bytes;
  }
  const auto data = value.find("data");
  if (data == value.end()) return std::unexpected(profile_error(where, "\"data\" or \"hex\" is missing"));
  switch (type) {
    case ValueType::sz:
    case ValueType::expand_sz:
      if (!data->is_string()) return std::unexpected(profile_error(where, "\"data\" must be a text"));
      return registry_string_bytes(data->get_ref<const std::string&>());
    case ValueType::multi_sz: {
      if (!data->is_array()) {
        return std::unexpected(profile_error(where, "\"data\" must be an array of texts"));
      }
      std::vector<std::string> texts;
      for (const auto& item : *data) {
        if (!item.is_string()) {
          return std::unexpected(profile_error(where, "\"data\" must be an array of texts"));
        }
        texts.push_back(item.get_ref<const std::string&>());
      }
      return registry_multi_string_bytes(texts);
    }
    case ValueType::dword:
    case ValueType::qword: {
      if (!data->is_number_unsigned()) {
        return std::unexpected(profile_error(where, "\"data\" must be a number of 0 or more"));
      }
      const std::uint64_t number = data->get<std::uint64_t>();
      const std::size_t width = type == ValueType::dword ? 4 : 8;
      if (width == 4 && number > 0xFFFFFFFFu) {
        return std::unexpected(profile_error(where, "a dword holds at most 4294967295"));
      }
      std::vector<std::uint8_t> bytes(width);
      // Lowest byte first, as Windows stores registry numbers: 258 (0x102) as a dword becomes 02
      // 01 00 00.
      for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
      return bytes;
    }
    case ValueType::binary:
    case ValueType::none: {
      if (!data->is_string()) return std::unexpected(profile_error(where, "\"data\" must be hex text"));
      auto bytes = from_hex(data->get_ref<const std::string&>());
      if (!bytes) return std::unexpected(profile_error(where, "\"data\" is not hexadecimal"));
      return *bytes;
    }
  }
  return std::unexpected(profile_error(where, "unknown type"));
}

}  // namespace

// All or nothing: the first bad entry ends the reading with an error. Entries keep their order,
// and a key listed twice stays two entries.
base::Result<std::vector<SimRegistryKey>> registry_keys_from_json(const nlohmann::json& keys,
                                                                  std::string_view where) {
  if (!keys.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  std::vector<SimRegistryKey> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& entry = keys[i];
    const std::string at = fmt::format("{}[{}]", where, i);
    MENDLY_TRY_VOID(only_members(entry, at, {"key", "values"}));
    const auto key = entry.find("key");
    if (key == entry.end() || !key->is_string()) {
      return std::unexpected(profile_error(at, "\"key\" must be a text"));
    }
    const std::string& full = key->get_ref<const std::string&>();
    // The first backslash parts the hive from the path, so "HKLM\Software\X" gives "HKLM" and
    // "Software\X". With no backslash, substr(0, npos) takes the whole text as the hive.
    const std::size_t slash = full.find('\\');
    const std::string hive_text = full.substr(0, slash);
    const auto hive = hive_from_name(hive_text);
    if (!hive) return std::unexpected(profile_error(at, fmt::format("unknown hive \"{}\"", hive_text)));
    // The test for npos is needed because npos + 1 wraps to 0, and substr(0) would repeat the hive
    // name as the path.
    SimRegistryKey parsed{*hive, slash == std::string::npos ? "" : full.substr(slash + 1), {}};
    if (const auto values = entry.find("values"); values != entry.end()) {
      if (!values->is_array()) return std::unexpected(profile_error(at, "\"values\" must be an array"));
      for (std::size_t j = 0; j < values->size(); ++j) {
        const auto& value = (*values)[j];
        const std::string vat = fmt::format("{}.values[{}]", at, j);
        MENDLY_TRY_VOID(only_members(value, vat, {"name", "type", "data", "hex"}));
        const auto name = value.find("name");
        const auto type = value.find("type");
        // The name must be given but may be empty, which in the Windows registry means a key's
        // default value.
        if (name == value.end() || !name->is_string()) {
          return std::unexpected(profile_error(vat, "\"name\" must be a text"));
        }
        if (type == value.end() || !type->is_string()) {
          return std::unexpected(profile_error(vat, "\"type\" must be a text"));
        }
        const auto value_type = value_type_from_name(type->get_ref<const std::string&>());
        if (!value_type) return std::unexpected(profile_error(vat, "unknown \"type\""));
        MENDLY_TRY(auto bytes, value_bytes(value, *value_type, vat));
        parsed.values.push_back({name->get<std::string>(), *value_type, std::move(bytes)});
      }
    }
    out.push_back(std::move(parsed));
  }
  return out;
}

nlohmann::json registry_keys_to_json(const std::vector<SimRegistryKey>& keys) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& key : keys) {
    nlohmann::json values = nlohmann::json::array();
    for (const auto& value : key.values) {
      // A braced list made wholly of pairs that start with a text becomes a JSON object, so this
      // appends one object, not an array of arrays.
      values.push_back({{"name", value.name},
                        {"type", std::string(value_type_name(value.type))},
                        {"hex", to_hex(value.data)}});
    }
    std::string full(hive_name(key.hive));
    // A key that is the hive itself is written without a trailing backslash, and the reader turns
    // that back into an empty path.
    if (!key.path.empty()) full += "\\" + key.path;
    out.push_back({{"key", full}, {"values", std::move(values)}});
  }
  return out;
}

}  // namespace mendly::platform::sim

namespace mendly::platform::sim {

std::optional<std::vector<std::uint8_t>> sim_guid_bytes(std::string_view text) {
  // 38 is 32 digits, 4 dashes and 2 braces. Checking it first keeps every fixed index below within
  // the text.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string hex;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    // The dashes sit one place further than in a GUID without braces, because the opening brace
    // takes place 0.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return std::nullopt;
      continue;
    }
    hex.push_back(c);
  }
  auto bytes = from_hex(hex);
  // The size test also catches spaces: from_hex() skips them between pairs, so 32 characters that
  // include some yield fewer than 16 bytes.
  if (!bytes || bytes->size() != 16) return std::nullopt;
  // The text shows these three fields highest byte first, so each is turned round by itself:
  // "0a0b0c0d" is kept as 0d 0c 0b 0a. The last eight bytes already stand in order.
  std::reverse(bytes->begin(), bytes->begin() + 4);      // Data1
  std::reverse(bytes->begin() + 4, bytes->begin() + 6);  // Data2
  std::reverse(bytes->begin() + 6, bytes->begin() + 8);  // Data3
  return bytes;
}

}  // namespace mendly::platform::sim
