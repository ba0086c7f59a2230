#pragma once

// A measurement aid for start-up: when the environment names a file in
// CLIPHARBOR_STALL_PROBE, a 10 ms timer ticks on the UI thread for the first
// 5 s after the probe is made, and the longest gap between two ticks (less
// the tick) is written to that file as "ui_stall_ms=<n> first_tick_ms=<n>".
// The wait until the first tick is the start before the event loop runs and
// is kept apart from the stalls. Without the variable nothing runs.

#include <QObject>

namespace platform {

inline constexpr char kStallProbeVariable[] = "CLIPHARBOR_STALL_PROBE";

// Starts the probe when the environment asks for it; owned by parent.
void startStallProbeFromEnvironment(QObject* parent);

} // namespace platform
