#pragma once
// The one error of every store operation. Callers show text(); logs and tests may use debug().
#include <expected>
#include <string>
#include <utility>

#include "mendly/app/core/sqlite.h"
#include "mendly/base/expected.h"

namespace mendly::app::core {

struct StoreError {
  enum class Kind {
    sqlite,  // the SQLite layer: opening, preparing, binding, stepping, a column of the wrong type
    json,    // a JSON value that could not be written, or a stored one that could not be read
    io,      // the database folder could not be created
    full,    // the alias map has no free number left for a kind
  };

  Kind kind = Kind::sqlite;
  std::string detail;

  StoreError(Kind error_kind, std::string error_detail) : kind(error_kind), detail(std::move(error_detail)) {}
  // Implicit on purpose: a failed SQLite call propagates through MENDLY_TRY as a store error.
  StoreError(const sqlite::SqliteError& error)  // NOLINT(google-explicit-constructor)
      : kind(Kind::sqlite), detail(error.message) {}

  [[nodiscard]] static StoreError sqlite(std::string detail) { return {Kind::sqlite, std::move(detail)}; }
  [[nodiscard]] static StoreError json(std::string detail) { return {Kind::json, std::move(detail)}; }
  [[nodiscard]] static StoreError io(std::string detail) { return {Kind::io, std::move(detail)}; }
  [[nodiscard]] static StoreError full(std::string detail) { return {Kind::full, std::move(detail)}; }

  // "database error: ...", "bad JSON in the database: ...", and so on.
  [[nodiscard]] std::string text() const;
  // The variant's name and the carried text quoted: Sqlite("no such table: x").
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <typename T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace mendly::app::core
