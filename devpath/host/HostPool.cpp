// SPDX-License-Identifier: Apache-2.0
#include "devpath/host/HostPool.h"

#include <cstdlib>

#include "platform/Services.h"

namespace devpathparse {

namespace {
HostPool* Active = nullptr;
}  // namespace

HostPool::HostPool() : Previous_(SavedBootServices), PreviousActive_(Active) {
  Table_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  Table_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  Table_.AllocatePool = &HostPool::AllocatePool;
  Table_.FreePool = &HostPool::FreePool;
  SavedBootServices = &Table_;
  Active = this;
}

HostPool::~HostPool() {
  SavedBootServices = Previous_;
  Active = PreviousActive_;
}

EFI_STATUS EFIAPI HostPool::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // malloc(0) may return null; a pool hands out a distinct buffer.
  VOID* Memory = std::malloc(Size != 0 ? Size : 1);
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  *Buffer = Memory;
  if (Active != nullptr) ++Active->Outstanding_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostPool::FreePool(VOID* Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  if (Active != nullptr && Active->Outstanding_ != 0) --Active->Outstanding_;
  return EFI_SUCCESS;
}

}  // namespace devpathparse
