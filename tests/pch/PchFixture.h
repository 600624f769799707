// SPDX-License-Identifier: Apache-2.0
// A PCH model on an active hardware bus with a trace, for the pch tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pch/PchRegisters.h"
#include "pch/Sideband.h"
#include "sim/hardware/HardwareBus.h"
#include "sim/hardware/PchModel.h"
#include "sim/trace/Trace.h"

namespace pch_test {

class PchFixture : public testing::Test {
 protected:
  PchFixture() : Scope_(Bus) {
    Model.AttachTo(Bus);
    Bus.SetTrace(&Log);
  }

  // Every trace entry, without the register names (the names have tests
  // of their own; these tests are about the accesses).
  std::vector<sim::TraceEntry> Entries() const {
    std::vector<sim::TraceEntry> Out = Log.Entries();
    for (sim::TraceEntry& E : Out) E.Register.clear();
    return Out;
  }

  // The trace without the identification reads of 0:31.0 and without the
  // P2SB's own registers: what the driver did to the PCH units, with each
  // sideband message as one entry.
  std::vector<sim::TraceEntry> UnitAccesses() const {
    std::vector<sim::TraceEntry> Out;
    for (const sim::TraceEntry& E : Entries()) {
      if (E.Kind == sim::TraceKind::Register && ((E.Address & ~0xFFFull) == PchRegisters::LpcFunctionBase ||
                                                 (E.Address & ~0xFFFull) == PchRegisters::P2sbFunctionBase))
        continue;
      Out.push_back(E);
    }
    return Out;
  }

  size_t Writes() const {
    size_t Count = 0;
    for (const sim::TraceEntry& E : Log.Entries()) Count += E.Kind == sim::TraceKind::Register && E.Write;
    return Count;
  }

  bool Touched(uint64_t Address) const {
    for (const sim::TraceEntry& E : Log.Entries())
      if (E.Kind == sim::TraceKind::Register && E.Address == Address) return true;
    return false;
  }

  sim::HardwareBus Bus;
  sim::Trace Log;
  sim::PchModel Model;

 private:
  sim::ActiveBusScope Scope_;
};

// Narrows the bound of the sideband waits (SbiPollBoundInUse) for the
// lifetime of the object. A wait ends the same way at any bound (the last
// read of the bound, one past it, for ever), and the real bound is
// 0xFFFFFFF model reads per wait: seconds each, more on fewer cores.
class NarrowedPollBound {
 public:
  explicit NarrowedPollBound(UINT32 Bound) : Saved_(SbiPollBoundInUse) { SbiPollBoundInUse = Bound; }
  ~NarrowedPollBound() { SbiPollBoundInUse = Saved_; }
  NarrowedPollBound(const NarrowedPollBound&) = delete;
  NarrowedPollBound& operator=(const NarrowedPollBound&) = delete;

 private:
  UINT32 Saved_;
};

// The bound that the tests of the waits narrow to.
inline constexpr UINT32 NarrowPollBound = 4096;

// Expected entries, as the bus and the PCH model record them.
inline sim::TraceEntry Read32(uint32_t Address, uint32_t Value) {
  return sim::TraceEntry::RegisterAccess(Address, 32, false, Value);
}
inline sim::TraceEntry Write32(uint32_t Address, uint32_t Value) {
  return sim::TraceEntry::RegisterAccess(Address, 32, true, Value);
}
inline sim::TraceEntry Read16(uint32_t Address, uint16_t Value, uint64_t Count = 1) {
  return sim::TraceEntry::RegisterAccess(Address, 16, false, Value, Count);
}
inline sim::TraceEntry Write16(uint32_t Address, uint16_t Value) {
  return sim::TraceEntry::RegisterAccess(Address, 16, true, Value);
}
// A completed GPIO lock write (opcode 0x13); acted on when Response is 0.
inline sim::TraceEntry LockWrite(uint8_t Port, uint16_t Offset, uint32_t Data, uint8_t Response = 0) {
  return sim::TraceEntry::SidebandEntry("gpio-lock-write",
                                        sim::SidebandMessage{Port, Offset, 0x13, Data, Response, Response == 0});
}

}  // namespace pch_test
