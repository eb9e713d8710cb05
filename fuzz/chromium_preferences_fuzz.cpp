// Chromium's Preferences and the other browser texts over any bytes, as the profile reader hands
// them over (valid UTF-8 only). Whatever reads, its byte places lie inside the text where they
// say: a name's opening quote, a value's first and last byte, a setting's range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/browser/discovery.h"
#include "mendly/app/functions/windows/browser/notifications.h"
#include "mendly/app/functions/windows/browser/site_signals.h"
#include "mendly/base/text.h"

namespace functions = mendly::app::functions;

namespace {

void check_places(std::string_view text, const std::optional<functions::ObjectPlaces>& places) {
  if (!places) return;
  MENDLY_FUZZ_CHECK(places->open < places->close && places->close < text.size());
  MENDLY_FUZZ_CHECK(text[places->open] == '{' && text[places->close] == '}');
  for (const functions::MemberPlace& member : places->members) {
    MENDLY_FUZZ_CHECK(places->open < member.key_at && member.key_at < member.value_at);
    MENDLY_FUZZ_CHECK(member.value_at < member.value_end && member.value_end <= places->close);
    MENDLY_FUZZ_CHECK(text[member.key_at] == '"');
    if (member.setting) {
      MENDLY_FUZZ_CHECK(member.value_at < member.setting->start && member.setting->start < member.setting->end);
      MENDLY_FUZZ_CHECK(member.setting->end < member.value_end);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!mendly::base::text::is_valid_utf8(text)) return 0;
  if (auto read = functions::read_chromium_notifications(text)) {
    check_places(text, read->places.profile);
    check_places(text, read->places.defaults);
    check_places(text, read->places.notifications);
    for (const functions::ChromiumSite& site : read->sites) {
      MENDLY_FUZZ_CHECK(!(site.allowed && site.blocked));
      if (auto host = functions::host_of(site.key)) (void)functions::site_verdict(*host, site.set_ms, 0);
    }
  }
  (void)functions::read_restore_on_startup(text);
  (void)functions::read_pref_value(text, "browser.startup.page");
  for (const std::string& path : functions::profiles_ini_paths(text)) MENDLY_FUZZ_CHECK(path.size() >= 3);
  return 0;
}
