/*
 * Builds in-process UEFI system, boot and runtime tables whose pool services work and whose other
 * services are recording stubs. The table functions receive no context argument, so they find
 * their state through one global pointer to the live Firmware object. A call first goes through
 * Intercept, which counts it and may supply a planned failure status, then does its work if it has
 * any, and finally adds a trace entry. The constructor fills the tables, but code that uses the
 * saved service pointers reaches them only after Bind. FailCall plans failures relative to the
 * calls already counted.
 */
#include "sim/Firmware.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Services.h"

namespace sim {

namespace {

// Set by the constructor and cleared by the destructor, so at most one Firmware exists at a time;
// the services depend on that to know whose pool, trace and counters to use.
Firmware* ActiveFirmware = nullptr;

[[noreturn]] void Stop(const std::string& What) {
  std::fprintf(stderr, "simulated firmware: %s\n", What.c_str());
  std::fflush(stderr);
  std::abort();
}

// Never returns without a live object: it aborts instead, so the services use the reference
// without a check.
Firmware& Fw() {
  if (ActiveFirmware == nullptr) Stop("a firmware service was called with no firmware alive");
  return *ActiveFirmware;
}

// A service name usable as a template argument, so that each unsupported
// table slot gets a function of its own that knows its name.
template <size_t N>
struct ServiceName {
  // N includes the terminating zero, so "SetMem" gives N = 7 and Text can be passed on as a C
  // string. The member has to stay public for the type to be usable as a template parameter.
  char Text[N];
  constexpr ServiceName(const char (&Source)[N]) {
    for (size_t i = 0; i < N; ++i) Text[i] = Source[i];
  }
};

// A service the driver has no business calling: recorded, and answered with
// EFI_UNSUPPORTED. Its arguments are not known here, so none are recorded;
// under the Microsoft x64 convention the caller removes them, so answering
// with fewer parameters than the caller passed is safe.
template <ServiceName Name>
EFI_STATUS EFIAPI Unsupported() {
  Firmware& F = Fw();
  EFI_STATUS Status = EFI_UNSUPPORTED;
  // The result can be ignored because Intercept writes Status only when a failure is due;
  // otherwise the EFI_UNSUPPORTED set above stands.
  F.Intercept(Name.Text, &Status);
  F.Trace().AddService(Name.Text, "", Status);
  return Status;
}

// Yields an untyped pointer, which slots declared as VOID* take directly; slots with a real
// prototype need the cast seen in the constructor.
template <ServiceName Name>
VOID* UnsupportedSlot() {
  return reinterpret_cast<VOID*>(&Unsupported<Name>);
}

// Used for trace text only. Types not listed share one text, so a trace cannot tell them apart.
const char* MemoryTypeName(EFI_MEMORY_TYPE Type) {
  switch (Type) {
    case EfiLoaderData: return "EfiLoaderData";
    case EfiBootServicesCode: return "EfiBootServicesCode";
    case EfiBootServicesData: return "EfiBootServicesData";
    case EfiRuntimeServicesData: return "EfiRuntimeServicesData";
    default: return "memory type ?";
  }
}

// ---- Memory services -------------------------------------------------------

EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer) {
  Firmware& F = Fw();
  std::string Detail = std::string(MemoryTypeName(PoolType)) + ", " + std::to_string(Size);
  EFI_STATUS Status;
  // A planned failure returns before the pool is touched: nothing is allocated and Buffer is not
  // written.
  if (F.Intercept("AllocatePool", &Status)) {
    F.Trace().AddService("AllocatePool", Detail, Status);
    return Status;
  }
  uint64_t Id = 0;
  Status = F.Pool().Allocate(PoolType, Size, Buffer, &Id);
  // Id keeps its 0 unless Allocate sets it, so the arrow appears only when there is a block to
  // name, as in "EfiBootServicesData, 64 -> pool#3".
  if (Id != 0) Detail += " -> pool#" + std::to_string(Id);
  F.Trace().AddService("AllocatePool", Detail, Status);
  return Status;
}

EFI_STATUS EFIAPI FreePoolService(VOID* Buffer) {
  Firmware& F = Fw();
  EFI_STATUS Status;
  if (F.Intercept("FreePool", &Status)) {
    // The block is only looked up for the trace here. Free is not reached, so a block that was
    // allocated stays allocated after a planned failure.
    uint64_t Id = F.Pool().IdOf(Buffer);
    F.Trace().AddService("FreePool", Id != 0 ? "pool#" + std::to_string(Id) : "foreign", Status);
    return Status;
  }
  uint64_t Id = 0;
  UINTN Size = 0;
  Status = F.Pool().Free(Buffer, &Id, &Size);
  // Null is tested before Id, which keeps a null argument distinct from a pointer that yields no
  // pool id; a freed block reads like "pool#3, 64 bytes".
  std::string Detail = Buffer == nullptr ? "null"
                       : Id != 0         ? "pool#" + std::to_string(Id) + ", " + std::to_string(Size) + " bytes"
                                         : "foreign";
  F.Trace().AddService("FreePool", Detail, Status);
  return Status;
}

}  // namespace

Firmware* Firmware::Active() { return ActiveFirmware; }

Firmware::Firmware() {
  // Checked before anything is assigned, since a second object would redirect the services away
  // from the first one's state.
  if (ActiveFirmware != nullptr) Stop("a second firmware was created while one is alive");
  ActiveFirmware = this;

  System_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // The upper 16 bits hold the major version and the lower 16 the minor one times ten, giving
  // 0x00020064. The other two table headers copy this value, so it must be set before them.
  System_.Hdr.Revision = (2u << 16) | 100u;  // UEFI 2.10
  System_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  System_.FirmwareRevision = 0x00010000;
  System_.BootServices = &Boot_;
  System_.RuntimeServices = &Runtime_;

  Boot_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Boot_.Hdr.Revision = System_.Hdr.Revision;
  Boot_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Boot_.RaiseTPL = reinterpret_cast<decltype(Boot_.RaiseTPL)>(UnsupportedSlot<"RaiseTPL">());
  Boot_.RestoreTPL = reinterpret_cast<decltype(Boot_.RestoreTPL)>(UnsupportedSlot<"RestoreTPL">());
  Boot_.AllocatePages = UnsupportedSlot<"AllocatePages">();
  Boot_.FreePages = UnsupportedSlot<"FreePages">();
  Boot_.GetMemoryMap = UnsupportedSlot<"GetMemoryMap">();
  Boot_.AllocatePool = &AllocatePoolService;
  Boot_.FreePool = &FreePoolService;
  Boot_.CreateEvent = reinterpret_cast<decltype(Boot_.CreateEvent)>(UnsupportedSlot<"CreateEvent">());
  Boot_.SetTimer = UnsupportedSlot<"SetTimer">();
  Boot_.WaitForEvent = UnsupportedSlot<"WaitForEvent">();
  Boot_.SignalEvent = reinterpret_cast<decltype(Boot_.SignalEvent)>(UnsupportedSlot<"SignalEvent">());
  Boot_.CloseEvent = reinterpret_cast<decltype(Boot_.CloseEvent)>(UnsupportedSlot<"CloseEvent">());
  Boot_.CheckEvent = UnsupportedSlot<"CheckEvent">();
  Boot_.InstallProtocolInterface =
      reinterpret_cast<decltype(Boot_.InstallProtocolInterface)>(UnsupportedSlot<"InstallProtocolInterface">());
  Boot_.ReinstallProtocolInterface =
      reinterpret_cast<decltype(Boot_.ReinstallProtocolInterface)>(UnsupportedSlot<"ReinstallProtocolInterface">());
  Boot_.UninstallProtocolInterface =
      reinterpret_cast<decltype(Boot_.UninstallProtocolInterface)>(UnsupportedSlot<"UninstallProtocolInterface">());
  Boot_.HandleProtocol = reinterpret_cast<decltype(Boot_.HandleProtocol)>(UnsupportedSlot<"HandleProtocol">());
  Boot_.Reserved = nullptr;
  Boot_.RegisterProtocolNotify =
      reinterpret_cast<decltype(Boot_.RegisterProtocolNotify)>(UnsupportedSlot<"RegisterProtocolNotify">());
  Boot_.LocateHandle = reinterpret_cast<decltype(Boot_.LocateHandle)>(UnsupportedSlot<"LocateHandle">());
  Boot_.LocateDevicePath = UnsupportedSlot<"LocateDevicePath">();
  Boot_.InstallConfigurationTable = UnsupportedSlot<"InstallConfigurationTable">();
  Boot_.LoadImage = UnsupportedSlot<"LoadImage">();
  Boot_.StartImage = UnsupportedSlot<"StartImage">();
  Boot_.Exit = UnsupportedSlot<"Exit">();
  Boot_.UnloadImage = UnsupportedSlot<"UnloadImage">();
  Boot_.ExitBootServices = UnsupportedSlot<"ExitBootServices">();
  Boot_.GetNextMonotonicCount = UnsupportedSlot<"GetNextMonotonicCount">();
  Boot_.Stall = UnsupportedSlot<"Stall">();
  Boot_.SetWatchdogTimer = UnsupportedSlot<"SetWatchdogTimer">();
  Boot_.ConnectController = UnsupportedSlot<"ConnectController">();
  Boot_.DisconnectController = UnsupportedSlot<"DisconnectController">();
  Boot_.OpenProtocol = UnsupportedSlot<"OpenProtocol">();
  Boot_.CloseProtocol = UnsupportedSlot<"CloseProtocol">();
  Boot_.OpenProtocolInformation = UnsupportedSlot<"OpenProtocolInformation">();
  Boot_.ProtocolsPerHandle = UnsupportedSlot<"ProtocolsPerHandle">();
  Boot_.LocateHandleBuffer = UnsupportedSlot<"LocateHandleBuffer">();
  Boot_.LocateProtocol = reinterpret_cast<decltype(Boot_.LocateProtocol)>(UnsupportedSlot<"LocateProtocol">());
  Boot_.InstallMultipleProtocolInterfaces = UnsupportedSlot<"InstallMultipleProtocolInterfaces">();
  Boot_.UninstallMultipleProtocolInterfaces = UnsupportedSlot<"UninstallMultipleProtocolInterfaces">();
  Boot_.CalculateCrc32 = UnsupportedSlot<"CalculateCrc32">();
  Boot_.CopyMem = UnsupportedSlot<"CopyMem">();
  Boot_.SetMem = UnsupportedSlot<"SetMem">();
  Boot_.CreateEventEx = UnsupportedSlot<"CreateEventEx">();

  Runtime_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  Runtime_.Hdr.Revision = System_.Hdr.Revision;
  Runtime_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  Runtime_.GetTime = UnsupportedSlot<"GetTime">();
  Runtime_.SetTime = UnsupportedSlot<"SetTime">();
  Runtime_.GetWakeupTime = UnsupportedSlot<"GetWakeupTime">();
  Runtime_.SetWakeupTime = UnsupportedSlot<"SetWakeupTime">();
  Runtime_.SetVirtualAddressMap = UnsupportedSlot<"SetVirtualAddressMap">();
  Runtime_.ConvertPointer = UnsupportedSlot<"ConvertPointer">();
  Runtime_.GetVariable = reinterpret_cast<decltype(Runtime_.GetVariable)>(UnsupportedSlot<"GetVariable">());
  Runtime_.GetNextVariableName = UnsupportedSlot<"GetNextVariableName">();
  Runtime_.SetVariable = UnsupportedSlot<"SetVariable">();
  Runtime_.GetNextHighMonotonicCount = UnsupportedSlot<"GetNextHighMonotonicCount">();
  Runtime_.ResetSystem = UnsupportedSlot<"ResetSystem">();
  Runtime_.UpdateCapsule = UnsupportedSlot<"UpdateCapsule">();
  Runtime_.QueryCapsuleCapabilities = UnsupportedSlot<"QueryCapsuleCapabilities">();
  Runtime_.QueryVariableInfo = UnsupportedSlot<"QueryVariableInfo">();
}

// The saved pointers are cleared only if they still point at this object's tables, so a binding to
// other tables survives. Clearing ActiveFirmware last lets another Firmware be constructed.
Firmware::~Firmware() {
  if (SavedBootServices == &Boot_) SavedBootServices = nullptr;
  if (SavedRuntimeServices == &Runtime_) SavedRuntimeServices = nullptr;
  CachedConfigDatabase = nullptr;
  ActiveFirmware = nullptr;
}

// The saved pointers refer to members of this object and are valid only during its lifetime. The
// cached database pointer is dropped so that nothing found under an earlier binding is reused.
void Firmware::Bind() {
  SavedBootServices = &Boot_;
  SavedRuntimeServices = &Runtime_;
  CachedConfigDatabase = nullptr;
}

// K counts from the moment of planning, with 1 meaning the next call. After 3 calls, K = 2 stores
// the status under 5, so the fifth call fails and the fourth does not. Planning the same call
// twice keeps the later status, and K = 0 is ignored because it names no future call.
void Firmware::FailCall(const std::string& Service, uint64_t K, EFI_STATUS Status) {
  if (K == 0) return;
  Failures_[Service][Calls_[Service] + K] = Status;
}

// Includes calls that were answered with a planned failure; a service not yet called gives 0.
uint64_t Firmware::CallCount(const std::string& Service) const {
  auto It = Calls_.find(Service);
  return It == Calls_.end() ? 0 : It->second;
}

// Must run exactly once per service call, because each run advances the count that FailCall's
// plans are keyed by. Counting comes first, so the first call is number 1. On false, Status is
// left untouched and the caller must provide its own.
bool Firmware::Intercept(const std::string& Service, EFI_STATUS* Status) {
  uint64_t Call = ++Calls_[Service];
  auto Plan = Failures_.find(Service);
  if (Plan == Failures_.end()) return false;
  auto Due = Plan->second.find(Call);
  if (Due == Plan->second.end()) return false;
  *Status = Due->second;
  // Erasing invalidates Due, so the status has to be copied out before this. Each planned failure
  // is thereby used once.
  Plan->second.erase(Due);
  return true;
}

}  // namespace sim
