/*
 * Sends one HTTP request at a time through libcurl to a loopback address and gathers the whole
 * answer in memory. http_post_json and http_get fill in an HttpCall and pass it to http_send,
 * which has loopback_scheme vet the URL before it creates a handle. During curl_easy_perform, curl
 * calls collect_header and collect_body, which fill the reply. Transport failures come back as
 * errors with a code, while an HTTP status such as 404 is an ordinary reply.
 */
#include "mendly/devservice/loopback_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "mendly/base/text.h"

namespace mendly::devservice {
namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

void global_init_once() {
  // curl_global_init is not thread-safe; every client call goes through here first.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // curl allocates this text and the caller must free it; it is owned before the copy below, so a
  // copy that throws does not leak it.
  const std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string{raw};
}

// Expects the host as curl's URL API gives it, with an IPv6 address in brackets. Nothing is
// resolved here: a name other than localhost is refused even if it would lead to loopback.
bool is_loopback_host(std::string_view host) {
  if (base::text::equals_ignore_ascii_case(host, "localhost") || host == "[::1]") return true;
  // 127.0.0.0/8 in dotted decimal; curl has already normalized other IPv4 spellings.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// curl delivers the body in pieces that are not zero-terminated, so the length comes from size *
// count. Returning any other number would make curl abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// curl calls this once for each complete header line, the status line and the closing blank line
// included.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& headers = *static_cast<Headers*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers.clear();  // a new answer head (after 100 Continue) starts over
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string{line.substr(0, colon)},
                         std::string{base::text::trim_text(line.substr(colon + 1))});
  }
  return size * count;
}

base::Error failure(std::string code, std::string message) {
  return base::Error{.code = std::move(code), .message = std::move(message)};
}

}  // namespace

// When a header is repeated the first one wins; the others can still be read from headers.
std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::text::equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

namespace {

// The URL's scheme when it is http or https to a loopback host without user information.
std::optional<std::string> loopback_scheme(std::string_view text) {
  global_init_once();
  const std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  const std::string owned{text};
  // Without flags curl refuses a URL that has no scheme instead of guessing one.
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if ((scheme != "http" && scheme != "https") || !host || !is_loopback_host(*host) ||
      url_part(url.get(), CURLUPART_USER)) {
    return std::nullopt;
  }
  return scheme;
}

}  // namespace

// False for an https URL even on loopback, and for one that loopback_scheme refuses, as none never
// equals "http".
bool is_loopback_http_url(std::string_view text) {
  return loopback_scheme(text) == "http";
}

base::Result<HttpReply> http_send(const HttpCall& call) {
  const auto scheme = loopback_scheme(call.url);
  const bool tls = scheme == "https";
  // An https call must bring its own CA; without one it gets the same not_loopback error as a
  // foreign host.
  if (!scheme || (tls && !call.ca_pem)) {
    return std::unexpected(
        failure("not_loopback", fmt::format("Only HTTP to loopback is allowed: {}", call.url)));
  }
  const std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(failure("request_failed", "The HTTP client could not be set up."));
  CURL* handle = curl.get();

  std::unique_ptr<curl_slist, CurlListDeleter> header_list;
  const auto add_header = [&](const std::string& line) {
    // Append returns the list's head, which is the same pointer once the list has an entry. The
    // old pointer is therefore released before reset, which would otherwise free the list it is
    // about to keep. On null the old list is untouched and still owned.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown != nullptr) {
      (void)header_list.release();
      header_list.reset(grown);
    }
  };
  // A name with nothing after its colon tells curl to leave out the header it would add itself;
  // the bare Content-Type below works the same way.
  add_header("Expect:");  // no 100-continue round trip for larger bodies
  bool has_content_type = false;
  for (const auto& [name, value] : call.headers) {
    has_content_type = has_content_type || base::text::equals_ignore_ascii_case(name, "Content-Type");
    add_header(fmt::format("{}: {}", name, value));
  }
  // curl would label a body as a form; the body goes out as given, labelled only by the caller.
  if (!has_content_type) add_header("Content-Type:");

  // curl holds raw pointers to this reply's members and to header_list, so both must stay in place
  // until curl_easy_perform returns.
  HttpReply reply;
  curl_easy_setopt(handle, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, tls ? "https" : "http");
  curl_blob ca_blob{};
  if (tls) {
    // NOCOPY makes curl read the PEM bytes straight from call, which must outlive the transfer.
    // The const_cast only suits the field's type.
    ca_blob = curl_blob{.data = const_cast<char*>(call.ca_pem->data()),
                        .len = call.ca_pem->size(),
                        .flags = CURL_BLOB_NOCOPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &ca_blob);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);  // the given CA only, not the system's
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  }
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");  // loopback traffic never goes through a proxy
  // A redirect's target has not been through loopback_scheme, so a 3xx is returned to the caller
  // as it is.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply.headers);
  if (call.body) {
    // The explicit size lets a body contain zero bytes; without it curl would measure up to the
    // first one. POSTFIELDS does not copy, so call.body must stay alive too.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, call.body->data());
  }
  if (call.method == "GET" && !call.body) {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (call.method != "POST" || !call.body) {
    // POSTFIELDS has already selected POST, so a POST with a body needs nothing more. Here only
    // the method word is replaced: a PUT with a body is sent like a POST, a DELETE without one
    // like a GET.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }

  const CURLcode result = curl_easy_perform(handle);
  if (result == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(failure("timed_out", curl_easy_strerror(result)));
  if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST) {
    return std::unexpected(failure("no_connection", curl_easy_strerror(result)));
  }
  if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE) {
    return std::unexpected(failure("tls_refused", curl_easy_strerror(result)));
  }
  if (result != CURLE_OK) return std::unexpected(failure("request_failed", curl_easy_strerror(result)));
  // curl writes a full long through this pointer, so the status cannot be read straight into the
  // narrower field.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<std::uint16_t>(status);
  return reply;
}

base::Result<HttpReply> http_post_json(std::string_view url, std::string_view json,
                                       std::optional<std::string_view> bearer) {
  HttpCall call{.method = "POST",
                .url = std::string{url},
                .headers = {{"Content-Type", "application/json"}},
                .body = std::string{json}};
  if (bearer) call.headers.emplace_back("Authorization", fmt::format("Bearer {}", *bearer));
  return http_send(call);
}

base::Result<HttpReply> http_get(std::string_view url, std::optional<std::string_view> bearer) {
  HttpCall call;
  call.url = std::string{url};
  if (bearer) call.headers.emplace_back("Authorization", fmt::format("Bearer {}", *bearer));
  return http_send(call);
}

}  // namespace mendly::devservice
