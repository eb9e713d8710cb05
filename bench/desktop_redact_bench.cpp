// The privacy filter beside the least work that finds the same names:
// - redact_text of a 4,000-character message on a store with 200 Wi-Fi and 20 printer aliases,
//   beside one ASCII-case-insensitive substring search per stored name over the same text
//   (target: at most 4 times);
// - redact_function_result of an 8 KiB network.wifi_scan result on the same store, beside the
//   same per-name search over every string of that result (target: at most 4 times);
// - find_mac_addresses over a 64 KiB adapter listing, beside one PCRE2 scan of the same text with
//   MAC_ADDRESS_PATTERN alone (target: at most 3 times).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/redact/alias_seed.h"
#include "mendly/app/core/redact/mac_address.h"
#include "mendly/app/core/redact/result_redaction.h"
#include "mendly/app/core/redact/text_redaction.h"
#include "mendly/app/core/store.h"
#include "mendly/base/text.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly::app::core;
using namespace mendly::app::core::redact;
using mendly::base::text::ascii_lowercase;

constexpr std::size_t kMessageChars = 4'000;
constexpr std::size_t kResultBytes = 8 * 1024;
constexpr std::size_t kListingBytes = 64 * 1024;

const LocalNames kLaptop{.user_name = "ana",
                         .profile_path = R"(C:\Users\ana)",
                         .netbios_name = "ANA-LAPTOP",
                         .serial_number = "NW3K7QF2"};

std::string wifi_name(int i) {
  return fmt::format("Rossi-{:03} Net", i);
}
std::string printer_name(int i) {
  return fmt::format("Laser {:02} Floor", i);
}

// A store in a temporary folder with the aliases of 200 networks and 20 printers.
struct FilledStore {
  mendly::test_support::TempFolder folder;
  std::unique_ptr<Store> store;
  std::vector<std::string> names;  // every stored name, lower-cased, for the baselines

  FilledStore() {
    auto opened = open_store((folder.path() / "mendly.sqlite").string());
    if (!opened) return;
    store = std::make_unique<Store>(std::move(*opened));
    std::vector<std::string> wifi;
    for (int i = 0; i < 200; ++i) wifi.push_back(wifi_name(i));
    std::vector<InstalledPrinter> printers;
    for (int i = 0; i < 20; ++i) printers.push_back({printer_name(i), printer_name(i)});
    if (!add_wifi_aliases(*store, wifi) || !add_printer_aliases(*store, printers)) store.reset();
    for (const auto& name : wifi) names.push_back(ascii_lowercase(name));
    for (const auto& printer : printers) names.push_back(ascii_lowercase(printer.queue_name));
  }
};

// A user's message: everyday sentences with a few of the private names among them.
std::string message() {
  std::string text;
  for (int i = 0; text.size() < kMessageChars; ++i) {
    text += fmt::format("Since Monday my laptop drops the connection to {} about every hour, ",
                        wifi_name(i * 7 % 200));
    text += "the printer in the hall says it is offline and the fan is loud. ";
    if (i % 3 == 0) text += fmt::format("ana tried {} again. ", printer_name(i % 20));
  }
  return mendly::base::text::take_chars(text, kMessageChars);
}

nlohmann::json wifi_scan_result() {
  nlohmann::json networks = nlohmann::json::array();
  nlohmann::json saved = nlohmann::json::array();
  for (int i = 0;
       nlohmann::json{{"networks", networks}, {"saved_in_range", saved}}.dump().size() < kResultBytes; ++i) {
    // Every fourth network is a saved one, listed again under saved_in_range as a scan lists it.
    const std::string name = i % 4 == 0 ? wifi_name(i) : fmt::format("Nearby {:03}", i);
    networks.push_back(
        {{"network", name},
         {"bssid", fmt::format("00:1a:2b:3c:{:02x}:{:02x}", i / 256, i % 256)},
         {"signal", 40 + i % 50},
         {"band", i % 2 == 0 ? "2.4 GHz" : "5 GHz"},
         {"security", "WPA2-Personal"},
         {"note", fmt::format("channel {} is crowded near {}", 1 + i % 11, wifi_name(i % 200))}});
    if (i % 4 == 0) saved.push_back(name);
  }
  return {{"networks", networks}, {"saved_in_range", saved}};
}

// What ipconfig /all prints for a handful of adapters, again and again.
std::string adapter_listing() {
  std::string text;
  for (int i = 0; text.size() < kListingBytes; ++i) {
    text += fmt::format("Ethernet adapter Ethernet {}:\n", i);
    text += "   Connection-specific DNS Suffix  . : home\n";
    text += fmt::format("   Physical Address. . . . . . . . . : 00-1A-2B-3C-{:02X}-{:02X}\n", i / 256 % 256,
                        i % 256);
    text += fmt::format("   Link-local IPv6 Address . . . . . : fe80::1c2b:3a4d:5e6f:{:x}%12\n", i);
    text += fmt::format("   IPv4 Address. . . . . . . . . . . : 192.168.1.{}\n", i % 250);
    text += "   Lease Obtained. . . . . . . . . . : Monday, 3 June 2024 08:12:44\n";
    text += fmt::format("   BSSID . . . . . . . . . . . . . . : 001a2b3c{:04x}\n", i % 65536);
  }
  return text;
}

std::size_t count_names(std::string_view text, const std::vector<std::string>& names) {
  const std::string folded = ascii_lowercase(text);
  std::size_t found = 0;
  for (const std::string& name : names) {
    for (std::size_t at = folded.find(name); at != std::string::npos;
         at = folded.find(name, at + name.size()))
      ++found;
  }
  return found;
}

void count_names_in_strings(const nlohmann::json& value, const std::vector<std::string>& names,
                            std::size_t& found) {
  if (value.is_string()) {
    found += count_names(value.get_ref<const std::string&>(), names);
  } else if (value.is_structured()) {
    for (const auto& member : value) count_names_in_strings(member, names, found);
  }
}

void BM_RedactText(benchmark::State& state) {
  FilledStore filled;
  if (!filled.store) return state.SkipWithError("the store could not be filled");
  const std::string text = message();
  PrivateNames names = add_private_names(kLaptop, *filled.store);
  for (auto _ : state) {
    auto filtered = redact_text(names, text);
    if (!filtered) return state.SkipWithError("the filter failed");
    benchmark::DoNotOptimize(filtered);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactText)->Unit(benchmark::kMicrosecond);

void BM_RedactTextBaseline(benchmark::State& state) {
  FilledStore filled;
  const std::string text = message();
  for (auto _ : state) benchmark::DoNotOptimize(count_names(text, filled.names));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RedactTextBaseline)->Unit(benchmark::kMicrosecond);

void BM_RedactWifiScanResult(benchmark::State& state) {
  FilledStore filled;
  if (!filled.store) return state.SkipWithError("the store could not be filled");
  const nlohmann::json result = wifi_scan_result();
  PrivateNames names = add_private_names(kLaptop, *filled.store);
  for (auto _ : state) {
    nlohmann::json copy = result;
    if (!redact_function_result(names, "network.wifi_scan", copy))
      return state.SkipWithError("the filter failed");
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RedactWifiScanResult)->Unit(benchmark::kMicrosecond);

void BM_RedactWifiScanResultBaseline(benchmark::State& state) {
  FilledStore filled;
  const nlohmann::json result = wifi_scan_result();
  for (auto _ : state) {
    nlohmann::json copy = result;  // the filter works on a copy too
    std::size_t found = 0;
    count_names_in_strings(copy, filled.names, found);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_RedactWifiScanResultBaseline)->Unit(benchmark::kMicrosecond);

void BM_FindMacAddresses(benchmark::State& state) {
  const std::string text = adapter_listing();
  for (auto _ : state) {
    auto found = find_mac_addresses(text);
    if (!found) return state.SkipWithError("the search failed");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindMacAddresses)->Unit(benchmark::kMicrosecond);

void BM_FindMacAddressesBaseline(benchmark::State& state) {
  const std::string text = adapter_listing();
  auto expression = Regex::compile(MAC_ADDRESS_PATTERN);
  if (!expression) return state.SkipWithError("the expression did not compile");
  for (auto _ : state) {
    auto found = (*expression)->find_all(text);
    if (!found) return state.SkipWithError("the search failed");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindMacAddressesBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
