#pragma once
// SpeedService: where the PC's speed test finds the speed-test service, and what it trusts
// there beyond the PC's own roots.
//
// What callers rely on:
// - base() is "https://" followed by the service's host (and a port when it is not 443), with
//   no trailing "/".
// - extra_roots_pem() holds PEM certificates trusted in addition to the PC's own roots for
//   this service; usually empty.
//
// Windows backend: the host is the build setting MENDLY_SPEED_TEST_HOST, with no extra roots
// (the system's chain engine decides). The simulated PC names a loopback stand-in of the
// service and the CA it was made with.
#include <string>

namespace mendly::platform {

class SpeedService {
 public:
  virtual ~SpeedService() = default;
  [[nodiscard]] virtual std::string base() const = 0;
  [[nodiscard]] virtual std::string extra_roots_pem() const = 0;
};

}  // namespace mendly::platform
