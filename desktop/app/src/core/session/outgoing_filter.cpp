/*
 * Prepares text that is to leave the app by redacting private names and then cutting it to a
 * length limit.
 */
#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/redact/text_redaction.h"
#include "mendly/app/core/session/user_messages.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

constexpr std::string_view kOutgoingFilterLog = "mendly_desktop_lib::core::session";

}  // namespace

std::string filter_outgoing_text(Core& core, std::string_view text, std::size_t limit) {
  redact::PrivateNames names = alias_context(core);
  auto filtered = redact::redact_text(names, text);
  if (!filtered) {
    // Fail closed: the service gets the fixed line, never the unfiltered words.
    base::log::warn(kOutgoingFilterLog, "the privacy filter failed, so a text was not sent: {}",
                    filtered.error().text());
    return std::string(kFilterFailedLine);
  }
  // The cut comes last, so that a name lying across the limit is still whole when the redaction
  // looks for it. The fixed line returned above is not cut.
  return base::text::take_chars(*filtered, limit);
}

}  // namespace mendly::app::core
