/*
 * Keeps the simulated PC's credentials in memory and in a JSON state file, and answers with the
 * error codes of the Windows credential calls. open takes the saved state if there is any and the
 * profile's seed otherwise, so the seed no longer counts once a save has succeeded. write and
 * remove change the list under the mutex and then save it, and a failed save puts the old list
 * back.
 */
#include "sim_credentials.h"

#include <fmt/format.h>

#include <algorithm>

#include "mendly/base/json_reader.h"
#include "mendly/base/text.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "state_file.h"

namespace mendly::platform::sim {
namespace {

constexpr std::size_t kMaxTargetUnits = 32767;  // CRED_MAX_GENERIC_TARGET_NAME_LENGTH
constexpr std::size_t kMaxUserUnits = 513;      // CRED_MAX_USERNAME_LENGTH

base::Error unreadable(const std::filesystem::path& file, std::string_view why) {
  return base::Error{
      "sim_state_unreadable",
      fmt::format("The simulated credentials in {} are not readable: {}.", file.string(), why)};
}

// Ignores the case of ASCII letters only, so "App" and "APP" name one credential. The `auto&`
// parameter lets the const read and the changing methods share it.
auto find_target(auto& credentials, std::string_view target) {
  return std::ranges::find_if(credentials, [&](const GenericCredential& c) {
    return base::text::equals_ignore_ascii_case(c.target_name, target);
  });
}

}  // namespace

base::Result<std::shared_ptr<SimCredentials>> SimCredentials::open(const std::vector<SimCredential>& seed,
                                                                   std::filesystem::path state_file) {
  std::shared_ptr<SimCredentials> store(new SimCredentials(state_file));
  auto saved = read_state_file(state_file);
  if (!saved) return std::unexpected(unreadable(state_file, saved.error().rendered()));
  if (!*saved) {
    // The seed stays in memory until the first write or remove saves it. Its enterprise
    // persistence matters there, as session credentials are not saved.
    for (const auto& c : seed) {
      store->credentials_.push_back(
          {c.target, c.user, secret_from_text(c.secret), CredentialPersist::enterprise});
    }
    return store;
  }
  auto document = base::json::parse_strict(**saved);
  if (!document) return std::unexpected(unreadable(state_file, document.error().to_text()));
  const auto list = document->find("credentials");
  if (!document->is_object() || list == document->end() || !list->is_array()) {
    return std::unexpected(unreadable(state_file, "\"credentials\" is missing"));
  }
  for (const auto& entry : *list) {
    // On a JSON value that is not an object, find gives end(), so these lookups may come before
    // the is_object test.
    const auto target = entry.find("target");
    const auto user = entry.find("user");
    const auto persist = entry.find("persist");
    const auto secret = entry.find("secret_hex");
    if (!entry.is_object() || target == entry.end() || !target->is_string() || user == entry.end() ||
        !user->is_string() || persist == entry.end() || !persist->is_number_unsigned() ||
        secret == entry.end() || !secret->is_string()) {
      return std::unexpected(unreadable(state_file, "an entry lacks a member"));
    }
    auto bytes = from_hex(secret->get_ref<const std::string&>());
    if (!bytes) return std::unexpected(unreadable(state_file, "a secret is not hexadecimal"));
    store->credentials_.push_back({target->get<std::string>(), user->get<std::string>(), std::move(*bytes),
                                   static_cast<CredentialPersist>(persist->get<std::uint32_t>())});
  }
  return store;
}

// The caller holds the mutex and passes the list as it was before its change. `call` is the
// Windows function the error will name.
OsResult<void> SimCredentials::save(std::string_view call, std::vector<GenericCredential> before) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : credentials_) {
    // A session credential can be read as long as this store lives, but a later open will not
    // bring it back.
    if (c.persist == CredentialPersist::session) continue;
    list.push_back({{"persist", static_cast<std::uint32_t>(c.persist)},
                    {"secret_hex", to_hex(c.secret)},
                    {"target", c.target_name},
                    {"user", c.user_name}});
  }
  const nlohmann::json document = {{"credentials", std::move(list)}, {"format", 1}};
  auto written = write_state_file(state_file_, document.dump(1), 0600);
  if (!written) {
    // Undoes the change, so memory does not run ahead of the file and the caller's error means
    // nothing was changed.
    credentials_ = std::move(before);
    return std::unexpected(os_error(call, written.error().code));
  }
  return {};
}

OsResult<GenericCredential> SimCredentials::read(std::string_view target_name) const {
  std::lock_guard lock(mutex_);
  const auto it = find_target(credentials_, target_name);
  if (it == credentials_.end()) return std::unexpected(os_error("CredReadW", win_error::not_found));
  return *it;
}

OsResult<void> SimCredentials::write(const GenericCredential& credential) {
  static constexpr std::string_view kCall = "CredWriteW";
  // CredWriteW checks the sizes before it stores anything.
  if (credential.secret.size() > kMaxSecretBytes || credential.target_name.empty() ||
      base::text::utf8_to_utf16(credential.target_name).size() > kMaxTargetUnits ||
      base::text::utf8_to_utf16(credential.user_name).size() > kMaxUserUnits) {
    // Name limits count UTF-16 units, not bytes or characters: 300 characters that each need a
    // surrogate pair make 600 units, too many for a user name.
    return std::unexpected(os_error(kCall, win_error::invalid_parameter));
  }
  std::lock_guard lock(mutex_);
  // Copied before the change, since save needs the old list to go back to.
  auto before = credentials_;
  if (auto it = find_target(credentials_, credential.target_name); it != credentials_.end()) {
    *it = credential;
  } else {
    credentials_.push_back(credential);
  }
  return save(kCall, std::move(before));
}

OsResult<void> SimCredentials::remove(std::string_view target_name) {
  static constexpr std::string_view kCall = "CredDeleteW";
  std::lock_guard lock(mutex_);
  auto before = credentials_;
  const auto it = find_target(credentials_, target_name);
  // An unknown target returns before save, so the state file is not rewritten.
  if (it == credentials_.end()) return std::unexpected(os_error(kCall, win_error::not_found));
  credentials_.erase(it);
  return save(kCall, std::move(before));
}

}  // namespace mendly::platform::sim

namespace mendly::platform::sim {
namespace {

// Adds the entries to `out` in profile order. Errors carry the entry's index, as in credentials[1]
// for the second one.
base::Result<void> read_credentials(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  for (std::size_t i = 0; i < section.size(); ++i) {
    const nlohmann::json& entry = section[i];
    const std::string at = fmt::format("{}[{}]", where, i);
    MENDLY_TRY_VOID(only_members(entry, at, {"target", "user", "secret"}));
    SimCredential credential;
    MENDLY_TRY_VOID(read_text_into(entry, "target", at, credential.target));
    MENDLY_TRY_VOID(read_text_into(entry, "user", at, credential.user));
    MENDLY_TRY_VOID(read_text_into(entry, "secret", at, credential.secret));
    // An empty target is refused in the seed just as write refuses it, because the target is the
    // key find_target looks for.
    if (credential.target.empty()) return std::unexpected(profile_error(at, "\"target\" is missing"));
    out.credentials.push_back(std::move(credential));
  }
  return {};
}

constexpr ProfileSection kCredentialsSections[] = {{"credentials", &read_credentials}};

}  // namespace

std::span<const ProfileSection> sim_credentials_sections() {
  return kCredentialsSections;
}

base::Result<std::shared_ptr<Credentials>> make_sim_credentials(SimBuild& build) {
  MENDLY_TRY(auto store,
             SimCredentials::open(build.profile.credentials, build.state_folder / "credentials.json"));
  return store;
}

}  // namespace mendly::platform::sim
