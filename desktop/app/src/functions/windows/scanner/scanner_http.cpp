// The scanner client's one HTTP/1.1 exchange, over a plain TCP connection of the net port or over
// TLS run here with OpenSSL on memory buffers above that connection. Scanners carry self-signed
// certificates, so this client, and only this client, accepts any certificate: the set-up lives
// in this file alone and no other client can reach it. Only a status request goes out and
// nothing secret travels, so a certificate check would buy nothing; the handshake's signatures
// are still checked by OpenSSL whatever the verify mode.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

#include "mendly/app/core/tls/crypto_provider.h"
#include "mendly/app/functions/windows/scanner/scanner_protocols.h"
#include "mendly/platform/net.h"

namespace mendly::app::functions {
namespace {

using ScanClock = std::chrono::steady_clock;

struct ScanSslCtxFree {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct ScanSslFree {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};

bool scan_budget_left(ScanClock::time_point start, const ScannerHttpLimits& limits) {
  return ScanClock::now() - start < limits.reading;
}

// Writes all bytes; a write that accepts nothing fails.
bool scan_send_all(platform::TcpConnection& connection, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto sent = connection.send(bytes);
    if (!sent || *sent == 0) return false;
    bytes = bytes.subspan(std::min(*sent, bytes.size()));
  }
  return true;
}

std::span<const std::uint8_t> scan_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The plain read loop: stops at the size limit, the reading budget, a whole response, the end of
// the stream or any error, and gives what it holds.
std::string scan_read_plain(platform::TcpConnection& connection, ScanClock::time_point start,
                            const ScannerHttpLimits& limits) {
  std::string held;
  std::array<std::uint8_t, kScannerReadBytes> buffer{};
  while (true) {
    if (held.size() > kScannerReplyMax - 1) {
      held.resize(kScannerReplyMax);
      break;
    }
    if (!scan_budget_left(start, limits) || reply_complete(held)) break;
    const auto got = connection.receive(buffer);
    if (!got || *got == 0) break;
    held.append(reinterpret_cast<const char*>(buffer.data()), std::min(*got, buffer.size()));
  }
  return held;
}

// TLS over the connection through two memory buffers: what OpenSSL writes goes to the socket,
// what the socket gives goes to OpenSSL.
class ScanTlsStream {
 public:
  ScanTlsStream(platform::TcpConnection& connection, std::unique_ptr<SSL, ScanSslFree> ssl, BIO* in, BIO* out)
      : connection_(connection), ssl_(std::move(ssl)), in_(in), out_(out) {}

  // Sends what OpenSSL has queued.
  bool flush() {
    std::array<char, kScannerReadBytes> buffer{};
    while (BIO_ctrl_pending(out_) > 0) {
      const int n = BIO_read(out_, buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) return false;
      if (!scan_send_all(connection_, {reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(n)}))
        return false;
    }
    return true;
  }

  // One read from the socket into OpenSSL; false at the end of the stream or on an error.
  bool fill() {
    std::array<std::uint8_t, kScannerReadBytes> buffer{};
    const auto got = connection_.receive(buffer);
    if (!got || *got == 0) return false;
    return BIO_write(in_, buffer.data(), static_cast<int>(std::min(*got, buffer.size()))) > 0;
  }

  // Completes the handshake, within the reading budget: a scanner that trickles its handshake
  // must not keep the worker past the bound of a plain exchange.
  bool handshake(ScanClock::time_point start, const ScannerHttpLimits& limits) {
    while (true) {
      const int r = SSL_connect(ssl_.get());
      if (!flush()) return false;
      if (r == 1) return true;
      if (SSL_get_error(ssl_.get(), r) != SSL_ERROR_WANT_READ) return false;
      if (!scan_budget_left(start, limits) || !fill()) return false;
    }
  }

  bool write_all(std::string_view request) {
    while (!request.empty()) {
      std::size_t written = 0;
      if (SSL_write_ex(ssl_.get(), request.data(), request.size(), &written) != 1) return false;
      request.remove_prefix(written);
      if (!flush()) return false;
    }
    return true;
  }

  std::string read(ScanClock::time_point start, const ScannerHttpLimits& limits) {
    std::string held;
    std::array<char, kScannerReadBytes> buffer{};
    while (true) {
      if (held.size() > kScannerReplyMax - 1) {
        held.resize(kScannerReplyMax);
        break;
      }
      if (!scan_budget_left(start, limits) || reply_complete(held)) break;
      std::size_t got = 0;
      const int r = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got);
      if (r == 1) {
        held.append(buffer.data(), got);
        continue;
      }
      const int error = SSL_get_error(ssl_.get(), r);
      if (!flush()) break;
      // A stream that ends without its closing alert ends the reading too.
      if (error != SSL_ERROR_WANT_READ || !fill()) break;
    }
    return held;
  }

 private:
  platform::TcpConnection& connection_;
  std::unique_ptr<SSL, ScanSslFree> ssl_;
  BIO* in_;
  BIO* out_;
};

std::optional<std::string> scan_tls_exchange(platform::TcpConnection& connection, std::string_view request,
                                             ScanClock::time_point start, const ScannerHttpLimits& limits) {
  core::install_crypto_provider_once();
  std::unique_ptr<SSL_CTX, ScanSslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return std::nullopt;
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1) {
    return std::nullopt;
  }
  // Any certificate: no chain, date or name check (see the top of this file).
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  std::unique_ptr<SSL, ScanSslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return std::nullopt;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    return std::nullopt;
  }
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both from here
  // The server name is the scanner's IPv4 address, and an address is never sent as SNI.
  SSL_set_connect_state(ssl.get());
  ScanTlsStream stream(connection, std::move(ssl), in, out);
  if (!stream.handshake(start, limits) || !stream.write_all(request)) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string held = stream.read(start, limits);
  ERR_clear_error();
  return held;
}

}  // namespace

std::optional<HttpReply> http_exchange(const platform::Platform& windows, const Ipv4Address& ipv4, std::uint16_t port,
                                       bool tls, std::string_view request, const ScannerHttpLimits& limits) {
  const auto start = ScanClock::now();
  if (!windows.net) return std::nullopt;
  platform::SocketAddress address;
  std::copy(ipv4.begin(), ipv4.end(), address.bytes.begin());
  address.port = port;
  auto connection = windows.net->connect(address, limits.connect);
  if (!connection) return std::nullopt;
  if (!(*connection)->set_timeouts(limits.socket_timeout_ms, limits.socket_timeout_ms)) return std::nullopt;
  std::string held;
  if (tls) {
    auto read = scan_tls_exchange(**connection, request, start, limits);
    if (!read) return std::nullopt;
    held = std::move(*read);
  } else {
    if (!scan_send_all(**connection, scan_bytes(request))) return std::nullopt;
    held = scan_read_plain(**connection, start, limits);
  }
  return parse_http_response(held);
}

}  // namespace mendly::app::functions
