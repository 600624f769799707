// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Uefi.h"

TEST(GuidFromText, MatchesTheUefiByteLayout) {
  // 52C78312-8EDC-4233-98F2-1A1AA5E388A5 is stored little-endian in its first
  // three fields and byte by byte in Data4.
  const uint8_t Expected[16] = {0x12, 0x83, 0xC7, 0x52, 0xDC, 0x8E, 0x33, 0x42,
                                0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5};
  EXPECT_EQ(0, std::memcmp(&EfiNvmExpressPassThruProtocolGuid, Expected, 16));
}

TEST(GuidFromText, AcceptsLowerCaseDigits) {
  constexpr EFI_GUID Lower = GuidFromText("4cf5b200-68b8-4ca5-9eec-b23e3f50029a");
  EXPECT_TRUE(GuidEquals(Lower, EfiPciIoProtocolGuid));
  EXPECT_FALSE(GuidEquals(Lower, EfiDevicePathProtocolGuid));
}
