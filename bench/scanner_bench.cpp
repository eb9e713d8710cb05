// The scanner status readers over a 64 KiB WS-Scan answer of 2,000 elements, beside one plain
// scan of the same bytes for "<" (target: at most 3 times; one pass, no quadratic search for
// the closing tags).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "mendly/app/functions/windows/scanner/scanner_protocols.h"

namespace {

namespace functions = mendly::app::functions;

// A GetScannerElements answer: the status with its state, then condition entries until the
// answer holds 2,000 elements in about 64 KiB.
std::string wsd_answer() {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope><soap:Body><sca:GetScannerElementsResponse>"
      "<sca:ScannerElements><sca:ElementData Name=\"sca:ScannerStatus\" Valid=\"true\"><sca:ScannerStatus>"
      "<sca:ScannerState>Processing</sca:ScannerState><sca:ScannerStateReasons>"
      "<sca:ScannerStateReason>MediaJam</sca:ScannerStateReason></sca:ScannerStateReasons>"
      "<sca:ActiveConditions>";
  int elements = 10;
  for (int i = 0; elements < 2'000; ++i, elements += 3) {
    body += "<sca:DeviceCondition><sca:Component>ADF</sca:Component><sca:Name>Condition";
    body += std::to_string(i);
    body += " with a longer text to pad it</sca:Name></sca:DeviceCondition>";
  }
  body += "</sca:ActiveConditions></sca:ScannerStatus></sca:ElementData></sca:ScannerElements>"
          "</sca:GetScannerElementsResponse></soap:Body></soap:Envelope>";
  return body;
}

const std::string& answer() {
  static const std::string text = [] {
    std::string body = wsd_answer();
    while (body.size() < 64 * 1024) body.insert(body.size() - 16, " ");
    return body;
  }();
  return text;
}

void BM_ReadWsdStatus(benchmark::State& state) {
  const std::string& body = answer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(functions::find_elements(body, "DeviceCondition"));
    benchmark::DoNotOptimize(functions::parse_wsd_status(body));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadWsdStatus);

// The baseline: one pass over the same bytes counting "<".
void BM_ScanForTags(benchmark::State& state) {
  const std::string& body = answer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::count(body.begin(), body.end(), '<'));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ScanForTags);

}  // namespace
