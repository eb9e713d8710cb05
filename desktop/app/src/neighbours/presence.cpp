/*
 * Records presence commands in the order they are posted, in one list for the whole process. A
 * mutex guards each access, so several threads may post, read and clear.
 */
#include "mendly/app/neighbours/presence.h"

#include <mutex>

namespace mendly::app::core {
namespace {

// Never destroyed: a worker thread may post while the program ends.
struct Posted {
  std::mutex mutex;
  std::vector<PresenceCommand> commands;
};
Posted& posted() {
  static auto* record = new Posted;
  return *record;
}

}  // namespace

void post_presence_command(PresenceCommand command) {
  Posted& record = posted();
  std::lock_guard lock(record.mutex);
  record.commands.push_back(command);
}

std::vector<PresenceCommand> posted_presence_commands() {
  Posted& record = posted();
  std::lock_guard lock(record.mutex);
  // The copy is made while the lock is still held, so the caller can go through it while other
  // threads post.
  return record.commands;
}

void clear_posted_presence_commands() {
  Posted& record = posted();
  std::lock_guard lock(record.mutex);
  record.commands.clear();
}

}  // namespace mendly::app::core
