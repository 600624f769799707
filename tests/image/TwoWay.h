// SPDX-License-Identifier: Apache-2.0
// Scenario runs for tests that want every scenario checked on the shipped
// image too. In the plain build (the test registered with
// portpolicy_two_way in its CMakeLists.txt) the scenario runs with the host
// build and with PortPolicy.efi, and any difference between the two traces
// is a test failure naming the first differing entry; elsewhere (sanitizer
// build, no image) only the host build runs. Returns the host build's result
// either way, so a test written against sim::RunScenario keeps its checks:
//
//   const sim::ScenarioResult R = image_test::RunScenarioBothWays(S, &PortPolicyEntry);
#pragma once

#include <gtest/gtest.h>

#include "sim/scenario/Scenario.h"

#if defined(PORTPOLICY_TWO_WAY_IMAGE)
#include "sim/image/ImageRun.h"
#endif

namespace image_test {

inline sim::ScenarioResult RunScenarioBothWays(const sim::Scenario& S, sim::ImageEntryPoint HostEntry) {
#if defined(PORTPOLICY_TWO_WAY_IMAGE)
  sim::TwoWayRun Run = sim::RunBothWays(S, HostEntry, PORTPOLICY_TWO_WAY_IMAGE);
  EXPECT_TRUE(Run.Identical()) << "scenario '" << S.Name << "': host build and image differ: " << Run.Difference;
  return std::move(Run.Host);
#else
  return sim::RunScenario(S, HostEntry);
#endif
}

}  // namespace image_test
