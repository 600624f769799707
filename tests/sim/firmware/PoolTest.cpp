// SPDX-License-Identifier: Apache-2.0
// The simulated firmware's pool, called through the boot services table as
// the driver calls it.
#include <gtest/gtest.h>

#include "platform/host/Sanitizers.h"
#include "sim/firmware/Firmware.h"

namespace {

struct PoolFixture : ::testing::Test {
  sim::Firmware Fw;
  EFI_BOOT_SERVICES* Bs = Fw.BootServices();

  VOID* Allocate(UINTN Size) const {
    VOID* Buffer = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Bs->AllocatePool(EfiBootServicesData, Size, &Buffer));
    return Buffer;
  }
};

TEST_F(PoolFixture, RecordsOutstandingBuffersUntilFreed) {
  VOID* A = Allocate(24);
  VOID* B = Allocate(0);
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  EXPECT_NE(A, B);
  EXPECT_EQ(2u, Fw.Pool().Outstanding());
  EXPECT_EQ(24u, Fw.Pool().OutstandingBytes());
  EXPECT_EQ((std::vector<std::string>{"pool#1, 24 bytes", "pool#2, 0 bytes"}), Fw.Pool().Leaks());
  EXPECT_EQ(EFI_SUCCESS, Bs->FreePool(A));
  EXPECT_EQ((std::vector<std::string>{"pool#2, 0 bytes"}), Fw.Pool().Leaks());
  EXPECT_EQ(EFI_SUCCESS, Bs->FreePool(B));
  EXPECT_TRUE(Fw.Pool().Clean());
}

// What a real firmware's pool would be corrupted by ends the run with the
// rule named, whatever the driver would do with the status.
using PoolDeathTest = PoolFixture;

TEST_F(PoolDeathTest, BadFreesAndOverrunsStopTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* Name;
    const char* Message;
    void (*Break)(PoolFixture&);
  };
  static int Local = 0;
  const Case Cases[] = {
    {"double free", "pool rule: double free of pool#1, 8 bytes",
     [](PoolFixture& F) {
       VOID* A = F.Allocate(8);
       F.Bs->FreePool(A);
       F.Bs->FreePool(A);
     }},
    {"a pointer inside a buffer", "pool rule: FreePool of a pointer AllocatePool never handed out",
     [](PoolFixture& F) { F.Bs->FreePool(static_cast<UINT8*>(F.Allocate(8)) + 1); }},
    {"a local", "pool rule: FreePool of a pointer AllocatePool never handed out",
     [](PoolFixture& F) { F.Bs->FreePool(&Local); }},
    {"null", "pool rule: FreePool of a null pointer", [](PoolFixture& F) { F.Bs->FreePool(nullptr); }},
#if !PORTPOLICY_ADDRESS_SANITIZER
    // Under AddressSanitizer the write itself is the fault it reports.
    {"a write one past the end, seen at the free", "pool rule: write past the end of pool#1, 5 bytes, seen at",
     [](PoolFixture& F) {
       auto* A = static_cast<UINT8*>(F.Allocate(5));
       A[5] = 0;
       F.Bs->FreePool(A);
     }},
    {"a write past the end of a live buffer, seen at the run's end", "pool rule: write past the end of pool#2, 3",
     [](PoolFixture& F) {
       F.Allocate(1);
       static_cast<UINT8*>(F.Allocate(3))[4] = 1;
       F.Fw.Pool().CheckGuards();
     }},
#endif
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_DEATH(C.Break(*this), C.Message);
  }
}

// Buffers are 8-byte aligned whatever their size; fresh ones hold a
// pattern, not zeroes, and freed ones another, so that code reading a
// buffer it never wrote, or one it freed, sees the difference.
TEST_F(PoolFixture, BuffersAreAlignedAndPatterned) {
  for (UINTN Size : {UINTN(0), UINTN(1), UINTN(3), UINTN(7), UINTN(9), UINTN(24), UINTN(4097)}) {
    SCOPED_TRACE(Size);
    auto* A = static_cast<UINT8*>(Allocate(Size));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(A) % 8);
    for (UINTN i = 0; i < Size; ++i) ASSERT_EQ(0xCD, A[i]);
#if !PORTPOLICY_ADDRESS_SANITIZER
    Bs->FreePool(A);
    for (UINTN i = 0; i < Size; ++i) ASSERT_EQ(0xAF, A[i]);  // read after free, on purpose
#else
    Bs->FreePool(A);
#endif
  }
  EXPECT_TRUE(Fw.Pool().Clean());
  EXPECT_EQ(4097u, Fw.Pool().PeakBytes());
}

// Runtime memory is legal to ask for, but a boot-service driver has no use
// for it: the run goes on and reports it.
TEST_F(PoolFixture, MemoryOfAnotherTypeIsAFinding) {
  VOID* Buffer = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bs->AllocatePool(EfiRuntimeServicesData, 8, &Buffer));
  Bs->FreePool(Buffer);
  EXPECT_EQ(
      (std::vector<std::string>{"allocation of memory type 6 (a boot-service driver uses boot-services data only)"}),
      Fw.Pool().Faults());
  EXPECT_FALSE(Fw.Pool().Clean());
}

// The pool holds at most its capacity of live buffers, as a firmware's
// memory is finite: past it AllocatePool answers EFI_OUT_OF_RESOURCES and
// hands out nothing; what is freed can be allocated again. A driver that
// allocates without end gets failures, not the host's memory.
TEST_F(PoolFixture, HoldsAtMostItsCapacity) {
  const UINTN Half = UINTN(sim::PoolCapacityBytes / 2);
  VOID* A = Allocate(Half);
  VOID* B = Allocate(Half);
  VOID* Buffer = nullptr;
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Bs->AllocatePool(EfiBootServicesData, 1, &Buffer));
  EXPECT_EQ(nullptr, Buffer);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Bs->AllocatePool(EfiBootServicesData, ~UINTN(0), &Buffer));
  EXPECT_EQ(sim::PoolCapacityBytes, Fw.Pool().OutstandingBytes());
  ASSERT_EQ(EFI_SUCCESS, Bs->FreePool(A));
  VOID* C = Allocate(Half);
  EXPECT_NE(nullptr, C);
  for (VOID* P : {B, C}) Bs->FreePool(P);
  EXPECT_TRUE(Fw.Pool().Clean());
}

// Freed buffers are kept to catch late double frees, but no more of them
// than the capacity: a driver that allocates and frees without end does
// not grow the host's memory. A double free within what is kept is still
// named as one.
TEST_F(PoolFixture, KeepsAtMostItsCapacityOfFreedBuffers) {
  const UINTN Quarter = UINTN(sim::PoolCapacityBytes / 4);
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(EFI_SUCCESS, Bs->FreePool(Allocate(Quarter)));
    EXPECT_LE(Fw.Pool().KeptFreedBytes(), sim::PoolCapacityBytes);
  }
  EXPECT_EQ(sim::PoolCapacityBytes, Fw.Pool().KeptFreedBytes());
  VOID* Last = Allocate(8);
  ASSERT_EQ(EFI_SUCCESS, Bs->FreePool(Last));
  EXPECT_EQ(0u, Fw.Pool().Outstanding());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Bs->FreePool(Last), "double free of pool#13, 8 bytes");
}

TEST_F(PoolFixture, FailsTheKthAllocationFromNow) {
  VOID* First = Allocate(4);
  Fw.Pool().FailAllocation(2);
  VOID* Buffer = reinterpret_cast<VOID*>(1);
  EXPECT_EQ(EFI_SUCCESS, Bs->AllocatePool(EfiBootServicesData, 4, &Buffer));  // 1st from now
  VOID* Second = Buffer;
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Bs->AllocatePool(EfiBootServicesData, 4, &Buffer));  // 2nd
  EXPECT_TRUE(Fw.Pool().InjectedFailureHit());
  VOID* Third = Allocate(4);  // only the one call fails
  EXPECT_EQ(3u, Fw.Pool().Outstanding());
  for (VOID* P : {First, Second, Third}) Bs->FreePool(P);
  EXPECT_TRUE(Fw.Pool().Clean());
}

TEST_F(PoolFixture, ExhaustionFailsEveryLaterAllocation) {
  Fw.Pool().FailAllAllocationsFrom(1);
  VOID* Buffer = nullptr;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(EFI_OUT_OF_RESOURCES, Bs->AllocatePool(EfiBootServicesData, 4, &Buffer));
  Fw.Pool().ClearFailures();
  VOID* Ok = Allocate(4);
  Bs->FreePool(Ok);
  EXPECT_EQ(4u, Fw.Pool().AllocationCalls());
}

TEST_F(PoolFixture, TracesCallsWithoutHostAddresses) {
  VOID* A = Allocate(16);
  Bs->FreePool(A);
  EXPECT_EQ(
      "call  AllocatePool(EfiBootServicesData, 16 -> pool#1) = Success\n"
      "call  FreePool(pool#1, 16 bytes) = Success\n",
      Fw.Trace().Render());
}

TEST_F(PoolFixture, UnusedServicesAnswerUnsupportedAndAreTraced) {
  // The slot's function takes no parameters: a foreign caller may pass its
  // arguments (the caller removes them under the Microsoft x64 convention),
  // but C++ code calls it through its own type.
  auto Stall = reinterpret_cast<EFI_STATUS(EFIAPI*)()>(Bs->Stall);
  EXPECT_EQ(EFI_UNSUPPORTED, Stall());
  EXPECT_EQ("call  Stall() = Unsupported\n", Fw.Trace().Render());
}

}  // namespace
