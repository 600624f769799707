// SPDX-License-Identifier: Apache-2.0
// devpath-text the other way: --encode turns device path texts into their
// bytes, --make-load-option writes load options that --load-option reads
// back unchanged; bad texts name their position and nothing is written.
// (Their misuse cases are in the table of DevpathTextToolTest.cpp.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/devpath/PathBuilder.h"
#include "tests/tools/DevpathTextFixture.h"

using namespace pathbuild;
using namespace devpathtest;

namespace {

// Checks the bytes the tool writes against bytes put together node by node with the test builders,
// so its text parser is not measured against itself. One boot path is kept twice, as bytes and as
// text, and the encode and load option tests share both. Good input is written and then read back
// through the tool's reading modes. Bad input must give an exact message and a status of its own,
// and must leave no output file behind.
constexpr EFI_GUID PartitionGuid = GuidFromText("5C3C4F0B-9C76-4A8E-8D5F-2B7E6A1D9C01");

Bytes BootPath() {
  return Path({PciRoot(0), Pci(0x1D, 0), Pci(0, 0), Nvme(1, 0x1122334455667788ull),
               HardDriveGpt(1, 0x800, 0x100000, PartitionGuid), FilePath(u"\\EFI\\debian\\shimx64.efi")});
}
// Kept by hand in step with BootPath, node for node: changing one alone breaks both directions of
// the tests. The 64-bit number 0x1122334455667788 appears as eight dashed bytes, highest first,
// and the GUID comes before the partition's start 0x800 and size 0x100000.
const std::string BootPathText =
    "PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)/NVMe(0x1,11-22-33-44-55-66-77-88)/HD(1,GPT,"
    "5C3C4F0B-9C76-4A8E-8D5F-2B7E6A1D9C01,0x800,0x100000)/\\EFI\\debian\\shimx64.efi";

TEST_F(DevpathTextTool, EncodePrintsTheBytesOfEachTextOnItsLine) {
  const ToolRun R = Tool({"--encode", BootPathText, "Pci(0x1C,0x0),Pci(0x0,0x1)", "Pci(0x1C,", "Pci(0x2,0x0)"});
  EXPECT_EQ(R.Status, 1);
  // The third text fails, yet its line is still there and empty, which is why "\n\n" follows the
  // second path. Output line N thus belongs to argument N, and the fourth text is still converted
  // although the status is 1.
  EXPECT_EQ(R.Out, Hex(BootPath()) + "\n" + Hex(Path({Pci(0x1C, 0), EndInstance(), Pci(0, 1)})) + "\n\n" +
                       Hex(Path({Pci(2, 0)})) + "\n");
  // Arguments count from 1 but positions count from 0: `Pci(0x1C,` has nine characters, so 9 is
  // the place just past its end.
  EXPECT_EQ(R.Err, "devpath-text: argument 3: `Pci(0x1C,` at 9: expected a function number\n");

  // And the hex converts back to the text.
  const ToolRun Back = Tool({Hex(BootPath())});
  EXPECT_EQ(Back.Out, BootPathText + "\n");
}

TEST_F(DevpathTextTool, EncodeJson) {
  const ToolRun R = Tool({"--json", "--encode", "Pci(0x1C,0x0)", "PciRoot(0x0)/Pcie(0x1)"});
  EXPECT_EQ(R.Status, 1);
  const nlohmann::json J = nlohmann::json::parse(R.Out);
  EXPECT_EQ(J["mode"], "encode");
  // An ASSERT, because J is const: indexing a const array past its end is undefined, so the test
  // has to stop here when a path is missing.
  ASSERT_EQ(J["paths"].size(), 2u);
  EXPECT_EQ(J["paths"][0]["input"], "Pci(0x1C,0x0)");
  EXPECT_EQ(J["paths"][0]["text"], "Pci(0x1C,0x0)");
  EXPECT_EQ(J["paths"][0]["hex"], Hex(Path({Pci(0x1C, 0)})));
  // Six bytes of PCI node and four of the end node that Path adds.
  EXPECT_EQ(J["paths"][0]["bytes"], 10);
  EXPECT_EQ(J["paths"][0]["complete"], true);
  EXPECT_EQ(J["paths"][1]["hex"], nullptr);
  EXPECT_EQ(J["paths"][1]["text"], nullptr);
  ASSERT_EQ(J["paths"][1]["problems"].size(), 1u);
  // "PciRoot(0x0)/" takes characters 0 to 12, so "Pcie" starts at 13. The offset is null since the
  // fault lies in a text and no bytes exist to point into.
  EXPECT_EQ(J["paths"][1]["problems"][0]["position"], 13);
  EXPECT_EQ(J["paths"][1]["problems"][0]["offset"], nullptr);
  EXPECT_EQ(J["paths"][1]["problems"][0]["message"], "expected a node name, not \"Pcie\"");
}

TEST_F(DevpathTextTool, MadeLoadOptionsReadBackUnchanged) {
  // The attributes 0x9 are bits 0x1 and 0x8, shown below as active and hidden. The second path
  // holds two instances, so its comma must come back as an instance end inside one path and not as
  // a third path.
  const Bytes Expected = LoadOption(0x9, u"debian \u00e9",
                                    Concat({BootPath(), Path({Pci(3, 0), EndInstance(), Pci(4, 1)})}), {0xDE, 0xAD});
  // clang-format off
  const std::vector<std::string> Make = {"--make-load-option", "--description", "debian \xC3\xA9", "--path",
                                         BootPathText,         "--path",        "Pci(0x3,0x0),Pci(0x4,0x1)",
                                         "--attributes",       "0x9",           "--optional-data",
                                         "de ad"};
  const std::string Shown = "Attributes: 0x00000009 (active, hidden, category boot)\nDescription: debian \xC3\xA9\n"
                            "Path 0: " + BootPathText + "\nPath 1: Pci(0x3,0x0),Pci(0x4,0x1)\n"
                            "Partition 5c3c4f0b-9c76-4a8e-8d5f-2b7e6a1d9c01: not in /dev/disk/by-partuuid\n"
                            "Optional data: hex dead\n";
  // clang-format on
  const struct {
    const char* Name;
    std::string File;
    bool Prefix;
  } Cases[] = {
      {"bare", (Dir / "option.bin").string(), false},
      {"efivarfs", (Dir / ("Boot0009" + GlobalGuid)).string(), true},
      {"efivarfs under another name", (Dir / "copy.var").string(), true},
  };
  // The same option is written bare and with the 4-byte prefix, and all three files must give the
  // same listing. "copy.var" has no variable name to go by, so its prefix has to be recognised
  // from the content.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Args = Make;
    Args.insert(Args.end(), {"--output", C.File});
    if (C.Prefix) Args.push_back("--efivarfs-prefix");
    ToolRun R = Tool(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "");
    const std::string Written = ReadText(C.File);
    EXPECT_EQ(Hex(Bytes(Written.begin(), Written.end())), Hex(C.Prefix ? Efivarfs(Expected) : Expected));
    R = Tool({"--load-option", C.File});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Shown);
    R = Tool({"--json", "--load-option", C.File});
    const nlohmann::json J = nlohmann::json::parse(R.Out);
    // The prefix carries the variable's own attributes, 7 here, which are separate from the
    // option's 0x9. A bare file has none, hence null.
    EXPECT_EQ(J["load_option"]["variable_attributes"], C.Prefix ? nlohmann::json(7) : nlohmann::json(nullptr));
  }

  // To standard output when it is not a terminal; with --json, the option
  // as --load-option --json reads it, and its bytes.
  const std::string Piped = (Dir / "piped.bin").string();
  // Make names no --output, so the bytes go to standard output, which is redirected to a file here
  // and compared raw, without a line end after them.
  ToolRun R = Tool(Make, {.StdoutFile = Piped});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(ReadText(Piped), std::string(Expected.begin(), Expected.end()));
  std::vector<std::string> WithJson = Make;
  WithJson.insert(WithJson.begin(), "--json");
  R = Tool(WithJson);
  ASSERT_EQ(R.Status, 0) << R.Err;
  const nlohmann::json J = nlohmann::json::parse(R.Out);
  EXPECT_EQ(J["mode"], "make-load-option");
  const nlohmann::json& O = J["load_option"];
  EXPECT_EQ(O["hex"], Hex(Expected));
  EXPECT_EQ(O["bytes"], Expected.size());
  EXPECT_EQ(O["file"], nullptr);
  EXPECT_EQ(O["description"], "debian \xC3\xA9");
  EXPECT_EQ(O["attributes"], 9);
  EXPECT_EQ(O["paths"][0]["text"], BootPathText);
  EXPECT_EQ(O["optional_data"]["hex"], "dead");
}

TEST_F(DevpathTextTool, MakeLoadOptionWritesNothingForBadInput) {
  const std::string File = (Dir / "option.bin").string();
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Error;
  } Cases[] = {
      {"bad path text",
       {"--description", "d", "--path", "Pci(0x0,0x0)", "--path", "Pci(0x1C,"},
       "devpath-text: --path 2: `Pci(0x1C,` at 9: expected a function number\n"},
      {"bad optional data",
       {"--description", "d", "--path", "Pci(0x0,0x0)", "--optional-data", "0g"},
       "devpath-text: --optional-data: character 1: a byte needs two hex digits, 'g' follows the first\n"},
      {"description not UTF-8",
       {"--description", "a\xFF", "--path", "Pci(0x0,0x0)"},
       "devpath-text: --description: character 1 is not UTF-8\n"},
  };
  // The cases share one output path, and each checks that it is still absent, so a file left by
  // one case would also fail those after it. In the first case the first --path is good: one bad
  // path is enough to write nothing.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Args = {"--make-load-option", "--output", File};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    const ToolRun R = Tool(Args);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, C.Error);
    EXPECT_FALSE(fs::exists(File));
  }
  // A file that cannot be written: status 4, and the message names the
  // option, the file and why.
  const struct {
    // The three targets fail at different moments: a folder and a missing parent cannot be opened
    // for writing, while /dev/full opens and then refuses the data, so errors after the open must
    // be reported too.
    std::string Output;
    std::string Why;
  } Unwritable[] = {{Dir.string(), "Is a directory"},
                    {(Dir / "no-folder" / "option.bin").string(), "No such file or directory"},
                    {"/dev/full", "No space left on device"}};
  for (const auto& C : Unwritable) {
    SCOPED_TRACE(C.Output);
    const ToolRun R =
        Tool({"--make-load-option", "--description", "d", "--path", "Pci(0x0,0x0)", "--output", C.Output});
    EXPECT_EQ(R.Status, 4);
    EXPECT_EQ(R.Err, "devpath-text: --output " + C.Output + ": cannot write the load option: " + C.Why + "\n");
  }
}

// --attributes reads decimal (010 is ten, not octal eight) and 0x hex, and
// every option with a value may be written --name=VALUE.
TEST_F(DevpathTextTool, AttributesAndJoinedOptionValues) {
  const struct {
    std::vector<std::string> Args;
    uint32_t Attributes;
  } Cases[] = {
      {{"--attributes", "010"}, 10},   {{"--attributes", "0x10"}, 16},
      {{"--attributes", "0XfF"}, 255}, {{"--attributes", "4294967295"}, 0xFFFFFFFFu},
      {{"--attributes=9"}, 9},         {{"--attributes=0x9", "--optional-data=0102"}, 9},
  };
  for (const auto& C : Cases) {
    std::vector<std::string> Args = {"--json", "--make-load-option", "--description=d", "--path=Pci(0x1C,0x2)"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    SCOPED_TRACE(C.Args.front());
    const ToolRun R = Tool(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
    // O is a copy and not a reference, because the parsed document is a temporary that is gone
    // after this line.
    const nlohmann::json O = nlohmann::json::parse(R.Out)["load_option"];
    EXPECT_EQ(O["attributes"], C.Attributes);
    EXPECT_EQ(O["description"], "d");
    EXPECT_EQ(O["paths"][0]["text"], "Pci(0x1C,0x2)");
  }
  // The value may itself hold '=' and start with '-'.
  const ToolRun R = Tool({"--json", "--make-load-option", "--description=-a=b", "--path=Pci(0x0,0x0)"});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(nlohmann::json::parse(R.Out)["load_option"]["description"], "-a=b");
  // The function byte comes before the device byte in the node, so 00 1C reads as Pci(0x1C,0x0).
  // The last four bytes are the end node, which adds nothing to the text.
  const ToolRun F = Tool({"--file=" + Write("p.bin", {0x01, 0x01, 0x06, 0x00, 0x00, 0x1C, 0x7F, 0xFF, 0x04, 0x00})});
  EXPECT_EQ(F.Status, 0) << F.Err;
  EXPECT_EQ(F.Out, "Pci(0x1C,0x0)\n");
}

}  // namespace
