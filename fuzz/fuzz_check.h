#pragma once
// Property checks inside fuzz targets. A failed check aborts, so libFuzzer saves the input as a
// crash and the replay driver's test fails, both with the broken property named.
#include <cstdio>
#include <cstdlib>

#define MENDLY_FUZZ_CHECK(condition)                                                        \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)
