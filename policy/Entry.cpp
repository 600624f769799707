#include "policy/Entry.h"

#include "platform/Services.h"
#include "policy/Policy.h"

constinit VOID* ArrivalRegistration = nullptr;

EFI_STATUS EFIAPI PortPolicyEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  (void)ImageHandle;
  SavedBootServices = SystemTable->BootServices;
  SavedRuntimeServices = SystemTable->RuntimeServices;

  // The statuses below are not examined. A failed CreateEvent leaves the
  // event null, so registering and signalling it fail in turn and no
  // notification ever runs; a failed registration leaves the key null, so
  // the one notification the signal gives finds nothing.
  EFI_EVENT ArrivalEvent = nullptr;
  SavedBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &OnPassThruArrival, nullptr, &ArrivalEvent);
  SavedBootServices->RegisterProtocolNotify(&EfiNvmExpressPassThruProtocolGuid, ArrivalEvent,
                                            &ArrivalRegistration);
  // Once without an installation, for a handle the registration may already
  // report.
  SavedBootServices->SignalEvent(ArrivalEvent);
  return EFI_SUCCESS;
}

// One arrived controller: its PCI I/O interface, its place on the bus and
// its device path, then the policy. A failing step ends the treatment of
// this handle only. Interfaces come from HandleProtocol and are not closed.
static VOID TreatArrival(EFI_HANDLE Controller) {
  EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
  if (EFI_ERROR(SavedBootServices->HandleProtocol(Controller, &EfiPciIoProtocolGuid,
                                                  reinterpret_cast<VOID**>(&PciIo))))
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

VOID EFIAPI OnPassThruArrival(EFI_EVENT Event, VOID* Context) {
  (void)Event;
  (void)Context;
  // Several installations before this runs give one signal, so one run takes
  // every handle the registration holds; LocateHandle reports an error (in
  // the ordinary case EFI_NOT_FOUND) once none is pending.
  for (;;) {
    EFI_HANDLE Controller = nullptr;
    UINTN BufferSize = sizeof(Controller);
    if (EFI_ERROR(SavedBootServices->LocateHandle(ByRegisterNotify, nullptr, ArrivalRegistration, &BufferSize,
                                                  &Controller)))
      return;
    TreatArrival(Controller);
  }
}
