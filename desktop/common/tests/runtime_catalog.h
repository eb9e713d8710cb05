/*
 * Builds catalog functions and catalogs with filler fields, and reads the code or message out of
 * an outcome, so that a test spells out just what it checks.
 */
#pragma once
// Small catalogs built in code for the call, undo and script tests.
#include <string>

#include <nlohmann/json.hpp>

#include "mendly/common/catalog.h"
#include "mendly/common/function_outcome.h"

namespace mendly::common::testing_support {

// Returns a Windows function with a 30 s timeout; tests change the copy they get, for instance its
// impl.
inline CatalogFunction make_function(std::string id, FunctionKind kind = FunctionKind::action,
                                     nlohmann::json params = nlohmann::json::object()) {
  CatalogFunction f;
  f.id = std::move(id);
  f.kind = kind;
  f.title = "Title";
  f.summary = "Summary";
  f.platforms = {Platform::windows};
  f.params = std::move(params);
  f.returns = nlohmann::json::object();
  f.timeout_sec = 30;
  return f;
}

// Keeps the functions in the given order, repeated ids included.
inline Catalog make_catalog(std::vector<CatalogFunction> functions, std::string version = "1.0.0") {
  return Catalog{.format = 1, .version = std::move(version), .functions = std::move(functions)};
}

// An outcome without an error gives a marker text, so a comparison fails readably.
inline std::string error_code(const FunctionOutcome& outcome) {
  return outcome.error() ? outcome.error()->code : std::string("<not an error>");
}
inline std::string error_message(const FunctionOutcome& outcome) {
  return outcome.error() ? outcome.error()->message : std::string("<not an error>");
}

}  // namespace mendly::common::testing_support
