// Decoding a printer's answer: read_http_body over a 256 KiB chunked answer and parse_ipp_response
// of the body it gives, beside a plain scan of the same bytes for the chunks' "\r\n" delimiters in
// the same run (target: at most 4 times).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstring>
#include <string>

#include "mendly/app/functions/windows/supplies/ipp_client.h"

namespace {

using namespace mendly;

// Marker attributes up to about 256 KiB of IPP, sent in chunks of 4 KiB with an extension each.
std::string chunked_ipp_answer() {
  std::string ipp{"\x02\x00\x00\x00\x00\x00\x00\x01\x04", 9};
  for (int i = 0; ipp.size() < app::functions::kIppReadMax - 8'192; ++i) {
    app::functions::put_ipp_attribute(ipp, 0x42, i == 0 ? "marker-names" : "", fmt::format("Toner {:06}", i));
    app::functions::put_ipp_attribute(ipp, 0x21, i == 0 ? "marker-levels" : "", std::string("\x00\x00\x00\x32", 4));
  }
  ipp.push_back('\x03');
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < ipp.size(); at += 4'096) {
    const std::string_view piece = std::string_view(ipp).substr(at, 4'096);
    out += fmt::format("{:x};n={}\r\n", piece.size(), at);
    out += piece;
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

void BM_DecodeChunkedIppAnswer(benchmark::State& state) {
  const std::string answer = chunked_ipp_answer();
  for (auto _ : state) {
    auto body = app::functions::read_http_body(answer);
    if (!body) return state.SkipWithError("the answer does not decode");
    auto response = app::functions::parse_ipp_response(*body);
    if (!response) return state.SkipWithError("the body does not parse");
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_DecodeChunkedIppAnswer);

void BM_ScanAnswerForDelimiters(benchmark::State& state) {
  const std::string answer = chunked_ipp_answer();
  for (auto _ : state) {
    // Every byte looked at once, as the decoder must.
    std::size_t found = 0;
    for (std::size_t at = 0; at + 1 < answer.size(); ++at) found += answer[at] == '\r' && answer[at + 1] == '\n';
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_ScanAnswerForDelimiters);

}  // namespace
