/*
 * Asks a printer for its supply markers by posting an IPP request over HTTP/1.1 on a TCP
 * connection, then decodes the binary answer into lists of values keyed by attribute name. The
 * request is built and sent, and the raw bytes come back; the HTTP layer is stripped from them and
 * the IPP body is parsed, once per URL path until one path gives a good answer. One deadline from
 * the caller is shared by both paths, so time spent on the first is gone for the second. The list
 * readers at the end keep every value's position, because callers match markers across attributes
 * by index.
 */
#include "mendly/app/functions/windows/supplies/ipp_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "mendly/base/text.h"
#include "mendly/platform/net.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kIppTagEnd = 0x03;
constexpr std::uint8_t kIppTagOperation = 0x01;
constexpr std::uint8_t kIppTagInteger = 0x21;
constexpr std::uint8_t kIppTagEnum = 0x23;
constexpr std::uint8_t kIppTagKeyword = 0x44;
constexpr std::uint8_t kIppTagUri = 0x45;
constexpr std::uint8_t kIppTagCharset = 0x47;
constexpr std::uint8_t kIppTagLanguage = 0x48;

// Sent as further values after "marker-names", which is the first value of the same attribute.
constexpr std::array<std::string_view, 5> kIppMoreMarkers = {"marker-types", "marker-colors", "marker-levels",
                                                             "marker-low-levels", "marker-high-levels"};
// Tried in this order; the second is reached only when the first gave an answer that could not be
// used.
constexpr std::array<std::string_view, 2> kIppPaths = {"/ipp/print", "/ipp"};

// Big-endian, as IPP lengths are: 18 becomes the bytes 0x00 0x12. Bits above the lower 16 are
// dropped, so n has to fit in 16 bits.
void put_u16(std::string& out, std::size_t n) {
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>(n & 0xFF));
}

// The caller must have checked that at + 1 is inside bytes. The casts to an unsigned byte keep a
// value such as 0xFF from being sign-extended before the shift.
std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

// An IPv6 literal has colons of its own, so brackets are needed to set it apart from the port that
// follows: "::1" becomes "[::1]", as in "[::1]:631".
std::string bracketed_host(std::string_view host) {
  return host.find(':') != std::string_view::npos ? fmt::format("[{}]", host) : std::string(host);
}

// A chunk-size line: hexadecimal digits with an optional leading "+", no overflow.
std::optional<std::uint64_t> chunk_size(std::string_view line) {
  // Chunk extensions are dropped, so "1a;x=y" is read as 1a, which is 26.
  if (const auto semicolon = line.find(';'); semicolon != std::string_view::npos) line = line.substr(0, semicolon);
  line = text::trim_text(line);
  if (!line.empty() && line.front() == '+') line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  std::uint64_t size = 0;
  for (const char c : line) {
    const int digit = text::hex_digit_value(c);
    // Tested before the shift: if the top four bits are already in use, one more digit would push
    // them out and a huge size would pass as a small one.
    if (digit < 0 || size > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
    size = (size << 4) | static_cast<std::uint64_t>(digit);
  }
  return size;
}

// A value that cannot be decoded becomes Other instead of an error, so it still takes its place in
// the attribute's list and later values keep their index.
IppValue decode_ipp_value(std::uint8_t tag, std::string_view value) {
  switch (tag) {
    case kIppTagInteger:
    case kIppTagEnum:
      if (value.size() != 4) return ipp_value::Other{};
      // Joined as unsigned, most significant byte first, and only then made signed, so FF FF FF FD
      // comes out as -3.
      return ipp_value::Integer{static_cast<std::int32_t>(
          (static_cast<std::uint32_t>(static_cast<std::uint8_t>(value[0])) << 24) |
          (static_cast<std::uint32_t>(static_cast<std::uint8_t>(value[1])) << 16) |
          (static_cast<std::uint32_t>(static_cast<std::uint8_t>(value[2])) << 8) |
          static_cast<std::uint32_t>(static_cast<std::uint8_t>(value[3])))};
    case 0x41:  // textWithoutLanguage
    case 0x42:  // nameWithoutLanguage
    case kIppTagKeyword:
    case kIppTagUri:
    case kIppTagCharset:
    case kIppTagLanguage:
      return ipp_value::Text{text::decode_utf8_lossy(value)};
    default:
      return ipp_value::Other{};
  }
}

std::optional<std::chrono::milliseconds> time_left(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return std::nullopt;
  // Whole milliseconds, rounded up, so that a sliver left is still a limit and not "none".
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

// Caps the limit at the largest 32-bit value, because a plain cast of a longer time would wrap to
// a short one. It expects a positive time, which is what time_left yields.
std::uint32_t socket_timeout_ms(std::chrono::milliseconds left) {
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>(left.count(), std::numeric_limits<std::uint32_t>::max()));
}

// A send may take only part of the data, so the loop goes on with the remainder until nothing is
// left.
bool send_all(platform::TcpConnection& connection, std::string_view bytes) {
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  while (!data.empty()) {
    const auto sent = connection.send(data);
    // Zero bytes sent counts as failure; otherwise the loop would spin without progress.
    if (!sent || *sent == 0) return false;
    data = data.subspan(std::min(*sent, data.size()));
  }
  return true;
}

// One path on a fresh connection: the raw answer, or none when the exchange gave up before
// reading (no time left, no connection, no time-out, a failed write); then no other path is tried.
std::optional<std::string> ipp_exchange(const platform::Platform& windows, const platform::SocketAddress& address,
                                        std::string_view host, std::uint16_t port, std::string_view path,
                                        Clock::time_point deadline) {
  const auto left = time_left(deadline);
  if (!left) return std::nullopt;
  // Connecting may use at most kIppConnectMax, and less when the deadline is nearer.
  auto connected = windows.net->connect(address, std::min(*left, kIppConnectMax));
  if (!connected) return std::nullopt;
  std::unique_ptr<platform::TcpConnection> connection = std::move(*connected);

  // Measured again because connecting has used up some of the time.
  const auto after_connect = time_left(deadline);
  if (!after_connect) return std::nullopt;
  const std::uint32_t limit = socket_timeout_ms(*after_connect);
  if (!connection->set_timeouts(limit, limit)) return std::nullopt;

  const std::string shown_host = bracketed_host(host);
  // The body comes before the head because Content-Length needs its size. The path appears twice
  // in the exchange: in this printer URI and in the POST line.
  const std::string body = build_ipp_request(fmt::format("ipp://{}:{}{}", shown_host, port, path));
  // "Connection: close" asks the printer to close after answering, which is what normally ends the
  // read loop below.
  const std::string head = fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/ipp\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n",
      path, shown_host, port, body.size());
  if (!send_all(*connection, head) || !send_all(*connection, body)) return std::nullopt;

  // Read until the printer closes, a read fails or the cap is reached. Before each read the
  // time-out is cut to what is left, so a printer that trickles a byte at a time cannot hold
  // the exchange past the deadline.
  std::string answer;
  std::array<std::uint8_t, 16'384> buffer{};
  while (answer.size() < kIppReadMax) {
    const auto remaining = time_left(deadline);
    // Running out of time here, like a failed read, still returns what has arrived; the parsers
    // then decide whether it is complete enough to use.
    if (!remaining) break;
    const std::uint32_t read_limit = socket_timeout_ms(*remaining);
    if (!connection->set_timeouts(read_limit, read_limit)) break;
    // Asking for no more than the room left keeps the answer from ever growing past kIppReadMax.
    const std::size_t want = std::min(buffer.size(), kIppReadMax - answer.size());
    const auto got = connection->receive(std::span(buffer.data(), want));
    if (!got || *got == 0) break;
    answer.append(reinterpret_cast<const char*>(buffer.data()), std::min(*got, want));
  }
  return answer;
}

}  // namespace

// Appends one attribute as tag, name length, name, value length, value. An empty name marks a
// further value of the attribute written just before it, so the order of calls matters.
void put_ipp_attribute(std::string& buffer, std::uint8_t value_tag, std::string_view name, std::string_view value) {
  buffer.push_back(static_cast<char>(value_tag));
  put_u16(buffer, name.size());
  buffer.append(name);
  put_u16(buffer, value.size());
  buffer.append(value);
}

// The header is given an explicit length of 8 because it contains zero bytes, at which a plain C
// string would end. Charset and natural language come first, as IPP requires of the operation
// attributes.
std::string build_ipp_request(std::string_view printer_uri) {
  // Version 2.0, Get-Printer-Attributes (0x000B), request id 1.
  std::string out{"\x02\x00\x00\x0B\x00\x00\x00\x01", 8};
  out.push_back(static_cast<char>(kIppTagOperation));
  put_ipp_attribute(out, kIppTagCharset, "attributes-charset", "utf-8");
  put_ipp_attribute(out, kIppTagLanguage, "attributes-natural-language", "en");
  put_ipp_attribute(out, kIppTagUri, "printer-uri", printer_uri);
  put_ipp_attribute(out, kIppTagKeyword, "requested-attributes", "marker-names");
  // The empty names tie these values to "requested-attributes", so nothing may be written between
  // that attribute and this loop.
  for (const std::string_view more : kIppMoreMarkers) put_ipp_attribute(out, kIppTagKeyword, "", more);
  out.push_back(static_cast<char>(kIppTagEnd));
  return out;
}

// Returns the body of a 200 answer, with chunked encoding undone, or none for another status or a
// chunked body that breaks off early.
std::optional<std::string> read_http_body(std::string_view response) {
  if (response.size() < 4) return std::nullopt;
  const auto blank = response.find("\r\n\r\n");
  if (blank == std::string_view::npos) return std::nullopt;
  // Only the head is lowercased, so that header names match in any case; the body is binary and
  // must stay as it came.
  const std::string head = text::to_lowercase(text::decode_utf8_lossy(response.substr(0, blank)));
  if (head.size() < 12 || !(head.starts_with("http/1.1 200") || head.starts_with("http/1.0 200"))) {
    return std::nullopt;
  }
  std::string_view rest = response.substr(blank + 4);
  if (head.find("transfer-encoding: chunked") == std::string::npos) return std::string(rest);

  std::string body;
  for (;;) {
    if (rest.size() < 2) return std::nullopt;
    const auto line_end = rest.find("\r\n");
    if (line_end == std::string_view::npos) return std::nullopt;
    const auto size = chunk_size(text::decode_utf8_lossy(rest.substr(0, line_end)));
    if (!size) return std::nullopt;
    // The zero-size chunk ends the body, and trailers after it are ignored. For
    // "4\r\nabcd\r\n0\r\n\r\n" the first round appends "abcd" and the second returns here.
    if (*size == 0) return body;
    rest.remove_prefix(line_end + 2);
    // Compared with what is left, never as position + size + 2, which a huge size wraps.
    if (rest.size() < 2 || *size > rest.size() - 2) return std::nullopt;
    body.append(rest.substr(0, static_cast<std::size_t>(*size)));
    // The extra 2 steps over the line break that follows the chunk's data.
    rest.remove_prefix(static_cast<std::size_t>(*size) + 2);
  }
}

// Walks the attributes up to the end tag. Running out of bytes before that tag gives none, so a
// cut-off answer is never returned as a short list.
std::optional<IppResponse> parse_ipp_response(std::string_view body) {
  if (body.size() <= 3) return std::nullopt;
  IppResponse out;
  out.status_code = read_u16(body, 2);
  // The list of the current attribute, found once per name rather than once per value. Before
  // any named attribute the current name is the empty text.
  std::vector<IppValue>* current = nullptr;
  // The first 8 bytes are version, status and request id; attribute groups start after them.
  std::size_t at = 8;
  for (;;) {
    if (at >= body.size()) return std::nullopt;
    const auto tag = static_cast<std::uint8_t>(body[at]);
    if (tag == kIppTagEnd) return out;
    // Tags up to 0x0F open a group and carry no name or value. Groups are not kept apart: equal
    // names in different groups share one list.
    if (tag <= 0x0F) {
      ++at;
      continue;
    }
    ++at;
    // Since at never passes body.size(), the subtraction cannot wrap, and each length is checked
    // before its bytes are read.
    if (body.size() - at < 2) return std::nullopt;
    const std::size_t name_len = read_u16(body, at);
    at += 2;
    if (body.size() - at < name_len) return std::nullopt;
    const std::string_view name = body.substr(at, name_len);
    at += name_len;
    if (body.size() - at < 2) return std::nullopt;
    const std::size_t value_len = read_u16(body, at);
    at += 2;
    if (body.size() - at < value_len) return std::nullopt;
    const std::string_view value = body.substr(at, value_len);
    at += value_len;
    if (!text::is_valid_utf8(name)) return std::nullopt;
    // An empty name continues the current list. A new entry is inserted only here, and current is
    // reset in the same step, so no old pointer is used after an insertion.
    if (!name.empty() || current == nullptr) {
      const auto it = out.attributes.find(name);
      current = it != out.attributes.end() ? &it->second : &out.attributes[std::string(name)];
    }
    current->push_back(decode_ipp_value(tag, value));
  }
}

// A value that is not text yields an empty string instead of being skipped, so index i still means
// the same marker as in the other lists.
std::vector<std::string> ipp_texts(const IppResponse& response, std::string_view name) {
  std::vector<std::string> out;
  const auto it = response.attributes.find(name);
  if (it == response.attributes.end()) return out;
  for (const IppValue& value : it->second) {
    const auto* text_value = std::get_if<ipp_value::Text>(&value);
    out.push_back(text_value != nullptr ? text_value->value : std::string{});
  }
  return out;
}

// Keeps positions as ipp_texts does, with none standing for a value that is not an integer.
std::vector<std::optional<std::int32_t>> ipp_integers(const IppResponse& response, std::string_view name) {
  std::vector<std::optional<std::int32_t>> out;
  const auto it = response.attributes.find(name);
  if (it == response.attributes.end()) return out;
  for (const IppValue& value : it->second) {
    const auto* integer = std::get_if<ipp_value::Integer>(&value);
    out.push_back(integer != nullptr ? std::optional(integer->value) : std::nullopt);
  }
  return out;
}

// Two kinds of failure are told apart. No address, no connection or no time ends the search, since
// another path would fare no better; an unusable answer moves on to the next path.
std::optional<IppResponse> ipp_get_printer_attributes(const platform::Platform& windows, std::string_view host,
                                                      std::uint16_t port, Clock::time_point deadline) {
  if (!windows.net) return std::nullopt;
  for (const std::string_view path : kIppPaths) {
    if (!time_left(deadline)) return std::nullopt;
    const auto addresses = windows.net->resolve(host, port);
    if (!addresses || addresses->empty()) return std::nullopt;
    const auto answer = ipp_exchange(windows, addresses->front(), host, port, path, deadline);
    if (!answer) return std::nullopt;
    const auto body = read_http_body(*answer);
    if (!body) continue;
    auto response = parse_ipp_response(*body);
    // IPP status codes below 0x0100 are the successful ones; from there up the printer has refused
    // or failed the request.
    if (!response || response->status_code >= 0x0100) continue;
    return response;
  }
  return std::nullopt;
}

}  // namespace mendly::app::functions
