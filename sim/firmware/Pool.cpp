// SPDX-License-Identifier: Apache-2.0
#include "sim/firmware/Pool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "sim/RunStop.h"

#include "platform/host/Sanitizers.h"

#if PORTPOLICY_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define POOL_POISON(Address, Size) ASAN_POISON_MEMORY_REGION(Address, Size)
#define POOL_UNPOISON(Address, Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size)
#else
#define POOL_POISON(Address, Size) ((void)(Address), (void)(Size))
#define POOL_UNPOISON(Address, Size) ((void)(Address), (void)(Size))
#endif

namespace sim {

namespace {
// Guard bytes behind every buffer catch overruns at free. Under
// AddressSanitizer buffers have their exact size instead, so that an overrun
// is caught at the faulting write.
#if PORTPOLICY_ADDRESS_SANITIZER
constexpr UINTN GuardSize = 0;
#else
constexpr UINTN GuardSize = 16;
#endif
constexpr uint8_t GuardByte = 0xA5;
constexpr uint8_t FreedByte = 0xAF;

// UEFI pool memory is 8-byte aligned; the host's operator new aligns at
// least as strictly, and Allocate checks each buffer all the same.
constexpr uintptr_t PoolAlignment = 8;
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= PoolAlignment);

// A free real firmware would corrupt its pool on, or a buffer already
// overrun, ends the run: what happened after it proves nothing.
[[noreturn]] void StopPool(const std::string& What) { StopRun("simulated firmware: pool rule: " + What); }

std::string Describe(uint64_t Id, UINTN Size) {
  return "pool#" + std::to_string(Id) + ", " + std::to_string(Size) + " bytes";
}
}  // namespace

Pool::~Pool() {
  // Freed blocks were poisoned; the host allocator must be able to touch
  // them again when they are released.
  for (auto& [Address, B] : Blocks_) POOL_UNPOISON(B.Storage.get(), B.Size + GuardSize);
}

EFI_STATUS Pool::Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer, uint64_t* Id) {
  *Id = 0;
  const uint64_t Call = ++Calls_;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  auto Injected = FailAt_.find(Call);
  if (Injected != FailAt_.end() || (FailFrom_ != 0 && Call >= FailFrom_)) {
    FailureHit_ = true;
    EFI_STATUS Status = Injected != FailAt_.end() ? Injected->second : FailFromStatus_;
    if (Injected != FailAt_.end()) FailAt_.erase(Injected);
    return Status;
  }
  // A boot-service driver's memory goes when boot services end, and this
  // driver's buffers are data; asking for runtime (or any other) memory is
  // a finding, not a stop, since the call itself is legal.
  if (Type != EfiBootServicesData)
    Faults_.push_back("allocation of memory type " + std::to_string(Type) +
                      " (a boot-service driver uses boot-services data only)");
  // A real pool cannot hand out more than the machine has.
  if (Size > PoolCapacityBytes - LiveBytes_) return EFI_OUT_OF_RESOURCES;

  Block B;
  B.Id = NextId_++;
  B.Size = Size;
  B.Storage.reset(new uint8_t[Size + GuardSize]);
  // Fresh pool memory is not zeroed by UEFI; a pattern makes code that
  // relies on zeroes fail visibly.
  std::memset(B.Storage.get(), 0xCD, Size);
  std::memset(B.Storage.get() + Size, GuardByte, GuardSize);
  if (reinterpret_cast<uintptr_t>(B.Storage.get()) % PoolAlignment != 0)
    StopPool("the host handed out a buffer that is not 8-byte aligned");
  *Buffer = B.Storage.get();
  *Id = B.Id;
  LiveBytes_ += Size;
  PeakBytes_ = std::max(PeakBytes_, LiveBytes_);
  Blocks_.emplace(B.Storage.get(), std::move(B));
  return EFI_SUCCESS;
}

EFI_STATUS Pool::Free(VOID* Buffer, uint64_t* Id, UINTN* Size, const std::string& Call) {
  *Id = 0;
  *Size = 0;
  const std::string Where = Call.empty() ? std::string() : " (" + Call + ")";
  auto It = Blocks_.find(Buffer);
  if (It == Blocks_.end()) {
    StopPool((Buffer == nullptr ? std::string("FreePool of a null pointer")
                                : std::string("FreePool of a pointer AllocatePool never handed out")) +
             Where);
  }
  Block& B = It->second;
  *Id = B.Id;
  *Size = B.Size;
  if (!B.Live) StopPool("double free of " + Describe(B.Id, B.Size) + Where);
  if (!GuardIntact(B)) StopPool("write past the end of " + Describe(B.Id, B.Size) + ", seen at its FreePool" + Where);
  B.Live = false;
  LiveBytes_ -= B.Size;
  std::memset(B.Storage.get(), FreedByte, B.Size + GuardSize);
  POOL_POISON(B.Storage.get(), B.Size + GuardSize);
  Freed_.push_back(Buffer);
  FreedBytes_ += B.Size;
  // What is kept of freed buffers is bounded like the live ones.
  while (FreedBytes_ > PoolCapacityBytes) {
    auto Oldest = Blocks_.find(Freed_.front());
    Freed_.pop_front();
    FreedBytes_ -= Oldest->second.Size;
    POOL_UNPOISON(Oldest->second.Storage.get(), Oldest->second.Size + GuardSize);
    Blocks_.erase(Oldest);
  }
  return EFI_SUCCESS;
}

void Pool::FailAllocation(uint64_t K, EFI_STATUS Status) {
  if (K == 0) return;
  FailAt_[Calls_ + K] = Status;
}

void Pool::FailAllAllocationsFrom(uint64_t K, EFI_STATUS Status) {
  if (K == 0) return;
  FailFrom_ = Calls_ + K;
  FailFromStatus_ = Status;
}

void Pool::ClearFailures() {
  FailAt_.clear();
  FailFrom_ = 0;
}

size_t Pool::Outstanding() const {
  size_t N = 0;
  for (const auto& [Address, B] : Blocks_) N += B.Live ? 1 : 0;
  return N;
}

uint64_t Pool::OutstandingBytes() const { return LiveBytes_; }

std::vector<std::string> Pool::Leaks() const {
  std::map<uint64_t, std::string> ById;
  for (const auto& [Address, B] : Blocks_)
    if (B.Live) ById[B.Id] = Describe(B.Id, B.Size);
  std::vector<std::string> Out;
  Out.reserve(ById.size());
  for (auto& [Id, Text] : ById) Out.push_back(std::move(Text));
  return Out;
}

bool Pool::GuardIntact(const Block& B) const {
  for (UINTN i = 0; i < GuardSize; ++i)
    if (B.Storage[B.Size + i] != GuardByte) return false;
  return true;
}

void Pool::CheckGuards() {
  for (const auto& [Address, B] : Blocks_)
    if (B.Live && !GuardIntact(B)) StopPool("write past the end of " + Describe(B.Id, B.Size));
}

bool Pool::Owns(const VOID* Buffer) const {
  auto It = Blocks_.find(Buffer);
  return It != Blocks_.end() && It->second.Live;
}

UINTN Pool::SizeOf(const VOID* Buffer) const {
  auto It = Blocks_.find(Buffer);
  return It != Blocks_.end() && It->second.Live ? It->second.Size : 0;
}

uint64_t Pool::IdOf(const VOID* Buffer) const {
  auto It = Blocks_.find(Buffer);
  return It != Blocks_.end() ? It->second.Id : 0;
}

}  // namespace sim
