#pragma once
// The program's own application context for tests, as the start-up builds it (the built-in front
// end and permission set included), without icon resources to read.
#include <gtest/gtest.h>

#include "mendly/app/config/app_context.h"
#include "mendly/app/config/generated.h"

namespace mendly::app {

inline shell::ShellConfig program_test_context() {
  auto context = app_context(config::builtin_assets(), nullptr);
  if (!context) {
    ADD_FAILURE() << context.error();
    return {};
  }
  return std::move(*context);
}

}  // namespace mendly::app
