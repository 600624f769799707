// The simulated UEFI firmware: a real EFI_SYSTEM_TABLE with boot and runtime
// services tables whose members are ms_abi functions, as a firmware's are.
// UEFI services carry no context pointer, so every service dispatches to the
// one Firmware instance that is alive (creating a second one while the first
// lives stops the program).
//
// Every call made through the tables is recorded in the trace as a Service
// entry (name, arguments, status). Arguments never show host addresses:
// handles are "handle#N", events "event#N", registrations
// "registration#N" (numbered in creation order), pool buffers "pool#N",
// interfaces and GUIDs by protocol name, other buffers by their size.
// Services the driver has no business calling answer EFI_UNSUPPORTED and are
// recorded too.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/Uefi.h"
#include "sim/Pool.h"
#include "sim/Trace.h"

namespace sim {

class Firmware {
 public:
  Firmware();
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // The instance the service functions dispatch to, or null.
  static Firmware* Active();

  EFI_SYSTEM_TABLE* SystemTable() { return &System_; }
  EFI_BOOT_SERVICES* BootServices() { return &Boot_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &Runtime_; }

  // Points the driver's globals (SavedBootServices, SavedRuntimeServices) at
  // this firmware's tables and forgets a cached configuration database, as
  // a fresh load of the driver would find them. The destructor clears the
  // globals again if they still point here.
  void Bind();

  sim::Pool& Pool() { return Pool_; }
  sim::Trace& Trace() { return Trace_; }

  // Fault injection: the K-th call (K >= 1; 1 is the next) of the named
  // service made from now on returns Status without doing anything. The call
  // is recorded in the trace as usual, with that status.
  void FailCall(const std::string& Service, uint64_t K, EFI_STATUS Status);
  // Calls made so far of the named service.
  uint64_t CallCount(const std::string& Service) const;

  // For the service functions: counts a call of Service and tells whether
  // an injected failure is due (its status in *Status).
  bool Intercept(const std::string& Service, EFI_STATUS* Status);

 private:
  EFI_SYSTEM_TABLE System_{};
  EFI_BOOT_SERVICES Boot_{};
  EFI_RUNTIME_SERVICES Runtime_{};
  sim::Pool Pool_;
  sim::Trace Trace_;
  std::map<std::string, uint64_t> Calls_;
  // Per service: call numbers (absolute, 1-based) that fail, and how.
  std::map<std::string, std::map<uint64_t, EFI_STATUS>> Failures_;
};

}  // namespace sim
