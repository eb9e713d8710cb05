// The simulated PC's version resources: the profile's "version_info" table, by path.
#include <fmt/format.h>

#include <charconv>

#include "mendly/base/text.h"
#include "mendly/platform/version_info.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// Answers version queries from the profile's table, in the byte layouts of the Windows version
// API. read_version_info checks the entries and fills the table, load picks the entry for a path,
// and the answer it returns holds its own copy, so it may outlive the port. query then chooses by
// sub-block: the root, the translation table or a single string. Reader and query both lowercase
// the name of a string block, and the lookup works only as long as both do.
constexpr std::string_view kTranslationBlock = "\\VarFileInfo\\Translation";
constexpr std::string_view kStringBlocks = "\\StringFileInfo\\";

class SimVersionResourceAnswer final : public VersionResource {
 public:
  explicit SimVersionResourceAnswer(SimVersionResource resource) : resource_(std::move(resource)) {}

  std::optional<std::vector<std::uint8_t>> query(std::string_view sub_block) const override {
    if (sub_block == "\\") {
      // VS_FIXEDFILEINFO: the signature, the structure version, then the file version's two words.
      if (!resource_.file_version) return std::nullopt;
      const auto& v = *resource_.file_version;
      // Each version word packs two parts, the earlier one in the high half: 10.0.19041.1 gives
      // 0x000A0000 and 0x4A610001.
      const std::uint32_t words[4] = {0xFEEF04BD, 0x00010000, (std::uint32_t{v[0]} << 16) | v[1],
                                      (std::uint32_t{v[2]} << 16) | v[3]};
      // The structure has 13 words of 32 bits. The nine after the file version, among them the
      // product version and the flags, stay zero.
      std::vector<std::uint8_t> out(52, 0);
      for (std::size_t w = 0; w < 4; ++w) {
        for (std::size_t i = 0; i < 4; ++i) out[w * 4 + i] = static_cast<std::uint8_t>(words[w] >> (8 * i));
      }
      return out;
    }
    if (base::text::equals_ignore_ascii_case(sub_block, kTranslationBlock)) {
      // Without translations the block counts as missing; the caller does not get an empty list.
      if (resource_.translations.empty()) return std::nullopt;
      std::vector<std::uint8_t> out;
      for (std::uint32_t t : resource_.translations) {
        // Little-endian order puts the language before the code page, as Windows stores the pair:
        // 0x04B00409 becomes the bytes 09 04 B0 04.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t >> (8 * i)));
      }
      return out;
    }
    if (!sub_block.starts_with(kStringBlocks)) return std::nullopt;
    const std::string_view rest = sub_block.substr(kStringBlocks.size());
    // For 040904b0\ProductName the first backslash splits block from name. A later backslash would
    // belong to the name, and without one there is nothing to look up.
    const auto slash = rest.find('\\');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto block = resource_.strings.find(base::text::ascii_lowercase(rest.substr(0, slash)));
    if (block == resource_.strings.end()) return std::nullopt;
    // Unlike the block, the value's name has to match the profile's spelling exactly.
    const auto value = block->second.find(std::string(rest.substr(slash + 1)));
    if (value == block->second.end()) return std::nullopt;
    std::u16string units = base::text::utf8_to_utf16(value->second);
    // The terminator is part of the value, so an empty text still answers with two bytes and
    // differs from a missing one.
    units.push_back(u'\0');
    std::vector<std::uint8_t> out;
    for (char16_t u : units) {
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
  }

 private:
  SimVersionResource resource_;
};

class SimVersionInfoPort final : public VersionInfo {
 public:
  explicit SimVersionInfoPort(std::vector<SimVersionResource> table) : table_(std::move(table)) {}

  OsResult<std::unique_ptr<VersionResource>> load(std::string_view path) const override {
    // Searched in profile order: if two entries have the same path, the first one answers. Only
    // ASCII letters are compared without case.
    for (const SimVersionResource& r : table_) {
      if (base::text::equals_ignore_ascii_case(r.path, path))
        return std::make_unique<SimVersionResourceAnswer>(r);
    }
    return std::unexpected(os_error("GetFileVersionInfoSizeW", win_error::resource_type_not_found));
  }

 private:
  std::vector<SimVersionResource> table_;
};

// The text has the language first, but the result keeps it in the low half: "040904b0" splits into
// 0x0409 and 0x04B0 and gives 0x04B00409.
std::optional<std::uint32_t> block_code(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t language = 0, code_page = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const char c = base::text::ascii_to_lower(text[i]);
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    (i < 4 ? language : code_page) = (i < 4 ? language : code_page) * 16 + static_cast<std::uint32_t>(digit);
  }
  return language | (code_page << 16);
}

std::optional<std::array<std::uint16_t, 4>> four_part_version(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::array<std::uint16_t, 4> parts{};
  std::string_view rest = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < 4; ++i) {
    const auto cut = rest.find('.');
    // A dot must follow each of the first three fields and none the fourth. "1.2.3" fails at its
    // third field, "1.2.3.4.5" at its fourth.
    if ((cut == std::string_view::npos) != (i == 3)) return std::nullopt;
    const std::string_view field = rest.substr(0, cut);
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), parts[i]);
    // from_chars stops at the first character that is no digit, so the end check is what rejects
    // "12a". It takes no sign or leading space for an unsigned type, and 65536 fails as out of
    // range for 16 bits.
    if (field.empty() || error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  }
  return parts;
}

base::Result<void> read_version_info(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  // The section replaces the table instead of adding to it. A section of the wrong type has
  // already returned and leaves the table as it was.
  out.version_resources.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string at = fmt::format("{}[{}]", where, i);
    const json& entry = section[i];
    MENDLY_TRY_VOID(only_members(entry, at, {"path", "translations", "strings", "file_version"}));
    SimVersionResource r;
    MENDLY_TRY_VOID(read_text_into(entry, "path", at, r.path));
    if (const json* version = find_member(entry, "file_version"); version != nullptr) {
      r.file_version = four_part_version(*version);
      // An absent version is allowed and makes the root query answer nothing; one that is present
      // but malformed fails the whole section.
      if (!r.file_version) {
        return std::unexpected(profile_error(member_path(at, "file_version"), "must be four numbers joined by dots"));
      }
    }
    if (const json* list = find_member(entry, "translations"); list != nullptr) {
      for (std::size_t k = 0; list->is_array() && k < list->size(); ++k) {
        const auto code =
            (*list)[k].is_string() ? block_code((*list)[k].get_ref<const std::string&>()) : std::nullopt;
        if (!code) {
          return std::unexpected(
              profile_error(fmt::format("{}.translations[{}]", at, k), "must be 8 hex digits"));
        }
        r.translations.push_back(*code);
      }
    }
    if (const json* strings = find_member(entry, "strings"); strings != nullptr && strings->is_object()) {
      for (const auto& [block, names] : strings->items()) {
        for (const auto& [name, text] : names.items()) {
          if (!text.is_string()) {
            return std::unexpected(
                profile_error(fmt::format("{}.strings.{}.{}", at, block, name), "must be a text"));
          }
          // Blocks spelled 040904B0 and 040904b0 merge into one; if both hold the same name, the
          // one visited later wins.
          r.strings[base::text::ascii_lowercase(block)][name] = text.get<std::string>();
        }
      }
    }
    out.version_resources.push_back(std::move(r));
  }
  return {};
}

constexpr ProfileSection kVersionInfoSections[] = {{"version_info", &read_version_info}};

}  // namespace

std::span<const ProfileSection> sim_version_info_sections() {
  return kVersionInfoSections;
}

base::Result<std::shared_ptr<VersionInfo>> make_sim_version_info(SimBuild& build) {
  return std::make_shared<SimVersionInfoPort>(build.profile.version_resources);
}

}  // namespace mendly::platform::sim
