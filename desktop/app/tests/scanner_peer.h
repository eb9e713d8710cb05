#pragma once
// A scanner on 127.0.0.1 for the scanner client's tests: no eSCL or WS-Scan server is packaged
// in Debian, so this is a small responder of our own (Boost.Asio, plain or TLS) that records each
// request and answers it in one of the ways real scanners misbehave. It listens on an ephemeral
// loopback port and ends every connection when the client closes its side.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mendly::app::testing {

enum class ScannerPeerMode {
  length_kept_open,  // Content-Length, then the connection stays open until the client closes
  chunked,           // chunks and the final chunk, kept open
  no_length,         // no length: the body ends when the peer closes
  oversized,         // 100 KiB without a length
  silence,           // accepts and never answers (over TLS: never answers the handshake)
  http2,             // an HTTP/2 status line
  icy,               // an ICY status line
  soap_fault,        // 500 with a SOAP fault envelope
  html_not_found,    // 404 with an HTML page
  trickle,           // the start of a large TLS handshake record, then one byte every 50 ms
};

struct ScannerPeerTls {
  std::string certificate_pem;
  std::string key_pem;
};

class ScannerPeer {
 public:
  ScannerPeer(ScannerPeerMode mode, std::string body, std::optional<ScannerPeerTls> tls = std::nullopt)
      : mode_(mode), body_(std::move(body)) {
    namespace asio = boost::asio;
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    if (tls) {
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(tls->certificate_pem));
      tls_->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
    thread_ = std::thread([this] { serve(); });
  }

  ~ScannerPeer() {
    stopping_ = true;
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket wake(io_);
    wake.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_}, ignored);
    thread_.join();
  }

  ScannerPeer(const ScannerPeer&) = delete;
  ScannerPeer& operator=(const ScannerPeer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::string answer() const {
    const std::string length = "Content-Length: " + std::to_string(body_.size()) + "\r\n";
    switch (mode_) {
      case ScannerPeerMode::length_kept_open:
        return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n" + length + "\r\n" + body_;
      case ScannerPeerMode::chunked: {
        const std::size_t half = body_.size() / 2;
        const auto hex = [](std::size_t n) {
          char text[32];
          std::snprintf(text, sizeof text, "%zx", n);
          return std::string(text);
        };
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(half) + ";part=1\r\n" +
               body_.substr(0, half) + "\r\n" + hex(body_.size() - half) + "\r\n" + body_.substr(half) +
               "\r\n0\r\n\r\n";
      }
      case ScannerPeerMode::no_length:
        return "HTTP/1.0 200 OK\r\n\r\n" + body_;
      case ScannerPeerMode::oversized:
        return "HTTP/1.1 200 OK\r\n\r\n" + body_ + std::string(100 * 1024, 'x');
      case ScannerPeerMode::silence:
      case ScannerPeerMode::trickle:
        return {};
      case ScannerPeerMode::http2:
        return "HTTP/2 200\r\n" + length + "\r\n" + body_;
      case ScannerPeerMode::icy:
        return "ICY 200 OK\r\n" + length + "\r\n" + body_;
      case ScannerPeerMode::soap_fault:
        return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/soap+xml\r\n" + length + "\r\n" + body_;
      case ScannerPeerMode::html_not_found:
        return "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n" + length + "\r\n" + body_;
    }
    return {};
  }

  bool closes_after_answer() const {
    return mode_ == ScannerPeerMode::no_length || mode_ == ScannerPeerMode::oversized;
  }

  // Reads one request: its head and as many body bytes as its Content-Length says.
  template <typename Stream>
  std::string read_request(Stream& stream) {
    std::string held;
    char buffer[4096];
    boost::system::error_code error;
    while (true) {
      const auto end = held.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const auto at = held.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(held.substr(at + 16));
        if (held.size() >= end + 4 + length) break;
      }
      const std::size_t n = stream.read_some(boost::asio::buffer(buffer), error);
      if (error) break;
      held.append(buffer, n);
    }
    return held;
  }

  template <typename Stream>
  void drain(Stream& stream) {
    char buffer[4096];
    boost::system::error_code error;
    while (!error && !stopping_) (void)stream.read_some(boost::asio::buffer(buffer), error);
  }

  template <typename Stream>
  void answer_on(Stream& stream) {
    std::string request = read_request(stream);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    boost::system::error_code error;
    if (const std::string reply = answer(); !reply.empty()) boost::asio::write(stream, boost::asio::buffer(reply), error);
    if (!closes_after_answer()) drain(stream);
  }

  // Never a whole record: each byte comes well within any socket time-out.
  void trickle(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    const unsigned char header[] = {0x16, 0x03, 0x03, 0x40, 0x00};
    boost::asio::write(socket, boost::asio::buffer(header), error);
    while (!error && !stopping_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const char byte = 0;
      boost::asio::write(socket, boost::asio::buffer(&byte, 1), error);
    }
  }

  void serve() {
    while (true) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (stopping_ || error) return;
      if (mode_ == ScannerPeerMode::trickle) {
        trickle(socket);
        continue;
      }
      if (tls_) {
        if (mode_ == ScannerPeerMode::silence) {
          drain(socket);
          continue;
        }
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(socket, *tls_);
        stream.handshake(boost::asio::ssl::stream_base::server, error);
        if (error) continue;
        answer_on(stream);
        if (closes_after_answer()) stream.shutdown(error);
      } else {
        answer_on(socket);
      }
    }
  }

  ScannerPeerMode mode_;
  std::string body_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::optional<boost::asio::ssl::context> tls_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace mendly::app::testing
