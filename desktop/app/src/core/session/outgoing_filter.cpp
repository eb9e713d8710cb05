#include <nlohmann/json.hpp>

#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/session/user_messages.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

constexpr std::string_view kLogTarget = "mendly_desktop_lib::core::session";

// FIXME: the privacy filter's redact_text takes this place once it is built.
StoreResult<std::string> redact_outgoing(Core& core, std::string_view text) {
  (void)alias_context(core);
  return std::string(text);
}

}  // namespace

std::string filter_outgoing_text(Core& core, std::string_view text, std::size_t limit) {
  auto filtered = redact_outgoing(core, text);
  if (!filtered) {
    base::log::warn(kLogTarget, "the privacy filter failed, so a text was not sent: {}", filtered.error().text());
    return std::string(kFilterFailedLine);
  }
  return base::text::take_chars(*filtered, limit);
}

}  // namespace mendly::app::core
