// The scanner client's readers of outside bytes: whole responses, status lines, headers, chunks,
// the element search and both status readers, and the two requests as they go out.
#include <gtest/gtest.h>

#include "mendly/app/functions/windows/scanner/scanner_protocols.h"

namespace mendly::app::functions {
namespace {

// Pins down how bytes from a scanner become a status, mostly with tables of input and expected
// result. The tests go the way of a reply: reply_complete tells whether all of it has arrived,
// parse_http_response takes out the code and a de-chunked body, find_elements and
// first_word_element pick words from the XML, and the eSCL and WS-Scan readers map those to a
// state and a feeder word. Broken input is expected to end in false, no value, an empty result or
// "unknown". The last test compares both requests byte for byte.
TEST(ScannerHttp, WholeResponses) {
  struct Case {
    const char* note;
    std::string bytes;
    bool whole;
  };
  const Case cases[] = {
      {"length reached, connection left open", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world!", true},
      {"one byte short", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nhello world", false},
      {"name case ignored, value trimmed", "HTTP/1.1 200 OK\r\ncontent-LENGTH:  4\r\n\r\nabcd", true},
      {"a value that is no number is passed over", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\nContent-Length: 2\r\n\r\nab", true},
      {"a lone sign is no number", "HTTP/1.1 200 OK\r\nContent-Length: +\r\n\r\n", false},
      {"too large for 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false},
      {"no length: never whole", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", false},
      {"the status line is no header", "Content-Length: 0\r\nX: y\r\n\r\n", false},
      {"no blank line yet", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false},
      {"final chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4\r\nScan\r\n0\r\n\r\n", true},
      {"chunks still coming", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nScan\r\n", false},
      {"lines split at a bare LF", "HTTP/1.1 200 OK\nContent-Length: 1\n\r\n\r\nx", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(reply_complete(c.bytes), c.whole);
  }
}

TEST(ScannerHttp, StatusLineAndBody) {
  struct Case {
    const char* note;
    std::string bytes;
    // No value means the bytes are not taken as an HTTP/1.x reply at all, which differs from a
    // reply with an error code such as 503.
    std::optional<HttpReply> want;
  };
  // The code must be exactly three digits, though several blanks may precede it and the reason may
  // be missing. In the last case the byte FF becomes U+FFFD, written EF BF BD. Its literals are
  // split before "b" because a hex escape takes in every hex digit that follows, and b is one.
  const Case cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", HttpReply{200, "ok"}},
      {"a busy scanner", "HTTP/1.1 503 Busy\r\n\r\n", HttpReply{503, ""}},
      {"HTTP/1.0 without a reason", "HTTP/1.0   404\r\n\r\nnope", HttpReply{404, "nope"}},
      {"HTTP/2 is not spoken", "HTTP/2 200\r\n\r\n", std::nullopt},
      {"ICY is not HTTP", "ICY 200 OK\r\n\r\n", std::nullopt},
      {"a short code", "HTTP/1.1 20\r\n\r\n", std::nullopt},
      {"letters for a code", "HTTP/1.1 2x0 OK\r\n\r\n", std::nullopt},
      {"no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", std::nullopt},
      {"chunks de-chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nScan\r\n5;x=1\r\nReady\r\n0\r\n\r\n",
       HttpReply{200, "ScanReady"}},
      {"invalid UTF-8 replaced", "HTTP/1.1 200 OK\r\n\r\na\xFF" "b", HttpReply{200, "a\xEF\xBF\xBD" "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_http_response(c.bytes), c.want);
  }
}

// The decoder keeps what it has when the data goes wrong: after "Scan", the size "zz" ends the
// body but does not discard it.
TEST(ScannerHttp, ChunkedBodies) {
  struct Case {
    const char* note;
    std::string bytes;
    std::string want;
  };
  // Sizes are hexadecimal, so " A " is 10 bytes and "ff" asks for 255, of which just the 5 in
  // "short" exist. In "abc4" the size 3 takes "abc", and the 4 is then read as the next size line.
  // A 1 with sixteen zeros is 2 to the power of 64, one more than 64 bits can hold.
  const Case cases[] = {
      {"two chunks, an extension and the end", "4\r\nScan\r\n5;x=1\r\nReady\r\n0\r\n\r\n", "ScanReady"},
      {"a size that is no hex number ends it", "4\r\nScan\r\nzz\r\nmore\r\n", "Scan"},
      {"upper-case hex and blanks", " A \r\n0123456789\r\n0\r\n\r\n", "0123456789"},
      {"a size past the end keeps what is there", "ff\r\nshort", "short"},
      {"a chunk without its CR LF: the next size line follows at once", "3\r\nabc4\r\nnext", "abcnext"},
      {"a lone sign", "+\r\nabc", ""},
      {"too large for 64 bits", "10000000000000000\r\nabc", ""},
      {"one byte", "4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(decode_chunked(c.bytes), c.want);
  }
  // The name is matched without regard to case, and blanks are trimmed around it as well as around
  // the value.
  EXPECT_EQ(header_value("Content-Type : text/xml ", "content-type"), "text/xml");
  // Without a colon there is no header, even when the whole line equals the name asked for.
  EXPECT_EQ(header_value("no colon here", "no colon here"), std::nullopt);
  // The coding may stand anywhere in a comma-separated list and in any case.
  EXPECT_TRUE(is_chunked_body("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, CHUNKED"));
  EXPECT_FALSE(is_chunked_body("Transfer-Encoding: chunked\r\nX: y"));  // the first line is the status line
}

TEST(ScannerXml, ElementsByLocalName) {
  const std::string xml =
      R"(<?xml version="1.0"?><!-- <State>x</State> --><a:Root><pwg:State>Idle</pwg:State><State/>)"
      R"(<ns:State attr="1">Busy</ns:State><Other>no</Other><State>outer<State>inner</State></State></a:Root>)";
  // Text inside the XML comment is skipped, and the self-closing State yields nothing. An element
  // ends at the first matching closing tag, so the nested pair gives "outer<State>inner", and the
  // inner State is not reported again.
  const std::vector<std::string_view> want = {"Idle", "Busy", "outer<State>inner"};
  EXPECT_EQ(find_elements(xml, "State"), want);
  EXPECT_TRUE(find_elements(xml, "state").empty());  // case matters
  EXPECT_TRUE(find_elements("<State>never closed", "State").empty());
  EXPECT_TRUE(find_elements("<State", "State").empty());
  // The closing tag must carry the same prefix as the opening one.
  EXPECT_TRUE(find_elements("<a:State>x</b:State>", "State").empty());
  // "12" is passed over because it is not a word of letters, and the search goes on to the next
  // State, whose blanks are trimmed.
  EXPECT_EQ(first_word_element("<State>12</State><State> Ready </State>", "State"), "Ready");
  // Two words are not cut down to the first one; the element simply doesn't count.
  EXPECT_EQ(first_word_element("<State>Not ready</State>", "State"), std::nullopt);
}

TEST(ScannerXml, EsclStatus) {
  struct Case {
    const char* note;
    std::string body;
    // The state first, then the feeder. Each is read on its own, so an unreadable state still
    // leaves a usable feeder word.
    std::pair<std::string_view, std::string_view> want;
  };
  // A missing feeder element gives "none", while a feeder word that isn't known gives "problem",
  // so a new kind of fault is not shown as an absent feeder. An unknown or missing state gives
  // "unknown".
  const Case cases[] = {
      {"ready and loaded", "<scan:ScannerStatus><pwg:State>Idle</pwg:State><scan:AdfState>ScannerAdfLoaded</scan:AdfState></scan:ScannerStatus>",
       {"ready", "loaded"}},
      {"blanks around the word", "<pwg:State> Idle </pwg:State>", {"ready", "none"}},
      {"case matters", "<pwg:State>idle</pwg:State>", {"unknown", "none"}},
      {"testing is busy", "<State>Testing</State>", {"busy", "none"}},
      {"down", "<State>Down</State><AdfState>ScannerAdfMispick</AdfState>", {"down", "jam"}},
      {"an unknown feeder word", "<State>Stopped</State><AdfState>ScannerAdfInputTrayFailed</AdfState>", {"stopped", "problem"}},
      {"a self-closing state", "<State/><AdfState>ScannerAdfHatchOpen</AdfState>", {"unknown", "open"}},
      {"garbage", "\x01<<>>></", {"unknown", "none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_escl_status(c.body), c.want);
  }
}

TEST(ScannerXml, WsdStatus) {
  // Three hints compete here: a MediaJam reason with blanks around it, an open cover on the Adf
  // and a jam on the Platen. One feeder word has to come out, and "jam" is expected over the open
  // cover.
  const std::string jammed =
      "<soap:Envelope><soap:Body><sca:GetScannerElementsResponse><sca:ScannerElements><sca:ElementData>"
      "<sca:ScannerStatus><sca:ScannerState>Processing</sca:ScannerState>"
      "<sca:ScannerStateReasons><sca:ScannerStateReason> MediaJam </sca:ScannerStateReason></sca:ScannerStateReasons>"
      "<sca:ActiveConditions><sca:DeviceCondition><sca:Component>Adf</sca:Component><sca:Name>CoverOpen</sca:Name>"
      "</sca:DeviceCondition><sca:DeviceCondition><sca:Component>Platen</sca:Component><sca:Name>MediaJam</sca:Name>"
      "</sca:DeviceCondition></sca:ActiveConditions></sca:ScannerStatus></sca:ElementData></sca:ScannerElements>"
      "</sca:GetScannerElementsResponse></soap:Body></soap:Envelope>";
  EXPECT_EQ(parse_wsd_status(jammed), (std::pair<std::string_view, std::string_view>{"busy", "jam"}));
  // The feeder is spelled ADF and adf here, and Adf above. An empty tray is named first, but the
  // name "Odd" next to it makes the result "problem".
  const std::string empty_tray =
      "<ScannerStatus><ScannerState>Idle</ScannerState><ActiveConditions><DeviceCondition><Component>ADF</Component>"
      "<Name>InputTrayEmpty</Name></DeviceCondition><DeviceCondition><Component>adf</Component><Name>Odd</Name>"
      "</DeviceCondition></ActiveConditions></ScannerStatus>";
  EXPECT_EQ(parse_wsd_status(empty_tray), (std::pair<std::string_view, std::string_view>{"ready", "problem"}));
  EXPECT_EQ(parse_wsd_status("<x>nothing</x>"), (std::pair<std::string_view, std::string_view>{"unknown", "none"}));

  const std::string fault = "<s:Envelope><s:Body><s:Fault><s:Reason>No</s:Reason></s:Fault></s:Body></s:Envelope>";
  // A SOAP fault still proves that a scanner is there, so it counts as an answer although its
  // state is unknown.
  EXPECT_EQ(wsd_status_from_reply(HttpReply{500, fault}), (ScannerAnswer{"unknown", true, "none"}));
  // An HTML page is no SOAP envelope, so whatever sent it is not taken for a scanner and the
  // result stays at its defaults.
  EXPECT_EQ(wsd_status_from_reply(HttpReply{404, "<html><body>Not Found</body></html>"}), ScannerAnswer{});
  // No reply at all gets a status of its own, apart from "unknown", which the fault above gives
  // with the answered flag set.
  EXPECT_EQ(wsd_status_from_reply(std::nullopt), (ScannerAnswer{"no_answer", false, "none"}));
  EXPECT_EQ(wsd_status_from_reply(HttpReply{200, empty_tray}), (ScannerAnswer{"ready", true, "problem"}));
}

TEST(ScannerRequests, AsTheyGoOut) {
  // The slashes around the path are dropped before ScannerStatus is added, so none is doubled.
  // Host carries the address and port, not a name.
  EXPECT_EQ(escl_request_text({192, 168, 1, 52}, 8080, "/eSCL/"),
            "GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: 192.168.1.52:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  // The sca prefix must be bound exactly so, because it is used inside the text of the Name
  // element too, where the scanner has to resolve it. The wsa:To address is https because the
  // endpoint's last field is true.
  const std::string body =
      R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" )"
      R"(xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:sca="http://schemas.microsoft.com/windows/2006/08/wdp/scan">)"
      R"(<soap:Header><wsa:To>https://10.0.0.5:5358/wsd/scan</wsa:To>)"
      R"(<wsa:Action>http://schemas.microsoft.com/windows/2006/08/wdp/scan/GetScannerElements</wsa:Action>)"
      R"(<wsa:MessageID>urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e</wsa:MessageID>)"
      R"(<wsa:ReplyTo><wsa:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:Address></wsa:ReplyTo>)"
      R"(</soap:Header><soap:Body><sca:GetScannerElementsRequest><sca:RequestedElements>)"
      R"(<sca:Name>sca:ScannerStatus</sca:Name></sca:RequestedElements></sca:GetScannerElementsRequest></soap:Body></soap:Envelope>)";
  // The message id is passed in, which keeps the text repeatable. Content-Length is worked out
  // from the expected body, so a change to the envelope needs no second edit here.
  EXPECT_EQ(wsd_scan_request({"/wsd/scan", {10, 0, 0, 5}, 5358, true}, "0f8fad5b-d9cb-469f-a165-70867728950e"),
            "POST /wsd/scan HTTP/1.1\r\nHost: 10.0.0.5:5358\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace
}  // namespace mendly::app::functions
