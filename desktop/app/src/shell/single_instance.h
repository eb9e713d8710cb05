#pragma once
// The single-instance guard of the shells that run as desktop programs (headless, gtk): an flock(2) lock
// decides which shell is the instance, and a Unix socket beside it carries later starts to it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "mendly/app/shell/shell.h"
#include "mendly/base/expected.h"

namespace mendly::app::shell::instance {

// Answers true when the start was taken in (queued for the handler), false when the instance
// is going away and cannot take it.
using StartReceiver = std::function<bool(Invocation)>;

// The running instance's side: holds the lock and serves the socket on a thread of its own
// until it is destroyed.
class InstanceServer {
 public:
  virtual ~InstanceServer() = default;
};

struct HandedOver {};

using Claim = std::variant<std::unique_ptr<InstanceServer>, HandedOver>;

// The runtime folder must exist, belong to this user and be writable by nobody else.
[[nodiscard]] base::Result<Claim> claim_instance(const std::filesystem::path& runtime_dir,
                                                 const std::string& identifier, const Invocation& self,
                                                 StartReceiver receiver);

// The hand-over message: one line of compact JSON {"args":[...],"working_dir":"..."}.
[[nodiscard]] std::string encode_start(const Invocation& start);
[[nodiscard]] base::Result<Invocation> decode_start(std::string_view line);

}  // namespace mendly::app::shell::instance
