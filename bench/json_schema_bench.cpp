// Validating a typical function-parameter schema, beside a deep copy of the same instance (the
// baseline: the cost of touching every value once). The target is ratio <= 1.0 for the valid
// instance; the invalid one pays for its error list.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "mendly/common/json_schema.h"

// Every allocation of the program is counted, to show the valid path makes none.
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// GCC pairs the library's operator new with free() here and warns, though this file replaces
// both halves; the pairing is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using mendly::common::json_schema::Validator;
using nlohmann::json;

const json& schema() {
  static const json s = json::parse(R"({
    "type": "object",
    "properties": {
      "printer": {"type": "string", "minLength": 1, "maxLength": 256},
      "job_id": {"type": "integer", "minimum": 0, "maximum": 4294967295},
      "action": {"enum": ["pause", "resume", "cancel", "restart"]},
      "copies": {"type": "integer", "minimum": 1, "maximum": 99},
      "duplex": {"type": "boolean"},
      "paper": {"type": "string", "pattern": "^[A-Z][0-9]$"},
      "scale": {"type": "number", "exclusiveMinimum": 0, "maximum": 4},
      "note": {"type": ["string", "null"], "maxLength": 200}
    },
    "required": ["printer", "action"],
    "additionalProperties": false
  })");
  return s;
}

const json& valid_instance() {
  static const json i = json::parse(R"({"printer": "Office LaserJet", "job_id": 42, "action": "cancel",
    "copies": 2, "duplex": true, "paper": "A4", "scale": 1.5, "note": null})");
  return i;
}

const json& invalid_instance() {
  static const json i = json::parse(R"({"printer": "", "job_id": -1, "action": "burn",
    "copies": 200, "duplex": "yes", "paper": "letter", "scale": 0, "extra": 1})");
  return i;
}

Validator compiled() {
  auto v = Validator::compile(schema());
  if (!v) std::abort();
  return *v;
}

void BM_DeepCopy(benchmark::State& state) {
  for (auto _ : state) {
    json copy = valid_instance();
    benchmark::DoNotOptimize(copy);
  }
  state.SetLabel("baseline");
}
BENCHMARK(BM_DeepCopy);

void BM_ValidateValid(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Validator v = compiled();
  const std::size_t allocations_before = g_allocations.load();
  const auto start = Clock::now();
  for (auto _ : state) {
    auto errors = v.validate(valid_instance());
    benchmark::DoNotOptimize(errors);
  }
  const auto validate_time = Clock::now() - start;
  const std::size_t allocations = g_allocations.load() - allocations_before;
  // The baseline, measured here for as many iterations so the ratio holds on a noisy machine.
  const auto copy_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    json copy = valid_instance();
    benchmark::DoNotOptimize(copy);
  }
  const auto copy_time = Clock::now() - copy_start;
  const double n = static_cast<double>(state.iterations());
  const double validate_ns = std::chrono::duration<double, std::nano>(validate_time).count() / n;
  const double copy_ns = std::chrono::duration<double, std::nano>(copy_time).count() / n;
  state.counters["validate_ns"] = validate_ns;
  state.counters["deep_copy_ns"] = copy_ns;
  state.counters["ratio"] = validate_ns / copy_ns;
  state.counters["allocs_per_validation"] = static_cast<double>(allocations) / n;
  state.counters["validations_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateValid);

void BM_IsValidValid(benchmark::State& state) {
  const Validator v = compiled();
  for (auto _ : state) benchmark::DoNotOptimize(v.is_valid(valid_instance()));
}
BENCHMARK(BM_IsValidValid);

void BM_ValidateInvalid(benchmark::State& state) {
  const Validator v = compiled();
  for (auto _ : state) {
    auto errors = v.validate(invalid_instance());
    benchmark::DoNotOptimize(errors);
  }
  state.counters["validations_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ValidateInvalid);

// uniqueItems over n distinct integers, the worst case (nothing ends the check early), beside
// a deep copy of the same array. Comparing every pair took 10 s for 20,000 items; sorting their
// canonical forms keeps the ratio near log n.
void BM_UniqueItems(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto compiled_unique = Validator::compile(json{{"uniqueItems", true}});
  if (!compiled_unique) std::abort();
  json items = json::array();
  for (std::int64_t i = 0; i < state.range(0); ++i) items.push_back(i);
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(compiled_unique->is_valid(items));
  const auto check_time = Clock::now() - start;
  const auto copy_start = Clock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    json copy = items;
    benchmark::DoNotOptimize(copy);
  }
  const auto copy_time = Clock::now() - copy_start;
  state.counters["ratio"] =
      std::chrono::duration<double>(check_time) / std::chrono::duration<double>(copy_time);
}
BENCHMARK(BM_UniqueItems)->Arg(20'000)->Arg(60'000)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
  for (auto _ : state) {
    auto v = Validator::compile(schema());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Compile);

}  // namespace
