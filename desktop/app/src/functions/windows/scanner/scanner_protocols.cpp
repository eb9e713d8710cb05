/*
 * Builds the eSCL and WSD status requests and turns the raw replies into short state and feeder
 * words. A request text goes through http_exchange, whose read loops call reply_complete to know
 * when to stop and which ends with parse_http_response. The body then goes to parse_escl_status or
 * wsd_status_from_reply, which look up elements by scanning the text, not with an XML parser.
 * Nothing here keeps state between calls. Views returned by the element searches point into the
 * caller's text, which must outlive them; the state and feeder words are literals.
 */
#include "mendly/app/functions/windows/scanner/scanner_protocols.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "mendly/app/functions/windows/scanner/scanner_status.h"
#include "mendly/base/crypto.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

constexpr std::string_view kProtoHeadEnd = "\r\n\r\n";
constexpr std::string_view kSoapEnvelopeNs = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kAddressingNs = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr std::string_view kScanNs = "http://schemas.microsoft.com/windows/2006/08/wdp/scan";

// An unsigned number in `base` as an ordinary parser reads it: an optional "+", then digits only.
std::optional<std::uint64_t> proto_number(std::string_view text, int base) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars stops quietly at the first foreign character, so "12x" would read as 12 without the
  // end test. Overflow is reported through ec.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The head's lines after the status line, split at LF with a CR before it removed.
template <typename Visit>
bool proto_each_header(std::string_view head, Visit visit) {
  auto newline = head.find('\n');
  if (newline == std::string_view::npos) return false;
  std::string_view rest = head.substr(newline + 1);
  while (true) {
    newline = rest.find('\n');
    // The head is cut before the blank line, so its last line has no LF; substr with npos then
    // takes all that is left.
    std::string_view line = rest.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (visit(line)) return true;
    if (newline == std::string_view::npos) return false;
    rest.remove_prefix(newline + 1);
  }
}

// A fixed set instead of std::isspace, which depends on the locale and is undefined for negative
// char values.
bool proto_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool proto_letters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

}  // namespace

// Splits at the first colon only, so a value such as "host:80" stays whole. The name is matched
// without regard to case, and an empty value gives an empty view, not nullopt. The result points
// into `line`.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!base::text::equals_ignore_ascii_case(base::text::trim_text(line.substr(0, colon)), name)) return std::nullopt;
  return base::text::trim_text(line.substr(colon + 1));
}

bool is_chunked_body(std::string_view head) {
  return proto_each_header(head, [](std::string_view line) {
    const auto value = header_value(line, "transfer-encoding");
    // A search within the value, so a list such as "gzip, chunked" counts too.
    return value && base::text::ascii_lowercase(*value).find("chunked") != std::string::npos;
  });
}

// Tells the read loops they may stop early. False does not mean an error: the loops then go on
// until the stream ends, the time budget is spent or the size limit is reached.
bool reply_complete(std::string_view bytes) {
  const auto end = bytes.find(kProtoHeadEnd);
  if (end == std::string_view::npos) return false;
  const std::string head = base::text::decode_utf8_lossy(bytes.substr(0, end));
  const std::string_view body = bytes.substr(end + kProtoHeadEnd.size());
  // A chunked body without trailers ends in a zero chunk, the five bytes "0", CR, LF, CR, LF. This
  // test comes first because Content-Length does not count for a chunked body.
  if (is_chunked_body(head)) return body.size() >= 5 && body.ends_with("0\r\n\r\n");
  std::optional<std::uint64_t> length;
  proto_each_header(head, [&](std::string_view line) {
    // A Content-Length that is not a number leaves `length` empty, so the walk goes on to the next
    // header.
    if (const auto value = header_value(line, "content-length")) length = proto_number(*value, 10);
    return length.has_value();
  });
  // With no length given, only the end of the stream marks the end of the body; both requests send
  // "Connection: close" for that.
  return length && body.size() >= *length;
}

// Joins the chunk contents and keeps what it has when the input breaks off or a size line is
// unreadable. For "5;x=1" CRLF "hello" CRLF "0" CRLF CRLF, the size is read as 5, "hello" is
// copied, and the zero chunk ends the loop.
std::string decode_chunked(std::string_view bytes) {
  std::string out;
  std::string_view rest = bytes;
  while (rest.size() >= 2) {
    const auto crlf = rest.find("\r\n");
    if (crlf == std::string_view::npos) break;
    const std::string line = base::text::decode_utf8_lossy(rest.substr(0, crlf));
    // Drops a chunk extension after ";"; without one, npos keeps the whole line.
    std::string_view size_text = std::string_view(line).substr(0, line.find(';'));
    const auto size = proto_number(base::text::trim_text(size_text), 16);
    if (!size || *size == 0) break;
    rest.remove_prefix(crlf + 2);
    // Comparing before any slicing handles a cut-off last chunk and also huge sizes, since nothing
    // is added to *size that could overflow.
    if (*size >= rest.size()) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, *size));
    rest.remove_prefix(*size);
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
  }
  return out;
}

// Needs only the blank line after the head and a readable status line. A body cut short by the
// size or time limit still gives a reply, so the parsers must cope with partial text.
std::optional<HttpReply> parse_http_response(std::string_view bytes) {
  const auto end = bytes.find(kProtoHeadEnd);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string head = base::text::decode_utf8_lossy(bytes.substr(0, end));
  std::string_view line = std::string_view(head).substr(0, head.find('\n'));
  // The prefix has seven characters, so a length of eight guarantees that the minor version read
  // below exists.
  if (!line.starts_with("HTTP/1.") || line.size() < 8) return std::nullopt;
  // The minor version is one character, whatever it is.
  std::string_view rest = line.substr(7);
  const std::size_t minor = base::text::decode_utf8_char(rest).length;
  rest.remove_prefix(minor);
  while (!rest.empty() && proto_space(rest.front())) rest.remove_prefix(1);
  if (rest.size() < 3) return std::nullopt;
  // Only the three characters after the spaces are read, so "HTTP/1.1 200" without a reason phrase
  // works as well.
  const auto code = proto_number(rest.substr(0, 3), 10);
  if (!code || *code > 0xFFFF) return std::nullopt;
  const std::string_view body = bytes.substr(end + kProtoHeadEnd.size());
  HttpReply reply{static_cast<std::uint16_t>(*code), {}};
  reply.body = is_chunked_body(head) ? base::text::decode_utf8_lossy(decode_chunked(body))
                                     : base::text::decode_utf8_lossy(body);
  return reply;
}

// Gives the inner text of each element with this local name, whatever its prefix and depth. A
// found element is skipped as a whole, so matches nested inside it are not listed; searching
// deeper means calling this again on the content.
std::vector<std::string_view> find_elements(std::string_view xml, std::string_view local_name) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (true) {
    const auto open = xml.find('<', at);
    if (open == std::string_view::npos) break;
    const auto close = xml.find('>', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view tag = xml.substr(open + 1, close - open - 1);
    at = close + 1;
    // Declarations, comments, closing tags and self-closing elements carry no content to return.
    if (tag.empty() || tag.front() == '!' || tag.front() == '/' || tag.front() == '?' || tag.back() == '/') continue;
    const auto space = std::find_if(tag.begin(), tag.end(), proto_space);
    // Cuts off attributes but keeps the prefix, which is needed to find the matching closing tag.
    const std::string_view name = tag.substr(0, static_cast<std::size_t>(space - tag.begin()));
    const auto colon = name.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (local != local_name) continue;
    // Without the ">", a closing tag with a space before it is found too.
    const std::string closing = fmt::format("</{}", name);
    const auto end = xml.find(closing, at);
    // An element that never closes, as in a truncated body, ends the search; earlier finds are
    // kept.
    if (end == std::string_view::npos) break;
    // In "<pwg:State>Idle</pwg:State>" the content starts at 11 and the closing tag at 15, which
    // gives "Idle".
    found.push_back(xml.substr(at, end - at));
    at = end + closing.size();
  }
  return found;
}

// Skips elements that are empty or hold markup, digits or several words, and takes the first plain
// word among the rest.
std::optional<std::string_view> first_word_element(std::string_view xml, std::string_view local_name) {
  for (const auto content : find_elements(xml, local_name)) {
    const std::string_view word = base::text::trim_text(content);
    if (!word.empty() && proto_letters(word)) return word;
  }
  return std::nullopt;
}

// A missing or unfamiliar State gives "unknown". For the feeder the two cases differ: no AdfState
// means "none", while an unfamiliar word means "problem".
std::pair<std::string_view, std::string_view> parse_escl_status(std::string_view body) {
  std::string_view state = "unknown";
  if (const auto word = first_word_element(body, "State")) {
    if (*word == "Idle") state = "ready";
    else if (*word == "Processing" || *word == "Testing") state = "busy";
    else if (*word == "Stopped") state = "stopped";
    else if (*word == "Down") state = "down";
  }
  std::string_view feeder = "none";
  if (const auto word = first_word_element(body, "AdfState")) {
    if (*word == "ScannerAdfJam" || *word == "ScannerAdfMispick" || *word == "ScannerAdfMultipickDetected") feeder = "jam";
    else if (*word == "ScannerAdfEmpty") feeder = "empty";
    else if (*word == "ScannerAdfLoaded") feeder = "loaded";
    else if (*word == "ScannerAdfHatchOpen") feeder = "open";
    else if (*word == "ScannerAdfProcessing") feeder = "busy";
    else feeder = "problem";
  }
  return {state, feeder};
}

// Reads only the first ScannerStatus block. The feeder word starts at "none" and
// worse_feeder_state combines it with each finding, so several conditions end in one word.
std::pair<std::string_view, std::string_view> parse_wsd_status(std::string_view body) {
  const auto statuses = find_elements(body, "ScannerStatus");
  if (statuses.empty()) return {"unknown", "none"};
  const std::string_view status = statuses.front();
  std::string_view state = "unknown";
  if (const auto word = first_word_element(status, "ScannerState")) {
    if (*word == "Idle") state = "ready";
    else if (*word == "Processing") state = "busy";
    else if (*word == "Stopped") state = "stopped";
  }
  std::string_view feeder = "none";
  if (const auto conditions = find_elements(status, "ActiveConditions"); !conditions.empty()) {
    for (const auto condition : find_elements(conditions.front(), "DeviceCondition")) {
      const auto component = first_word_element(condition, "Component");
      // Conditions of other components, or without a readable component, do not affect the feeder.
      if (!component || !base::text::equals_ignore_ascii_case(*component, "adf")) continue;
      // Stays in force when the condition has no name or one not listed below.
      std::string_view word = "problem";
      if (const auto name = first_word_element(condition, "Name")) {
        if (*name == "MediaJam" || *name == "MultipleFeedError") word = "jam";
        else if (*name == "CoverOpen" || *name == "InterlockOpen") word = "open";
        else if (*name == "InputTrayEmpty") word = "empty";
      }
      feeder = worse_feeder_state(feeder, word);
    }
  }
  // These reasons name no component, so only the two feed faults are applied to the feeder.
  for (const auto reason : find_elements(status, "ScannerStateReason")) {
    const std::string_view word = base::text::trim_text(reason);
    if (word == "MediaJam" || word == "MultipleFeedError") feeder = worse_feeder_state(feeder, "jam");
  }
  return {state, feeder};
}

ScannerAnswer wsd_status_from_reply(const std::optional<HttpReply>& reply) {
  if (!reply) return {};
  // A SOAP fault is still an answer; an HTML error page is not.
  if (reply->status != 200 && find_elements(reply->body, "Envelope").empty()) return {};
  // A fault has no ScannerStatus, so it comes out as answered with state "unknown" and feeder
  // "none".
  const auto [state, feeder] = parse_wsd_status(reply->body);
  return {std::string(state), true, std::string(feeder)};
}

// Slashes around the path are trimmed, so "eSCL" and "/eSCL/" both ask for "/eSCL/ScannerStatus".
// The Host header carries the numeric address that is connected to, not the announced name.
std::string escl_request_text(const Ipv4Address& ipv4, std::uint16_t port, std::string_view path) {
  return fmt::format("GET /{}/ScannerStatus HTTP/1.1\r\nHost: {}.{}.{}.{}:{}\r\nAccept: */*\r\nConnection: close\r\n\r\n",
                     base::text::trim_char(path, '/'), ipv4[0], ipv4[1], ipv4[2], ipv4[3], port);
}

// The path is placed straight after the port and into the request line, so it must start with "/".
// The namespace in slot {2} also forms the beginning of the Action value.
std::string wsd_scan_request(const ServiceEndpoint& target, std::string_view message_id) {
  const std::string host = fmt::format("{}.{}.{}.{}", target.ipv4[0], target.ipv4[1], target.ipv4[2], target.ipv4[3]);
  const std::string to = fmt::format("{}://{}:{}{}", target.tls ? "https" : "http", host, target.port, target.path);
  const std::string body = fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?>)"
      R"(<soap:Envelope xmlns:soap="{0}" xmlns:wsa="{1}" xmlns:sca="{2}">)"
      R"(<soap:Header><wsa:To>{3}</wsa:To><wsa:Action>{2}/GetScannerElements</wsa:Action>)"
      R"(<wsa:MessageID>urn:uuid:{4}</wsa:MessageID>)"
      R"(<wsa:ReplyTo><wsa:Address>{1}/role/anonymous</wsa:Address></wsa:ReplyTo></soap:Header>)"
      R"(<soap:Body><sca:GetScannerElementsRequest><sca:RequestedElements><sca:Name>sca:ScannerStatus</sca:Name>)"
      R"(</sca:RequestedElements></sca:GetScannerElementsRequest></soap:Body></soap:Envelope>)",
      kSoapEnvelopeNs, kAddressingNs, kScanNs, to, message_id);
  // Content-Length is the byte size of the finished envelope, so the body has to be built first.
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: "
      "{}\r\nConnection: close\r\n\r\n{}",
      target.path, host, target.port, body.size(), body);
}

std::optional<HttpReply> escl_status_request(const platform::Platform& windows, const Ipv4Address& ipv4,
                                             std::uint16_t port, bool tls, std::string_view path,
                                             const ScannerHttpLimits& limits) {
  return http_exchange(windows, ipv4, port, tls, escl_request_text(ipv4, port, path), limits);
}

std::optional<HttpReply> wsd_status_request(const platform::Platform& windows, const ServiceEndpoint& target,
                                            const ScannerHttpLimits& limits) {
  // Each request carries a new message id; if none can be generated, nothing is sent and the
  // caller sees no reply.
  auto id = base::crypto::random_uuid_v4();
  if (!id) return std::nullopt;
  return http_exchange(windows, target.ipv4, target.port, target.tls, wsd_scan_request(target, *id), limits);
}

}  // namespace mendly::app::functions
