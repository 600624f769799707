// SPDX-License-Identifier: Apache-2.0
// The driver's entry point and the arrival notification for NVM Express Pass
// Thru instances.
#pragma once

#include "platform/Uefi.h"

// The key RegisterProtocolNotify returned for the arrival event; null at
// load, written once by the entry, passed back to LocateHandle.
extern VOID* ArrivalRegistration;

// The image entry point. Saves the firmware tables, creates the arrival event
// (EVT_NOTIFY_SIGNAL at TPL_CALLBACK) and registers it for installations of
// the NVM Express Pass Thru protocol; then treats, once each and as an
// arrival, every controller that already carries the protocol (a
// registration reports only later installations), and signals the event
// once. The list of present controllers lives on the stack for up to 16
// controllers and in a pool buffer, freed before the entry returns, beyond
// that. Always EFI_SUCCESS: without an event or a registration the driver
// stays loaded and idle after the present controllers.
EFI_STATUS EFIAPI PortPolicyEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The arrival notification, run by the firmware at TPL_CALLBACK. Takes every
// pass-thru handle the registration reports until none is pending and hands
// each controller to ApplyPortPolicy, except, while the entry runs, the
// controllers the entry treats itself. Event and Context are not used.
VOID EFIAPI OnPassThruArrival(EFI_EVENT Event, VOID* Context);
