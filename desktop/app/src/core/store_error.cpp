/*
 * Turns a StoreError into text in two forms: text() puts a readable phrase for the kind before the
 * detail, debug() writes the kind's name and the quoted detail.
 */
#include "mendly/app/core/store_error.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace mendly::app::core {

std::string StoreError::text() const {
  switch (kind) {
    case Kind::sqlite:
      return "database error: " + detail;
    case Kind::json:
      return "bad JSON in the database: " + detail;
    case Kind::io:
      return "database file folder could not be created: " + detail;
    case Kind::full:
      return "the alias map is full: " + detail;
  }
  return "database error: " + detail;
}

std::string StoreError::debug() const {
  const char* name = "Sqlite";
  switch (kind) {
    case Kind::sqlite:
      name = "Sqlite";
      break;
    case Kind::json:
      name = "Json";
      break;
    case Kind::io:
      name = "Io";
      break;
    case Kind::full:
      name = "Full";
      break;
  }
  // {:?} quotes and escapes the detail, so a line break inside it shows as \n: Io("a\nb").
  return fmt::format("{}({:?})", name, detail);
}

}  // namespace mendly::app::core
