#pragma once
// The socket side: an HTTP/1.1 server on 127.0.0.1 that hands every request, as plain records,
// to one function and writes back its reply, on a plain listener and optionally a TLS one. One
// io thread serves every connection of both.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http_message.h"
#include "mendly/base/expected.h"
#include "service.h"
#include "ws_hub.h"

namespace mendly::devservice {

// The second listener: TLS 1.2 or later with this certificate (PEM, the chain's leaf first)
// and its private key (PEM).
struct TlsListener {
  std::uint16_t port = 0;  // 0: a free port
  std::string certificate_pem;
  std::string key_pem;
};

class HttpServer {
 public:
  using Handler = std::function<Reply(const HttpRequest&)>;

  // Binds 127.0.0.1:port (0: a free port), and the TLS listener when given, and starts the io
  // thread. Error "listen_failed" (also for a certificate or key that cannot be used). A request
  // the handler answers with an upgrade becomes a WebSocket served by `hub`.
  [[nodiscard]] static base::Result<std::unique_ptr<HttpServer>> start(
      std::uint16_t port, Handler handler, std::shared_ptr<WsHub> hub,
      std::optional<TlsListener> tls = std::nullopt);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept;
  // The TLS listener's port; none without one.
  [[nodiscard]] std::optional<std::uint16_t> tls_port() const noexcept;
  // Stops the io thread; connections and stalled answers are dropped. Idempotent.
  void stop();

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mendly::devservice
