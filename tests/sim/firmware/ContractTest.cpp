// SPDX-License-Identifier: Apache-2.0
// The simulated platform's contract against what the driver reads: the same
// tokens, the same "Setup" variable and the same bytes of it.
#include "sim/firmware/PlatformContract.h"

#include <gtest/gtest.h>

#include "policy/Policy.h"

namespace {

TEST(PlatformContract, AgreesWithWhatTheDriverReads) {
  namespace C = sim::contract;
  EXPECT_EQ(C::TokenRootPort1, TokenRootPortNumber1);
  EXPECT_EQ(C::TokenRootPort2, TokenRootPortNumber2);
  EXPECT_EQ(C::TokenClearPad, TokenFeatureClearPad);
  EXPECT_EQ(C::TokenSetPad, TokenFeatureSetPad);
  EXPECT_TRUE(GuidEquals(C::SetupGuid, SetupVariableGuid));
  EXPECT_EQ(C::SetupSize, SetupBufferSize);
  EXPECT_EQ(C::SetupFeatureOffset, SetupFeatureOffset);
  EXPECT_EQ(C::SetupPadLevelOffset, SetupPadLevelOffset);
}

}  // namespace
