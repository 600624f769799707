// SPDX-License-Identifier: Apache-2.0
// A driver image for tests that breaks one firmware rule on purpose, so
// that portpolicy-sim --image can be seen stopping a run for it end to end.
// Byte 0 of the "Setup" variable, read at the entry's own TPL, chooses the
// rule (the cases of RuleBreakerTest.cpp; 8, running out of the stack, is
// ImageStackToolTest.cpp's); 0 breaks none. Built
// freestanding and linked like PortPolicy.efi, so that it passes the
// loader's strict rules.
#include "platform/Uefi.h"

namespace {

UINT8 Setup[2642];
// A pointer held in data: its base relocation lets the loader place the
// image anywhere.
const CHAR16* volatile SetupName = u"Setup";

EFI_STATUS ReadSetup(EFI_RUNTIME_SERVICES* Rt) {
  UINTN Size = sizeof Setup;
  return Rt->GetVariable(SetupName, &SetupVariableGuid, nullptr, &Size, Setup);
}

// Recurses Depth levels of a little over 1 KiB each, every frame smaller
// than the stack's guard.
__attribute__((noinline)) UINTN Recurse(UINTN Depth) {
  volatile UINT8 Frame[1024];
  Frame[0] = UINT8(Depth);
  asm volatile("" : : "r"(Frame) : "memory");
  return Depth == 0 ? Frame[0] : Recurse(Depth - 1) + Frame[0];
}

}  // namespace

extern "C" EFI_STATUS EFIAPI RuleBreakerEntry(EFI_HANDLE, EFI_SYSTEM_TABLE* System) {
  EFI_BOOT_SERVICES* Bs = System->BootServices;
  EFI_RUNTIME_SERVICES* Rt = System->RuntimeServices;
  if (ReadSetup(Rt) != EFI_SUCCESS) return EFI_SUCCESS;
  VOID* Buffer = nullptr;
  switch (Setup[0]) {
    case 1:  // a variable service above TPL_CALLBACK
      Bs->RaiseTPL(TPL_NOTIFY);
      ReadSetup(Rt);
      break;
    case 2:  // a memory allocation service above TPL_NOTIFY
      Bs->RaiseTPL(TPL_HIGH_LEVEL);
      Bs->AllocatePool(EfiBootServicesData, 16, &Buffer);
      break;
    case 3:  // RaiseTPL to a lower TPL than the current one
      Bs->RaiseTPL(TPL_NOTIFY);
      Bs->RaiseTPL(TPL_CALLBACK);
      break;
    case 4:  // the entry point returns at a raised TPL
      Bs->RaiseTPL(TPL_CALLBACK);
      break;
    case 5:  // a double free, at TPL_CALLBACK
      if (Bs->AllocatePool(EfiBootServicesData, 16, &Buffer) != EFI_SUCCESS) break;
      Bs->RaiseTPL(TPL_CALLBACK);
      Bs->FreePool(Buffer);
      Bs->FreePool(Buffer);
      break;
    case 6:  // a write one byte past a buffer, seen at its free
      if (Bs->AllocatePool(EfiBootServicesData, 16, &Buffer) != EFI_SUCCESS) break;
      static_cast<volatile UINT8*>(Buffer)[16] = 0;
      Bs->FreePool(Buffer);
      break;
    case 7:  // FreePool of memory AllocatePool never handed out
      Bs->FreePool(Setup);
      break;
    case 8:  // about 200 KiB of stack, more than the 128 KiB there are
      Recurse(200);
      break;
    default: break;
  }
  return EFI_SUCCESS;
}
