#pragma once
// Asking one network scanner how it is, over eSCL (a GET of its ScannerStatus resource) or
// WS-Scan (a SOAP GetScannerElements request), through a small HTTP/1.1 client of our own with
// fixed time and size limits. The readers of the bytes are pure functions that never fail: they
// do not parse XML as a tree, they look for elements by local name and take only words of
// letters, so a scanner that talks nonsense costs nothing but an "unknown".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mendly/app/functions/windows/scanner/imaging_devices.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;  // de-chunked, ill-formed UTF-8 as U+FFFD
  friend bool operator==(const HttpReply&, const HttpReply&) = default;
};

struct ScannerAnswer {
  std::string state = "no_answer";
  bool answered = false;
  std::string feeder = "none";
  friend bool operator==(const ScannerAnswer&, const ScannerAnswer&) = default;
};

// The client's limits; tests shorten them.
struct ScannerHttpLimits {
  std::chrono::milliseconds connect{2'000};
  std::uint32_t socket_timeout_ms = 3'000;
  std::chrono::milliseconds reading{3'000};  // no read starts once this much has passed
};

inline constexpr std::size_t kScannerReadBytes = 4'096;
inline constexpr std::size_t kScannerReplyMax = 65'536;

[[nodiscard]] std::optional<HttpReply> http_exchange(const platform::Platform& windows, const Ipv4Address& ipv4,
                                                     std::uint16_t port, bool tls, std::string_view request,
                                                     const ScannerHttpLimits& limits = {});
[[nodiscard]] bool reply_complete(std::string_view bytes);
[[nodiscard]] std::optional<HttpReply> parse_http_response(std::string_view bytes);
[[nodiscard]] bool is_chunked_body(std::string_view head);
[[nodiscard]] std::optional<std::string_view> header_value(std::string_view line, std::string_view name);
[[nodiscard]] std::string decode_chunked(std::string_view bytes);

[[nodiscard]] std::string escl_request_text(const Ipv4Address& ipv4, std::uint16_t port, std::string_view path);
[[nodiscard]] std::optional<HttpReply> escl_status_request(const platform::Platform& windows, const Ipv4Address& ipv4,
                                                           std::uint16_t port, bool tls, std::string_view path,
                                                           const ScannerHttpLimits& limits = {});
[[nodiscard]] std::string wsd_scan_request(const ServiceEndpoint& target, std::string_view message_id);
// None when the system's random source gives no message id: then nothing is sent.
[[nodiscard]] std::optional<HttpReply> wsd_status_request(const platform::Platform& windows,
                                                          const ServiceEndpoint& target,
                                                          const ScannerHttpLimits& limits = {});

[[nodiscard]] std::vector<std::string_view> find_elements(std::string_view xml, std::string_view local_name);
[[nodiscard]] std::optional<std::string_view> first_word_element(std::string_view xml, std::string_view local_name);
// (state, feeder)
[[nodiscard]] std::pair<std::string_view, std::string_view> parse_escl_status(std::string_view body);
[[nodiscard]] std::pair<std::string_view, std::string_view> parse_wsd_status(std::string_view body);
[[nodiscard]] ScannerAnswer wsd_status_from_reply(const std::optional<HttpReply>& reply);

}  // namespace mendly::app::functions
