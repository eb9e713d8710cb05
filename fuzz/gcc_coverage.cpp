// Edge coverage for libFuzzer in GCC builds. GCC can only emit -fsanitize-coverage=trace-pc (a call
// per basic block), which libFuzzer no longer reads; the link renames those calls to the function
// below (-Wl,--wrap), which counts each block's caller address into a fixed table of 8-bit
// counters handed to libFuzzer as if the compiler had made it. Blocks whose addresses collide share
// a counter, which costs some precision and nothing else. Comparisons (trace-cmp) go straight to
// libFuzzer. This file itself is built without instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);
void __wrap___sanitizer_cov_trace_pc();
void __sanitizer_cov_trace_cmpf(float, float);
void __sanitizer_cov_trace_cmpd(double, double);
}

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 18;
std::uint8_t counters[kSlots];
// libFuzzer wants one (address, flags) pair per counter; the slot numbers stand in for addresses.
std::uintptr_t pc_table[2 * kSlots];

[[gnu::constructor]] void register_counters() {
  for (std::size_t i = 0; i < kSlots; ++i) pc_table[2 * i] = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kSlots);
}

}  // namespace

extern "C" void __wrap___sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 18)) & (kSlots - 1)];
}

// GCC traces floating-point comparisons too; libFuzzer has no use for them.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
