#pragma once

namespace korvan {

// KORVAN_TRACE_STARTUP=1: every step of the start and the window's first
// paint print a line on stderr,
//   korvan-startup:   62.4 ms  <step>
// with the milliseconds since the process began (the kernel records the
// start in ticks of 10 ms, so the figures are +- 5 ms; differences between
// lines are exact). Unset, a call costs one test of a flag.
void TraceStartup(const char* step);

// Whether the trace is on (read from the environment once).
bool StartupTraceOn();

} // namespace korvan
