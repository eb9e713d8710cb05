// The IPP client and printer.supplies over loopback: a real IPP printer (ippeveprinter, started
// by the simulated PC behind a printer's LAN address) and, for the answers a real printer
// cannot be made to give, a scripted responder of this file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "mendly/app/functions/windows/supplies/ipp_client.h"
#include "mendly/app/functions/windows/supplies/supplies.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using namespace std::string_literals;
using platform::Hive;
using platform::sim::SimPcBuilder;
using platform::sim::SimPeerAnswer;
using Clock = std::chrono::steady_clock;

// The trailing separator matters: the test appends a port name straight to this prefix to form the
// key of that port.
constexpr std::string_view kSupplyTcpipPorts =
    "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\";

// Answers each connection with the next scripted reply after reading the request, then closes.
// Hand-written because no real printer can be made to send 404s, cut chunks or garbled IPP.
class ScriptedIppResponder {
 public:
  // The script of one connection. With a zero trickle the bytes go out in a single send, and empty
  // bytes mean the connection is closed without an answer.
  struct Reply {
    std::string bytes;
    std::chrono::milliseconds trickle{0};  // a pause before each byte
  };

  // The address leaves the port at 0, so the kernel picks a free one and tests can run side by
  // side. The thread starts only once the listener works; after a failure port_ stays 0 and there
  // is no thread to join.
  explicit ScriptedIppResponder(std::deque<Reply> replies) : replies_(std::move(replies)) {
    // Close-on-exec keeps the listener out of child processes, which would otherwise hold the port
    // open after this object is gone.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order is needed: getsockname can report the chosen port only after bind. Once listen has
    // succeeded, the kernel queues connections even before serve() reaches its first accept.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedIppResponder() {
    // The flag is set before the shutdown wakes a blocked accept, so serve() finds it on its next
    // check. The descriptor is closed only after the join, because the thread still uses it and a
    // closed number could be reused.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    // Not joinable when the constructor gave up early.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, since serve() may append from its own thread. There is
  // one entry for each accepted connection, in order, even if nothing was read from it.
  [[nodiscard]] std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Handles one connection at a time, so the first connection gets the first reply, the second the
  // second, whatever path each one asks for.
  void serve() {
    while (!stopping_) {
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) return;
      std::string request;
      char buffer[4096];
      // The head, then as many body bytes as it announces.
      for (;;) {
        // Searched again after each read, because the head may arrive in several pieces.
        const auto blank = request.find("\r\n\r\n");
        if (blank != std::string::npos) {
          const auto at = request.find("Content-Length: ");
          // 16 is the length of "Content-Length: ". With the blank line found at 100 and an
          // announced body of 200, the request is complete at 100 + 4 + 200 = 304 bytes. A head
          // without that field counts as having no body.
          const std::size_t body = at == std::string::npos ? 0 : std::stoul(request.substr(at + 16));
          if (request.size() >= blank + 4 + body) break;
        }
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        // The client closed or the read failed; what came so far is still recorded and still uses
        // up a reply.
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // Stays empty when the script has run out, so an unexpected extra connection is recorded and
      // closed instead of blocking the test.
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is sent, so a test that already has its answer also finds the
        // request in requests().
        requests_.push_back(request);
        if (!replies_.empty()) {
          reply = std::move(replies_.front());
          replies_.pop_front();
        }
      }
      // MSG_NOSIGNAL on both sends turns a client that has hung up into an error return; SIGPIPE
      // would end the whole test process.
      if (reply.trickle.count() == 0) {
        (void)::send(peer, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
      } else {
        for (const char c : reply.bytes) {
          // Checked before each byte so that the destructor's join waits for about one pause at
          // most, not for the rest of a long reply.
          if (stopping_) break;
          std::this_thread::sleep_for(reply.trickle);
          if (::send(peer, &c, 1, MSG_NOSIGNAL) != 1) break;
        }
      }
      ::close(peer);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it while serve() reads it on the other thread.
  std::atomic<bool> stopping_{false};
  // Guards replies_ and requests_, which serve() changes while the test thread may read.
  std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// An empty name makes the value a further value of the attribute before it, which is how IPP
// writes lists.
std::string supply_attr(std::uint8_t tag, std::string_view name, std::string_view value) {
  std::string out;
  put_ipp_attribute(out, tag, name, value);
  return out;
}
std::string supply_int(std::int32_t n) {
  // The unsigned copy gives negative numbers defined shifts. IPP integers are four bytes, high
  // byte first: 50 becomes 00 00 00 32 and -3 becomes FF FF FF FD.
  const auto u = static_cast<std::uint32_t>(n);
  return {static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 8) & 0xFF),
          static_cast<char>(u & 0xFF)};
}
// An IPP answer with `count` black toners at 50 %, and its status.
std::string supply_answer(std::uint16_t status, int count, bool end_tag = true) {
  // The explicit length keeps the second byte; a string made from the bare literal would stop at
  // the NUL.
  std::string out{"\x02\x00", 2};
  out.push_back(static_cast<char>(status >> 8));
  out.push_back(static_cast<char>(status & 0xFF));
  // Request id 1 in four bytes, then the tag that opens the printer attributes group. The s suffix
  // keeps the NUL bytes.
  out += "\x00\x00\x00\x01\x04"s;
  // Names, types and levels are three parallel lists: the i-th value of each belongs to marker i.
  // Only the first value carries the attribute name.
  for (int i = 0; i < count; ++i) out += supply_attr(0x42, i == 0 ? "marker-names" : "", fmt::format("Toner {}", i));
  for (int i = 0; i < count; ++i) out += supply_attr(0x44, i == 0 ? "marker-types" : "", "toner");
  for (int i = 0; i < count; ++i) out += supply_attr(0x21, i == 0 ? "marker-levels" : "", supply_int(50));
  if (end_tag) out.push_back('\x03');
  return out;
}
// Sends no Content-Length, so the body ends where the responder closes the connection.
std::string http_ok(std::string_view body) {
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n\r\n{}", body);
}
// Splits the body into chunks of at most `piece` bytes, each with an extension after its
// hexadecimal size. For 10 bytes and a piece of 7 the size lines are "7;piece=0" and "3;piece=7".
// Without `finish` the closing zero chunk is missing and the body counts as cut off.
std::string http_chunked(std::string_view body, std::size_t piece, bool finish = true) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const auto part = body.substr(at, piece);
    out += fmt::format("{:x};piece={}\r\n{}\r\n", part.size(), at, part);
  }
  if (finish) out += "0\r\n\r\n";
  return out;
}
const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

class IppClient : public core::testing::SimPcTest {
 protected:
  // A PC whose 192.168.1.50:631 and [fe80::50]:631 lead to the responder.
  platform::Platform pc_for(const ScriptedIppResponder& responder) {
    SimPcBuilder b;
    b.net({.hosts = {},
           .peers = {{.address = "192.168.1.50", .port = 631, .answer = SimPeerAnswer::forward,
                      .forward_port = responder.port()},
                     {.address = "fe80::50", .port = 631, .answer = SimPeerAnswer::forward,
                      .forward_port = responder.port()},
                     {.address = "192.168.1.51", .port = 631, .answer = SimPeerAnswer::refuse}}});
    return open_pc(b);
  }

  static std::optional<IppResponse> ask(const platform::Platform& windows, std::string_view host,
                                        std::chrono::milliseconds limit = 2s) {
    // The limit becomes one point in time for the whole call, so a second path gets what the first
    // one left and not a fresh allowance.
    return ipp_get_printer_attributes(windows, host, 631, Clock::now() + limit);
  }
};

TEST_F(IppClient, FallsBackToTheSecondPathOnAFreshConnection) {
  // Status 0x0001 is one of IPP's successful codes, so an answer need not carry exactly 0 to be
  // accepted.
  ScriptedIppResponder responder({{kNotFound}, {http_ok(supply_answer(0x0001, 2))}});
  const auto windows = pc_for(responder);
  const auto response = ask(windows, "192.168.1.50");
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(ipp_texts(*response, "marker-names"), (std::vector<std::string>{"Toner 0", "Toner 1"}));
  const auto requests = responder.requests();
  // Fatal, because the lines below index both requests.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_TRUE(requests[0].starts_with("POST /ipp/print HTTP/1.1\r\nHost: 192.168.1.50:631\r\n")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("POST /ipp HTTP/1.1\r\n")) << requests[1];
  EXPECT_NE(requests[1].find("Connection: close\r\n\r\n"), std::string::npos);
  // The printer URI inside the IPP body must change along with the path in the request line.
  EXPECT_NE(requests[1].find("ipp://192.168.1.50:631/ipp"), std::string::npos);
}

TEST_F(IppClient, BrokenAnswersFailTheirPath) {
  const std::string good = supply_answer(0, 3);
  struct Case {
    const char* note;
    std::deque<ScriptedIppResponder::Reply> replies;
    bool answers;
  };
  // The client asks up to two paths, so failing cases script a reply for each. A cut at 60 bytes
  // leaves 13 after the 47-byte head: the 11-byte size line and 2 of the 7 data bytes. For the
  // overlong value, the end tag and two bytes of the last level are removed and a tag is added,
  // leaving 3 bytes where 4 are announced. Status 0x0400 fails although its body is well formed.
  const Case cases[] = {
      {"chunks with extensions are reassembled", {{http_chunked(good, 7)}}, true},
      {"a chunk cut off on both paths", {{http_chunked(good, 7, false).substr(0, 60)}, {kNotFound}}, false},
      {"cut off first, whole on /ipp", {{http_chunked(good, 7).substr(0, 60)}, {http_ok(good)}}, true},
      {"no end tag", {{http_ok(supply_answer(0, 3, false))}, {kNotFound}}, false},
      {"value length past the end", {{http_ok(good.substr(0, good.size() - 3) + "\x03"s)}, {kNotFound}}, false},
      {"status 0x0400 on both paths", {{http_ok(supply_answer(0x0400, 1))}, {http_ok(supply_answer(0x0400, 1))}},
       false},
      {"the printer closes at once", {{""}, {""}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A new responder and PC for each case, so that unused replies and old requests can't leak
    // into the next one.
    ScriptedIppResponder responder(c.replies);
    const auto windows = pc_for(responder);
    EXPECT_EQ(ask(windows, "192.168.1.50").has_value(), c.answers);
  }
}

TEST_F(IppClient, ARefusedConnectionIsNotTriedAgain) {
  ScriptedIppResponder responder({});
  const auto windows = pc_for(responder);
  EXPECT_FALSE(ask(windows, "192.168.1.51").has_value());
  // An address outside the map is refused without reaching anything.
  EXPECT_FALSE(ask(windows, "10.9.9.9").has_value());
  // Neither address forwards to the responder, so a recorded request would mean that the client
  // reached something it was not sent to.
  EXPECT_TRUE(responder.requests().empty());
}

TEST_F(IppClient, ATricklingPrinterIsHeldToTheDeadline) {
  // 2,000 bytes at one per 20 ms would take 40 s; the whole exchange must end at its deadline.
  ScriptedIppResponder responder({{http_ok(std::string(2'000, 'x')), 20ms}, {kNotFound}});
  const auto windows = pc_for(responder);
  // Taken after the PC is open, so its set-up time does not count.
  const auto started = Clock::now();
  EXPECT_FALSE(ask(windows, "192.168.1.50", 400ms).has_value());
  // The bound is loose on purpose of slow machines: far above the 400 ms deadline, yet far below
  // the 40 s of a full read.
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST_F(IppClient, AnIpv6HostIsBracketedInTheRequest) {
  ScriptedIppResponder responder({{http_ok(supply_answer(0, 1))}});
  const auto windows = pc_for(responder);
  // The host is passed without brackets; the client has to add them, since the colons of the
  // address could not be told from the one before the port.
  ASSERT_TRUE(ask(windows, "fe80::50").has_value());
  const auto requests = responder.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_NE(requests[0].find("\r\nHost: [fe80::50]:631\r\n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("ipp://[fe80::50]:631/ipp/print"), std::string::npos);
}

// printer.supplies on a PC with a real IPP printer behind 192.168.1.41, a responder with six
// markers behind 192.168.1.50, and printers that have no address or are never asked.
class PrinterSupplies : public core::testing::SimPcTest {};

TEST_F(PrinterSupplies, AsksTheFirstFourRealPrintersOnPort631) {
  // The program comes from a system package, so a machine without it skips the test instead of
  // failing.
  if (!std::filesystem::exists("/usr/sbin/ippeveprinter")) GTEST_SKIP() << "cups-ipp-utils is not installed";
  // "Hall" answers only on the second path, which accounts for its two requests at the end.
  ScriptedIppResponder responder({{kNotFound}, {http_ok(supply_answer(0, 6))}});
  SimPcBuilder b;
  // Writes the registry values of one TCP/IP port. A printer whose port name matches such a key
  // gets its address from HostName.
  const auto port = [&](const std::string& name, const std::string& host, std::uint32_t number) {
    b.string(Hive::local_machine, std::string(kSupplyTcpipPorts) + name, "HostName", host);
    b.dword(Hive::local_machine, std::string(kSupplyTcpipPorts) + name, "PortNumber", number);
    b.dword(Hive::local_machine, std::string(kSupplyTcpipPorts) + name, "Protocol", 1);
  };
  port("IP_192.168.1.41", "192.168.1.41", 9100);
  port("IP_192.168.1.50", "192.168.1.50", 9100);
  port("IP_192.168.1.52", "192.168.1.52", 9100);
  // The order decides who is asked. The PDF printer is left out and takes no place, so the laser,
  // "Hall", "USB" and the shared "Kitchen" fill the four and "Fifth" falls outside. "Kitchen"
  // names the laser's port but belongs to another server, and it is expected as not reported.
  b.spooler({.printers = {{.name = "Colour Laser", .port = "IP_192.168.1.41"},
                          {.name = "Microsoft Print to PDF", .port = "PORTPROMPT:"},
                          {.name = "Hall", .port = "IP_192.168.1.50"},
                          {.name = "USB", .port = "USB001"},
                          {.name = "\\\\DAD-PC\\Kitchen", .port = "IP_192.168.1.41", .server = "\\\\DAD-PC"},
                          {.name = "Fifth", .port = "IP_192.168.1.52"}}});
  platform::sim::SimIppPrinter laser{.name = "Colour Laser", .markers = {}};
  // With the marks 15 and 90 set below, the levels cover low (12), empty (0), ok (80 and 60), a
  // level without a number (-3) and a full waste box (95).
  const std::tuple<const char*, const char*, const char*, int> markers[] = {
      {"Black Toner", "toner-cartridge", "#000000", 12}, {"Cyan Toner", "toner-cartridge", "#00FFFF", 0},
      {"Magenta Toner", "toner-cartridge", "#ff00ff", 80}, {"Yellow Toner", "toner-cartridge", "#FFFF00", 60},
      {"Drum\xE2\x84\xA2", "opc", "none", -3},              {"Waste Box", "waste-toner", "none", 95}};
  for (const auto& [name, type, color, level] : markers) {
    laser.markers.push_back({.name = name, .type = type, .color = color, .level = level, .low = 15, .high = 90});
  }
  b.net({.hosts = {},
         .peers = {{.address = "192.168.1.41", .port = 631, .answer = SimPeerAnswer::ipp, .forward_port = 0,
                    .ipp = laser},
                   {.address = "192.168.1.50", .port = 631, .answer = SimPeerAnswer::forward,
                    .forward_port = responder.port()}}});
  const auto windows = open_pc(b);

  // ippeveprinter keeps the connection open, so its read ends at the deadline: keep it short.
  const auto answer = read_printer_supplies(windows, SupplyLimits{.per_printer = 3s});
  ASSERT_TRUE(answer.has_value()) << answer.error().code;
  // Printers without an answer stay in the list with false, in spooler order.
  EXPECT_EQ((*answer)["printers"], json::parse(R"([{"printer":"Colour Laser","reported":true},
      {"printer":"Hall","reported":true},{"printer":"USB","reported":false},
      {"printer":"\\\\DAD-PC\\Kitchen","reported":false}])"));
  const json& supplies = (*answer)["supplies"];
  // The laser gives six entries and "Hall" offers six more, but the list ends at 10, so only
  // "Toner 0" to "Toner 3" of "Hall" are in it.
  ASSERT_EQ(supplies.size(), 10U);
  EXPECT_EQ(supplies[0], json::parse(R"({"printer":"Colour Laser","name":"Black Toner","kind":"toner",
      "color":"black","percent":12,"state":"low"})"));
  EXPECT_EQ(supplies[1]["state"], "empty");
  EXPECT_EQ(supplies[2]["color"], "magenta");
  // The trademark sign is cleaned from the name, "opc" counts as a drum, and -3 means that some is
  // left without saying how much: no percent, yet state ok.
  EXPECT_EQ(supplies[4], json::parse(R"({"printer":"Colour Laser","name":"Drum","kind":"drum",
      "color":"other","percent":null,"state":"ok"})"));
  // Waste is judged the other way round: 95 has reached the high mark of 90.
  EXPECT_EQ(supplies[5]["state"], "full");
  EXPECT_EQ(supplies[6]["printer"], "Hall");
  EXPECT_EQ(supplies[9]["name"], "Toner 3");
  // "Hall" was asked on 631 though its queue prints to 9100, and "Fifth" was never asked.
  EXPECT_EQ(responder.requests().size(), 2U);
}

}  // namespace
}  // namespace mendly::app::functions
