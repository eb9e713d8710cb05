/*
 * Lets tests slow or stop simulated probes and set up registry write failures, with one mutex
 * guarding all the state. A probe goes through its gate in pass: while a hold is open it waits on
 * the condition variable, then sleeps for the delay it read on entry. Ending the last hold wakes
 * the waiting probes and blocks until they have left the gate.
 */
#include "mendly/platform/sim/sim_controls.h"

#include <thread>
#include <utility>

namespace mendly::platform::sim {

SimControls::Hold& SimControls::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    controls_ = std::move(other.controls_);
    probe_ = other.probe_;
  }
  return *this;
}

void SimControls::Hold::release() {
  // Moving the pointer out empties this Hold, so a second release does nothing.
  if (auto controls = std::move(controls_)) controls->end_hold(probe_);
}

void SimControls::delay(SimProbe probe, std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  gates_[static_cast<std::size_t>(probe)].delay = by;
}

SimControls::Hold SimControls::hold(SimProbe probe) {
  std::lock_guard lock(mutex_);
  ++gates_[static_cast<std::size_t>(probe)].holds;
  return Hold(shared_from_this(), probe);
}

void SimControls::end_hold(SimProbe probe) {
  std::unique_lock lock(mutex_);
  Gate& gate = gates_[static_cast<std::size_t>(probe)];
  --gate.holds;
  changed_.notify_all();
  // With two holds open, the first release returns at once and the second waits here, so no probe
  // still counts as waiting from the finished hold.
  if (gate.holds == 0) changed_.wait(lock, [&] { return gate.waiting == 0; });
}

std::size_t SimControls::waiting(SimProbe probe) const {
  std::lock_guard lock(mutex_);
  return gates_[static_cast<std::size_t>(probe)].waiting;
}

bool SimControls::wait_for_waiting(SimProbe probe, std::size_t count,
                                   std::chrono::milliseconds within) const {
  std::unique_lock lock(mutex_);
  const Gate& gate = gates_[static_cast<std::size_t>(probe)];
  return changed_.wait_for(lock, within, [&] { return gate.waiting >= count; });
}

std::size_t SimControls::critical_error_dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void SimControls::note_critical_error_dialog() {
  std::lock_guard lock(mutex_);
  ++dialogs_;
}

void SimControls::fail_registry_writes(std::uint32_t error) {
  std::lock_guard lock(mutex_);
  registry_write_failure_ = error;
}

void SimControls::before_next_registry_write(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  registry_write_action_ = std::move(action);
}

std::uint32_t SimControls::registry_write_failure() const {
  std::lock_guard lock(mutex_);
  return registry_write_failure_;
}

std::function<void()> SimControls::take_registry_write_action() {
  std::lock_guard lock(mutex_);
  // Leaves an empty function behind, so an action is taken once per setting.
  return std::exchange(registry_write_action_, nullptr);
}

void SimControls::pass(SimProbe probe) const {
  std::unique_lock lock(mutex_);
  Gate& gate = gates_[static_cast<std::size_t>(probe)];
  const auto delay = gate.delay;
  if (gate.holds > 0) {
    ++gate.waiting;
    changed_.notify_all();
    changed_.wait(lock, [&] { return gate.holds == 0; });
    --gate.waiting;
    changed_.notify_all();
  }
  // Sleeping with the mutex held would block the other probes and the test's own calls.
  lock.unlock();
  if (delay > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(delay);
}

}  // namespace mendly::platform::sim
