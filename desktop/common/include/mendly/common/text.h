#pragma once
// The text helpers that callers of this library use by these names; they live in base and are
// only made visible here, so there is one implementation of each.
#include "mendly/base/text.h"

namespace mendly::common {

using base::text::take_chars;  // at most the first n Unicode scalar values
using base::text::trim_text;   // without Unicode White_Space at both ends, a view

}  // namespace mendly::common
