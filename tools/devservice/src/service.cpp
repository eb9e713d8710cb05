/*
 * Routes each request through fixed stages. WebSocket hooks go to the hub and other test hooks run
 * here; any other request is recorded, checked for a stall and a forced answer, then tried as a
 * speed test, a WebSocket upgrade, a download offer and an account call. dispatch() follows this
 * with save_accounts(), which passes account changes on to the file. mutex_ guards the hooks,
 * offers and accounts and file_mutex_ the disk write; neither is taken while the other is held.
 * keep_accounts_in() has to finish before requests are served, since accounts_file_ is read
 * without a lock.
 */
#include "service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "json_body.h"
#include "speed_test_endpoints.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::devservice {
namespace {

constexpr std::string_view kHookRoot = "/__test";
constexpr std::string_view kApiRoot = "/api";

HttpResponse no_such_hook() {
  return error_answer(404, "not_found", "There is no such test hook.");
}

// Absent and wrong are told apart: a missing key gives nullopt and leaves `bad` alone, while a
// negative, fractional or non-numeric value sets it. The flag is never cleared here, so one flag
// can collect the result of several calls. 2500 gives 2500 ms, and 0 is accepted.
std::optional<std::chrono::milliseconds> millis_member(const nlohmann::json& body, std::string_view key,
                                                       bool& bad) {
  const auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0) {
    bad = true;
    return std::nullopt;
  }
  return std::chrono::milliseconds{it->get<std::int64_t>()};
}

constexpr std::string_view kLogTarget = "mendly_devservice";

// A sibling file made for this user only (0600 whatever the umask), written through, then
// renamed over `path`: a reader sees the old text or the new one, never a part.
bool write_replacing(const std::filesystem::path& path, std::string_view text, std::string& why) {
  std::filesystem::path temporary = path;
  temporary += ".new";
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail when the name exists, so the unlink before it is what lets a
  // leftover of an interrupted write be replaced.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0;
  // write() may take just part of the text, so the loop goes on from `done`: of 10000 bytes, a
  // first write of 4096 leaves 5904 to be sent from offset 4096. An interrupted call is repeated,
  // and an empty text skips the loop.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<std::size_t>(wrote);
  }
  // The text has to reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // errno is read before close(), which may overwrite it.
  if (!ok) why = std::strerror(errno);
  ::close(fd);
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    why = std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace

// accounts_file_ is set as the last step, so after a failure here save_accounts() still has no
// file and does nothing, and the file that could not be used keeps its text.
base::Result<void> Service::keep_accounts_in(std::filesystem::path file) {
  const auto failed = [&](std::string_view why) {
    return std::unexpected(base::Error{"accounts_file", fmt::format("cannot use the accounts file {}: {}",
                                                                    file.string(), why)});
  };
  std::error_code error;
  // exists() returns false both for a missing file and for a failed check; `error` is set just for
  // the second, which is why the else branch looks at it.
  if (std::filesystem::exists(file, error)) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return failed("it cannot be read");
    const auto document = base::json::parse_strict(text.str());
    if (!document) return failed("it is not JSON");
    const std::lock_guard lock(mutex_);
    if (auto restored = accounts_.restore(*document); !restored) return failed(restored.error());
    // Taken from the restored state and not from the file's own text, so that a difference in
    // layout alone does not look like a change to save_accounts().
    saved_accounts_ = accounts_.saved_state().dump();
  } else if (error) {
    return failed(error.message());
  }
  accounts_file_ = std::move(file);
  return {};
}

void Service::save_accounts() {
  if (!accounts_file_) return;
  std::string text;
  std::uint64_t version = 0;
  {
    const std::lock_guard lock(mutex_);
    text = accounts_.saved_state().dump();
    // Comparing the whole text finds a change wherever it was made, so no caller has to say
    // whether it touched an account.
    if (text == saved_accounts_) return;
    saved_accounts_ = text;
    // Numbered under mutex_ together with the text, so a higher number means a newer text.
    version = ++accounts_version_;
  }
  const std::lock_guard lock(file_mutex_);
  // A later change may have been written already by another thread.
  if (version <= written_version_) return;
  std::string why;
  if (!write_replacing(*accounts_file_, text, why)) {
    base::log::warn(kLogTarget, "could not write the accounts file {}: {}", accounts_file_->string(), why);
    return;
  }
  written_version_ = version;
}

std::int64_t Service::now_ms() const {
  return base::unix_millis(clock_->now_wall());
}

// The opening request of the session: the program's user agent, and the token only in the hello.
static std::optional<HttpResponse> refuse_upgrade(const HttpRequest& request) {
  const auto upgrade = request.header("Upgrade");
  if (!upgrade || !base::text::equals_ignore_ascii_case(*upgrade, "websocket")) {
    return error_answer(400, "bad_request", "This endpoint speaks WebSocket only.");
  }
  // A missing User-Agent counts as an empty text and is refused like a foreign one.
  if (!request.header("User-Agent").value_or("").starts_with("mendly-desktop/")) {
    return error_answer(400, "bad_request", "Only the Mendly desktop app may connect here.");
  }
  // The whole query is refused, not just one that carries a token: "/ws?a=1" fails as well.
  if (request.header("Authorization") || request.target.find('?') != std::string::npos) {
    return error_answer(400, "bad_request", "The session token belongs in the hello message only.");
  }
  return std::nullopt;
}

// answer() has released mutex_ by the time it returns, which save_accounts() needs because it
// locks mutex_ again.
Reply Service::dispatch(const HttpRequest& request) {
  Reply reply = answer(request);
  save_accounts();
  return reply;
}

Reply Service::answer(const HttpRequest& request) {
  const std::string_view path = request.path();
  // The WebSocket hooks take the hub's own lock; the hub calls back into this service for tokens.
  constexpr std::string_view kWsHooks = "/__test/ws/";
  // One character less than the prefix is cut, so the slash stays: "/__test/ws/drop" reaches the
  // hub as "/drop". Without an attached hub the request falls through to hook(), which answers
  // 404.
  if (path.starts_with(kWsHooks) && ws_) {
    return Reply{.response = ws_->hook(request, path.substr(kWsHooks.size() - 1)), .delay = {}};
  }
  const std::lock_guard lock(mutex_);
  // The root must be followed by a slash or by nothing, so "/__testing" is not a hook. Hook calls
  // return before record() and take_stall(), so a test's own control calls neither show up in the
  // list nor use up a rule.
  if (path == kHookRoot || path.starts_with(std::string{kHookRoot} + "/")) {
    return Reply{.response = hook(request, path.substr(kHookRoot.size())), .delay = {}};
  }
  hooks_.record(request);
  // Taken before the forced answer, so a request covered by both kinds of rule spends one use of
  // each, and the forced answer is held back too.
  const auto delay = hooks_.take_stall(request);
  if (auto forced = hooks_.take_forced(request)) return Reply{.response = std::move(*forced), .delay = delay};
  if (auto speed = speed_test_answer(request)) {
    // A shape is spent on a download that has bytes to send; an upload, a refused size or
    // "bytes=0" leaves it for a later request.
    if (speed->streamed && speed->streamed->bytes > 0) {
      if (const auto shape = hooks_.take_download_shape()) {
        speed->streamed->rate = shape->rate;
        speed->streamed->cut_after = shape->cut_after;
      }
    }
    return Reply{.response = std::move(*speed), .delay = delay};
  }
  if (path == "/ws" && request.method == "GET") {
    if (auto refused = refuse_upgrade(request)) return Reply{.response = std::move(*refused), .delay = delay};
    return Reply{.response = {}, .delay = delay, .upgrade = true};
  }
  if (path.starts_with(std::string{kApiRoot} + "/")) {
    // Offers are asked first, and a path they do not claim goes on to the accounts. Both get the
    // path without the root: "/api/login" becomes "/login".
    if (auto download = offers_.handle(request, path.substr(kApiRoot.size()))) {
      return Reply{.response = std::move(*download), .delay = delay};
    }
    return Reply{.response = accounts_.handle(request, path.substr(kApiRoot.size()), now_ms()),
                 .delay = delay};
  }
  return Reply{.response = error_answer(404, "not_found", "There is no such endpoint."), .delay = delay};
}

// Runs with mutex_ held by answer(), so it works on hooks_ and accounts_ directly; calling the
// public force() or stall() from here would lock the same mutex twice. A known path with another
// method gets the same 404 as an unknown one.
HttpResponse Service::hook(const HttpRequest& request, std::string_view hook_path) {
  const std::string_view method = request.method;
  if (hook_path == "/email-code" && method == "GET") {
    const auto query = parse_query(request.query());
    const auto email = query.find("email");
    const auto sent = accounts_.last_email_code(
        email == query.end() ? std::nullopt : std::optional<std::string_view>{email->second});
    if (!sent) return error_answer(404, "no_code", "No e-mail code has been sent there.");
    return json_answer(200, nlohmann::json{{"code", sent->code}, {"email", sent->email}});
  }
  if (hook_path == "/force" && method == "POST") {
    auto answer = TestHooks::read_forced(request.body);
    // The readers hand back a failure as a finished answer, which is returned as it is, and no
    // rule is added.
    if (!answer) return std::move(answer).error();
    hooks_.force(std::move(*answer));
    return empty_answer(204);
  }
  if (hook_path == "/shape-downloads" && method == "POST") {
    auto shape = TestHooks::read_download_shape(request.body);
    if (!shape) return std::move(shape).error();
    hooks_.shape_downloads(*shape);
    return empty_answer(204);
  }
  if (hook_path == "/stall" && method == "POST") {
    auto stall = TestHooks::read_stall(request.body);
    if (!stall) return std::move(stall).error();
    hooks_.stall(std::move(*stall));
    return empty_answer(204);
  }
  if (hook_path == "/requests" && method == "GET") return hooks_.requests_answer();
  if (hook_path == "/requests" && method == "DELETE") {
    hooks_.clear_requests();
    return empty_answer(204);
  }
  if (hook_path == "/settings" && method == "POST") return apply_settings(request.body);
  if (hook_path == "/reset" && method == "POST") {
    // Accounts, their settings and the offers are not touched by a reset.
    hooks_.reset();
    return empty_answer(204);
  }
  if (hook_path == "/provider/authorize" && method == "GET") return provider_authorize(request);
  return no_such_hook();
}

// Every value is read and checked before the first is stored, so a body with token_lifetime_ms
// 5000 and refresh_window_ms -1 is refused and the token lifetime stays. Absent members keep their
// present setting.
HttpResponse Service::apply_settings(std::string_view text) {
  const auto body = parse_json_body(text);
  if (!body || !body->is_object())
    return error_answer(400, "bad_hook", "The hook's body is not a JSON object.");
  bool bad = false;
  const auto token = millis_member(*body, "token_lifetime_ms", bad);
  const auto code = millis_member(*body, "email_code_lifetime_ms", bad);
  const auto window = millis_member(*body, "refresh_window_ms", bad);
  std::optional<std::vector<std::string>> providers;
  if (const auto it = body->find("providers"); it != body->end()) {
    if (!it->is_array()) {
      bad = true;
    } else {
      // Created even for an empty list, so that [] replaces the providers with none while a
      // missing key leaves them.
      providers.emplace();
      for (const auto& name : *it) {
        if (!name.is_string()) {
          bad = true;
          break;
        }
        providers->push_back(name.get<std::string>());
      }
    }
  }
  if (bad) return error_answer(400, "bad_hook", "Times are whole milliseconds, providers a list of texts.");
  AccountSettings& settings = accounts_.settings();
  if (token) settings.token_lifetime = *token;
  if (code) settings.email_code_lifetime = *code;
  if (window) settings.refresh_window = *window;
  if (providers) settings.providers = std::move(*providers);
  return empty_answer(204);
}

HttpResponse Service::provider_authorize(const HttpRequest& request) {
  // The query of the provider's page plus what the user did there: signed in as "subject" (with
  // "email" and "private_relay" when the provider shares them), or ended with "error".
  const auto query = parse_query(request.query());
  const auto get = [&](std::string_view key) -> std::optional<std::string> {
    const auto it = query.find(std::string{key});
    return it == query.end() ? std::nullopt : std::optional<std::string>{it->second};
  };
  const auto provider = get("provider");
  const auto flow = get("state");
  if (!provider || !flow)
    return error_answer(400, "bad_hook", "The provider's page needs \"provider\" and \"state\".");
  // Without a subject there is no user. `error` is passed on in either case, and private_relay is
  // true for the exact text "true" alone, so "1" counts as false.
  std::optional<ProviderUser> user;
  if (const auto subject = get("subject")) {
    user = ProviderUser{
        .subject = *subject, .email = get("email"), .private_relay = get("private_relay") == "true"};
  }
  return accounts_.provider_return(*provider, *flow, user, get("error"), now_ms());
}

// This and the methods below take mutex_ themselves, so they must not be called from code that
// already holds it.
std::optional<SentEmailCode> Service::last_email_code(std::optional<std::string_view> email) const {
  const std::lock_guard lock(mutex_);
  return accounts_.last_email_code(email);
}

void Service::force(ForcedAnswer answer) {
  const std::lock_guard lock(mutex_);
  hooks_.force(std::move(answer));
}

void Service::shape_downloads(DownloadShape shape) {
  const std::lock_guard lock(mutex_);
  hooks_.shape_downloads(shape);
}

void Service::stall(Stall stall) {
  const std::lock_guard lock(mutex_);
  hooks_.stall(std::move(stall));
}

// Returned by value, so the caller can go through the list after the lock is gone while new
// requests are recorded.
std::vector<ReceivedRequest> Service::requests() const {
  const std::lock_guard lock(mutex_);
  return hooks_.requests();
}

void Service::clear_requests() {
  const std::lock_guard lock(mutex_);
  hooks_.clear_requests();
}

// Called back by the hub, so the lock order is the hub's lock first and then mutex_; calling the
// hub with mutex_ held would turn that order round.
std::optional<std::string> Service::session_email(std::string_view token, std::string_view device_id) {
  const std::lock_guard lock(mutex_);
  return accounts_.session_email(token, device_id, now_ms());
}

// The inner scope gives mutex_ back before save_accounts() locks it again.
void Service::expire_tokens() {
  {
    const std::lock_guard lock(mutex_);
    accounts_.expire_tokens(now_ms());
  }
  save_accounts();
}

void Service::offer_catalog(std::optional<CatalogOffering> offering) {
  const std::lock_guard lock(mutex_);
  offers_.offer_catalog(std::move(offering));
}

std::optional<std::string> Service::offered_catalog_version() const {
  const std::lock_guard lock(mutex_);
  return offers_.catalog_version();
}

void Service::offer_ui_package(std::optional<UiPackageOffering> offering) {
  const std::lock_guard lock(mutex_);
  offers_.offer_ui_package(std::move(offering));
}

void Service::offer_update(std::optional<UpdateOffering> offering) {
  const std::lock_guard lock(mutex_);
  offers_.offer_update(std::move(offering));
}

void Service::set_token_lifetime(std::chrono::milliseconds lifetime) {
  const std::lock_guard lock(mutex_);
  accounts_.settings().token_lifetime = lifetime;
}

}  // namespace mendly::devservice
