// SPDX-License-Identifier: Apache-2.0
#include "devpath/host/HostPool.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "platform/Services.h"
#include "platform/host/Sanitizers.h"

namespace devpathparse {

namespace {
HostPool* Active = nullptr;

#if PORTPOLICY_ADDRESS_SANITIZER || PORTPOLICY_MEMORY_SANITIZER
constexpr bool Caching = false;  // the sanitizers' checks need the C heap
#else
constexpr bool Caching = true;
#endif

// Large buffers (a long path's text, which grows by doubling: each step is
// a fresh buffer, zeroed throughout) come from mappings of whole 2 MiB
// pages where the system offers them: one fault per 2 MiB instead of one
// per 4 KiB, which on a virtual machine is most of the time such a
// conversion takes. Never in sanitizer builds, whose checks need the heap.
constexpr size_t LargeBytes = size_t(512) << 10;
constexpr size_t HugePage = size_t(2) << 20;
constexpr size_t LargeSlots = 8;

struct Mapping {
  void* Buffer;  // what AllocatePool handed out, 2 MiB aligned
  void* Base;    // the mapping
  size_t Length;
  size_t Room() const { return Length - HugePage; }  // usable bytes from Buffer
};
// Every live large buffer, whichever pool was live when it was made.
Mapping Large[LargeSlots];
size_t LargeCount = 0;
// The last large buffer freed, kept with its pages: a growing text frees
// each buffer just after the next larger one is made, so the one after
// that often fits in it.
Mapping Spare = {};

void* MapLarge(size_t Size) {
  if (!Caching || LargeCount == LargeSlots) return nullptr;
  if (Spare.Buffer != nullptr && Spare.Room() >= Size) {
    Large[LargeCount++] = Spare;
    Spare = {};
    return Large[LargeCount - 1].Buffer;
  }
  const size_t Rounded = (Size + HugePage - 1) & ~(HugePage - 1);
  const size_t Length = Rounded + HugePage;
  void* Base = mmap(nullptr, Length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Base == MAP_FAILED) return nullptr;
  void* Buffer = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(Base) + HugePage - 1) & ~(HugePage - 1));
  // Only a hint: without huge pages the buffer is an ordinary mapping.
  madvise(Buffer, Rounded, MADV_HUGEPAGE);
  Large[LargeCount++] = {Buffer, Base, Length};
  return Buffer;
}

void Unmap(const Mapping& M) {
  if (M.Base != nullptr) munmap(M.Base, M.Length);
}

// Small buffers: those handed out (Lent) with their usable sizes, so that
// freeing one needs no question to the allocator, and freed ones kept for
// reuse (Cached). Shared by every pool, like the mappings: a buffer may be
// freed while another pool is live (the device path parser runs one inside
// the tool's).
struct Kept {
  void* Buffer;
  size_t Size;  // usable bytes
};
constexpr size_t CachedSlots = HostPool::CachedBlocks;
constexpr size_t LentSlots = 64;
Kept Cached[CachedSlots];
size_t CachedCount = 0;
Kept Lent[LentSlots];
size_t LentCount = 0;

bool UnmapLarge(void* Buffer) {
  for (size_t i = 0; i < LargeCount; ++i) {
    if (Large[i].Buffer != Buffer) continue;
    Unmap(Spare);
    Spare = Large[i];
    Large[i] = Large[--LargeCount];
    return true;
  }
  return false;
}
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
  // The kept buffers serve every pool; they go back when the last one ends.
  if (PreviousActive_ == nullptr) {
    for (size_t i = 0; i < CachedCount; ++i) std::free(Cached[i].Buffer);
    CachedCount = 0;
    LentCount = 0;
    Unmap(Spare);
    Spare = {};
  }
  SavedBootServices = Previous_;
  Active = PreviousActive_;
}

EFI_STATUS EFIAPI HostPool::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID** Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Caching && Size <= CachedBlockBytes && LentCount < LentSlots) {
    // The most recently freed buffers first: a node copy is freed just
    // before the next one of the same kind is made. A buffer far larger
    // than asked for is left for a request of its size.
    for (size_t i = CachedCount; i-- > 0;) {
      if (Cached[i].Size < Size || Cached[i].Size > 2 * Size + 64) continue;
      *Buffer = Cached[i].Buffer;
      Lent[LentCount++] = Cached[i];
      Cached[i] = Cached[--CachedCount];
      if (Active != nullptr) ++Active->Outstanding_;
      return EFI_SUCCESS;
    }
  }
  return AllocateSlow(Size, Buffer);
}

EFI_STATUS EFIAPI HostPool::AllocateSlow(UINTN Size, VOID** Buffer) {
  // malloc(0) may return null; a pool hands out a distinct buffer.
  VOID* Memory = Size >= LargeBytes ? MapLarge(Size) : nullptr;
  if (Memory == nullptr) {
    Memory = std::malloc(Size != 0 ? Size : 1);
    if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
    if (Caching && Size <= CachedBlockBytes && LentCount < LentSlots)
      Lent[LentCount++] = {Memory, malloc_usable_size(Memory)};
  }
  *Buffer = Memory;
  if (Active != nullptr) ++Active->Outstanding_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HostPool::FreePool(VOID* Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (Caching && CachedCount < CachedSlots) {
    for (size_t i = LentCount; i-- > 0;) {
      if (Lent[i].Buffer != Buffer) continue;
      Cached[CachedCount++] = Lent[i];
      Lent[i] = Lent[--LentCount];
      if (Active != nullptr && Active->Outstanding_ != 0) --Active->Outstanding_;
      return EFI_SUCCESS;
    }
  }
  return FreeSlow(Buffer);
}

EFI_STATUS EFIAPI HostPool::FreeSlow(VOID* Buffer) {
  if (Active != nullptr && Active->Outstanding_ != 0) --Active->Outstanding_;
  if (LargeCount != 0 && UnmapLarge(Buffer)) return EFI_SUCCESS;
  for (size_t i = LentCount; i-- > 0;) {
    if (Lent[i].Buffer != Buffer) continue;
    Lent[i] = Lent[--LentCount];
    break;
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}

}  // namespace devpathparse
