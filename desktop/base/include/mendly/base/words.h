#pragma once
// Words of a text as people's names and messages are split into them.
#include <string_view>
#include <vector>

namespace mendly::base::text {

// The runs of the text between White_Space, in order; views into the argument. An ill-formed
// sequence counts as one character of a word.
[[nodiscard]] std::vector<std::string_view> white_space_words(std::string_view text);

}  // namespace mendly::base::text
