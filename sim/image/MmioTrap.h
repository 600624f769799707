// SPDX-License-Identifier: Apache-2.0
// Runs the driver image's register accesses against the simulator's
// hardware models. The PCH windows are reserved at their fixed physical
// addresses with no access rights; each access the image makes there
// faults, and the SIGSEGV handler decodes the faulting instruction (Zydis),
// serves it through the same accessors as the host build (MmioRead16 and
// friends of sim/hardware/HardwareBus.cpp, so the active bus, its models and its
// trace), completes the instruction in the saved register state and resumes
// after it. The image's accesses thus land in the trace exactly as the host
// build's do, with their width and value.
//
// Covered: MOV loads of 16 and 32 bits into a general register, MOVZX and
// MOVSX/MOVSXD loads from 16/32-bit memory, and MOV stores of a general
// register or an immediate of 16 or 32 bits. Anything else (another
// instruction, another width, an address outside the windows, a fault not
// caused by the windows at all) stops the run (sim::StopRun) with a message
// naming the instruction and, when it lies in a loaded image, its offset in
// the image and the nearest symbol of the image's map.
//
// Every other synchronous fault stops the run the same way: SIGILL (an
// illegal instruction), SIGTRAP (int3 and the like), SIGBUS, SIGFPE (a
// division by zero). The handlers run on an alternate signal stack, so that
// a corrupted stack pointer is reported too. The run's bounds
// (sim/RunBounds.h: time, register accesses, firmware calls) name the place
// in the image through the trap while it lives.
//
// One trap at a time per process. Not for the sanitizer build: the fixed
// mappings may collide with a sanitizer's shadow memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct MmioWindow {
  uint64_t Base;
  uint64_t Size;
  const char* Name;
};

// The enhanced configuration window: buses 0 and up to the first megabyte,
// which holds bus 0 (device 31 at 0xC00F8000) — all the driver touches.
inline constexpr MmioWindow ConfigurationWindow{0xC0000000, 0x00100000, "PCI configuration window"};
// The private configuration register window: 256 port IDs of 64 KiB each.
inline constexpr MmioWindow PrivateRegisterWindow{0xFD000000, 0x01000000, "private register window"};
static_assert(ConfigurationWindow.Base + ConfigurationWindow.Size <= PrivateRegisterWindow.Base);
static_assert(ConfigurationWindow.Base % 4096 == 0 && ConfigurationWindow.Size % 4096 == 0);
static_assert(PrivateRegisterWindow.Base % 4096 == 0 && PrivateRegisterWindow.Size % 4096 == 0);

// "PortPolicy.efi+0x33c5 (PortPolicyEntry+0xc)" for an address in a loaded
// image, "0x... (not in a loaded image)" otherwise; into Text, without
// allocating (for signal handlers).
void DescribeCodePlace(uint64_t Address, char* Text, size_t Size);

class MmioTrap {
 public:
  // Reserves both windows (MAP_FIXED_NOREPLACE, PROT_NONE), sets up the
  // alternate signal stack and installs the handlers. Throws sim::ImageError when a window cannot be reserved
  // (the range is taken) or another trap is live.
  MmioTrap();
  // Restores the previous dispositions and signal stack
  // and releases the windows.
  ~MmioTrap();
  MmioTrap(const MmioTrap&) = delete;
  MmioTrap& operator=(const MmioTrap&) = delete;

  // Accesses served since the trap was installed.
  static uint64_t Served();
};

}  // namespace sim
