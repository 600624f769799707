// SPDX-License-Identifier: Apache-2.0
#include "devpath/host/HostPool.h"

#include <malloc.h>

#include <cstdlib>

#include "platform/Services.h"

namespace devpathparse {

namespace {
HostPool* Active = nullptr;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Caching = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool Caching = false;
#else
constexpr bool Caching = true;
#endif
#else
constexpr bool Caching = true;
#endif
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
  for (size_t i = 0; i < CachedCount_; ++i) std::free(Cached_[i]);
  SavedBootServices = Previous_;
  Active = PreviousActive_;
}

EFI_STATUS EFIAPI HostPool::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Caching && Active != nullptr && Size <= CachedBlockBytes) {
    HostPool& P = *Active;
    // The most recently freed buffers first: a node copy is freed just
    // before the next one of the same kind is made. A buffer far larger
    // than asked for is left for a request of its size.
    for (size_t i = P.CachedCount_; i-- > 0;) {
      if (P.CachedSize_[i] < Size || P.CachedSize_[i] > 2 * Size + 64) continue;
      *Buffer = P.Cached_[i];
      --P.CachedCount_;
      P.Cached_[i] = P.Cached_[P.CachedCount_];
      P.CachedSize_[i] = P.CachedSize_[P.CachedCount_];
      ++P.Outstanding_;
      return EFI_SUCCESS;
    }
  }
  // malloc(0) may return null; a pool hands out a distinct buffer.
  VOID* Memory = std::malloc(Size != 0 ? Size : 1);
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  *Buffer = Memory;
  if (Active != nullptr) ++Active->Outstanding_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostPool::FreePool(VOID* Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Caching && Active != nullptr && Active->CachedCount_ < CachedBlocks) {
    const size_t Usable = malloc_usable_size(Buffer);
    if (Usable <= CachedBlockBytes) {
      HostPool& P = *Active;
      P.Cached_[P.CachedCount_] = Buffer;
      P.CachedSize_[P.CachedCount_] = Usable;
      ++P.CachedCount_;
      if (P.Outstanding_ != 0) --P.Outstanding_;
      return EFI_SUCCESS;
    }
  }
  std::free(Buffer);
  if (Active != nullptr && Active->Outstanding_ != 0) --Active->Outstanding_;
  return EFI_SUCCESS;
}

}  // namespace devpathparse
