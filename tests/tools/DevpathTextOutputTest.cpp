// SPDX-License-Identifier: Apache-2.0
// devpath-text --make-load-option --output under attack: the load option
// is written whole or not at all, and a file it would replace keeps what it
// held; no temporary file is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/DevpathTextFixture.h"

using namespace devpathtest;

namespace {

// --make-load-option's arguments for an option of Length description
// characters; its size is 18 + 2 * Length bytes.
std::vector<std::string> MakeOption(size_t Length, char Letter) {
  return {"--make-load-option", "--description", std::string(Length, Letter), "--path", "Pci(0x0,0x0)"};
}

std::vector<std::string> Names(const fs::path& Dir) {
  std::vector<std::string> All;
  for (const fs::directory_entry& E : fs::directory_iterator(Dir))
    if (E.path().filename() != "stderr.txt" && E.path().filename() != "stdout.txt")
      All.push_back(E.path().filename().string());
  std::sort(All.begin(), All.end());
  return All;
}

TEST_F(DevpathTextTool, FailedWritesLeaveTheOldOutput) {
  const std::string Victim = (Dir / "victim.bin").string();
  std::vector<std::string> Make = MakeOption(1491, 'v');
  Make.insert(Make.end(), {"--output", Victim});
  ASSERT_EQ(Tool(Make).Status, 0);
  const std::string Old = ReadText(Victim);
  ASSERT_EQ(Old.size(), 3000u);

  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    ToolOptions Options;
    int Status;
    std::string Err;  // part of stderr
  };
  const Case Cases[] = {
      {"past the file-size limit",
       {"--output", Victim},
       {.FileSizeLimit = 1024},
       4,
       "devpath-text: --output " + Victim + ": cannot write the load option: File too large\n"},
      {"past the file-size limit, JSON",
       {"--json", "--output", Victim},
       {.FileSizeLimit = 1024},
       4,
       "devpath-text: --output " + Victim + ": cannot write the load option: File too large\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Write("victim.bin", Bytes(Old.begin(), Old.end()));
    std::vector<std::string> Args = MakeOption(1000, 'n');
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const ToolRun R = Tool(Args, C.Options);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    EXPECT_EQ(ReadText(Victim), Old);
    EXPECT_EQ(Names(Dir), std::vector<std::string>{"victim.bin"});
  }
}

}  // namespace
