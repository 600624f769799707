// SPDX-License-Identifier: Apache-2.0
// The bounds of one simulated run, whichever driver runs (the one built into
// the tool or a loaded image): wall-clock time, register accesses and
// firmware calls. The hardware bus counts every register access it serves
// (sim/hardware/HardwareBus.h: the built-in driver's accessors and the
// image's trapped accesses both end there) and the simulated firmware every
// service and protocol call it answers (Firmware::Intercept); a timer
// (SIGALRM) bounds the time. Past a bound the run is stopped (sim::StopRun)
// with a message that names the bound and where the driver was:
//
//   run bound: more than 5000000 register accesses; stopped at a 32-bit read
//     of 0xFDC6xxxx in the built-in driver
//   run bound: more than 1000000 firmware calls; stopped at a call of
//     AllocatePool
//   run bound: the run took longer than 30 s; stopped at
//     PortPolicy.efi+0x33c5 (PortPolicyEntry+0xc)
//
// One set of bounds at a time per process; without one nothing is bounded
// (the counts still run, for tests).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sim {

// 0 means no bound.
struct RunLimits {
  unsigned Seconds = 0;   // wall-clock time from the bounds' start
  uint64_t Accesses = 0;  // register accesses served by the bus
  uint64_t Calls = 0;     // firmware service and protocol calls answered
};

// What portpolicy-sim bounds a run by unless told otherwise: 30 s; five
// million register accesses (10 to 20 s of an image's trapped accesses, a
// fraction of a second of the built-in driver's; a scenario of thousands of
// controllers makes a few hundred thousand, a sideband wait given up at the
// driver's bound of 0xFFFFFFF reads far more); a million firmware calls (a
// controller takes a few dozen).
inline constexpr RunLimits DefaultRunLimits{30, 5000000, 1000000};

class RunBounds {
 public:
  // Starts counting from 0 under Limits and, with a time limit, arms the
  // timer. Another live RunBounds is a fault of the caller (std::logic_error).
  explicit RunBounds(RunLimits Limits);
  // Disarms the timer and restores SIGALRM's previous disposition.
  ~RunBounds();
  RunBounds(const RunBounds&) = delete;
  RunBounds& operator=(const RunBounds&) = delete;
};

// Where the driver is, for the bounds' messages, when it is foreign code (a
// loaded image): writes "PortPolicy.efi+0x33c5 (PortPolicyEntry+0xc)" for an
// instruction address inside the image and returns true, false for any other
// address. Called from the timer's signal handler: it must not allocate.
// The image's trap sets it for as long as it lives; null: the built-in
// driver runs.
using PlaceDescriber = bool (*)(uint64_t InstructionAddress, char* Text, size_t Size);
void SetPlaceDescriber(PlaceDescriber Describe);
// The instruction whose register access is being served (0: none, or the
// built-in driver's); set by the image's trap around each access it serves.
void SetAccessSite(uint64_t InstructionAddress);

// Register accesses and firmware calls counted since the bounds started (or
// since the program started, without bounds).
uint64_t RegisterAccessesSoFar();
uint64_t FirmwareCallsSoFar();

namespace bounds_detail {
struct Counter {
  std::atomic<uint64_t> Count{0};
  uint64_t Limit = 0;  // 0: none
};
extern Counter Accesses;
// The last access, for the timer's message.
extern std::atomic<uint64_t> LastAccessAddress;
extern std::atomic<unsigned> LastAccessKind;  // width | 1 for a write
[[noreturn]] void AccessBoundPassed(uint64_t Address, unsigned Width, bool Write);
}  // namespace bounds_detail

// Counts one register access; past the access bound, stops the run. Inline:
// the bus answers a poll of 0xFFFFFFF reads in a fraction of a second.
inline void CountRegisterAccess(uint64_t Address, unsigned Width, bool Write) {
  using namespace bounds_detail;
  LastAccessAddress.store(Address, std::memory_order_relaxed);
  LastAccessKind.store(Width | (Write ? 1u : 0u), std::memory_order_relaxed);
  const uint64_t Count = Accesses.Count.load(std::memory_order_relaxed) + 1;
  Accesses.Count.store(Count, std::memory_order_relaxed);
  if (Accesses.Limit != 0 && Count > Accesses.Limit) [[unlikely]]
    AccessBoundPassed(Address, Width, Write);
}

// Counts one firmware call of the service Name (a string that lives as long
// as the program: the firmware's service table); past the call bound, stops
// the run.
void CountFirmwareCall(const char* Name);

}  // namespace sim
