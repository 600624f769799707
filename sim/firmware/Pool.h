// SPDX-License-Identifier: Apache-2.0
// Boot-services pool memory of the simulated firmware. Every allocation is
// recorded with a sequence number, so that a test can ask what is still
// outstanding (a leak) and so that the trace can name buffers without host
// addresses. Buffers are 8-byte aligned, as UEFI pool memory is. A free of
// a pointer the pool never handed out (null included), a free of a buffer
// already freed and a write past the end of a buffer (seen at its free, or
// by CheckGuards) stop the run (sim::StopRun) naming the pool rule; an
// allocation of a memory type other than boot-services data is a fault the
// run reports.
// Freed buffers are kept (filled with 0xAF and, under AddressSanitizer,
// poisoned), so that their addresses are not handed out again and a late
// double free is still recognised: the last PoolCapacityBytes of them, the
// oldest given back to the host once more are kept (a later free of one of
// those reads as a foreign pointer).
//
// The pool holds at most PoolCapacityBytes of live buffers, 64 MiB (the
// driver asks for a few hundred bytes a controller): an AllocatePool that
// would pass it returns EFI_OUT_OF_RESOURCES, as a firmware whose memory is
// exhausted does. So a driver that allocates without end fails its
// allocations instead of taking the host's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Uefi.h"

namespace sim {

inline constexpr uint64_t PoolCapacityBytes = uint64_t(64) << 20;

class Pool {
 public:
  Pool() = default;
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The firmware side of AllocatePool and FreePool. Allocate returns the
  // status the caller sees; on success *Buffer is the new buffer and *Id its
  // sequence number (counted from 1). Free returns EFI_SUCCESS and names
  // the buffer in *Id and *Size; a pointer that is not a live buffer of this
  // pool, or one overrun, stops the run, the message ending in "(Call)"
  // when Call is given ("FreePool called at TPL_CALLBACK").
  EFI_STATUS Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID** Buffer, uint64_t* Id);
  EFI_STATUS Free(VOID* Buffer, uint64_t* Id, UINTN* Size, const std::string& Call = {});

  // Fault injection: the K-th AllocatePool call from now (K >= 1; 1 is the
  // next one) fails with Status. FailAllAllocationsFrom makes that call and
  // every later one fail (pool exhausted). ClearFailures removes both.
  void FailAllocation(uint64_t K, EFI_STATUS Status = EFI_OUT_OF_RESOURCES);
  void FailAllAllocationsFrom(uint64_t K, EFI_STATUS Status = EFI_OUT_OF_RESOURCES);
  void ClearFailures();
  // True once an injected failure has been handed out.
  bool InjectedFailureHit() const { return FailureHit_; }

  // AllocatePool calls so far, failed ones included.
  uint64_t AllocationCalls() const { return Calls_; }
  // Live buffers and their total size in bytes.
  size_t Outstanding() const;
  uint64_t OutstandingBytes() const;
  // Bytes of freed buffers still kept (at most PoolCapacityBytes).
  uint64_t KeptFreedBytes() const { return FreedBytes_; }
  // One line per live buffer ("pool#3, 24 bytes"), in allocation order.
  std::vector<std::string> Leaks() const;
  // The most bytes live at once so far.
  uint64_t PeakBytes() const { return PeakBytes_; }
  // Faults seen so far: allocations of a type other than boot-services data
  // (what breaks a pool rule stops the run instead).
  const std::vector<std::string>& Faults() const { return Faults_; }
  // Checks the guard bytes behind every live buffer; an overrun stops the
  // run.
  void CheckGuards();
  // No live buffers and no faults.
  bool Clean() const { return Outstanding() == 0 && Faults_.empty(); }

  // Whether Buffer is a live buffer of this pool, and its size (0 if not).
  bool Owns(const VOID* Buffer) const;
  UINTN SizeOf(const VOID* Buffer) const;
  // The sequence number of a live or freed buffer, 0 when unknown.
  uint64_t IdOf(const VOID* Buffer) const;

 private:
  struct Block {
    uint64_t Id = 0;
    UINTN Size = 0;
    bool Live = true;
    std::unique_ptr<uint8_t[]> Storage;
  };
  bool GuardIntact(const Block& B) const;

  std::map<const VOID*, Block> Blocks_;
  uint64_t LiveBytes_ = 0;
  // Freed buffers still kept, oldest first, and their bytes.
  std::deque<const VOID*> Freed_;
  uint64_t FreedBytes_ = 0;
  uint64_t Calls_ = 0;
  uint64_t NextId_ = 1;
  // Absolute call numbers (1-based) that fail.
  std::map<uint64_t, EFI_STATUS> FailAt_;
  uint64_t FailFrom_ = 0;
  EFI_STATUS FailFromStatus_ = EFI_OUT_OF_RESOURCES;
  bool FailureHit_ = false;
  uint64_t PeakBytes_ = 0;
  std::vector<std::string> Faults_;
};

}  // namespace sim
