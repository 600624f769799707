// SPDX-License-Identifier: Apache-2.0
// What a tool does when it is told to end (SIGINT, SIGTERM, SIGHUP) or
// writes to a pipe nobody reads any more (SIGPIPE): the work it has in
// flight is undone before the process ends by the same signal, so that the
// caller sees the usual "killed by SIGTERM" and nothing is left behind.
//
// Two kinds of work are undone, in this order:
//   - hooks: async-signal-safe functions a tool registers (portpolicy-sim
//     ends the child processes of its runs);
//   - pending files: temporary files an output is being written into
//     (tools/OutputFile.h), removed, so that the target keeps what it held.
// Both registries are fixed arrays: registering never allocates, and the
// handler reads only what is fully written (an entry's slot is published
// after its text).
#pragma once

#include <cstddef>

namespace toolio {

// Installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE (once; later
// calls do nothing). A signal that was ignored when the program started
// (SIGPIPE under some shells, SIGINT of a background job) stays ignored.
void InstallTerminationHandlers();

// An async-signal-safe function run by the handler before the pending files
// are removed. At most MaxTerminationHooks; false when full.
using TerminationHook = void (*)();
inline constexpr size_t MaxTerminationHooks = 8;
bool AddTerminationHook(TerminationHook Hook);

// A temporary file the handler removes. Path is copied (at most
// MaxPendingPathBytes - 1 bytes); returns the slot to pass to
// ForgetPendingFile once the file is renamed into place or removed, or -1
// when every slot is taken or the path is too long (the caller then writes
// nothing rather than leave a file the handler cannot remove).
inline constexpr size_t MaxPendingFiles = 16;
inline constexpr size_t MaxPendingPathBytes = 4096;
int AddPendingFile(const char* Path);
void ForgetPendingFile(int Slot);

// What the handler does, for tests and for a tool that ends on its own
// terms: runs the hooks and removes the pending files (each once).
void UndoPendingWork();

}  // namespace toolio
