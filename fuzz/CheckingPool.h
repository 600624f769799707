// SPDX-License-Identifier: Apache-2.0
// A boot-services pool for fuzz targets that run the driver's pool users
// (the device path conversion) thousands of times a second: it keeps the
// checks of the simulated firmware's pool (leaks, double frees, frees of
// foreign pointers, writes past the end, memory types other than
// boot-services data, fresh memory not zeroed, one allocation failed on
// request) but records no trace and formats no text until a fault is seen.
//
// While alive, SavedBootServices points at a table whose only services are
// AllocatePool and FreePool (every other slot is null: the code under test
// calls nothing else, and a call of another slot crashes at once, which
// libFuzzer reports). The table it replaced is put back on destruction.
// One at a time.
//
// Freed buffers are kept (filled with 0xAF and poisoned under
// AddressSanitizer) until the pool goes away, so that an address is never
// handed out twice and a late double free is still told from a free of a
// new buffer. Under AddressSanitizer a buffer has exactly its size, so that
// an overrun is reported at the faulting access; without it, guard bytes
// behind the buffer are checked at free and by Outstanding().
//
// The pool's own functions carry no coverage instrumentation: their
// branches say nothing about the code under test and would only slow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/Services.h"
#include "platform/Uefi.h"

#include "platform/host/Sanitizers.h"
#if PORTPOLICY_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace fuzzsupport {

class CheckingPool {
 public:
  FUZZ_UNCOUNTED CheckingPool() : Previous_(SavedBootServices), PreviousActive_(Active()) {
    Table_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
    Table_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
    Table_.AllocatePool = &CheckingPool::AllocatePool;
    Table_.FreePool = &CheckingPool::FreePool;
    SavedBootServices = &Table_;
    Active() = this;
    Slots_.assign(64, 0);
  }

  FUZZ_UNCOUNTED ~CheckingPool() {
    SavedBootServices = Previous_;
    Active() = PreviousActive_;
    for (Block& B : Blocks_) {
      Unpoison(B);
      std::free(B.Storage);
    }
  }

  CheckingPool(const CheckingPool&) = delete;
  CheckingPool& operator=(const CheckingPool&) = delete;

  // The K-th AllocatePool call from now (K >= 1; 1 is the next) fails with
  // EFI_OUT_OF_RESOURCES. One such failure at a time.
  void FailAllocation(uint64_t K) { FailAt_ = K == 0 ? 0 : Calls_ + K; }
  // True once the injected failure has been handed out.
  bool InjectedFailureHit() const { return FailureHit_; }
  // AllocatePool calls so far, failed ones included.
  uint64_t AllocationCalls() const { return Calls_; }

  // Live buffers. Checks the guard bytes of every live buffer first (when
  // the build has them), so that an overrun of a leaked buffer is a fault.
  FUZZ_UNCOUNTED size_t Outstanding() {
    size_t N = 0;
    for (const Block& B : Blocks_)
      if (B.Live) {
        ++N;
        if (!GuardIntact(B)) Fault("write past the end of", B);
      }
    return N;
  }
  // Faults seen so far, one line each ("double free of pool#3, 24 bytes").
  const std::vector<std::string>& Faults() const { return Faults_; }

  // Whether Buffer is a live buffer of this pool, and its size (0 if not).
  FUZZ_UNCOUNTED bool Owns(const void* Buffer) const {
    const Block* B = Find(Buffer);
    return B != nullptr && B->Live;
  }
  FUZZ_UNCOUNTED size_t SizeOf(const void* Buffer) const {
    const Block* B = Find(Buffer);
    return B != nullptr && B->Live ? B->Size : 0;
  }

 private:
  struct Block {
    uint8_t* Storage = nullptr;
    size_t Size = 0;
    bool Live = true;
  };

#if PORTPOLICY_ADDRESS_SANITIZER
  static constexpr size_t GuardSize = 0;
#else
  static constexpr size_t GuardSize = 16;
#endif
  static constexpr uint8_t FreshByte = 0xCD;
  static constexpr uint8_t FreedByte = 0xAF;
  static constexpr uint8_t GuardByte = 0xA5;
  // A real pool cannot hand out more than the machine has.
  static constexpr size_t LargestBuffer = size_t(1) << 32;

  static CheckingPool*& Active() {
    static CheckingPool* Instance = nullptr;
    return Instance;
  }

  static FUZZ_UNCOUNTED size_t HashOf(const void* Buffer) {
    uint64_t H = uint64_t(reinterpret_cast<uintptr_t>(Buffer)) * 0x9E3779B97F4A7C15ull;
    return size_t(H >> 20);
  }

  // Open addressing over Slots_ (indexes into Blocks_ plus one; 0 = empty).
  // Blocks are never removed, so a probe stops at the first empty slot.
  FUZZ_UNCOUNTED const Block* Find(const void* Buffer) const {
    const size_t Mask = Slots_.size() - 1;
    for (size_t i = HashOf(Buffer) & Mask;; i = (i + 1) & Mask) {
      const size_t Slot = Slots_[i];
      if (Slot == 0) return nullptr;
      if (Blocks_[Slot - 1].Storage == Buffer) return &Blocks_[Slot - 1];
    }
  }
  Block* Find(const void* Buffer) { return const_cast<Block*>(static_cast<const CheckingPool*>(this)->Find(Buffer)); }

  FUZZ_UNCOUNTED void Insert(size_t Index) {
    if (2 * Blocks_.size() <= Slots_.size()) return Place(Index);
    // Kept at most half full, so that probes stay short.
    Slots_.assign(Slots_.size() * 2, 0);
    for (size_t j = 0; j < Blocks_.size(); ++j) Place(j);
  }
  FUZZ_UNCOUNTED void Place(size_t Index) {
    const size_t Mask = Slots_.size() - 1;
    size_t i = HashOf(Blocks_[Index].Storage) & Mask;
    while (Slots_[i] != 0) i = (i + 1) & Mask;
    Slots_[i] = Index + 1;
  }

  FUZZ_UNCOUNTED bool GuardIntact(const Block& B) const {
    for (size_t i = 0; i < GuardSize; ++i)
      if (B.Storage[B.Size + i] != GuardByte) return false;
    return true;
  }
  FUZZ_UNCOUNTED void Fault(const char* What, const Block& B) {
    const size_t Id = size_t(&B - Blocks_.data()) + 1;
    Faults_.push_back(std::string(What) + " pool#" + std::to_string(Id) + ", " + std::to_string(B.Size) + " bytes");
  }
  static void Unpoison(const Block& B) {
#if PORTPOLICY_ADDRESS_SANITIZER
    if (!B.Live) ASAN_UNPOISON_MEMORY_REGION(B.Storage, B.Size + GuardSize);
#else
    (void)B;
#endif
  }

  static FUZZ_UNCOUNTED EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer) {
    CheckingPool& P = *Active();
    const uint64_t Call = ++P.Calls_;
    if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
    if (P.FailAt_ != 0 && Call == P.FailAt_) {
      P.FailAt_ = 0;
      P.FailureHit_ = true;
      return EFI_OUT_OF_RESOURCES;
    }
    if (Type != EfiBootServicesData)
      P.Faults_.push_back("allocation of memory type " + std::to_string(Type) +
                          " (the driver uses boot-services data only)");
    if (Size > LargestBuffer) return EFI_OUT_OF_RESOURCES;
    // malloc(0) may return null; a pool hands out a distinct buffer.
    auto* Storage = static_cast<uint8_t*>(std::malloc(Size + GuardSize != 0 ? Size + GuardSize : 1));
    if (Storage == nullptr) return EFI_OUT_OF_RESOURCES;
    // Pool memory is not zeroed; a pattern makes code that relies on zeroes
    // fail visibly.
    std::memset(Storage, FreshByte, Size);
    std::memset(Storage + Size, GuardByte, GuardSize);
    P.Blocks_.push_back(Block{Storage, Size, true});
    P.Insert(P.Blocks_.size() - 1);
    *Buffer = Storage;
    return EFI_SUCCESS;
  }

  static FUZZ_UNCOUNTED EFI_STATUS EFIAPI FreePool(VOID* Buffer) {
    CheckingPool& P = *Active();
    Block* B = P.Find(Buffer);
    if (B == nullptr) {
      P.Faults_.push_back(Buffer == nullptr ? "free of a null pointer" : "free of a pointer the pool never handed out");
      return EFI_INVALID_PARAMETER;
    }
    if (!B->Live) {
      P.Fault("double free of", *B);
      return EFI_INVALID_PARAMETER;
    }
    if (!P.GuardIntact(*B)) P.Fault("write past the end of", *B);
    B->Live = false;
    std::memset(B->Storage, FreedByte, B->Size + GuardSize);
#if PORTPOLICY_ADDRESS_SANITIZER
    ASAN_POISON_MEMORY_REGION(B->Storage, B->Size + GuardSize);
#endif
    return EFI_SUCCESS;
  }

  EFI_BOOT_SERVICES Table_{};
  EFI_BOOT_SERVICES* Previous_ = nullptr;
  CheckingPool* PreviousActive_ = nullptr;
  std::vector<Block> Blocks_;
  std::vector<size_t> Slots_;
  uint64_t Calls_ = 0;
  uint64_t FailAt_ = 0;
  bool FailureHit_ = false;
  std::vector<std::string> Faults_;
};

}  // namespace fuzzsupport
