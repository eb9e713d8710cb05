#pragma once
// apps.app_status: for Microsoft Teams, Outlook, OneDrive and Zoom whether each is installed,
// its variant and version, whether it runs in this session, whether its maker still supports
// this Windows build, how much the new Teams' caches hold and whether OneDrive holds the user's
// folders. It changes nothing and never fails: what cannot be read is reported as unknown.
//
// The Teams cache is measured on a worker of its own that the tool waits for at most
// `cache_wait`; a slow walk leaves `cache_mb` null and finishes on its own.
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/apps.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct AppStatusLimits {
  std::chrono::milliseconds cache_wait{5'000};
};

// Whether the maker of the app (as detected, or not installed) supports the Windows build; true
// when the build is not known.
[[nodiscard]] bool maker_supports_build(AppId app, const std::optional<AppInstall>& install,
                                        std::optional<std::uint32_t> build);

[[nodiscard]] nlohmann::json app_status_result(const platform::Platform& windows,
                                               const AppStatusLimits& limits = {});

}  // namespace mendly::app::functions
