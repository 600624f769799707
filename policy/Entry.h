// The driver's entry point and the arrival notification for NVM Express Pass
// Thru instances.
#pragma once

#include "platform/Uefi.h"

// The key RegisterProtocolNotify returned for the arrival event; null at
// load, written once by the entry, passed back to LocateHandle.
extern VOID* ArrivalRegistration;

// The image entry point. Saves the firmware tables, creates the arrival event
// (EVT_NOTIFY_SIGNAL at TPL_CALLBACK), registers it for installations of the
// NVM Express Pass Thru protocol and signals it once. Always EFI_SUCCESS:
// without an event or a registration the driver stays loaded and idle.
EFI_STATUS EFIAPI PortPolicyEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The arrival notification, run by the firmware at TPL_CALLBACK. Takes every
// pass-thru handle the registration reports until none is pending and hands
// each controller to ApplyPortPolicy. Event and Context are not used.
VOID EFIAPI OnPassThruArrival(EFI_EVENT Event, VOID* Context);
