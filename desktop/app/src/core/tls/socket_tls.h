#pragma once
// The TLS settings of one wss attempt on the service's socket, built anew each time: peer
// verification against the roots of that moment, TLS 1.2 at least, and for each connection the
// server's name checked (DNS name or IP address) and sent as SNI for a DNS name.
#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/trust_roots.h"

namespace mendly::app::core {

struct SocketTls;

struct TlsSetupFailure {
  enum class Kind { no_roots, other };
  Kind kind = Kind::other;
  std::string text;
};

// Trusts the given PEM roots when `given` is set (tests with a CA of their own), else the roots
// the port gives now. No usable root is no_roots; a port that fails is other, with its text.
[[nodiscard]] std::expected<std::shared_ptr<boost::asio::ssl::context>, TlsSetupFailure> socket_tls_context(
    const std::optional<SocketTls>& given, platform::TrustRoots* roots);

// Sets the name the certificate must carry and, for a DNS name, the SNI; false when OpenSSL
// refuses the name.
[[nodiscard]] bool expect_server_name(SSL* ssl, std::string_view host);

// After a failed handshake: what the certificate verifier said, when it refused the chain.
[[nodiscard]] std::optional<std::string> verifier_text(SSL* ssl);

}  // namespace mendly::app::core
