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

// An existing --output file is replaced only when it reads as a load
// option (bare or an efivarfs file) or is empty, or with --force; anything
// else is refused before a byte is written.
TEST_F(DevpathTextTool, ExistingOutputsAreReplacedOnlyWhenLoadOptions) {
  const std::string Option = (Dir / "made.bin").string();
  std::vector<std::string> Make = MakeOption(10, 'o');
  Make.insert(Make.end(), {"--output", Option});
  ASSERT_EQ(Tool(Make).Status, 0);
  const std::string Earlier = ReadText(Option);
  const Bytes EarlierBytes(Earlier.begin(), Earlier.end());
  struct Case {
    const char* Name;
    std::string File;  // below Dir
    Bytes Held;
    std::vector<std::string> More;
    int Status;
    bool Replaced;
    std::string Err;
  };
  const std::string Text = "#!/bin/sh\necho my script\n";
  const Case Cases[] = {
      {"a script",
       "script.sh",
       Bytes(Text.begin(), Text.end()),
       {},
       2,
       false,
       "exists and is no load option: give another FILE, or --force to replace it"},
      {"a load option cut short",
       "cut.bin",
       Bytes(EarlierBytes.begin(), EarlierBytes.end() - 3),
       {},
       2,
       false,
       "exists and is no load option"},
      {"an earlier load option", "earlier.bin", EarlierBytes, {}, 0, true, ""},
      {"an efivarfs file of one", "Boot0001" + GlobalGuid, Efivarfs(EarlierBytes), {"--efivarfs-prefix"}, 0, true, ""},
      {"an empty file", "empty.bin", {}, {}, 0, true, ""},
      {"--force over a script", "script.sh", Bytes(Text.begin(), Text.end()), {"--force"}, 0, true, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Write(C.File, C.Held);
    std::vector<std::string> Args = MakeOption(20, 'n');
    Args.insert(Args.end(), {"--output", File});
    Args.insert(Args.end(), C.More.begin(), C.More.end());
    const ToolRun R = Tool(Args);
    EXPECT_EQ(R.Status, C.Status) << R.Err;
    EXPECT_NE(R.Err.find(C.Err), std::string::npos) << R.Err;
    const std::string Now = ReadText(File);
    if (C.Replaced) {
      EXPECT_NE(Now, std::string(C.Held.begin(), C.Held.end()));
      EXPECT_EQ(Tool({"--load-option", File}).Status, 0);
    } else {
      EXPECT_EQ(Now, std::string(C.Held.begin(), C.Held.end()));
    }
  }
  // --force without a file to force is misuse; a device takes the bytes.
  std::vector<std::string> Forced = MakeOption(4, 'f');
  Forced.push_back("--force");
  EXPECT_EQ(Tool(Forced, {.StdoutFile = (Dir / "piped.bin").string()}).Status, 2);
  std::vector<std::string> ToNull = MakeOption(4, 'f');
  ToNull.insert(ToNull.end(), {"--output", "/dev/null"});
  EXPECT_EQ(Tool(ToNull).Status, 0);
}

}  // namespace
