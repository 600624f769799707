// A PCH model on an active hardware bus with a trace, for the pch tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pch/PchRegisters.h"
#include "sim/HardwareBus.h"
#include "sim/PchModel.h"
#include "sim/Trace.h"

namespace pch_test {

class PchFixture : public testing::Test {
 protected:
  PchFixture() : Scope_(Bus) {
    Model.AttachTo(Bus);
    Bus.SetTrace(&Log);
  }

  // Every trace entry, rendered as portpolicy-sim prints it.
  std::vector<std::string> Lines() const {
    std::vector<std::string> Out;
    for (const sim::TraceEntry& E : Log.Entries()) Out.push_back(sim::Trace::Render(E));
    return Out;
  }

  // The trace without the identification reads of 0:31.0 and without the
  // P2SB's own registers: what the driver did to the PCH units, with each
  // sideband message as one decoded entry.
  std::vector<std::string> UnitAccesses() const {
    std::vector<std::string> Out;
    for (const sim::TraceEntry& E : Log.Entries()) {
      if (E.Kind == sim::TraceKind::Register &&
          ((E.Address & ~0xFFFull) == PchRegisters::LpcFunctionBase ||
           (E.Address & ~0xFFFull) == PchRegisters::P2sbFunctionBase))
        continue;
      Out.push_back(sim::Trace::Render(E));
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

inline std::string Read32(uint32_t Address, uint32_t Value) {
  return "mmio  R32 " + sim::Hex(Address, 8) + " " + sim::Hex(Value, 8);
}
inline std::string Write32(uint32_t Address, uint32_t Value) {
  return "mmio  W32 " + sim::Hex(Address, 8) + " " + sim::Hex(Value, 8);
}
inline std::string Read16(uint32_t Address, uint16_t Value, uint64_t Count = 1) {
  return "mmio  R16 " + sim::Hex(Address, 8) + " " + sim::Hex(Value, 4) +
         (Count > 1 ? " x" + std::to_string(Count) : "");
}
inline std::string Write16(uint32_t Address, uint16_t Value) {
  return "mmio  W16 " + sim::Hex(Address, 8) + " " + sim::Hex(Value, 4);
}
inline std::string LockWrite(uint8_t Port, uint16_t Offset, uint32_t Data, unsigned Response = 0) {
  return "sbi   gpio-lock-write port " + sim::Hex(Port, 2) + " offset " + sim::Hex(Offset, 4) + " opcode 0x13 data " +
         sim::Hex(Data, 8) + " response " + std::to_string(Response);
}

}  // namespace pch_test
