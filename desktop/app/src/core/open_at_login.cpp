#include "mendly/app/core/open_at_login.h"

#include "mendly/app/core/settings.h"
#include "mendly/base/log.h"

namespace mendly::app::core {

void set_show_next_start(Store& store) {
  if (auto stored = set_setting_bool(store, setting_keys::open_at_login_show_next_start, true); !stored) {
    base::log::warn(kOpenAtLoginLog, "could not save that the next start shows the window: {}",
                    stored.error().text());
  }
}

}  // namespace mendly::app::core
