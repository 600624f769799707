// SPDX-License-Identifier: Apache-2.0
// The simulated firmware's pool, called through the boot services table as
// the driver calls it.
#include <gtest/gtest.h>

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

TEST_F(PoolFixture, ReportsDoubleAndForeignFrees) {
  VOID* A = Allocate(8);
  ASSERT_EQ(EFI_SUCCESS, Bs->FreePool(A));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->FreePool(A));
  int Local = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->FreePool(&Local));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->FreePool(nullptr));
  EXPECT_EQ((std::vector<std::string>{"double free of pool#1, 8 bytes", "free of a pointer the pool never handed out",
                                      "free of a null pointer"}),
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
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bs->FreePool(Last));
  EXPECT_EQ((std::vector<std::string>{"double free of pool#13, 8 bytes"}), Fw.Pool().Faults());
  EXPECT_EQ(0u, Fw.Pool().Outstanding());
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
  auto Stall = reinterpret_cast<EFI_STATUS(EFIAPI*)(UINTN)>(Bs->Stall);
  EXPECT_EQ(EFI_UNSUPPORTED, Stall(10));
  EXPECT_EQ("call  Stall() = Unsupported\n", Fw.Trace().Render());
}

#if !defined(__SANITIZE_ADDRESS__)
TEST_F(PoolFixture, ReportsWritesPastTheEnd) {
  auto* A = static_cast<UINT8*>(Allocate(5));
  A[5] = 0;  // one past the end: lands in the guard bytes
  Bs->FreePool(A);
  EXPECT_EQ((std::vector<std::string>{"write past the end of pool#1, 5 bytes"}), Fw.Pool().Faults());
}
#endif

}  // namespace
