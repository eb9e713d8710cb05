#pragma once
// The one road of every sign-in and account request to the service: a request record goes in,
// the answer's status and JSON body come out, or a Network error. Any HTTP status is an answer;
// judging it is the caller's business (api_error_text turns a failed one into an AuthError).
//
// Calls are blocking and may run on any number of threads at once; the command surface runs
// them off the UI thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/app/core/auth/auth_error.h"

namespace mendly::app::core::auth {

// Kept as the numbers 0, 1 and 2.
enum class ApiMethod : std::uint8_t { get = 0, post = 1, delete_ = 2 };

struct ApiRequest {
  std::string path;                    // below the API root, beginning with "/"
  std::optional<std::string> token;    // sent as the bearer token
  std::optional<nlohmann::json> body;  // sent compactly as application/json
  ApiMethod method = ApiMethod::get;
};

struct ApiAnswer {
  nlohmann::json body;  // null when the answer's text is not exactly one JSON document
  std::uint16_t status = 0;
};

class ServiceTransport {
 public:
  virtual ~ServiceTransport() = default;
  [[nodiscard]] virtual AuthResult<ApiAnswer> send(ApiRequest request) = 0;
};

struct HttpTransportOptions {
  std::chrono::milliseconds total_timeout = std::chrono::seconds{20};  // connect, send and read
  // The longest answer body read; a longer one fails the request as "request failed". The
  // account API's answers are a few KiB.
  std::size_t max_body_bytes = std::size_t{1} << 20;
};

// The transport over libcurl to `base_url` with every trailing "/" removed.
[[nodiscard]] std::unique_ptr<ServiceTransport> new_http_transport(std::string_view base_url,
                                                                   HttpTransportOptions options = {});

// The base URL without its trailing "/" characters; nothing else is checked or changed.
[[nodiscard]] std::string trim_base_url(std::string_view base_url);
// base_url + "/api" + path, joined as plain text.
[[nodiscard]] std::string api_url(std::string_view base_url, std::string_view path);

// {path, no token, body, POST}.
[[nodiscard]] ApiRequest api_request(std::string path, nlohmann::json body);

// A status from 200 to 299.
[[nodiscard]] constexpr bool is_success_status(std::uint16_t status) noexcept {
  return status >= 200 && status <= 299;
}

// The Server error for an answer the caller judged a failure: the body's "error" and "message"
// when they are texts, else the localized server_trouble (5xx) or server_status text.
[[nodiscard]] AuthError api_error_text(const ApiAnswer& answer);

// The text at an RFC 6901 pointer, or Server "bad_response" (status 200) naming the pointer.
[[nodiscard]] AuthResult<std::string> answer_string_at(const nlohmann::json& value, std::string_view pointer);

// How an exchange failed before an answer was read.
enum class HttpFailure { timed_out, connect_failed, other };
// "timed out", "no connection" or "request failed".
[[nodiscard]] std::string_view request_error_text(HttpFailure failure) noexcept;

}  // namespace mendly::app::core::auth
