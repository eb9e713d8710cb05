#pragma once
// The process's one use of the multithreaded COM apartment. Worker threads that call COM (the
// sound sessions of the drain report, the device tools' probes) never initialise COM themselves:
// they are members of the apartment that this guard keeps alive for the life of the process.
#include "mendly/platform/audio.h"

namespace mendly::app::functions {

// Joins the apartment once, on the first call from any thread (CoIncrementMTAUsage); concurrent
// first callers wait for that one, and every later call gives its outcome.
[[nodiscard]] bool ensure_com_mta(const platform::Audio& audio);
// Forgets the join, as a new process would; for tests.
void forget_com_mta();

}  // namespace mendly::app::functions
