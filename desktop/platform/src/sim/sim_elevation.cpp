/*
 * Issues random tokens, keeps them in a JSON list in the PC's state folder and tells whether a
 * given token is in that list. Adding one reads, extends, trims and rewrites the list under a
 * lock, and the token is returned only after the write succeeded. A check just reads the list,
 * without that lock.
 */
#include "sim_elevation.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/base/json_reader.h"
#include "state_file.h"

namespace mendly::platform::sim {
namespace {

constexpr std::size_t kKeptTokens = 256;

std::filesystem::path list_file(const std::filesystem::path& state) {
  return state / "elevation.json";
}

// The listed tokens; a list that cannot be read counts as empty, so nobody is elevated by it.
std::vector<std::string> read_tokens(const std::filesystem::path& state) {
  std::vector<std::string> tokens;
  auto bytes = read_state_file(list_file(state));
  if (!bytes || !*bytes) return tokens;
  auto document = base::json::parse_strict(**bytes);
  if (!document || !document->is_object()) return tokens;
  const auto list = document->find("tokens");
  if (list == document->end() || !list->is_array()) return tokens;
  for (const auto& token : *list) {
    if (token.is_string()) tokens.push_back(token.get<std::string>());
  }
  return tokens;
}

}  // namespace

OsResult<std::string> random_token() {
  auto bytes = base::crypto::random_bytes(16);
  if (!bytes) return std::unexpected(os_error("BCryptGenRandom", win_error::gen_failure));
  return base::crypto::hex_encode(*bytes);
}

OsResult<std::string> new_elevation_token(const std::filesystem::path& state_folder) {
  auto token = random_token();
  if (!token) return token;
  // Held until the function returns; otherwise two programs adding tokens together could each
  // write a list that lacks the other's.
  auto lock = lock_state(state_folder / "elevation.lock");
  if (!lock) return std::unexpected(lock.error());
  std::vector<std::string> tokens = read_tokens(state_folder);
  tokens.push_back(*token);
  // New tokens go to the end, so with 257 the oldest, at the front, is erased. A program still
  // carrying it is no longer elevated.
  if (tokens.size() > kKeptTokens) tokens.erase(tokens.begin(), tokens.end() - kKeptTokens);
  const nlohmann::json document = {{"format", 1}, {"tokens", tokens}};
  if (auto written = write_state_file(list_file(state_folder), document.dump(1), 0600); !written) {
    return std::unexpected(written.error());
  }
  return token;
}

OsResult<bool> is_elevation_token(const std::filesystem::path& state_folder, std::string_view token) {
  // Refused before the file is read, so an empty text in the list elevates nobody.
  if (token.empty()) return false;
  const auto tokens = read_tokens(state_folder);
  return std::ranges::find(tokens, token) != tokens.end();
}

}  // namespace mendly::platform::sim
