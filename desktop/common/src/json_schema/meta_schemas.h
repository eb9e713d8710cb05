#pragma once
// The published meta-schemas of the five dialects, built into the library so that a reference to
// one never reaches the disk or the network.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace mendly::common::json_schema::detail {

// The meta-schema document whose identifier is `uri` (no fragment), or nullptr. Documents live
// for the whole process.
[[nodiscard]] const nlohmann::json* find_meta_schema(std::string_view uri) noexcept;

}  // namespace mendly::common::json_schema::detail
