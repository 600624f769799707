// SPDX-License-Identifier: Apache-2.0
// The service helpers against the simulated firmware: pool helpers,
// overlap-safe copies and configuration database reads.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "platform/Services.h"
#include "sim/firmware/Firmware.h"
#include "sim/firmware/PlatformContract.h"

namespace {

// The simulated firmware is bound before each test body and the destructor checks the pool after
// it, so a pool fault fails the test even where the body does not look for one.
struct ServicesFixture : ::testing::Test {
  sim::Firmware Fw;
  ServicesFixture() { Fw.Bind(); }
  // The message is evaluated only when the check fails, so front() is not reached on an empty
  // list.
  ~ServicesFixture() override { EXPECT_TRUE(Fw.Pool().Faults().empty()) << Fw.Pool().Faults().front(); }

  static std::vector<uint8_t> Bytes(const VOID* Buffer, size_t Count) {
    const auto* P = static_cast<const uint8_t*>(Buffer);
    return std::vector<uint8_t>(P, P + Count);
  }
};

// ---- Pool helpers -----------------------------------------------------------

TEST_F(ServicesFixture, PoolAllocateAsksForBootServicesDataAndGivesNullOnFailure) {
  VOID* A = PoolAllocate(10);
  ASSERT_NE(nullptr, A);
  EXPECT_EQ("call  AllocatePool(EfiBootServicesData, 10 -> pool#1) = Success",
            sim::Trace::Render(Fw.Trace().Entries().back()));
  Fw.Pool().FailAllocation(1);
  EXPECT_EQ(nullptr, PoolAllocate(10));
  PoolFree(A);
  PoolFree(nullptr);  // ignored, no call
  EXPECT_EQ(1u, Fw.CallCount("FreePool"));
  EXPECT_TRUE(Fw.Pool().Clean());
}

// Each returned buffer belongs to the caller, the empty one too: Clean() at the end holds once
// Copy, Empty and One have gone through PoolFree.
TEST_F(ServicesFixture, PoolDuplicateCopiesOrCopiesNothingForSizeZero) {
  const uint8_t Source[5] = {1, 2, 3, 4, 5};
  VOID* Copy = PoolDuplicate(5, Source);
  ASSERT_NE(nullptr, Copy);
  EXPECT_EQ(Bytes(Source, 5), Bytes(Copy, 5));
  // Size zero: whatever AllocatePool gives for zero bytes, with nothing read
  // from the source (a null source must not be touched).
  VOID* Empty = PoolDuplicate(0, nullptr);
  EXPECT_NE(nullptr, Empty);
  EXPECT_EQ(0u, Fw.Pool().SizeOf(Empty));
  // One byte, the smallest copy.
  VOID* One = PoolDuplicate(1, Source + 3);
  ASSERT_NE(nullptr, One);
  EXPECT_EQ(1u, Fw.Pool().SizeOf(One));
  EXPECT_EQ(Bytes(Source + 3, 1), Bytes(One, 1));
  PoolFree(One);
  Fw.Pool().FailAllocation(1);
  EXPECT_EQ(nullptr, PoolDuplicate(5, Source));
  PoolFree(Copy);
  PoolFree(Empty);
  EXPECT_TRUE(Fw.Pool().Clean());
}

TEST_F(ServicesFixture, PoolResizeCases) {
  struct Case {
    const char* Name;
    UINTN OldSize;  // 0 with WithOld false: a null old buffer
    // Tells a zero-byte buffer, which must be freed, from a null one, which must not.
    bool WithOld;
    UINTN NewSize;
  };
  const Case Cases[] = {
      {"from null", 0, false, 12},
      {"growing", 5, true, 12},
      {"shrinking", 12, true, 5},
      {"same size", 7, true, 7},
      {"to zero", 6, true, 0},
      {"from zero", 0, true, 9},
      {"null to zero", 0, false, 0},
      {"null to one byte", 0, false, 1},
      {"one byte growing", 1, true, 6},
      {"one byte to one", 1, true, 1},
      {"shrinking to one byte", 6, true, 1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    VOID* Old = nullptr;
    std::vector<uint8_t> Pattern(C.OldSize);
    // Starts at 0x41, so that kept bytes differ from the zero fill: growing from 5 to 12 must give
    // 0x41 to 0x45 and then seven zeroes.
    std::iota(Pattern.begin(), Pattern.end(), uint8_t(0x41));
    if (C.WithOld) {
      Old = PoolAllocate(C.OldSize);
      if (C.OldSize != 0) std::memcpy(Old, Pattern.data(), C.OldSize);
    }
    // The call counter runs on through all the cases, so frees are measured as a difference.
    const uint64_t FreesBefore = Fw.CallCount("FreePool");
    VOID* New = PoolResize(C.OldSize, C.NewSize, Old);
    ASSERT_NE(nullptr, New);
    EXPECT_EQ(C.NewSize, Fw.Pool().SizeOf(New));
    // The kept bytes, then zeroes up to the new size.
    std::vector<uint8_t> Expected(C.NewSize, 0);
    for (UINTN i = 0; i < std::min(C.OldSize, C.NewSize); ++i) Expected[i] = Pattern[i];
    EXPECT_EQ(Expected, Bytes(New, C.NewSize));
    // The old buffer is freed, a null one is not.
    EXPECT_EQ(C.WithOld ? 1u : 0u, Fw.CallCount("FreePool") - FreesBefore);
    if (C.WithOld) {
      EXPECT_FALSE(Fw.Pool().Owns(Old));
    }
    PoolFree(New);
    EXPECT_TRUE(Fw.Pool().Clean());
  }
}

// A null result means that nothing has changed: the old buffer is neither freed nor altered, and
// the caller must still free it. Overwriting the only pointer to it with the result would leak it.
TEST_F(ServicesFixture, PoolResizeThatCannotAllocateLeavesTheOldBufferToTheCaller) {
  auto* Old = static_cast<uint8_t*>(PoolAllocate(4));
  std::memcpy(Old, "abcd", 4);  // NOLINT(bugprone-not-null-terminated-result): four bytes, no text
  Fw.Pool().FailAllocation(1);
  EXPECT_EQ(nullptr, PoolResize(4, 8, Old));
  EXPECT_TRUE(Fw.Pool().Owns(Old));
  EXPECT_EQ(0, std::memcmp(Old, "abcd", 4));
  PoolFree(Old);
  EXPECT_TRUE(Fw.Pool().Clean());
}

// ---- CopyBytes and ZeroBytes ------------------------------------------------

TEST(CopyBytes, ExactForEveryOverlap) {
  // Source at offset 8 of a 64-byte area; destinations before, on, inside
  // and after it, with counts that exercise the 8-byte and the byte steps.
  const int SourceAt = 8;
  // The largest pair, destination 40 and count 24, ends exactly at byte 64. Destination 9 with
  // count 17 rules out a plain forward byte copy: byte 8 would be written over byte 9 before byte
  // 9 is read.
  for (int DestinationAt : {0, 3, 7, 8, 9, 11, 15, 16, 23, 40}) {
    for (UINTN Count : {0, 1, 7, 8, 9, 17, 24}) {
      SCOPED_TRACE("destination at " + std::to_string(DestinationAt) + ", count " + std::to_string(Count));
      uint8_t Area[64];
      for (int i = 0; i < 64; ++i) Area[i] = uint8_t(i + 1);
      std::vector<uint8_t> Expected(Area, Area + 64);
      // memmove is defined for overlapping ranges and so serves as the reference; comparing the
      // whole area afterwards also catches writes outside the destination.
      std::memmove(Expected.data() + DestinationAt, Expected.data() + SourceAt, Count);
      EXPECT_EQ(Area + DestinationAt, CopyBytes(Area + DestinationAt, Area + SourceAt, Count));
      EXPECT_EQ(Expected, std::vector<uint8_t>(Area, Area + 64));
    }
  }
}

TEST(ZeroBytes, ClearsExactlyCountBytes) {
  for (UINTN Count : {0, 1, 7, 8, 9, 16, 23}) {
    SCOPED_TRACE("count " + std::to_string(Count));
    uint8_t Area[32];
    std::memset(Area, 0xEE, sizeof Area);
    // Starting one byte in leaves a guard byte on each side; the largest count, 23, puts the upper
    // one at index 24 of 32.
    EXPECT_EQ(Area + 1, ZeroBytes(Area + 1, Count));
    EXPECT_EQ(0xEE, Area[0]);
    for (UINTN i = 0; i < Count; ++i) EXPECT_EQ(0, Area[1 + i]);
    EXPECT_EQ(0xEE, Area[1 + Count]);
  }
}

// ---- Configuration database -------------------------------------------------

TEST_F(ServicesFixture, TokenReadsWithoutADatabaseYieldZeroAndLocateAgainEachTime) {
  EXPECT_EQ(0, ReadToken8(sim::contract::TokenRootPort1));
  EXPECT_EQ(0u, ReadToken32(sim::contract::TokenClearPad));
  EXPECT_EQ(nullptr, GetConfigDatabase());
  // One locate per call above: a null result is not kept, so each call tries again.
  EXPECT_EQ(3u, Fw.CallCount("LocateProtocol"));
  EXPECT_EQ(nullptr, CachedConfigDatabase);
}

TEST_F(ServicesFixture, TokenReadsGoThroughTheDatabaseLocatedOnceAndAreNeverCached) {
  Fw.InstallConfigDatabase();
  Fw.SetToken(sim::contract::TokenRootPort1, 2);
  Fw.SetToken(sim::contract::TokenSetPad, 0x01020304);
  EXPECT_EQ(2, ReadToken8(sim::contract::TokenRootPort1));
  EXPECT_EQ(0x01020304u, ReadToken32(sim::contract::TokenSetPad));
  // Changed between two reads: the pointer to the database is kept after the first locate, the
  // token values are read each time.
  Fw.SetToken(sim::contract::TokenRootPort1, 5);
  EXPECT_EQ(5, ReadToken8(sim::contract::TokenRootPort1));
  EXPECT_EQ(1u, Fw.CallCount("LocateProtocol"));
  EXPECT_EQ(2u, Fw.CallCount("ReadToken8"));
}

// The failed first read must not fix the answer at 0 for the reads that follow.
TEST_F(ServicesFixture, DatabaseInstalledAfterAFailedLocateIsFoundLater) {
  EXPECT_EQ(0, ReadToken8(sim::contract::TokenRootPort2));
  Fw.InstallConfigDatabase();
  Fw.SetToken(sim::contract::TokenRootPort2, 7);
  EXPECT_EQ(7, ReadToken8(sim::contract::TokenRootPort2));
}

}  // namespace
