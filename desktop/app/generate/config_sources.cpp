#include "config_sources.h"

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include "mendly/base/crypto.h"
#include "mendly/base/text.h"

namespace mendly::app::generate {
namespace {

namespace fs = std::filesystem;
using base::crypto::Bytes;

InlineHash hash_of(InlineHash::Kind kind, std::string_view bytes) {
  const auto digest = base::crypto::sha256(base::crypto::as_bytes(bytes));
  return InlineHash{kind, "'sha256-" + base::crypto::base64_encode(digest) + "'"};
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether the attribute text of a start tag (lower-cased) names a src attribute: "src" after
// white space, followed by "=", the tag's end, or white space (a bare attribute).
bool has_src_attribute(std::string_view attributes) {
  for (std::size_t at = attributes.find("src"); at != std::string_view::npos;
       at = attributes.find("src", at + 1)) {
    if (at == 0 || !is_space(attributes[at - 1])) continue;
    const std::size_t after = at + 3;
    if (after == attributes.size() || is_space(attributes[after]) || attributes[after] == '=' ||
        attributes[after] == '/') {
      return true;
    }
  }
  return false;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path.string()));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return std::move(bytes).str();
}

std::expected<std::string, std::string> compress(std::string_view bytes, const fs::path& path) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (out.empty() ||
      BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::unexpected(fmt::format("cannot compress {}", path.string()));
  }
  out.resize(size);
  return out;
}

// A C++ string literal of any bytes, in lines of 32 bytes.
std::string byte_literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + bytes.size() / 8 + 8);
  out += "\"";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 32 == 0) out += "\"\n    \"";
    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[i]));
  }
  out += "\"";
  return out;
}

// A C++ string literal of a text that holds only printable ASCII (keys and hashes).
std::string text_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\"";
  return out;
}

bool printable_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

std::vector<InlineHash> inline_policy_hashes(std::string_view html) {
  const std::string lower = base::text::ascii_lowercase(html);
  std::vector<InlineHash> out;
  std::size_t at = 0;
  while ((at = lower.find('<', at)) != std::string::npos) {
    const std::string_view rest = std::string_view(lower).substr(at + 1);
    const bool script = rest.starts_with("script");
    const bool style = !script && rest.starts_with("style");
    const std::size_t name_size = script ? 6 : 5;
    if ((!script && !style) || rest.size() <= name_size ||
        !(is_space(rest[name_size]) || rest[name_size] == '>')) {
      ++at;
      continue;
    }
    const std::size_t tag_end = lower.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string closing = script ? "</script" : "</style";
    const std::size_t content_end = lower.find(closing, tag_end + 1);
    if (content_end == std::string::npos) break;
    const std::string_view attributes =
        std::string_view(lower).substr(at + 1 + name_size, tag_end - at - 1 - name_size);
    if (style || !has_src_attribute(attributes)) {
      out.push_back(hash_of(script ? InlineHash::Kind::script : InlineHash::Kind::style,
                            html.substr(tag_end + 1, content_end - tag_end - 1)));
    }
    at = content_end + closing.size();
  }
  return out;
}

std::expected<std::string, std::string> web_assets_source(const fs::path& dist) {
  std::map<std::string, fs::path> files;  // key -> file, in byte order of the keys
  std::error_code error;
  if (fs::is_directory(dist, error)) {
    for (auto it = fs::recursive_directory_iterator(dist, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const std::string relative = fs::relative(it->path(), dist, error).generic_string();
      if (error) break;
      if (!printable_ascii(relative)) {
        return std::unexpected(
            fmt::format("{}: only printable ASCII names can be built in", it->path().string()));
      }
      files.emplace("/" + relative, it->path());
    }
    if (error) return std::unexpected(fmt::format("cannot list {}: {}", dist.string(), error.message()));
  }

  std::string arrays;
  std::string body;
  std::size_t index = 0;
  for (const auto& [key, path] : files) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto compressed = compress(*bytes, path);
    if (!compressed) return std::unexpected(compressed.error());
    arrays += fmt::format("// {} ({} bytes)\nconstexpr char kAsset{}[] =\n    {};\n\n", key, bytes->size(),
                          index, byte_literal(*compressed));
    body += fmt::format("  table.assets.emplace({}, bytes_of(kAsset{}));\n", text_literal(key), index);
    if (key.ends_with(".js")) {
      body += fmt::format("  table.global_hashes.push_back({{shell::PolicyHashKind::script, {}}});\n",
                          text_literal(hash_of(InlineHash::Kind::script, *bytes).source));
    }
    if (key.ends_with(".html")) {
      body += fmt::format("  table.page_hashes[{}];\n", text_literal(key));
      for (const auto& hash : inline_policy_hashes(*bytes)) {
        body += fmt::format("  table.page_hashes[{}].push_back({{shell::PolicyHashKind::{}, {}}});\n",
                            text_literal(key), hash.kind == InlineHash::Kind::script ? "script" : "style",
                            text_literal(hash.source));
      }
    }
    ++index;
  }

  return fmt::format(R"(// Made by mendly-config-gen from the front end's build; do not edit.
#include <cstdint>
#include <span>

#include "mendly/app/config/generated.h"

namespace mendly::app::config {{
namespace {{

{}template <std::size_t N>
std::span<const std::uint8_t> bytes_of(const char (&text)[N]) {{
  return {{reinterpret_cast<const std::uint8_t*>(text), N - 1}};
}}

}}  // namespace

shell::BuiltinAssets builtin_assets() {{
  shell::BuiltinAssets table;
{}  return table;
}}

}}  // namespace mendly::app::config
)",
                     arrays, body);
}

std::expected<std::string, std::string> update_key_source(std::string_view pubkey) {
  const auto file = base::crypto::base64_decode(pubkey);
  if (!file) return std::unexpected("the update key is not standard Base64: " + file.error().message);
  const std::string text(file->begin(), file->end());
  const auto newline = text.find('\n');
  if (!text.starts_with("untrusted comment: ") || newline == std::string::npos) {
    return std::unexpected("the update key is not a minisign public key file (its comment line is missing)");
  }
  std::string key_line = text.substr(newline + 1);
  while (!key_line.empty() && (key_line.back() == '\n' || key_line.back() == '\r')) key_line.pop_back();
  const auto key = base::crypto::base64_decode(key_line);
  // "Ed" (the signature algorithm), the 8-byte key id, the 32-byte Ed25519 public key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return std::unexpected(
        "the update key is not a minisign public key file (its key line is not an Ed25519 key)");
  }
  return fmt::format(R"(// Made by mendly-config-gen from the update key; do not edit.
#include "mendly/app/config/generated.h"

namespace mendly::app::config {{

std::string_view update_pubkey() noexcept {{ return {}; }}

}}  // namespace mendly::app::config
)",
                     text_literal(pubkey));
}

}  // namespace mendly::app::generate
