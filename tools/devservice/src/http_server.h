#pragma once
// The socket side: an HTTP/1.1 server on 127.0.0.1 that hands every request, as plain records,
// to one function and writes back its reply. One io thread serves every connection.
#include <cstdint>
#include <functional>
#include <memory>

#include "http_message.h"
#include "mendly/base/expected.h"
#include "service.h"
#include "ws_hub.h"

namespace mendly::devservice {

class HttpServer {
 public:
  using Handler = std::function<Reply(const HttpRequest&)>;

  // Binds 127.0.0.1:port (0: a free port) and starts the io thread. Error "listen_failed".
  // A request the handler answers with an upgrade becomes a WebSocket served by `hub`.
  [[nodiscard]] static base::Result<std::unique_ptr<HttpServer>> start(std::uint16_t port, Handler handler,
                                                                       std::shared_ptr<WsHub> hub);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept;
  // Stops the io thread; connections and stalled answers are dropped. Idempotent.
  void stop();

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mendly::devservice
