/*
 * Holds a command's result either as a JSON value or as text already written as JSON, and converts
 * between the two only when asked.
 */
#include <nlohmann/json.hpp>

#include <utility>

#include "mendly/app/shell/commands.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::shell {

CommandValue::CommandValue() : value_(std::make_unique<nlohmann::json>(nullptr)) {}

CommandValue::CommandValue(nlohmann::json value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}

CommandValue CommandValue::written(std::string text) {
  CommandValue out;
  out.text_ = std::move(text);
  // Without a tree, json() knows that it still has to parse the text.
  out.value_.reset();
  out.is_text_ = true;
  return out;
}

CommandValue::CommandValue(const CommandValue& other)
    : text_(other.text_),
      value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr),
      is_text_(other.is_text_) {}

CommandValue::CommandValue(CommandValue&& other) noexcept = default;

// Copying first and then moving leaves the target unchanged if the copy throws.
CommandValue& CommandValue::operator=(const CommandValue& other) {
  if (this != &other) *this = CommandValue(other);
  return *this;
}

CommandValue& CommandValue::operator=(CommandValue&& other) noexcept = default;

CommandValue::~CommandValue() = default;

// Parses on first use and keeps the tree, so later calls are cheap; text that is not JSON throws
// here, not in written().
const nlohmann::json& CommandValue::json() const {
  if (!value_) value_ = std::make_unique<nlohmann::json>(nlohmann::json::parse(text_));
  return *value_;
}

std::string CommandValue::write() const {
  if (is_text_) return text_;
  return value_ ? base::json::write_compact(*value_) : std::string("null");
}

// Equal texts settle it without parsing. Different texts may still be equal values, such as
// "[1,2]" and "[1, 2]".
bool operator==(const CommandValue& a, const CommandValue& b) {
  if (a.is_text_ && b.is_text_ && a.text_ == b.text_) return true;
  return a.json() == b.json();
}

}  // namespace mendly::app::shell
