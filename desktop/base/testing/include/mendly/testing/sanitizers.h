#pragma once
// Whether this program runs under AddressSanitizer (the asan tree, where UndefinedBehaviorSanitizer
// runs too), for the few tests that cannot: they skip there, with their reason, and run in the
// dev tree.
namespace mendly::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace mendly::testing
