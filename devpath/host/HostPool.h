// SPDX-License-Identifier: Apache-2.0
// Boot-services pool for host code (the tools, and the device path parser
// while it checks a node): AllocatePool and FreePool on
// malloc and free, nothing recorded, so the driver's device path code runs
// in memory proportional to the text it is producing. A conversion copies
// every node into a fresh buffer and frees it again, so the live pool keeps
// up to CachedBlocks freed buffers of at most CachedBlockBytes for reuse
// (not in sanitizer builds, where every buffer must go back to the
// allocator for its checks). Tests and fuzz
// targets that want leak and overrun checks use sim::Firmware instead.
#pragma once

#include <cstddef>

#include "platform/Uefi.h"

namespace devpathparse {

// While alive, SavedBootServices points at a table whose only services are
// AllocatePool and FreePool (every other slot is null; the conversion code
// calls nothing else). The table it replaced is put back on destruction.
// One at a time: the services count into the live instance.
class HostPool {
 public:
  HostPool();
  ~HostPool();
  HostPool(const HostPool&) = delete;
  HostPool& operator=(const HostPool&) = delete;

  // Buffers handed out and not yet freed.
  size_t Outstanding() const { return Outstanding_; }

  static constexpr size_t CachedBlocks = 16;
  static constexpr size_t CachedBlockBytes = 1024;

 private:
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID** Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID* Buffer);
  // What the two above leave to the allocator. Also EFIAPI: a call from
  // an EFIAPI function to one of the host's convention must save ten
  // vector registers first, which would cost the kept buffers' quick path
  // as much as the allocator itself.
  [[gnu::noinline]] static EFI_STATUS EFIAPI AllocateSlow(UINTN Size, VOID** Buffer);
  [[gnu::noinline]] static EFI_STATUS EFIAPI FreeSlow(VOID* Buffer);

  EFI_BOOT_SERVICES Table_{};
  EFI_BOOT_SERVICES* Previous_ = nullptr;
  HostPool* PreviousActive_ = nullptr;
  size_t Outstanding_ = 0;
};

}  // namespace devpathparse
