// SPDX-License-Identifier: Apache-2.0
// How the simulator ends a run it cannot go on with: the driver (or a loaded
// driver image) did something the simulated firmware or a hardware model
// cannot answer (a register no model has, a TPL raised below the current
// level), or a loaded image faulted or ran past its bound. The message goes
// to stderr; then, by default, the process aborts, which death tests and
// debuggers want. A tool sets an exit status instead, so that such a run ends
// with a documented status and never by a signal.
#pragma once

#include <string>

namespace sim {

// Writes "Message\n" to stderr and ends the process: abort() by default,
// _exit(Status) after SetStopExitStatus(Status).
[[noreturn]] void StopRun(const std::string& Message);
// The same for signal handlers: only write(2) and _exit/abort are used.
[[noreturn]] void StopRunFromSignal(const char* Message);
// 0 restores the default (abort).
void SetStopExitStatus(int Status);

}  // namespace sim
