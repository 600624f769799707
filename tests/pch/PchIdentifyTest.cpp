// SPDX-License-Identifier: Apache-2.0
// PCH series identification and the root-port map.
#include "pch/Pch.h"

#include <gtest/gtest.h>

#include "tests/pch/PchFixture.h"

namespace pch_test {
namespace {

using PchIdentify = PchFixture;

TEST_F(PchIdentify, ClassifiesDeviceIdentifiersByFamily) {
  struct Case {
    uint16_t DeviceId;
    PchKind Expected;
  };
  // Both ranges are probed at their first and last identifier and one step outside: 0x4380 and
  // 0x439F are series 1 while 0x437F and 0x43A0 are unknown, and 0xA080 to 0xA09F is bounded the
  // same way for series 2.
  const Case Cases[] = {
      {0x4380, PchKind::Series1}, {0x4385, PchKind::Series1}, {0x439F, PchKind::Series1}, {0x437F, PchKind::Unknown},
      {0x43A0, PchKind::Unknown}, {0xA080, PchKind::Series2}, {0xA08F, PchKind::Series2}, {0xA09F, PchKind::Series2},
      {0xA0A0, PchKind::Unknown}, {0xA07F, PchKind::Unknown}, {0xFFFF, PchKind::Unknown}, {0x0000, PchKind::Unknown},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE("device id " + sim::Hex(C.DeviceId, 4));
    Model.SetDeviceId(C.DeviceId);
    // Cleared for each case, so the comparison below sees the accesses of one call: a single
    // 16-bit read of the identifier.
    Log.Clear();
    EXPECT_EQ(IdentifyPchSeries(), C.Expected);
    EXPECT_EQ(Entries(), std::vector<sim::TraceEntry>{Read16(0xC00F8002, C.DeviceId)});
  }
}

// A result kept from the first call would still say series 1 after the identifier changes.
TEST_F(PchIdentify, ReadsTheIdentifierAgainOnEveryCall) {
  Model.SetDeviceId(0x4380);
  EXPECT_EQ(IdentifyPchSeries(), PchKind::Series1);
  Model.SetDeviceId(0xA085);
  EXPECT_EQ(IdentifyPchSeries(), PchKind::Series2);
}

struct RootPortCase {
  const char* Name;
  uint16_t DeviceId;
  UINTN Index;
  uint32_t PortConfig;  // value of the controller's port configuration register
  // Address of that register; controllers lie 0x10000 apart from 0xFD800000.
  uint32_t ExpectedRead;
  UINTN Device;
  UINTN Function;
};

TEST_F(PchIdentify, MapsRootPortsToDeviceAndFunction) {
  // The controller is Index / 4, the port's field is the low three bits of nibble Index % 4, and
  // the device follows Index / 8: 0x1C, 0x1D, then 0x1B. Index 23 reads controller 5 at
  // 0xFD850000, takes bits 14..12 of 0x3000, which is 3, and gives device 0x1B.
  const RootPortCase Cases[] = {
      {"series 1 first port", 0x4380, 0, 0x00000005, 0xFD800000, 0x1C, 5},
      {"index 5: bits 6..4 of controller 1", 0x4380, 5, 0x00000010, 0xFD810000, 0x1C, 1},
      {"series 1 index 8 starts controller 2", 0x4380, 8, 0x00007652, 0xFD820000, 0x1D, 2},
      {"series 1 last port: row 5 bits 14..12", 0x4380, 23, 0x00003000, 0xFD850000, 0x1B, 3},
      {"series 1 index 16 is device 0x1B", 0x4399, 16, 0x00000004, 0xFD840000, 0x1B, 4},
      {"series 2 last port: row 2 bits 14..12", 0xA080, 11, 0x00006000, 0xFD820000, 0x1D, 6},
      {"fourth field bit dropped: 0xF gives 7", 0x4380, 3, 0x0000F000, 0xFD800000, 0x1C, 7},
      {"bits above the four fields ignored", 0xA09F, 4, 0xFFFF0000, 0xFD810000, 0x1C, 0},
  };
  for (const RootPortCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Model.SetDeviceId(C.DeviceId);
    // Bits 18..16 of the address are the controller number: 0xFD850000 gives 5.
    Model.SetPortConfig((C.ExpectedRead >> 16) & 0x7, C.PortConfig);
    Log.Clear();
    UINTN Device = 0xAAAA, Function = 0xBBBB;
    ASSERT_EQ(LookupRootPortLocation(C.Index, &Device, &Function), EFI_SUCCESS);
    EXPECT_EQ(Device, C.Device);
    EXPECT_EQ(Function, C.Function);
    EXPECT_EQ(Entries(),
              (std::vector<sim::TraceEntry>{Read16(0xC00F8002, C.DeviceId), Read32(C.ExpectedRead, C.PortConfig)}));
  }
}

TEST_F(PchIdentify, RefusesIndicesBeyondTheSeriesAndUnknownPchs) {
  struct Case {
    const char* Name;
    uint16_t DeviceId;
    UINTN Index;
  };
  // The limit depends on the series, so the identifier is read before an index is refused.
  // 0x100000000 cut to 32 bits would be 0, a valid index, and would wrongly pass.
  const Case Cases[] = {
      {"series 1 index 24", 0x4380, 24},
      {"series 2 index 12", 0xA080, 12},
      {"series 2 index 23 (exists on series 1)", 0xA080, 23},
      {"unknown PCH index 0", 0x1234, 0},
      {"absent function index 0", 0xFFFF, 0},
      {"index compared as 64 bits", 0x4380, 0x100000000ull},
      {"largest index", 0x4380, ~UINTN(0)},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Model.SetDeviceId(C.DeviceId);
    Log.Clear();
    UINTN Device = 0xAAAA, Function = 0xBBBB;
    EXPECT_EQ(LookupRootPortLocation(C.Index, &Device, &Function), EFI_INVALID_PARAMETER);
    // The markers set above must survive, since a refused lookup writes neither output.
    EXPECT_EQ(Device, 0xAAAAu);
    EXPECT_EQ(Function, 0xBBBBu);
    EXPECT_EQ(Entries(), std::vector<sim::TraceEntry>{Read16(0xC00F8002, C.DeviceId)}) << "no port register read";
  }
}

// The pointers are checked ahead of the identifier read, so the log stays empty.
TEST_F(PchIdentify, NullOutputsAreRefusedWithoutAccess) {
  UINTN Value = 0;
  EXPECT_EQ(LookupRootPortLocation(0, nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LookupRootPortLocation(0, &Value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Log.Entries().empty());
}

TEST_F(PchIdentify, ReadsThePortConfigurationAfresh) {
  UINTN Device = 0, Function = 0;
  Model.SetRootPortField(6, 0x1);
  ASSERT_EQ(LookupRootPortLocation(6, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ(Function, 1u);
  Model.SetRootPortField(6, 0x4);
  ASSERT_EQ(LookupRootPortLocation(6, &Device, &Function), EFI_SUCCESS);
  EXPECT_EQ(Function, 4u);
}

}  // namespace
}  // namespace pch_test
