/*
 * Carries API requests to the service over libcurl and turns the answers into a status and a JSON
 * body. HttpTransport::send blocks for one exchange: it builds address, headers and body, collects
 * the reply up to a limit and decodes it. A failed exchange becomes a network error, while an HTTP
 * error status still comes back as an answer, which callers judge and convert with api_error_text.
 * The transport's members do not change after construction, so simultaneous sends share nothing
 * that is written.
 */
#include "http_transport.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <utility>

#include "answer_text.h"
#include "mendly/app/core/program_version.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/crypto.h"
#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core::auth {
namespace {

struct HttpTransportEasyCloser {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct HttpTransportListCloser {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HttpTransportUniqueEasy = std::unique_ptr<CURL, HttpTransportEasyCloser>;
using UniqueList = std::unique_ptr<curl_slist, HttpTransportListCloser>;

// curl's global set-up has to come before the first handle, and not every libcurl build allows it
// to run on two threads at once.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer body as it arrives, up to a limit: a service that never stops sending (an endless
// chunked answer) must not fill the memory before the time-out ends the exchange.
struct ReceivedBody {
  std::string bytes;
  std::size_t limit = 0;
};

// The size held never exceeds the limit, so the subtraction below cannot wrap. With a limit of
// 1000 and 900 bytes held, a chunk of 100 fits and one of 101 stops the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& body = *static_cast<ReceivedBody*>(user);
  const std::size_t n = size * count;
  // Returning less than was given makes curl fail the transfer with CURLE_WRITE_ERROR.
  if (n > body.limit - body.bytes.size()) return 0;
  // An exception from a failed allocation must not unwind through curl's C code, so it becomes a
  // short count and thus a write error.
  try {
    body.bytes.append(data, n);
    return n;
  } catch (...) {
    return 0;
  }
}

bool append_header(UniqueList& list, const std::string& line) {
  // On failure curl leaves the old list as it was, and the UniqueList still owns it.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  // curl usually returns the same head pointer. Without the release above, this reset would free
  // the list it is about to hold.
  list.reset(grown);
  return true;
}

class HttpTransport final : public ServiceTransport {
 public:
  HttpTransport(std::string base_url, HttpTransportOptions options)
      : base_url_(std::move(base_url)), options_(options) {
    global_init_once();
  }

  // An error result means that no complete answer arrived. A 404 or 500 is a normal return with
  // that status.
  AuthResult<ApiAnswer> send(ApiRequest request) override {
    const auto failed = [] { return std::unexpected(AuthError::network(kReasonRequestFailed)); };
    // A handle per request: easy handles are not shared between threads, and requests run at once.
    HttpTransportUniqueEasy easy{curl_easy_init()};
    if (!easy) return failed();
    CURL* handle = easy.get();
    const std::string url = api_url(base_url_, request.path);
    const std::string user_agent = fmt::format("mendly-desktop/{}", kProgramVersion);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    // Time-outs must not rely on signals, which are unsuitable in a program with several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);

    UniqueList headers;
    // Declared outside the branch because CURLOPT_POSTFIELDS keeps the pointer instead of copying;
    // the text must live until the transfer is over.
    std::string body_text;
    switch (request.method) {
      case ApiMethod::get:
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
      case ApiMethod::post:
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        break;
      case ApiMethod::delete_:
        // This replaces only the method word, so a DELETE may still carry the body set below.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    if (request.body) {
      body_text = base::json::write_compact(*request.body);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body_text.c_str());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
      if (!append_header(headers, "Content-Type: application/json")) return failed();
    } else if (request.method == ApiMethod::post) {
      // Without explicit empty fields, curl would fetch the POST body through its read callback,
      // which reads standard input by default.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      // curl labels an empty POST as a form; this request has no body at all.
      if (!append_header(headers, "Content-Type:")) return failed();
    }
    std::string authorization;
    if (request.token) {
      // A line break in the token would start another header line, so such a token fails the
      // request before anything is sent.
      if (!is_header_value_text(*request.token)) return failed();
      authorization = "Authorization: Bearer " + *request.token;
      if (!append_header(headers, authorization)) return failed();
    }
    const std::string language = fmt::format("Accept-Language: {}", ui_language_code(current_ui_language()));
    if (!append_header(headers, language)) return failed();
    // Set after the last append, when the head pointer is final. curl does not copy the list, so
    // headers must outlive the transfer.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    ReceivedBody received{.bytes = {}, .limit = options_.max_body_bytes};
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    // An answer that announces a longer body is refused before any of it is read.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));

    const CURLcode code = curl_easy_perform(handle);
    // Cleared before the result is looked at, so failed transfers pass through here too.
    base::crypto::secure_zero(authorization);
    if (code != CURLE_OK)
      return std::unexpected(AuthError::network(request_error_text(http_failure_from_curl(code))));

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // Stays null when the answer has no such header. The pointer belongs to the handle and is
    // valid only while easy lives.
    const char* content_type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);
    const std::string text = decode_answer_text(
        received.bytes, content_type ? std::optional<std::string_view>{content_type} : std::nullopt);
    ApiAnswer answer;
    answer.status = static_cast<std::uint16_t>(status);
    // A body that is not valid JSON stays null instead of failing the call, so the status still
    // reaches the caller.
    if (auto parsed = base::json::parse_strict(text)) answer.body = std::move(*parsed);
    return answer;
  }

 private:
  std::string base_url_;
  HttpTransportOptions options_;
};

}  // namespace

// Certificate and TLS failures count as failed connections, so the user reads the same text as for
// an unreachable host. Codes not listed become the general failure.
HttpFailure http_failure_from_curl(int curl_code) noexcept {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timed_out;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpFailure::connect_failed;
    default:
      return HttpFailure::other;
  }
}

// Refuses control characters such as CR and LF but allows tab and bytes from 0x80 up. Without the
// unsigned cast, those high bytes could be negative and would be refused as below 0x20.
bool is_header_value_text(std::string_view text) noexcept {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::unique_ptr<ServiceTransport> new_http_transport(std::string_view base_url,
                                                     HttpTransportOptions options) {
  return std::make_unique<HttpTransport>(trim_base_url(base_url), options);
}

// api_url adds "/api" itself, so "base//" has to become "base" to avoid doubled slashes. Text made
// only of slashes ends up empty.
std::string trim_base_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string{base_url};
}

// The path must bring its own leading slash: "base" and "/me" give "base/api/me".
std::string api_url(std::string_view base_url, std::string_view path) {
  std::string url{base_url};
  url += "/api";
  url += path;
  return url;
}

// Builds a POST without a token, for calls made before there is a session.
ApiRequest api_request(std::string path, nlohmann::json body) {
  return ApiRequest{
      .path = std::move(path), .token = std::nullopt, .body = std::move(body), .method = ApiMethod::post};
}

// Prefers the service's own message and falls back to a local text: 503 gives the server trouble
// text, 404 the one with the number filled in. The code stays empty when the body names no error.
AuthError api_error_text(const ApiAnswer& answer) {
  const nlohmann::json& body = answer.body;
  std::optional<std::string> message;
  std::string code;
  if (body.is_object()) {
    if (const auto it = body.find("message"); it != body.end() && it->is_string())
      message = it->get<std::string>();
    if (const auto it = body.find("error"); it != body.end() && it->is_string())
      code = it->get<std::string>();
  }
  if (!message) {
    message = answer.status >= 500 ? std::string{ui_texts().server_trouble}
                                   : fill_text(ui_texts().server_status, {std::to_string(answer.status)});
  }
  return AuthError::server(std::move(code), std::move(*message), answer.status);
}

// Reads one string by JSON pointer, such as "/url". A missing value and one of another type give
// the same error, with status 200 because the exchange itself worked.
AuthResult<std::string> answer_string_at(const nlohmann::json& value, std::string_view pointer) {
  try {
    const nlohmann::json::json_pointer at{std::string{pointer}};
    if (value.contains(at)) {
      const nlohmann::json& found = value.at(at);
      if (found.is_string()) return found.get<std::string>();
    }
  } catch (...) {
    // A malformed pointer, or an index into an array that is not a number: nothing is there.
  }
  return std::unexpected(
      AuthError::server("bad_response", fill_text(ui_texts().answer_missing, {std::string{pointer}}), 200));
}

std::string_view request_error_text(HttpFailure failure) noexcept {
  switch (failure) {
    case HttpFailure::timed_out:
      return kReasonTimedOut;
    case HttpFailure::connect_failed:
      return kReasonNoConnection;
    case HttpFailure::other:
      return kReasonRequestFailed;
  }
  // Reached only by a value outside the enumerators, which the language allows an enum to hold.
  return kReasonRequestFailed;
}

}  // namespace mendly::app::core::auth
