#pragma once
// Failures are values: every fallible call returns std::expected<T, E>. MENDLY_TRY unwraps one
// and returns its error from the enclosing function, so call sites stay one line each.
#include <expected>
#include <string>
#include <utility>

namespace mendly::base {

// The error record of everything that reaches the user or the service: a snake_case code and a
// full-sentence message.
struct Error {
  std::string code;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace mendly::base

#define MENDLY_CONCAT_INNER_(a, b) a##b
#define MENDLY_CONCAT_(a, b) MENDLY_CONCAT_INNER_(a, b)

#define MENDLY_TRY_IMPL_(tmp, decl, ...)                                \
  auto tmp = (__VA_ARGS__);                                             \
  if (!tmp.has_value()) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()

// MENDLY_TRY(auto key, registry.open(...));  declares `key` from the value or returns the error.
#define MENDLY_TRY(decl, ...) MENDLY_TRY_IMPL_(MENDLY_CONCAT_(mendly_try_, __COUNTER__), decl, __VA_ARGS__)

// MENDLY_TRY_VOID(store.write(...));  for expected<void, E>.
#define MENDLY_TRY_VOID(...)                                                                        \
  do {                                                                                              \
    auto mendly_try_void_ = (__VA_ARGS__);                                                          \
    if (!mendly_try_void_.has_value()) return std::unexpected(std::move(mendly_try_void_).error()); \
  } while (false)
