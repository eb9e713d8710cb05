// The simulated PC's TCP/IP client: names resolve only from the profile's "net.hosts" (after the
// name's delay, when it has one), and a
// connect reaches only a peer of "net.peers", through the address map: a peer that listens is a
// loopback listener of this PC (accept, then close), one that refuses is a loopback port bound
// with nobody listening, and a silent one lets the caller's limit run out. No other address is
// ever handed to the operating system.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <map>
#include <thread>

#include "mendly/base/text.h"
#include "mendly/platform/net.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "sim_ipp_peer.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;
namespace asio = boost::asio;
using asio::ip::tcp;

// Turns an address literal into a SocketAddress and gives nothing for a host name, so no lookup
// ever starts here. The text is copied first because inet_pton needs a terminating null, which a
// string_view does not promise. read_net calls this with port 0 just to check the spelling.
std::optional<SocketAddress> literal_address(std::string_view text, std::uint16_t port) {
  const std::string host(text);
  SocketAddress out;
  out.port = port;
  if (::inet_pton(AF_INET, host.c_str(), out.bytes.data()) == 1) return out;
  // A bracketless IPv6 literal, as getaddrinfo takes it.
  if (::inet_pton(AF_INET6, host.c_str(), out.bytes.data()) == 1) {
    out.ipv6 = true;
    return out;
  }
  return std::nullopt;
}

// The loopback side of the map, alive as long as the port: one thread serves the listeners.
class LoopbackPeers {
 public:
  // The work guard keeps io_.run() from returning while no operation is pending.
  LoopbackPeers() : guard_(asio::make_work_guard(io_)) {}
  // The thread must be joined before the members go, since its handlers use this object and hold
  // references to the acceptors. When start() made no thread, there is nothing to join.
  ~LoopbackPeers() {
    guard_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackPeers(const LoopbackPeers&) = delete;
  LoopbackPeers& operator=(const LoopbackPeers&) = delete;

  // A listener that accepts each connection and closes it at once; its loopback port.
  base::Result<std::uint16_t> listen() {
    boost::system::error_code ec;
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    acceptor->open(tcp::v4(), ec);
    // Port 0 lets the kernel pick a free loopback port, which is read back from local_endpoint()
    // below. Each step runs only if the one before it succeeded, so ec keeps the first failure.
    if (!ec) acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(sim_setup_error("a printer's loopback listener", ec.message()));
    const std::uint16_t port = acceptor->local_endpoint().port();
    // The pending accept holds a reference to the acceptor. The acceptor lives on the heap, so
    // moving its unique_ptr into acceptors_, or a later growth of that vector, leaves the
    // reference valid.
    accept_next(*acceptor);
    acceptors_.push_back(std::move(acceptor));
    return port;
  }

  // A listener that reads each request (its head and the body its Content-Length names) and
  // answers it with `reply`, then closes: the web service of a device such as a scanner.
  base::Result<std::uint16_t> listen_replying(std::string reply) {
    // The reply is sent byte for byte: nothing here adds a status line or headers, so the text has
    // to contain them.
    MENDLY_TRY(const std::uint16_t port, listen_on(replies_.emplace_back(std::make_shared<std::string>(std::move(reply)))));
    return port;
  }

  // A loopback port that is bound and never listened on, so that a connect is refused.
  base::Result<std::uint16_t> closed_port() {
    boost::system::error_code ec;
    auto socket = std::make_unique<tcp::socket>(io_);
    socket->open(tcp::v4(), ec);
    // Without a listen() call the kernel itself refuses connects to this port, so no thread is
    // needed for it. The socket stays in bound_ so that the port cannot be handed to another
    // program while the peers live.
    if (!ec) socket->bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (ec) return std::unexpected(sim_setup_error("a refusing loopback port", ec.message()));
    const std::uint16_t port = socket->local_endpoint().port();
    bound_.push_back(std::move(socket));
    return port;
  }

  // Call this once, after the last listener is made: acceptors_ and replies_ have no lock, and
  // accepts queued earlier simply wait for run(). With closed ports alone no thread is started.
  void start() {
    if (!acceptors_.empty()) thread_ = std::thread([this] { io_.run(); });
  }

 private:
  // One accepted connection and the request bytes read so far. The handlers share its ownership,
  // so it lives exactly as long as a read or write is pending, and its socket closes when the last
  // handler lets go.
  struct ReplyingConnection {
    explicit ReplyingConnection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::array<char, 4096> buffer{};
    std::string held;
  };

  // Sets up a loopback listener with the same steps as listen(), but its accept loop reads a
  // request and answers it instead of closing at once.
  base::Result<std::uint16_t> listen_on(std::shared_ptr<std::string> reply) {
    boost::system::error_code ec;
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    acceptor->open(tcp::v4(), ec);
    if (!ec) acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(sim_setup_error("a device's loopback listener", ec.message()));
    const std::uint16_t port = acceptor->local_endpoint().port();
    accept_replying(*acceptor, std::move(reply));
    acceptors_.push_back(std::move(acceptor));
    return port;
  }

  // Accepts one connection, hands it to read_request and then queues the next accept, so several
  // connections can be in progress on the one thread. They all share a single reply string, which
  // is never changed after it is made.
  void accept_replying(tcp::acceptor& acceptor, std::shared_ptr<std::string> reply) {
    acceptor.async_accept([this, &acceptor, reply](const boost::system::error_code& ec, tcp::socket peer) {
      // A cancelled accept ends the chain; queuing another one here would keep a closing acceptor
      // busy. After other errors there is no connection to read, but the loop goes on.
      if (ec == asio::error::operation_aborted) return;
      if (!ec) read_request(std::make_shared<ReplyingConnection>(std::move(peer)), reply);
      accept_replying(acceptor, reply);
    });
  }

  // Tells whether the head and its whole body have arrived. For "POST / HTTP/1.1" with the single
  // header "Content-Length: 5", the blank line is found at offset 34, so 34 + 4 + 5 = 43 bytes are
  // needed. Without that header the body counts as empty.
  static bool request_whole(const std::string& held) {
    const auto end = held.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::size_t length = 0;
    const std::string head = base::text::ascii_lowercase(std::string_view(held).substr(0, end));
    // The leading line break makes the name match only at the start of a header line. The head was
    // lowercased because header names may come in any case.
    if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      // 17 is the length of the search text, two line-break characters and the 15 of
      // "content-length:". strtoull skips the blanks before the number and stops at the first
      // character that is not a digit.
      length = static_cast<std::size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
    }
    return held.size() >= end + 4 + length;
  }

  // Reads piece by piece, queuing itself again until request_whole() is satisfied. On an error or
  // an early close by the client it returns without queuing anything, which drops the last owner
  // of the connection and closes the socket.
  void read_request(std::shared_ptr<ReplyingConnection> c, std::shared_ptr<std::string> reply) {
    c->socket.async_read_some(asio::buffer(c->buffer), [c, reply, this](const boost::system::error_code& ec, std::size_t n) {
      if (ec) return;
      c->held.append(c->buffer.data(), n);
      if (!request_whole(c->held)) {
        read_request(c, reply);
        return;
      }
      // async_write finishes only when the whole reply is sent or an error occurs. The handler
      // captures both c and reply because the socket and the buffer must outlive the write; in
      // either case the connection is then closed.
      asio::async_write(c->socket, asio::buffer(*reply), [c, reply](const boost::system::error_code&, std::size_t) {
        boost::system::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_both, ignored);
        c->socket.close(ignored);
      });
    });
  }

  // The connect has already succeeded for the client when the peer is closed, so the client sees
  // an open port followed by an end of stream. The loop stops only when the accept is cancelled.
  void accept_next(tcp::acceptor& acceptor) {
    acceptor.async_accept([this, &acceptor](const boost::system::error_code& ec, tcp::socket peer) {
      if (ec == asio::error::operation_aborted) return;
      boost::system::error_code ignored;
      peer.close(ignored);
      accept_next(acceptor);
    });
  }

  // Declared first so that it is destroyed last: the guard, the acceptors and the bound sockets
  // all refer to it.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  std::vector<std::unique_ptr<tcp::socket>> bound_;
  std::vector<std::shared_ptr<std::string>> replies_;
  std::thread thread_;
};

// A connection made to a loopback peer; its socket closes with it.
class SimTcpConnection final : public TcpConnection {
 public:
  // Returns the error code itself, which tests as true on failure. The connect is synchronous, so
  // io_ is needed to construct the socket but is never run.
  boost::system::error_code connect(std::uint16_t loopback_port) {
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), loopback_port), ec);
    return ec;
  }

  // Plain blocking calls on the socket: Asio's own blocking reads would wait again, without a
  // limit, after SO_RCVTIMEO ends one.
  OsResult<void> set_timeouts(std::uint32_t receive_ms, std::uint32_t send_ms) override {
    // The send limit is not attempted if setting the receive limit fails.
    if (!set_timeout(SO_RCVTIMEO, receive_ms) || !set_timeout(SO_SNDTIMEO, send_ms)) {
      return std::unexpected(os_error("setsockopt", wsa_error::invalid_argument));
    }
    return {};
  }

  // May send fewer bytes than it was given, so the caller has to go by the returned count.
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE, which
  // would end the process by default. A call interrupted by a signal is repeated.
  OsResult<std::size_t> send(std::span<const std::uint8_t> bytes) override {
    for (;;) {
      const ssize_t n = ::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os_error("send", winsock_error(errno)));
    }
  }

  // Zero bytes means that the peer has closed its side, provided the buffer was not empty. When
  // the limit from set_timeouts runs out, recv fails with EAGAIN and the caller gets timed_out.
  OsResult<std::size_t> receive(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os_error("recv", winsock_error(errno)));
    }
  }

 private:
  // Splits the milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. A value
  // of 0 sets an all-zero timeval, which for these options means no limit.
  bool set_timeout(int option, std::uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(socket_.native_handle(), SOL_SOCKET, option, &tv, sizeof tv) == 0;
  }

  // Translates errno into the Winsock codes that callers of the port expect. EAGAIN counts as a
  // timeout because an expired SO_RCVTIMEO or SO_SNDTIMEO is reported that way.
  static std::uint32_t winsock_error(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) return wsa_error::timed_out;
    if (err == ECONNRESET || err == EPIPE) return wsa_error::connection_reset;
    return wsa_error::connection_aborted;
  }

  // Must stay above socket_, which is constructed from it and has to be destroyed before it.
  asio::io_context io_;
  tcp::socket socket_{io_};
};

// What a connect to one address and port leads to. loopback_port stays 0 for a silent peer, which
// is never dialled, and for an ipp peer, whose port is asked for at connect time.
struct MappedPeer {
  SimPeerAnswer answer = SimPeerAnswer::refuse;
  std::uint16_t loopback_port = 0;
  std::shared_ptr<SimIppPeer> ipp;  // ipp only
};

// The hosts and the map do not change after construction, so the const methods read them without a
// lock. peers_ is held only to keep the loopback listeners and refusing ports alive as long as the
// map that points at them.
class SimNetPort final : public Net {
 public:
  SimNetPort(SimNetwork network,
             std::map<std::pair<std::array<std::uint8_t, 17>, std::uint16_t>, MappedPeer> map,
             std::unique_ptr<LoopbackPeers> peers)
      : network_(std::move(network)), map_(std::move(map)), peers_(std::move(peers)) {}

  // A literal address is returned at once, without being listed in the profile and without a
  // delay. Otherwise the first host that matches, ignoring ASCII case, decides the answer; a host
  // listed with no addresses gives an empty list, not an error.
  OsResult<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port) const override {
    if (auto literal = literal_address(host, port)) return std::vector<SocketAddress>{*literal};
    for (const auto& [name, addresses] : network_.hosts) {
      if (!base::text::equals_ignore_ascii_case(name, host)) continue;
      // Delays are keyed by the profile's spelling, so the lookup uses name and not the caller's
      // host. The sleep blocks the calling thread, as a slow name lookup would.
      if (const auto delay = network_.host_delays_ms.find(name); delay != network_.host_delays_ms.end()) {
        std::this_thread::sleep_for(std::chrono::milliseconds{delay->second});
      }
      std::vector<SocketAddress> out;
      for (const auto& text : addresses) {
        if (auto address = literal_address(text, port)) out.push_back(*address);
      }
      return out;
    }
    return std::unexpected(os_error("GetAddrInfoW", wsa_error::host_not_found));
  }

  // An address outside the map is refused before a socket is even created. The limit matters only
  // for a silent peer, where the whole of it is slept through.
  OsResult<std::unique_ptr<TcpConnection>> connect(const SocketAddress& address,
                                                   std::chrono::milliseconds limit) const override {
    constexpr std::string_view kCall = "connect";
    const auto it = map_.find({map_key(address), address.port});
    if (it == map_.end()) return std::unexpected(os_error(kCall, wsa_error::connection_refused));
    if (it->second.answer == SimPeerAnswer::silence) {
      // A negative limit is raised to zero, so the timeout is then reported at once.
      std::this_thread::sleep_for(std::max(limit, std::chrono::milliseconds::zero()));
      return std::unexpected(os_error(kCall, wsa_error::timed_out));
    }
    std::uint16_t loopback_port = it->second.loopback_port;
    if (it->second.ipp) {
      // The ipp peer is asked for its port on each connect and not when the map is built. If it
      // has none to give, the caller sees an ordinary refusal.
      const auto started = it->second.ipp->loopback_port();
      if (!started) return std::unexpected(os_error(kCall, wsa_error::connection_refused));
      loopback_port = *started;
    }
    // A loopback connect is answered at once, by the listener or by the kernel's refusal.
    auto connection = std::make_unique<SimTcpConnection>();
    if (connection->connect(loopback_port)) {
      return std::unexpected(os_error(kCall, wsa_error::connection_refused));
    }
    return connection;
  }

  static std::array<std::uint8_t, 17> map_key(const SocketAddress& address) {
    std::array<std::uint8_t, 17> key{};
    key[0] = address.ipv6 ? 6 : 4;
    std::copy_n(address.bytes.begin(), address.ipv6 ? 16 : 4, key.begin() + 1);
    return key;
  }

 private:
  SimNetwork network_;
  std::map<std::pair<std::array<std::uint8_t, 17>, std::uint16_t>, MappedPeer> map_;
  std::unique_ptr<LoopbackPeers> peers_;
};

// ----- the profile's "net"

// Marker texts go into ippeveprinter's attribute file in quotes: quotes, backslashes and
// control characters are refused rather than escaped.
base::Result<void> read_marker_text(const json& entry, std::string_view name, std::string_view at,
                                    std::string& out) {
  MENDLY_TRY_VOID(read_text_into(entry, name, at, out));
  for (const char c : out) {
    // The cast matters where char is signed: bytes of non-ASCII UTF-8 text would be negative there
    // and be refused as control characters.
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      return std::unexpected(profile_error(member_path(at, name), "must hold no quote, backslash or control character"));
    }
  }
  return {};
}

// Reads the printer's name, which may not be empty, and its optional list of markers. A level, low
// or high that is absent leaves the default of SimIppMarker in place.
base::Result<void> read_ipp_printer(const json& section, std::string_view at, SimIppPrinter& out) {
  MENDLY_TRY_VOID(only_members(section, at, {"name", "markers"}));
  MENDLY_TRY_VOID(read_marker_text(section, "name", at, out.name));
  if (out.name.empty()) return std::unexpected(profile_error(member_path(at, "name"), "must not be empty"));
  const json* markers = find_member(section, "markers");
  if (markers == nullptr) return {};
  const std::string list = member_path(at, "markers");
  if (!markers->is_array()) return std::unexpected(profile_error(list, "must be an array"));
  for (std::size_t i = 0; i < markers->size(); ++i) {
    const json& entry = (*markers)[i];
    const std::string m = fmt::format("{}[{}]", list, i);
    MENDLY_TRY_VOID(only_members(entry, m, {"name", "type", "color", "level", "low", "high"}));
    SimIppMarker marker;
    MENDLY_TRY_VOID(read_marker_text(entry, "name", m, marker.name));
    MENDLY_TRY_VOID(read_marker_text(entry, "type", m, marker.type));
    MENDLY_TRY_VOID(read_marker_text(entry, "color", m, marker.color));
    MENDLY_TRY(auto level, optional_number(entry, "level", m, -3, 100));
    MENDLY_TRY(auto low, optional_number(entry, "low", m, 0, 100));
    MENDLY_TRY(auto high, optional_number(entry, "high", m, 0, 100));
    if (level) marker.level = static_cast<std::int32_t>(*level);
    if (low) marker.low = static_cast<std::int32_t>(*low);
    if (high) marker.high = static_cast<std::int32_t>(*high);
    out.markers.push_back(std::move(marker));
  }
  return {};
}

// Collects everything in a local SimNetwork and assigns it at the very end, so a profile error
// leaves out.net as it was.
base::Result<void> read_net(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"hosts", "peers"}));
  SimNetwork network;
  if (const json* hosts = find_member(section, "hosts"); hosts != nullptr) {
    const std::string at = member_path(where, "hosts");
    if (!hosts->is_object()) return std::unexpected(profile_error(at, "must be an object"));
    for (const auto& [name, value] : hosts->items()) {
      const std::string entry = member_path(at, name);
      const json* listed = &value;
      if (value.is_object()) {
        MENDLY_TRY_VOID(only_members(value, entry, {"addresses", "delay_ms"}));
        MENDLY_TRY(auto delay, optional_unsigned(value, "delay_ms", entry, 600'000));
        if (delay) network.host_delays_ms[name] = static_cast<std::uint32_t>(*delay);
        listed = find_member(value, "addresses");
        if (listed == nullptr) return std::unexpected(profile_error(entry, "must name its addresses"));
      }
      const json& list = *listed;
      if (!list.is_array()) return std::unexpected(profile_error(entry, "must be an array of addresses"));
      std::vector<std::string> addresses;
      for (const auto& text : list) {
        // Only literals pass, so a host cannot be an alias for another name.
        if (!text.is_string() || !literal_address(text.get_ref<const std::string&>(), 0)) {
          return std::unexpected(profile_error(entry, "must be an array of addresses"));
        }
        addresses.push_back(text.get<std::string>());
      }
      network.hosts.emplace_back(name, std::move(addresses));
    }
  }
  if (const json* peers = find_member(section, "peers"); peers != nullptr) {
    const std::string at = member_path(where, "peers");
    if (!peers->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < peers->size(); ++i) {
      const json& entry = (*peers)[i];
      const std::string p = fmt::format("{}[{}]", at, i);
      MENDLY_TRY_VOID(only_members(entry, p, {"address", "port", "answer", "forward_port", "ipp", "reply"}));
      SimPeer peer;
      MENDLY_TRY_VOID(read_text_into(entry, "address", p, peer.address));
      if (!literal_address(peer.address, 0)) {
        return std::unexpected(profile_error(member_path(p, "address"), "must be an IPv4 or IPv6 address"));
      }
      MENDLY_TRY_VOID(read_unsigned_into(entry, "port", p, peer.port));
      // The position of the word is cast to SimPeerAnswer, so this order has to match the order of
      // the enum. A new answer also needs its branch in make_sim_net.
      constexpr std::string_view kAnswers[] = {"listen", "refuse", "silence", "forward", "ipp", "reply"};
      MENDLY_TRY(auto answer, optional_word(entry, "answer", p, kAnswers));
      if (answer) peer.answer = static_cast<SimPeerAnswer>(*answer);
      MENDLY_TRY_VOID(read_unsigned_into(entry, "forward_port", p, peer.forward_port));
      // The forward port, the printer and the reply are read whatever the answer is; make_sim_net
      // uses just the one that belongs to the answer.
      if (const json* ipp = find_member(entry, "ipp"); ipp != nullptr) {
        MENDLY_TRY_VOID(read_ipp_printer(*ipp, member_path(p, "ipp"), peer.ipp));
      }
      MENDLY_TRY_VOID(read_text_into(entry, "reply", p, peer.reply));
      network.peers.push_back(std::move(peer));
    }
  }
  out.net = std::move(network);
  return {};
}

constexpr ProfileSection kNetSections[] = {{"net", &read_net}};

}  // namespace

// The span refers to a constant with static storage, so it stays valid after the call.
std::span<const ProfileSection> sim_net_sections() {
  return kNetSections;
}

// Turns each peer of the profile into a map entry, opening the loopback sockets it needs on the
// way. If one cannot be opened the error is returned at once, and the sockets already made close
// with peers.
base::Result<std::shared_ptr<Net>> make_sim_net(SimBuild& build) {
  auto peers = std::make_unique<LoopbackPeers>();
  std::map<std::pair<std::array<std::uint8_t, 17>, std::uint16_t>, MappedPeer> map;
  std::size_t ipp_printers = 0;
  for (const SimPeer& peer : build.profile.net.peers) {
    const auto address = literal_address(peer.address, peer.port);
    if (!address) continue;
    MappedPeer mapped{.answer = peer.answer, .loopback_port = 0, .ipp = nullptr};
    if (peer.answer == SimPeerAnswer::forward) {
      // A test's own listener; only ever a loopback port.
      mapped.loopback_port = peer.forward_port;
    } else if (peer.answer == SimPeerAnswer::ipp) {
      // The counter gives each printer a state folder of its own: ipp-0, ipp-1 and so on, in
      // profile order.
      mapped.ipp = std::make_shared<SimIppPeer>(peer.ipp, build.state_folder / fmt::format("ipp-{}", ipp_printers++));
    } else if (peer.answer == SimPeerAnswer::listen) {
      MENDLY_TRY(mapped.loopback_port, peers->listen());
    } else if (peer.answer == SimPeerAnswer::refuse) {
      MENDLY_TRY(mapped.loopback_port, peers->closed_port());
    } else if (peer.answer == SimPeerAnswer::reply) {
      MENDLY_TRY(mapped.loopback_port, peers->listen_replying(peer.reply));
    }
    // If two peers have the same address and port, the later one wins. The key holds the parsed
    // bytes, so "::1" and "0:0:0:0:0:0:0:1" count as the same address.
    map.insert_or_assign({SimNetPort::map_key(*address), peer.port}, mapped);
  }
  // Started only now because from here on the thread works with the acceptors, while the loop
  // above was still adding to their list without a lock.
  peers->start();
  return std::make_shared<SimNetPort>(build.profile.net, std::move(map), std::move(peers));
}

}  // namespace mendly::platform::sim
