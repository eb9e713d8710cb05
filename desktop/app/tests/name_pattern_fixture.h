#pragma once
// Short makers of the name patterns the redaction tests compare with.
#include <string>
#include <utility>
#include <vector>

#include "mendly/app/core/redact/name_search.h"

namespace mendly::app::core::redact {

inline NamePattern exact(std::string text) {
  return NamePattern{NamePattern::Exact{std::move(text)}};
}
inline NamePattern folded(std::string text) {
  return NamePattern{NamePattern::Folded{std::move(text)}};
}
inline NamePattern pieces(bool fold, std::vector<std::string> parts) {
  return NamePattern{NamePattern::Pieces{fold, std::move(parts)}};
}

}  // namespace mendly::app::core::redact
