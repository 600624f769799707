// SPDX-License-Identifier: Apache-2.0
// The host side of the driver's register accessors (platform/Mmio.h): every
// access goes to the one hardware model that claims its address, and is
// recorded in the trace. An access that no model claims, or that the model
// refuses, stops the program with a message naming the access: a model never
// answers 0 for a register it does not model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/RunBounds.h"
#include "sim/trace/Trace.h"

namespace sim {

// A run of reads that a model answers alike: the same value, and no effect
// but counting them down (a busy bit that stays set for so many reads). The
// bus answers such reads itself, which keeps a wait of 0xFFFFFFF reads short.
struct ReadRun {
  uint64_t Address = 0;
  unsigned Width = 0;        // 0: no run
  uint32_t Value = 0;        // what every read of the run returns
  uint64_t* Left = nullptr;  // the model's count of such reads still to come, null for no end
};

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // True when Address (an access of Width bits) lies in this model's windows.
  virtual bool Claims(uint64_t Address, unsigned Width) const = 0;
  // Reads and writes of a claimed address. A register that the model does not
  // model is refused by calling HardwareBus::Refuse.
  virtual uint32_t Read(uint64_t Address, unsigned Width) = 0;
  virtual void Write(uint64_t Address, unsigned Width, uint32_t Value) = 0;
  // Asked after each read the model answered: the run that the following
  // reads of the same register make, or null. The run is the model's own: it
  // keeps it true (Width 0 once its control side changes what a read would
  // return) for as long as the bus may use it, which is until any other access
  // reaches the bus or the model is detached.
  virtual const ReadRun* RunAfterRead(uint64_t /*Address*/, unsigned /*Width*/) { return nullptr; }
  // What the register at a claimed address is, for the trace ("P2SB
  // sideband status"); empty when the model has no name for it.
  virtual std::string RegisterName(uint64_t /*Address*/) const { return {}; }
};

class HardwareBus {
 public:
  // The bus of the running simulation; accesses with no bus stop the program.
  static HardwareBus* Active();
  static void SetActive(HardwareBus* Bus);

  void Attach(MmioDevice* Device) {
    Run_ = nullptr;
    Devices_.push_back(Device);
  }
  void Detach(MmioDevice* Device);
  // Where register accesses are recorded; null records nothing.
  void SetTrace(Trace* T) { Trace_ = T; }
  Trace* GetTrace() const { return Trace_; }

  // Each access counts against the run's bounds (sim/RunBounds.h), also a
  // read of a run.
  uint32_t Read(uint64_t Address, unsigned Width) {
    CountRegisterAccess(Address, Width, false);
    // A read of a run answered here is what the model would answer: the same
    // value, recorded the same way, one fewer read left.
    if (const ReadRun* Run = Run_;
        Run != nullptr && Run->Address == Address && Run->Width == Width && (Run->Left == nullptr || *Run->Left != 0)) {
      if (Run->Left != nullptr) --*Run->Left;
      if (Trace_ != nullptr && Trace_->AddRegister(Address, uint8_t(Width), false, Run->Value))
        NameLast(RunDevice_, Address);
      return Run->Value;
    }
    return ReadModel(Address, Width);
  }
  void Write(uint64_t Address, unsigned Width, uint32_t Value);

  // Stops the program: an access to a register that no model models.
  [[noreturn]] static void Refuse(const std::string& What, uint64_t Address, unsigned Width, bool Write,
                                  uint32_t Value = 0);

 private:
  // Out of line, so that the reads of a run take no stack frame (which the
  // sanitizer build would poison and unpoison on every read).
  [[gnu::noinline]] uint32_t ReadModel(uint64_t Address, unsigned Width);
  MmioDevice* Find(uint64_t Address, unsigned Width, bool Write, uint32_t Value) const;
  [[gnu::noinline]] void NameLast(const MmioDevice* Device, uint64_t Address);

  std::vector<MmioDevice*> Devices_;
  Trace* Trace_ = nullptr;
  const ReadRun* Run_ = nullptr;           // of the last read, while no other access came
  const MmioDevice* RunDevice_ = nullptr;  // the model whose run Run_ is
};

// Makes a bus active for the lifetime of the scope.
class ActiveBusScope {
 public:
  explicit ActiveBusScope(HardwareBus& Bus) : Previous_(HardwareBus::Active()) { HardwareBus::SetActive(&Bus); }
  ~ActiveBusScope() { HardwareBus::SetActive(Previous_); }
  ActiveBusScope(const ActiveBusScope&) = delete;
  ActiveBusScope& operator=(const ActiveBusScope&) = delete;

 private:
  HardwareBus* Previous_;
};

}  // namespace sim
