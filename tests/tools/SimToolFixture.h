// SPDX-License-Identifier: Apache-2.0
// What the portpolicy-sim tests share: a scratch folder per test and the
// tool run with exact arguments, optionally in a limited address space.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/tools/ToolProcess.h"

namespace simtooltest {

using tooltest::ReadFile;
using tooltest::ToolRun;
using tooltest::UnderAddressSanitizer;
namespace fs = std::filesystem;

class PortPolicySimTool : public tooltest::ScratchFolder {
 protected:
  PortPolicySimTool() : ScratchFolder("portpolicy-sim-test-") {}

  // AddressSpaceKiB: the tool runs in an address space of that many KiB, 0
  // for no limit.
  ToolRun Run(const std::vector<std::string>& Args, size_t AddressSpaceKiB = 0) const {
    return tooltest::RunTool(PORTPOLICY_SIM_BINARY, Args, Dir, {.AddressSpaceLimit = AddressSpaceKiB * 1024});
  }
};

}  // namespace simtooltest
