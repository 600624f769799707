// The host side of the driver's register accessors (platform/Mmio.h): every
// access goes to the one hardware model that claims its address, and is
// recorded in the trace. An access that no model claims, or that the model
// refuses, stops the program with a message naming the access: a model never
// answers 0 for a register it does not model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Trace.h"

namespace sim {

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  // True when Address (an access of Width bits) lies in this model's windows.
  virtual bool Claims(uint64_t Address, unsigned Width) const = 0;
  // Reads and writes of a claimed address. A register that the model does not
  // model is refused by calling HardwareBus::Refuse.
  virtual uint32_t Read(uint64_t Address, unsigned Width) = 0;
  virtual void Write(uint64_t Address, unsigned Width, uint32_t Value) = 0;
};

class HardwareBus {
 public:
  // The bus of the running simulation; accesses with no bus stop the program.
  static HardwareBus* Active();
  static void SetActive(HardwareBus* Bus);

  void Attach(MmioDevice* Device) { Devices_.push_back(Device); }
  void Detach(MmioDevice* Device);
  // Where register accesses are recorded; null records nothing.
  void SetTrace(Trace* T) { Trace_ = T; }
  Trace* GetTrace() const { return Trace_; }

  uint32_t Read(uint64_t Address, unsigned Width);
  void Write(uint64_t Address, unsigned Width, uint32_t Value);

  // Stops the program: an access to a register that no model models.
  [[noreturn]] static void Refuse(const std::string& What, uint64_t Address, unsigned Width,
                                  bool Write, uint32_t Value = 0);

 private:
  MmioDevice* Find(uint64_t Address, unsigned Width, bool Write, uint32_t Value) const;

  std::vector<MmioDevice*> Devices_;
  Trace* Trace_ = nullptr;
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
