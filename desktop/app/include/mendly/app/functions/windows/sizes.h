#pragma once
// Sizes in tool results: gigabytes of 2^30 bytes to one decimal. The byte count is cut down to
// whole kibibytes, then rounded to tenths of a gigabyte with halves away from zero
// (512,110,190,592 bytes give 476.9).
#include <cstdint>

namespace mendly::app::functions {

// Tenths of a gigabyte.
[[nodiscard]] constexpr std::uint64_t gb_tenths(std::uint64_t bytes) noexcept {
  const std::uint64_t kib = bytes / 1024;
  // kib < 2^54, so ten times it and the half added fit 64 bits.
  return (kib * 10 + (std::uint64_t{1} << 19)) >> 20;
}

// The JSON number written for a size: always with its fraction, 0.0 included.
[[nodiscard]] constexpr double gb_one_decimal(std::uint64_t bytes) noexcept {
  return static_cast<double>(gb_tenths(bytes)) / 10.0;
}

// Whole gigabytes of a size already rounded to tenths, rounded again with halves away from zero
// (476.94 GB gives 476.9, then 477).
[[nodiscard]] constexpr std::uint64_t gb_whole_from_tenths(std::uint64_t tenths) noexcept {
  return (tenths + 5) / 10;
}

}  // namespace mendly::app::functions
