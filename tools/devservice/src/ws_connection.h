#pragma once
// The socket half of the WebSocket session, for the HTTP server that hands an upgraded stream
// over, plain or over TLS. Includes Beast: keep it to the two files that need it.
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "ws_hub.h"

namespace mendly::devservice {

using PlainWebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using TlsWebSocket = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

// Serves one accepted WebSocket until it closes: the hello, then every client message.
boost::asio::awaitable<void> serve_websocket(std::shared_ptr<WsHub> hub, PlainWebSocket socket);
boost::asio::awaitable<void> serve_websocket(std::shared_ptr<WsHub> hub, TlsWebSocket socket);

}  // namespace mendly::devservice
