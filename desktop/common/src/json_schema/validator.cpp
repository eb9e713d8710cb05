#include <new>

#include <nlohmann/json.hpp>

#include "json_schema/program.h"
#include "mendly/common/json_schema.h"

namespace mendly::common::json_schema {

std::expected<Validator, std::string> Validator::compile(const nlohmann::json& schema,
                                                         const CompileOptions& options) noexcept {
  try {
    auto program = detail::compile_program(schema, options);
    if (!program) return std::unexpected(std::move(program).error());
    return Validator(std::move(*program));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory while compiling the schema"));
  } catch (const std::exception& e) {
    // nlohmann throws on type errors; our own code should not reach here.
    return std::unexpected(std::string("the schema could not be compiled: ") + e.what());
  }
}

std::vector<ValidationError> Validator::validate(const nlohmann::json& instance) const {
  // The fast pass settles the common case, a valid instance, without building any error text.
  switch (detail::evaluate(*program_, instance, nullptr)) {
    case detail::Outcome::valid:
      return {};
    case detail::Outcome::invalid:
      break;
    case detail::Outcome::out_of_steps:
      return {detail::out_of_steps_error(program_->limits)};
  }
  std::vector<ValidationError> errors;
  // Collecting goes on past the first failure, so it may run out where the fast pass did not.
  if (detail::evaluate(*program_, instance, &errors) == detail::Outcome::out_of_steps) {
    return {detail::out_of_steps_error(program_->limits)};
  }
  if (errors.empty()) errors.push_back(ValidationError{"", "is not valid"});
  return errors;
}

bool Validator::is_valid(const nlohmann::json& instance) const noexcept {
  try {
    return detail::evaluate(*program_, instance, nullptr) == detail::Outcome::valid;
  } catch (...) {
    return false;
  }
}

Dialect Validator::dialect() const noexcept {
  return program_->dialect;
}

}  // namespace mendly::common::json_schema
