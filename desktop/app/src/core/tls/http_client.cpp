/*
 * Performs HTTP and HTTPS requests with libcurl in two ways. HttpClient::send blocks on one
 * handle, taken from a pool of idle handles by origin and put back after success; HttpClientLoop
 * runs many requests on one multi handle, driven by repeated run_once calls. Both set up their
 * handles with configure_http_request, and libcurl then calls on_header, on_body and on_upload,
 * which share one Transfer per request and pass data to and from the caller. In the loop a request
 * stays in the map until it finishes, fails, passes its deadline or is dropped, and its `done`
 * gets the outcome.
 */
#include "mendly/app/core/tls/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "mendly/app/core/program_version.h"
#include "mendly/app/core/tls/crypto_provider.h"
#include "mendly/base/text.h"

namespace mendly::app::core {
namespace {

struct HttpClientEasyCloser {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct HttpClientListCloser {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlCloser {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
// Text from curl_url_get is allocated by libcurl and must go back through curl_free.
struct CurlTextCloser {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using HttpClientUniqueEasy = std::unique_ptr<CURL, HttpClientEasyCloser>;

bool curl_ready() {
  // A local static initializes once even when several threads arrive together. A failed start is
  // remembered and not tried again.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// "scheme://host:port" of an absolute address, the key of its kept connections.
std::optional<std::string> origin_of(const std::string& url) {
  const std::unique_ptr<CURLU, UrlCloser> parsed(curl_url());
  // Flags 0 means that libcurl guesses no scheme, so "example.com/a" is refused.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    // Owns the text before the copy below, so it is freed even if that copy throws.
    const std::unique_ptr<char, CurlTextCloser> owned(text);
    return std::string(text);
  };
  const auto scheme = part(CURLUPART_SCHEME, 0);
  const auto host = part(CURLUPART_HOST, 0);
  const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return fmt::format("{}://{}:{}", *scheme, base::text::ascii_lowercase(*host), *port);
}

// What one transfer's callbacks share.
struct Transfer {
  // A reference, so the request must outlive the transfer. It has to stay the first member,
  // because the initializer of `deadline` reads it.
  const HttpClientRequest& request;
  HttpClientHead head;
  bool head_told = false;
  // Set when a callback of the caller refuses to go on. libcurl then reports a mere write error,
  // and this flag lets failure() tell the two apart.
  bool stopped = false;
  std::span<const std::byte> chunk;  // the part of the body's current chunk not yet handed over
  // Set by the first empty chunk, so that the request's body() is not called again after it has
  // signalled the end.
  bool body_ended = false;
  // The loop's own deadline: the request's, then the body limit's from the head on.
  std::optional<std::chrono::steady_clock::time_point> deadline = request.deadline;

  // Passes the head to the caller at most once. It is called at the blank line after the head,
  // before body data and again at the end, and the first of these calls does the work. False means
  // that the caller wants to stop.
  bool tell_head() {
    if (head_told) return true;
    head_told = true;
    // The body limit replaces the request's deadline instead of adding to it: with a limit of 30 s
    // and a head that arrives after 5 s, the transfer may run until 35 s after its start.
    if (request.body_limit) deadline = std::chrono::steady_clock::now() + *request.body_limit;
    if (request.on_head && !request.on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl calls this once per header line. Any result other than the given length aborts the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  try {
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new status line: an informational answer before, or this is the first.
      transfer.head = HttpClientHead{};
      const std::size_t space = line.find(' ');
      // Needs three characters after the space. In "HTTP/1.1 200 OK" the space is at 8 and the
      // line has at least 12 characters, so "200" is read.
      if (space != std::string_view::npos && line.size() >= space + 4) {
        std::uint16_t status = 0;
        for (char c : line.substr(space + 1, 3)) status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
        transfer.head.status = status;
      }
    } else if (line.empty()) {
      // The blank line ends a head. An informational one (1xx) is not told, since the final
      // answer's head still follows.
      if (transfer.head.status >= 200 && !transfer.tell_head()) return 0;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      // Repeated headers are all kept, in the order they came and with their names as sent;
      // HttpClientHead::header ignores case when it looks them up.
      transfer.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
  } catch (...) {
    // An exception must not pass through libcurl's C code, so it becomes an abort.
    return 0;
  }
}

// The data is valid only during the call, so on_body has to copy what it wants to keep. It must
// not throw either, because this function is noexcept and nothing here catches.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!transfer.tell_head()) return 0;
  // Without an on_body callback the body is read and discarded.
  if (transfer.request.on_body &&
      !transfer.request.on_body(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), n))) {
    transfer.stopped = true;
    return 0;
  }
  return n;
}

std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t room = size * count;
  // Asks for a new chunk only when the last one is used up. The span is kept across calls, so the
  // caller's bytes must stay valid until body() is called again.
  if (transfer.chunk.empty() && !transfer.body_ended) {
    if (transfer.request.body) transfer.chunk = transfer.request.body();
    if (transfer.chunk.empty()) transfer.body_ended = true;
  }
  // A chunk may be larger than libcurl's buffer: 100,000 bytes with room for 65,536 send 65,536
  // now and leave 34,464 for the next call. A result of 0 tells libcurl that the body has ended.
  const std::size_t n = std::min(room, transfer.chunk.size());
  if (n > 0) std::memcpy(buffer, transfer.chunk.data(), n);
  transfer.chunk = transfer.chunk.subspan(n);
  return n;
}

HttpClientError failure(CURLcode code, const Transfer& transfer, const char* detail) {
  HttpClientError error;
  // libcurl fills the error buffer only when it has something specific to say; otherwise the
  // general text for the code is used.
  error.text = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
  // Checked before the code, because a refusal by the caller arrives here as an ordinary libcurl
  // error.
  if (transfer.stopped) {
    error.kind = HttpClientError::Kind::stopped;
    return error;
  }
  switch (code) {
    // A connect timeout has this code too, so a host that never answers counts as timed_out and
    // not as connect_failed.
    case CURLE_OPERATION_TIMEDOUT:
      error.kind = HttpClientError::Kind::timed_out;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      error.kind = HttpClientError::Kind::connect_failed;
      break;
    default:
      error.kind = HttpClientError::Kind::other;
      break;
  }
  return error;
}

}  // namespace

struct HttpClient::Impl {
  HttpClientSettings settings;
  std::mutex mutex;
  std::map<std::string, std::vector<HttpClientUniqueEasy>>
      idle;  // under mutex; each handle keeps one connection

  // Moves the handle out of the pool, so no two sends can share one. The result can be null when
  // libcurl cannot create a new handle; send() checks for that.
  HttpClientUniqueEasy take(const std::string& origin) {
    {
      std::lock_guard lock(mutex);
      if (const auto it = idle.find(origin); it != idle.end() && !it->second.empty()) {
        // The handle returned last is used first, as its connection has been idle for the shortest
        // time.
        HttpClientUniqueEasy easy = std::move(it->second.back());
        it->second.pop_back();
        return easy;
      }
    }
    return HttpClientUniqueEasy(curl_easy_init());
  }

  // Keeps the handle, and so its open connection, while the origin has room; else closes both.
  void give_back(const std::string& origin, HttpClientUniqueEasy easy) {
    std::lock_guard lock(mutex);
    auto& kept = idle[origin];
    // With idle_per_host = 2 a third handle is not moved in. It is then destroyed with the
    // parameter, after the lock is released, so closing its connection does not hold up other
    // threads.
    if (kept.size() < settings.idle_per_host) kept.push_back(std::move(easy));
  }
};

// Gives a copy of the first match in arrival order; later headers of the same name are reachable
// only through `headers`.
std::optional<std::string> HttpClientHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::text::ascii_lowercase(key) == base::text::ascii_lowercase(name)) return value;
  }
  return std::nullopt;
}

namespace {

HttpClientError http_other_error(std::string text) {
  return HttpClientError{.kind = HttpClientError::Kind::other, .text = std::move(text)};
}

using HttpClientHeaderList = std::unique_ptr<curl_slist, HttpClientListCloser>;

// Sets every option of one request on a fresh or reset handle. The options point into
// `transfer`, `detail`, `user_agent` and `headers`, which must outlive the transfer. With
// `limit_by_curl`, libcurl itself ends the request at its deadline.
std::optional<HttpClientError> configure_http_request(CURL* handle, const HttpClientSettings& settings, Transfer& transfer,
                                         char* detail, const std::string& user_agent,
                                         HttpClientHeaderList& headers, bool limit_by_curl) {
  const HttpClientRequest& request = transfer.request;
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
  // Keeps libcurl from using signals for its timeouts, which would not work well in a program with
  // several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  // Addresses can come from a server's answer: no scheme but these two, redirects included.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Limits the schemes only. Following redirects is off in libcurl unless it is asked for, and it
  // is not asked for here, so a 3xx answer reaches the caller as it is.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!settings.extra_roots_pem.empty()) {
    // The field is not const, but libcurl only reads it. CURL_BLOB_COPY makes libcurl copy the
    // bytes during the call, so `roots` may end with this block.
    curl_blob roots{.data = const_cast<char*>(settings.extra_roots_pem.data()),
                    .len = settings.extra_roots_pem.size(),
                    .flags = CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &roots);
  }
  if (settings.connect_timeout) {
    // At least 1, because libcurl reads 0 as a request for its own default connect timeout.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, settings.connect_timeout->count())));
  }
  if (request.deadline) {
    // Rounded up, so 0.4 ms left becomes 1 and not 0, which libcurl would take as no time limit at
    // all.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*request.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return HttpClientError{.kind = HttpClientError::Kind::timed_out, .text = "the deadline has passed"};
    }
    // The loop passes false, because its deadline can move when the head arrives, while libcurl's
    // limit is fixed before the start; run_once checks the time instead.
    if (limit_by_curl) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  const auto add_header = [&](const std::string& line) {
    // Appending gives back the start of the list, which is the same pointer unless the list was
    // empty. The old owner must therefore let go before the reset, or it would free the list that
    // is still in use. On failure the old list stays owned and intact.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // The user agent is the program's own; a line break would start a header of the caller's.
    if (base::text::ascii_lowercase(name) == "user-agent") continue;
    // A colon in the name would move the border between name and value: "A:b" with the value "c"
    // would go out as header A with the value "b: c".
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return http_other_error("a header of the request is not valid");
    }
    if (!add_header(name + ": " + value)) return http_other_error("the request could not be prepared");
  }
  if (request.method == HttpClientMethod::post) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // No post fields are set, so libcurl fetches the body through this callback.
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    if (request.body_size) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*request.body_size));
    }
    // No "Expect: 100-continue" pause before the body.
    if (!add_header("Expect:")) return http_other_error("the request could not be prepared");
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  // Set last, because the list's start is null until the first header has been appended.
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  return std::nullopt;
}

std::string http_user_agent() {
  return fmt::format("mendly-desktop/{}", kProgramVersion);
}

// Call only after a successful transfer, and once: it moves the head out of `transfer`. A
// new_connections of 0 means that the request ran on a kept connection.
HttpClientAnswer http_finished_answer(CURL* handle, Transfer& transfer) {
  (void)transfer.tell_head();
  HttpClientAnswer answer{.head = std::move(transfer.head), .new_connections = 0};
  long connects = 0;
  if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    answer.new_connections = static_cast<std::uint32_t>(std::max(0L, connects));
  }
  return answer;
}

}  // namespace

HttpClientOutcome HttpClient::send(const HttpClientRequest& request) const {
  // send() hands its time limit to libcurl before the start, so it could not apply one that begins
  // with the head.
  if (request.body_limit) return std::unexpected(http_other_error("a body limit needs the request loop"));
  const auto origin = origin_of(request.url);
  if (!origin) return std::unexpected(http_other_error("the address is not a valid URL"));
  HttpClientUniqueEasy easy = impl_->take(*origin);
  if (!easy) return std::unexpected(http_other_error("the request could not be prepared"));
  CURL* handle = easy.get();
  // Clears options only; the handle's open connection survives, which is the point of keeping it.
  curl_easy_reset(handle);

  Transfer transfer{.request = request};
  // Starts empty, so that failure() can see whether libcurl wrote anything into it.
  char detail[CURL_ERROR_SIZE] = {};
  const std::string user_agent = http_user_agent();
  HttpClientHeaderList headers;
  // One connection per pooled handle, so idle_per_host limits connections as well as handles.
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
  if (auto refused = configure_http_request(handle, impl_->settings, transfer, detail, user_agent, headers, true)) {
    return std::unexpected(std::move(*refused));
  }
  const CURLcode code = curl_easy_perform(handle);
  // After an error the handle is not given back but destroyed along with its connection, so a
  // transfer broken off halfway leaves nothing for the next request to trip over.
  if (code != CURLE_OK) return std::unexpected(failure(code, transfer, detail));
  HttpClientAnswer answer = http_finished_answer(handle, transfer);
  // The options point into this call's frame; nothing of them may stay with a kept handle.
  curl_easy_reset(handle);
  impl_->give_back(*origin, std::move(easy));
  return answer;
}

// ----- the loop

namespace {

struct HttpClientMultiCloser {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};

// One request of the loop: everything its handle's options point to lives here.
struct LoopTransfer {
  // `transfer` refers to the `request` member beside it, so `request` must be declared first. A
  // copy would still refer to the old object, which is why copying is deleted.
  explicit LoopTransfer(HttpClientRequest r) : request(std::move(r)), transfer{.request = request} {}
  LoopTransfer(const LoopTransfer&) = delete;
  LoopTransfer& operator=(const LoopTransfer&) = delete;

  HttpClientRequest request;
  Transfer transfer;
  HttpClientUniqueEasy easy;
  HttpClientHeaderList headers;
  std::string user_agent = http_user_agent();
  char detail[CURL_ERROR_SIZE] = {};
  HttpClientLoop::Done done;
  std::optional<HttpClientError> refused;  // could not start: done at the next run_once
  bool added = false;                      // to the multi handle
};

}  // namespace

struct HttpClientLoop::Impl {
  std::unique_ptr<CURLM, HttpClientMultiCloser> multi;
  std::map<TransferId, std::unique_ptr<LoopTransfer>> transfers;
  TransferId next_id = 1;
  // Serves only to recognise clients already counted; the pointers are never followed.
  std::set<const HttpClient::Impl*> clients;
  long kept_connections = 0;

  // libcurl wants a handle taken off the multi handle before either is cleaned up. The flag makes
  // a second call do nothing.
  void remove(LoopTransfer& entry) {
    if (entry.added) curl_multi_remove_handle(multi.get(), entry.easy.get());
    entry.added = false;
  }

  // Detaches the handles while the multi handle still exists. Requests that are still in the map
  // end without a call to their `done`.
  ~Impl() {
    for (auto& [id, entry] : transfers) remove(*entry);
    transfers.clear();
  }
};

HttpClientLoop::HttpClientLoop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClientLoop::~HttpClientLoop() = default;

std::unique_ptr<HttpClientLoop> HttpClientLoop::create() {
  // The crypto setup comes before libcurl's global start, which may itself initialize the TLS
  // library.
  install_crypto_provider_once();
  if (!curl_ready()) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return nullptr;
  // One request per connection: four streams are four connections, as the measurement wants,
  // and a short request never queues behind a long one on a shared connection.
  curl_multi_setopt(impl->multi.get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  return std::unique_ptr<HttpClientLoop>(new HttpClientLoop(std::move(impl)));
}

// Always gives back an id, even for a request that cannot start. Such a failure waits in `refused`
// for the next run_once, so `done` is never called from inside start() and the caller can store
// the id first.
HttpClientLoop::TransferId HttpClientLoop::start(const HttpClient& client, HttpClientRequest request, Done done) {
  const TransferId id = impl_->next_id++;
  auto entry = std::make_unique<LoopTransfer>(std::move(request));
  entry->done = std::move(done);
  // The connections the loop keeps: as many as its clients keep each.
  if (impl_->clients.insert(client.impl_.get()).second) {
    impl_->kept_connections += static_cast<long>(client.impl_->settings.idle_per_host);
    // Two clients that keep 2 and 4 connections give a limit of 6. It is at least 1, because 0
    // would let libcurl choose the size itself.
    curl_multi_setopt(impl_->multi.get(), CURLMOPT_MAXCONNECTS, std::max(1L, impl_->kept_connections));
  }
  // A new handle each time, not one from the client's pool: here the multi handle keeps the
  // connections.
  entry->easy.reset(curl_easy_init());
  if (!entry->easy) {
    entry->refused = http_other_error("the request could not be prepared");
  } else if (!origin_of(entry->request.url)) {
    entry->refused = http_other_error("the address is not a valid URL");
  } else if (auto refused = configure_http_request(entry->easy.get(), client.impl_->settings, entry->transfer, entry->detail,
                                      entry->user_agent, entry->headers, false)) {
    entry->refused = std::move(*refused);
  } else {
    // Lets run_once get from a finished handle back to its entry. The entry is on the heap, so the
    // pointer stays right when the map takes over ownership below.
    curl_easy_setopt(entry->easy.get(), CURLOPT_PRIVATE, entry.get());
    if (curl_multi_add_handle(impl_->multi.get(), entry->easy.get()) == CURLM_OK) {
      entry->added = true;
    } else {
      entry->refused = http_other_error("the request could not be started");
    }
  }
  impl_->transfers.emplace(id, std::move(entry));
  return id;
}

void HttpClientLoop::drop(TransferId id) {
  const auto it = impl_->transfers.find(id);
  // An unknown id or one already finished is ignored, so dropping a request twice is harmless.
  if (it == impl_->transfers.end()) return;
  std::unique_ptr<LoopTransfer> entry = std::move(it->second);
  impl_->transfers.erase(it);
  // The entry has left the map before `done` runs, so `done` may start or drop other requests.
  impl_->remove(*entry);
  if (entry->done) {
    entry->done(std::unexpected(
        HttpClientError{.kind = HttpClientError::Kind::stopped, .text = "the request was dropped"}));
  }
}

std::size_t HttpClientLoop::running() const noexcept {
  // Includes requests that were refused and still wait for their `done`.
  return impl_->transfers.size();
}

// One round: wait for activity, let libcurl move the transfers, gather what has ended, then call
// each `done`. It has to be called again and again, since nothing progresses between calls.
void HttpClientLoop::run_once(std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  CURLM* multi = impl_->multi.get();
  bool refused_waiting = false;
  std::optional<Clock::time_point> soonest;
  for (const auto& [id, entry] : impl_->transfers) {
    if (entry->refused) refused_waiting = true;
    if (entry->transfer.deadline && (!soonest || *entry->transfer.deadline < *soonest)) {
      soonest = entry->transfer.deadline;
    }
  }
  // A refused request has its outcome already, so the round must not wait for the network.
  auto wait_for = refused_waiting ? std::chrono::milliseconds{0} : wait;
  if (soonest) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*soonest - Clock::now());
    // With a wait of 100 ms and 30.2 ms to the nearest deadline this gives 31 ms, and 0 once the
    // deadline has passed. `wait` must not be negative, because clamp needs its lower bound to be
    // no greater than its upper one.
    wait_for = std::clamp(left, std::chrono::milliseconds{0}, wait_for);
  }
  long curl_wait = -1;
  // A negative answer means that libcurl has no timer of its own, and the wait stays as it is.
  if (curl_multi_timeout(multi, &curl_wait) == CURLM_OK && curl_wait >= 0) {
    wait_for = std::min(wait_for, std::chrono::milliseconds{curl_wait});
  }
  // With no request it only sleeps: the caller's own timers are what it waits for then.
  int ready = 0;
  curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_for.count()), &ready);
  int still_running = 0;
  // The callbacks on_head, on_body and body run inside this call. They must not start or drop
  // requests, as libcurl refuses such nested calls; `done` is the place for that.
  curl_multi_perform(multi, &still_running);

  // Collect first, call after: a `done` may start or drop requests.
  std::vector<std::pair<std::unique_ptr<LoopTransfer>, HttpClientOutcome>> ended;
  // Moves an entry from the map to `ended`, which keeps it alive until its `done` has returned. An
  // id that is no longer in the map is ignored.
  const auto take = [&](TransferId id, HttpClientOutcome outcome) {
    const auto it = impl_->transfers.find(id);
    if (it == impl_->transfers.end()) return;
    std::unique_ptr<LoopTransfer> entry = std::move(it->second);
    impl_->transfers.erase(it);
    impl_->remove(*entry);
    ended.emplace_back(std::move(entry), std::move(outcome));
  };
  // A snapshot from entry to id. It finds the id of a finished handle and can be walked below
  // while take() erases from the map itself.
  std::map<const LoopTransfer*, TransferId> ids;
  for (const auto& [id, entry] : impl_->transfers) ids.emplace(entry.get(), id);

  int left_in_queue = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left_in_queue)) {
    if (message->msg != CURLMSG_DONE) continue;
    LoopTransfer* entry = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&entry));
    const auto found = ids.find(entry);
    if (entry == nullptr || found == ids.end()) continue;
    // Copied before take() runs, because removing the handle from the multi handle makes the
    // message invalid.
    const CURLcode code = message->data.result;
    if (code == CURLE_OK) {
      take(found->second, http_finished_answer(entry->easy.get(), entry->transfer));
    } else {
      take(found->second, std::unexpected(failure(code, entry->transfer, entry->detail)));
    }
  }
  const auto now = Clock::now();
  for (const auto& [entry, id] : ids) {
    // Skips what the message loop has taken, so a request that finished in this round keeps its
    // result even if its deadline has passed meanwhile.
    if (!impl_->transfers.contains(id)) continue;
    if (entry->refused) {
      take(id, std::unexpected(*entry->refused));
    } else if (entry->transfer.deadline && *entry->transfer.deadline <= now) {
      take(id, std::unexpected(HttpClientError{.kind = HttpClientError::Kind::timed_out,
                                               .text = "the request ran past its deadline"}));
    }
  }
  for (auto& [entry, outcome] : ended) {
    // All ended requests have left the map by now. If one `done` drops another request from this
    // list, drop() finds nothing, and that request's `done` still runs only once.
    if (entry->done) entry->done(std::move(outcome));
  }
}

// Gives no client when libcurl could not be started. The settings are copied, so later changes to
// the caller's object have no effect.
std::optional<HttpClient> http_client(const HttpClientSettings& settings) {
  install_crypto_provider_once();
  if (!curl_ready()) return std::nullopt;
  auto impl = std::make_shared<HttpClient::Impl>();
  impl->settings = settings;
  return HttpClient(std::move(impl));
}

}  // namespace mendly::app::core
