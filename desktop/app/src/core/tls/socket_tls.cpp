/*
 * Sets up the client side of a TLS connection with OpenSSL in steps that belong to different
 * moments. The context gets its roots before a connection exists, the expected name goes onto the
 * SSL object before the handshake, and the verifier's result is read after it. Failures are
 * returned as values.
 */
#include "socket_tls.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>

#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/tls/crypto_provider.h"

namespace mendly::app::core {
namespace {

namespace ssl = boost::asio::ssl;

struct X509Closer {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};

}  // namespace

std::expected<std::shared_ptr<ssl::context>, TlsSetupFailure> socket_tls_context(
    const std::optional<SocketTls>& given, platform::TrustRoots* roots) {
  install_crypto_provider_once();
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = context->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    return std::unexpected(
        TlsSetupFailure{.kind = TlsSetupFailure::Kind::other, .text = "TLS 1.2 cannot be required"});
  }
  context->set_verify_mode(ssl::verify_peer);

  X509_STORE* store = SSL_CTX_get_cert_store(native);
  int added = 0;
  // Given settings replace the port's roots altogether: an empty PEM text ends in no_roots and
  // does not fall back to the port.
  if (given) {
    boost::system::error_code error;
    if (!given->root_certificates_pem.empty()) {
      context->add_certificate_authority(boost::asio::buffer(given->root_certificates_pem), error);
      if (!error) added = 1;
    }
  } else if (roots != nullptr) {
    auto certificates = roots->root_certificates();
    if (!certificates) {
      return std::unexpected(
          TlsSetupFailure{.kind = TlsSetupFailure::Kind::other, .text = certificates.error().rendered()});
    }
    for (const auto& der : *certificates) {
      // d2i_X509 moves the pointer it is given, so it gets a copy.
      const unsigned char* at = der.data();
      // X509_STORE_add_cert takes its own reference, so this one is released at the end of each
      // round.
      const std::unique_ptr<X509, X509Closer> certificate(
          d2i_X509(nullptr, &at, static_cast<long>(der.size())));
      // One root the library cannot read (or one added twice) leaves the others usable.
      if (certificate && X509_STORE_add_cert(store, certificate.get()) == 1) ++added;
    }
  }
  // Roots that were skipped leave entries in the thread's error queue, which a later TLS call
  // could mistake for its own failure.
  ERR_clear_error();
  if (added == 0)
    return std::unexpected(TlsSetupFailure{.kind = TlsSetupFailure::Kind::no_roots, .text = {}});
  return context;
}

bool expect_server_name(SSL* ssl, std::string_view host) {
  const std::string name(host);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // A wildcard must fill its whole label: "*.example.com" still matches, "w*.example.com" does
  // not.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  boost::system::error_code not_an_address;
  (void)boost::asio::ip::make_address(name, not_an_address);
  if (!not_an_address) return X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1;
  // SNI carries DNS names only (RFC 6066); an address literal is checked but not sent.
  return X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) == 1 &&
         SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
}

std::optional<std::string> verifier_text(SSL* ssl) {
  // OpenSSL also reports X509_V_OK when the peer sent no certificate, so an empty result does not
  // prove that a chain was accepted.
  const long result = SSL_get_verify_result(ssl);
  if (result == X509_V_OK) return std::nullopt;
  return std::string(X509_verify_cert_error_string(result));
}

}  // namespace mendly::app::core
