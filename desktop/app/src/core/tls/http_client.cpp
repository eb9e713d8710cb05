#include "mendly/app/core/tls/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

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
struct CurlTextCloser {
  void operator()(char* text) const noexcept { curl_free(text); }
};
using HttpClientUniqueEasy = std::unique_ptr<CURL, HttpClientEasyCloser>;

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// "scheme://host:port" of an absolute address, the key of its kept connections.
std::optional<std::string> origin_of(const std::string& url) {
  const std::unique_ptr<CURLU, UrlCloser> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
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
  const HttpClientRequest& request;
  HttpClientHead head;
  bool head_told = false;
  bool stopped = false;
  std::span<const std::byte> chunk;  // the part of the body's current chunk not yet handed over
  bool body_ended = false;

  bool tell_head() {
    if (head_told) return true;
    head_told = true;
    if (request.on_head && !request.on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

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
      if (space != std::string_view::npos && line.size() >= space + 4) {
        std::uint16_t status = 0;
        for (char c : line.substr(space + 1, 3)) status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
        transfer.head.status = status;
      }
    } else if (line.empty()) {
      if (transfer.head.status >= 200 && !transfer.tell_head()) return 0;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      transfer.head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
  } catch (...) {
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!transfer.tell_head()) return 0;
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
  if (transfer.chunk.empty() && !transfer.body_ended) {
    if (transfer.request.body) transfer.chunk = transfer.request.body();
    if (transfer.chunk.empty()) transfer.body_ended = true;
  }
  const std::size_t n = std::min(room, transfer.chunk.size());
  if (n > 0) std::memcpy(buffer, transfer.chunk.data(), n);
  transfer.chunk = transfer.chunk.subspan(n);
  return n;
}

HttpClientError failure(CURLcode code, const Transfer& transfer, const char* detail) {
  HttpClientError error;
  error.text = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
  if (transfer.stopped) {
    error.kind = HttpClientError::Kind::stopped;
    return error;
  }
  switch (code) {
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

  HttpClientUniqueEasy take(const std::string& origin) {
    {
      std::lock_guard lock(mutex);
      if (const auto it = idle.find(origin); it != idle.end() && !it->second.empty()) {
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
    if (kept.size() < settings.idle_per_host) kept.push_back(std::move(easy));
  }
};

std::optional<std::string> HttpClientHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::text::ascii_lowercase(key) == base::text::ascii_lowercase(name)) return value;
  }
  return std::nullopt;
}

std::expected<HttpClientAnswer, HttpClientError> HttpClient::send(const HttpClientRequest& request) const {
  const auto other = [](std::string text) {
    return std::unexpected(HttpClientError{.kind = HttpClientError::Kind::other, .text = std::move(text)});
  };
  const auto origin = origin_of(request.url);
  if (!origin) return other("the address is not a valid URL");
  HttpClientUniqueEasy easy = impl_->take(*origin);
  if (!easy) return other("the request could not be prepared");
  CURL* handle = easy.get();
  curl_easy_reset(handle);

  Transfer transfer{.request = request};
  char detail[CURL_ERROR_SIZE] = {};
  const std::string user_agent = fmt::format("mendly-desktop/{}", kProgramVersion);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  // Addresses can come from a server's answer: no scheme but these two, redirects included.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (impl_->settings.connect_timeout) {
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, impl_->settings.connect_timeout->count())));
  }
  if (request.deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*request.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::unexpected(
          HttpClientError{.kind = HttpClientError::Kind::timed_out, .text = "the deadline has passed"});
    }
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

  std::unique_ptr<curl_slist, HttpClientListCloser> headers;
  const auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // The user agent is the program's own; a line break would start a header of the caller's.
    if (base::text::ascii_lowercase(name) == "user-agent") continue;
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return other("a header of the request is not valid");
    }
    if (!add_header(name + ": " + value)) return other("the request could not be prepared");
  }
  if (request.method == HttpClientMethod::post) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(handle, CURLOPT_READDATA, &transfer);
    if (request.body_size) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*request.body_size));
    }
    // No "Expect: 100-continue" pause before the body.
    if (!add_header("Expect:")) return other("the request could not be prepared");
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) return std::unexpected(failure(code, transfer, detail));
  (void)transfer.tell_head();
  HttpClientAnswer answer{.head = std::move(transfer.head), .new_connections = 0};
  long connects = 0;
  if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    answer.new_connections = static_cast<std::uint32_t>(std::max(0L, connects));
  }
  // The options point into this call's frame; nothing of them may stay with a kept handle.
  curl_easy_reset(handle);
  impl_->give_back(*origin, std::move(easy));
  return answer;
}

std::optional<HttpClient> http_client(const HttpClientSettings& settings) {
  install_crypto_provider_once();
  if (!curl_ready()) return std::nullopt;
  auto impl = std::make_shared<HttpClient::Impl>();
  impl->settings = settings;
  return HttpClient(std::move(impl));
}

}  // namespace mendly::app::core
