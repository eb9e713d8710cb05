#pragma once
// Platform: every port of the Windows facilities, built once at start (for Windows, or for a
// simulated PC) and passed down explicitly to whoever needs a port. There is no global instance.
// A member is never null in a Platform that a factory built; tests that build one by hand set
// only what the code under test uses.
#include <memory>

#include "mendly/platform/credentials.h"
#include "mendly/platform/environment.h"
#include "mendly/platform/file_paths.h"
#include "mendly/platform/firmware.h"
#include "mendly/platform/identity.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/named_pipes.h"
#include "mendly/platform/processes.h"
#include "mendly/platform/registry.h"
#include "mendly/platform/ui_languages.h"

namespace mendly::platform {

struct Platform {
  std::shared_ptr<Registry> registry;
  std::shared_ptr<KnownFolders> known_folders;
  std::shared_ptr<Environment> environment;
  std::shared_ptr<Identity> identity;
  std::shared_ptr<Firmware> firmware;
  std::shared_ptr<UiLanguages> ui_languages;
  std::shared_ptr<Credentials> credentials;
  // Done for real by the posix backends.
  std::shared_ptr<Processes> processes;
  std::shared_ptr<NamedPipes> named_pipes;
  std::shared_ptr<FilePaths> file_paths;
};

}  // namespace mendly::platform
