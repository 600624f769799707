// SPDX-License-Identifier: Apache-2.0
// Saved firmware tables, the platform configuration database and the pool
// and memory helpers every other subsystem of the driver stands on.
#pragma once

#include "platform/Uefi.h"

// Filled by the entry point before anything else runs; null at load.
extern EFI_BOOT_SERVICES* SavedBootServices;
extern EFI_RUNTIME_SERVICES* SavedRuntimeServices;
// The located configuration database; stays null until a locate succeeds.
extern ConfigDatabaseProtocol* CachedConfigDatabase;

// The configuration database interface, located once and then cached, or
// null when the firmware has none (the next call tries again).
ConfigDatabaseProtocol* GetConfigDatabase();

// Token reads through GetConfigDatabase, fetched anew at every call. Without
// a configuration database they yield 0: no root port designated, no pad
// configured.
UINT8 ReadToken8(UINTN TokenNumber);
UINT32 ReadToken32(UINTN TokenNumber);

// Boot-services pool memory of type EfiBootServicesData; null on failure.
VOID* PoolAllocate(UINTN Size);
// A new buffer holding the first Size bytes of Source, or null.
VOID* PoolDuplicate(UINTN Size, const VOID* Source);
// A new zero-filled buffer of NewSize bytes holding the first
// min(OldSize, NewSize) bytes of OldBuffer (which may be null); OldBuffer is
// freed on success and left to the caller when the allocation fails (null).
VOID* PoolResize(UINTN OldSize, UINTN NewSize, VOID* OldBuffer);
// Returns a buffer from the helpers above to the pool; null is ignored.
VOID PoolFree(VOID* Buffer);

// Overlap-safe copy of Count bytes; returns Destination.
VOID* CopyBytes(VOID* Destination, const VOID* Source, UINTN Count);
// Clears Count bytes; returns Buffer.
VOID* ZeroBytes(VOID* Buffer, UINTN Count);
