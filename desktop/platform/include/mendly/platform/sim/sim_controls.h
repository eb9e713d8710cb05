#pragma once
// SimControls: what a test steers and watches of a simulated PC beyond its profile. The slow
// device probes (the disk's controls, the battery walk, the spooler's listing and its queues) can be delayed
// or held until the test releases them, and the critical-error dialogs Windows would have raised are counted.
//
//   auto held = pc->controls()->hold(SimProbe::disk);
//   ... the tool gives up waiting ...
//   held.release();  // every call that was held has gone on when this returns
//
// A hold is released at the latest when its Hold object goes, so no worker stays blocked past
// the test that held it.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace mendly::platform::sim {

// brightness: the built-in panel's driver; audio: the sound stack's endpoint listing;
// process_snapshot: the kernel's process table; bluetooth: the Windows Runtime's device queries;
// camera: the device tree's listing of a setup class (the camera probe's enumeration);
// display: the display configuration's query of every path.
enum class SimProbe { disk, battery, spooler, print_queue, brightness, audio, process_snapshot, bluetooth, camera,
                      display };
inline constexpr std::size_t kSimProbeCount = 10;

class SimControls : public std::enable_shared_from_this<SimControls> {
 public:
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : controls_(std::move(other.controls_)), probe_(other.probe_) {}
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    // Lets the held calls go on and waits until each of them has left the probe's gate.
    void release();

   private:
    friend class SimControls;
    Hold(std::shared_ptr<SimControls> controls, SimProbe probe)
        : controls_(std::move(controls)), probe_(probe) {}
    std::shared_ptr<SimControls> controls_;
    SimProbe probe_ = SimProbe::disk;
  };

  // Every later call of the probe waits this long first.
  void delay(SimProbe probe, std::chrono::milliseconds by);
  [[nodiscard]] Hold hold(SimProbe probe);
  // Calls of the probe waiting at its gate now.
  [[nodiscard]] std::size_t waiting(SimProbe probe) const;
  // Waits until at least `count` calls wait at the gate; false when `within` passed first.
  [[nodiscard]] bool wait_for_waiting(SimProbe probe, std::size_t count,
                                      std::chrono::milliseconds within) const;

  [[nodiscard]] std::size_t critical_error_dialogs() const;

  // Registry writes (set_value, set_existing_value) fail with `error` from now on; 0 lets them
  // through again.
  void fail_registry_writes(std::uint32_t error);
  // `action` runs once, just before the next registry write is carried out: another program
  // changing the registry between a tool's reading and its writing. It may use the registry.
  void before_next_registry_write(std::function<void()> action);

  // The backends' side: the gate of a probe, and a dialog Windows would have shown.
  void pass(SimProbe probe) const;
  void note_critical_error_dialog();
  [[nodiscard]] std::uint32_t registry_write_failure() const;
  [[nodiscard]] std::function<void()> take_registry_write_action();

 private:
  struct Gate {
    std::chrono::milliseconds delay{0};
    std::size_t holds = 0;
    std::size_t waiting = 0;
  };
  void end_hold(SimProbe probe);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::array<Gate, kSimProbeCount> gates_{};
  std::size_t dialogs_ = 0;
  std::uint32_t registry_write_failure_ = 0;
  std::function<void()> registry_write_action_;
};

}  // namespace mendly::platform::sim
