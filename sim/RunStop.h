// SPDX-License-Identifier: Apache-2.0
// How the simulator ends a run it cannot go on with: the driver (or a loaded
// driver image) did something the simulated firmware or a hardware model
// cannot answer (a register no model has, a TPL raised below the current
// level), or a loaded image faulted or ran past its bound. The message goes
// to stderr, escaped as all text for people is (text/Escape.h): it names
// files and symbols from outside the program, which must not clear the
// screen or forge a line of their own; so it is always one line. Then, by
// default, the process aborts, which death tests and debuggers want. A tool
// sets an exit status instead, so that such a run ends with a documented
// status and never by a signal.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// Writes "Message\n" to stderr, escaped, and ends the process: abort() by
// default, _exit(Status) after SetStopExitStatus(Status).
[[noreturn]] void StopRun(const std::string& Message);
// The same for signal handlers: escapes into a buffer on the stack; only
// write(2) and _exit/abort are called.
[[noreturn]] void StopRunFromSignal(const char* Message);
// 0 restores the default (abort).
void SetStopExitStatus(int Status);
// Also writes each stop message, exactly as given and without the line
// feed, to the file descriptor Fd before the process ends (for a parent
// that shows the message in JSON or a summary of its own); -1: no copy.
void SetStopMessageCopy(int Fd);
// Text written to stderr before each stop message, as given (the caller
// escapes what it takes from outside), e.g. "portpolicy-sim: FILE: " so
// that a user running many files sees whose run stopped. At most 1,023
// bytes are kept; "" (the default) writes none. Not for the copy: a parent
// shows the message under the file's name itself.
void SetStopMessagePrefix(std::string_view Text);

}  // namespace sim
