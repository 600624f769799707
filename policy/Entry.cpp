// SPDX-License-Identifier: Apache-2.0
#include "policy/Entry.h"

#include "platform/Services.h"
#include "policy/Policy.h"

constinit VOID* ArrivalRegistration = nullptr;

namespace {

// The controllers the entry finds already present. Handles is null until
// the entry has listed them; while the entry runs, ActiveEntryPass points at
// its record so that the notification leaves these handles to the entry.
// Drained is set once a run of the notification has emptied the
// registration while the entry was running.
struct EntryPass {
  const EFI_HANDLE* Handles;
  UINTN Count;
  bool Drained;
};
constinit EntryPass* ActiveEntryPass = nullptr;

// Enough for every NVMe controller of a client platform; a platform with more
// gets a pool buffer for the time of the entry.
constexpr UINTN PresentHandlesOnStack = 16;
// LocateHandle is asked again with a larger buffer when controllers appear
// between two calls; after this many sizes the present ones are not treated.
constexpr UINTN PresentLocateAttempts = 4;

bool Listed(const EFI_HANDLE* Handles, UINTN Count, EFI_HANDLE Handle) {
  for (UINTN i = 0; i < Count; ++i)
    if (Handles[i] == Handle) return true;
  return false;
}

// One arrived controller: its PCI I/O interface, its place on the bus and
// its device path, then the policy. A failing step ends the treatment of
// this handle only. Interfaces come from HandleProtocol and are not closed.
VOID TreatArrival(EFI_HANDLE Controller) {
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  if (EFI_ERROR(SavedBootServices->HandleProtocol(Controller, &EfiPciIoProtocolGuid, reinterpret_cast<VOID**>(&PciIo))))
    return;
  // Segment and bus play no part in the decision; the controller is placed by
  // its device and function numbers and its device path.
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
  if (EFI_ERROR(PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function))) return;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath = nullptr;
  if (EFI_ERROR(SavedBootServices->HandleProtocol(Controller, &EfiDevicePathProtocolGuid,
                                                  reinterpret_cast<VOID**>(&DevicePath))))
    return;
  ApplyPortPolicy(Controller, Device, Function, DevicePath);
}

// Every handle that carries the pass-thru protocol now, each treated once
// as an arrival. The list goes into Stack when it fits, otherwise into a
// pool buffer returned in *PoolBuffer for the caller to free. Pass->Handles
// is set before the first treatment. Nothing is treated when LocateHandle
// fails (EFI_NOT_FOUND when no controller is present) or the pool is
// exhausted.
VOID TreatPresentControllers(EntryPass* Pass, EFI_HANDLE* Stack, UINTN StackSize, VOID** PoolBuffer) {
  EFI_HANDLE* Handles = Stack;
  UINTN Capacity = StackSize;
  UINTN BufferSize = Capacity;
  EFI_STATUS Status =
      SavedBootServices->LocateHandle(ByProtocol, &EfiNvmExpressPassThruProtocolGuid, nullptr, &BufferSize, Handles);
  for (UINTN Attempt = 1; Status == EFI_BUFFER_TOO_SMALL && Attempt < PresentLocateAttempts; ++Attempt) {
    PoolFree(*PoolBuffer);
    *PoolBuffer = PoolAllocate(BufferSize);
    if (*PoolBuffer == nullptr) return;
    Handles = static_cast<EFI_HANDLE*>(*PoolBuffer);
    Capacity = BufferSize;
    Status =
        SavedBootServices->LocateHandle(ByProtocol, &EfiNvmExpressPassThruProtocolGuid, nullptr, &BufferSize, Handles);
  }
  if (EFI_ERROR(Status)) return;
  // Never more handles than the buffer holds, whatever size comes back.
  const UINTN Count = (BufferSize < Capacity ? BufferSize : Capacity) / sizeof(EFI_HANDLE);
  Pass->Handles = Handles;
  Pass->Count = Count;
  for (UINTN i = 0; i < Count; ++i)
    if (!Listed(Handles, i, Handles[i])) TreatArrival(Handles[i]);
}

// Every handle the registration holds, each treated as an arrival except
// those on the entry's list (Pass, null after the entry). Several
// installations before a run give one signal, so one run takes them all;
// LocateHandle reports an error (in the ordinary case EFI_NOT_FOUND) once
// none is pending.
VOID TakeRegisteredArrivals(const EntryPass* Pass) {
  for (;;) {
    EFI_HANDLE Controller = nullptr;
    UINTN BufferSize = sizeof(Controller);
    if (EFI_ERROR(
            SavedBootServices->LocateHandle(ByRegisterNotify, nullptr, ArrivalRegistration, &BufferSize, &Controller)))
      return;
    if (Pass != nullptr && Listed(Pass->Handles, Pass->Count, Controller)) continue;
    TreatArrival(Controller);
  }
}

}  // namespace

EFI_STATUS EFIAPI PortPolicyEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  (void)ImageHandle;
  SavedBootServices = SystemTable->BootServices;
  SavedRuntimeServices = SystemTable->RuntimeServices;

  // A registration reports only installations made after it, so the
  // controllers already present are listed and treated here. Registering
  // first means no installation falls between the list and the
  // registration; one that comes after the registration but before the
  // list is on both, and the notification leaves it to the entry (the Pass
  // record below) until the entry is done.
  EntryPass Pass{nullptr, 0, false};
  ActiveEntryPass = &Pass;

  // The statuses below are not examined, except that the entry takes queued
  // handles itself only from a registration it has. A failed CreateEvent
  // leaves the event null, so registering and signalling it fail in turn and
  // no notification ever runs; a failed registration leaves the key null, so
  // the one notification the signal gives finds nothing.
  EFI_EVENT ArrivalEvent = nullptr;
  SavedBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &OnPassThruArrival, nullptr, &ArrivalEvent);
  const bool Registered = !EFI_ERROR(SavedBootServices->RegisterProtocolNotify(&EfiNvmExpressPassThruProtocolGuid,
                                                                               ArrivalEvent, &ArrivalRegistration));

  EFI_HANDLE Present[PresentHandlesOnStack];
  VOID* PoolBuffer = nullptr;
  TreatPresentControllers(&Pass, Present, sizeof(Present), &PoolBuffer);
  if (Pass.Handles == nullptr) Pass.Handles = Present;  // nothing listed: Count stays 0

  // Once without an installation, for the handles the registration holds
  // by now. Started below TPL_CALLBACK, as drivers are, the run happens
  // inside this call, while Pass still names the handles treated above.
  // Started at a higher level (or when the signal failed) it comes only
  // after the entry, which no longer knows the list then; the entry takes
  // those handles itself.
  SavedBootServices->SignalEvent(ArrivalEvent);
  if (!Pass.Drained && Registered) TakeRegisteredArrivals(&Pass);
  ActiveEntryPass = nullptr;
  PoolFree(PoolBuffer);
  return EFI_SUCCESS;
}

VOID EFIAPI OnPassThruArrival(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  (void)Context;
  // An installation while the entry has not yet listed the present
  // controllers: the handle will be on that list, and stays queued on the
  // registration until the entry's own signal.
  EntryPass* Pass = ActiveEntryPass;
  if (Pass != nullptr && Pass->Handles == nullptr) return;
  TakeRegisteredArrivals(Pass);
  if (Pass != nullptr) Pass->Drained = true;
}
