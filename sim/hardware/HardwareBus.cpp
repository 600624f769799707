// SPDX-License-Identifier: Apache-2.0
#include "sim/hardware/HardwareBus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/Mmio.h"
#include "sim/RunStop.h"

namespace sim {

namespace {
// Routes each register access of the driver to the first attached model that claims it, and
// records it in the trace. The accessors at the end look up the active bus, so one must be set
// before the first access. A read is answered from the current run where possible and otherwise
// reaches ReadModel, which asks the model for the next run; a write, an attach or a detach drops
// the run.
HardwareBus* ActiveBus = nullptr;
}

HardwareBus* HardwareBus::Active() { return ActiveBus; }
void HardwareBus::SetActive(HardwareBus* Bus) { ActiveBus = Bus; }

void HardwareBus::Detach(MmioDevice* Device) {
  // Dropped whichever device leaves, since the run points into a model's own memory and a later
  // read would follow it.
  Run_ = nullptr;
  Devices_.erase(std::remove(Devices_.begin(), Devices_.end(), Device), Devices_.end());
}

void HardwareBus::Refuse(const std::string& What, uint64_t Address, unsigned Width, bool Write, uint32_t Value) {
  // A hex digit holds four bits, so a 16-bit write shows 4 digits and a 32-bit one 8.
  StopRun("hardware model: " + What + ": " + std::to_string(Width) + "-bit " + (Write ? "write" : "read") + " at " +
          Hex(Address, 8) + (Write ? " of " + Hex(Value, int(Width / 4)) : std::string()));
}

MmioDevice* HardwareBus::Find(uint64_t Address, unsigned Width, bool Write, uint32_t Value) const {
  // Attach order decides when windows overlap. Refuse does not return, so no value is needed after
  // the loop.
  for (MmioDevice* Device : Devices_)
    if (Device->Claims(Address, Width)) return Device;
  Refuse("no hardware model at this address", Address, Width, Write, Value);
}

void HardwareBus::NameLast(const MmioDevice* Device, uint64_t Address) {
  if (Device != nullptr) Trace_->NameLastRegister(Device->RegisterName(Address));
}

uint32_t HardwareBus::ReadModel(uint64_t Address, unsigned Width) {
  MmioDevice* Device = Find(Address, Width, false, 0);
  uint32_t Value = Device->Read(Address, Width);
  // Cut before it is recorded, so that trace and caller see the same value: 0x12345678 becomes
  // 0x5678.
  if (Width == 16) Value &= 0xFFFF;
  if (Trace_ != nullptr && Trace_->AddRegister(Address, uint8_t(Width), false, Value)) NameLast(Device, Address);
  // Asked after the read, so that the run describes the reads that follow this one.
  Run_ = Device->RunAfterRead(Address, Width);
  RunDevice_ = Device;
  return Value;
}

void HardwareBus::Write(uint64_t Address, unsigned Width, uint32_t Value) {
  CountRegisterAccess(Address, Width, true);
  // Cleared before the model acts, because the write may change what the next read returns.
  Run_ = nullptr;
  MmioDevice* Device = Find(Address, Width, true, Value);
  // Recorded before the model acts, so that what a write sets off (a sideband
  // message) follows it in the trace.
  if (Trace_ != nullptr && Trace_->AddRegister(Address, uint8_t(Width), true, Value)) NameLast(Device, Address);
  Device->Write(Address, Width, Value);
}

[[noreturn, gnu::noinline]] static void RefuseWithoutBus(uint64_t Address, unsigned Width, bool Write, uint32_t Value) {
  HardwareBus::Refuse("no hardware bus is active", Address, Width, Write, Value);
}

static HardwareBus& RequireBus(uint64_t Address, unsigned Width, bool Write, uint32_t Value) {
  HardwareBus* Bus = HardwareBus::Active();
  if (Bus == nullptr) RefuseWithoutBus(Address, Width, Write, Value);
  return *Bus;
}

}  // namespace sim

UINT16 MmioRead16(UINTN Address) { return UINT16(sim::RequireBus(Address, 16, false, 0).Read(Address, 16)); }
UINT32 MmioRead32(UINTN Address) { return sim::RequireBus(Address, 32, false, 0).Read(Address, 32); }
VOID MmioWrite16(UINTN Address, UINT16 Value) { sim::RequireBus(Address, 16, true, Value).Write(Address, 16, Value); }
VOID MmioWrite32(UINTN Address, UINT32 Value) { sim::RequireBus(Address, 32, true, Value).Write(Address, 32, Value); }
