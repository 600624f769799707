// SPDX-License-Identifier: Apache-2.0
// devpath-text: hex arguments, binary files, load options (bare and
// efivarfs) and an efivars folder built here, in text and JSON, with
// malformed entries that must not hide the rest.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/devpath/PathBuilder.h"
#include "tests/tools/DevpathTextFixture.h"
#include "tools/DevpathText.h"

using namespace pathbuild;
using namespace devpathtest;

namespace {

// Runs the devpath-text tool on inputs built byte by byte and compares its exit status, standard
// output and standard error with the expected text. Binary inputs come from the path builder
// helpers, are written to files under the fixture's Dir or turned into hex, and go through Tool,
// which returns a ToolRun. Across the cases, status 0 means clean input, 1 means bad or unreadable
// data with whatever could be decoded still printed, and 2 means a misused command line. One boot
// path and its expected text are shared by several tests, so changing one means changing the
// other. Two further tests call the UTF-16 and hex helpers directly, without running the tool.
constexpr EFI_GUID PartitionGuid = GuidFromText("5C3C4F0B-9C76-4A8E-8D5F-2B7E6A1D9C01");
// Upper case, as the GUID appears inside device path text such as HD(...) and FvFile(...). It must
// spell the same value as PartitionGuid.
const std::string PartitionText = "5C3C4F0B-9C76-4A8E-8D5F-2B7E6A1D9C01";
// The same GUID in lower case, the form the tool prints when it looks a partition up in
// /dev/disk/by-partuuid.
const std::string PartitionUuid = "5c3c4f0b-9c76-4a8e-8d5f-2b7e6a1d9c01";

// A full path from the PCI root down to a file on a GPT partition, so one value exercises the
// ACPI, PCI, NVMe, hard drive and file path nodes. BootPathText below is its exact rendering: the
// NVMe number comes out high byte first, 0x1122334455667788 as 11-22-33-44-55-66-77-88.
Bytes BootPath() {
  return Path({PciRoot(0), Pci(0x1D, 0), Pci(0, 0), Nvme(1, 0x1122334455667788ull),
               HardDriveGpt(1, 0x800, 0x100000, PartitionGuid), FilePath(u"\\EFI\\debian\\shimx64.efi")});
}
// Built from PartitionText during static initialization, which follows definition order within a
// file, so it has to stay below that constant.
const std::string BootPathText = "PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)/NVMe(0x1,11-22-33-44-55-66-77-88)/HD(1,GPT," +
                                 PartitionText + ",0x800,0x100000)/\\EFI\\debian\\shimx64.efi";

TEST_F(DevpathTextTool, HexArgumentsOneLineEach) {
  // The second argument is one path despite its blanks. Its PCI node stores the function before
  // the device, so the bytes 00 1C read as device 0x1C, function 0.
  const ToolRun R = Tool({Hex(BootPath()), "01 01 06 00 00 1C 7F FF 04 00"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, BootPathText + "\nPci(0x1C,0x0)\n");
  EXPECT_EQ(R.Err, "");
}

TEST_F(DevpathTextTool, BadArgumentIsReportedAndTheRestShown) {
  // PciRoot takes 12 bytes, so the bad node starts at byte 12. It claims a length of 2, less than
  // the 4 bytes of a node header, and a reader that trusted it could not step to a next node.
  const Bytes Broken = Concat({PciRoot(0), Bytes{0x01, 0x01, 0x02, 0x00}});
  const ToolRun R = Tool({"0g", Hex(Broken), Hex(Path({Pci(1, 0)}))});
  EXPECT_EQ(R.Status, 1);
  // The unreadable first argument still yields an empty line, which keeps output lines matched to
  // arguments by position. The second shows the nodes decoded before its fault.
  EXPECT_EQ(R.Out, "\nPciRoot(0x0)\nPci(0x1,0x0)\n");
  EXPECT_NE(R.Err.find("argument 1: character 1: a byte needs two hex digits, 'g' follows the first"),
            std::string::npos)
      << R.Err;
  EXPECT_NE(R.Err.find("argument 2: byte 12: node length 2 is below 4"), std::string::npos) << R.Err;

  // "--json" among the hex arguments is not counted as one of them.
  const ToolRun J = Tool({"0g", "--json", Hex(Broken)});
  EXPECT_EQ(J.Status, 1);
  EXPECT_NE(J.Err.find("argument 2: byte 12: node length 2 is below 4"), std::string::npos) << J.Err;
  // The argument that failed to parse keeps its place in the array, so index 1 is still the broken
  // path, and its original text is kept under "input".
  const nlohmann::json Paths = nlohmann::json::parse(J.Out)["paths"];
  ASSERT_EQ(Paths.size(), 2u) << J.Out;
  EXPECT_EQ(Paths[0]["input"], "0g");
  EXPECT_EQ(Paths[1]["text"], "PciRoot(0x0)");
}

// Each case must fail on the command line alone: status 2, a message with the tool's name and
// nothing on standard output. The attribute cases mark the edges of a 32-bit value, as 0x100000000
// is one more than 0xFFFFFFFF.
TEST_F(DevpathTextTool, MisuseExitsTwo) {
  // clang-format off
  const std::vector<std::vector<std::string>> Cases = {
      {}, {"--bogus"}, {"--file"}, {"--file", "a", "--efivars"}, {"--load-option", "x", "0101"},
      // single-dash options other than -h, and '-' where a path is expected
      {"-v", "7fff0400"}, {"-"}, {"--encode", "-j"},
      // --encode and --make-load-option
      {"--encode"},
      {"--encode", "Pci(0x0,0x0)", "--file", "x"},
      {"--path", "Pci(0x0,0x0)"},
      {"--encode", "Pci(0x0,0x0)", "--description", "d"},
      {"--make-load-option", "--path", "Pci(0x0,0x0)"},
      {"--make-load-option", "--description", "d"},
      {"--make-load-option", "--description", "d", "--path", "Pci(0x0,0x0)", "Pci(0x1,0x0)"},
      {"--make-load-option", "--description", "d", "--description", "e", "--path", "Pci(0x0,0x0)"},
      {"--make-load-option", "--description", "d", "--path", "Pci(0x0,0x0)", "--attributes", "0x100000000"},
      {"--make-load-option", "--description", "d", "--path", "Pci(0x0,0x0)", "--attributes", "-1"},
      // attributes are decimal or 0x hex: no sign, blank, empty digits or exponent
      {"--make-load-option", "--description", "d", "--path", "Pci(0x0,0x0)", "--attributes", "+1"},
      {"--make-load-option", "--description", "d", "--path", "Pci(0x0,0x0)", "--attributes", " 1"},
      {"--make-load-option", "--description", "d", "--path", "Pci(0x0,0x0)", "--attributes", "0x"},
      {"--make-load-option", "--description", "d", "--path", "Pci(0x0,0x0)", "--attributes", "1e3"},
      // --name=VALUE only for options that take a value
      {"--json=1", "7fff0400"}, {"--help=x"}, {"--bogus=1", "7fff0400"},
      {"--make-load-option", "--description", "d", "--path"}};
  // clang-format on
  for (const auto& Args : Cases) {
    std::string Name;
    // The joined arguments label a failure, since the cases carry no names of their own.
    for (const auto& A : Args) Name += A + " ";
    SCOPED_TRACE("arguments: " + Name);
    const ToolRun R = Tool(Args);
    EXPECT_EQ(R.Status, 2) << Name;
    EXPECT_NE(R.Err.find("devpath-text: "), std::string::npos) << Name;
    EXPECT_EQ(R.Out, "") << Name;
  }
  // Asking for help is not misuse: the usage text goes to standard output with status 0.
  const ToolRun Help = Tool({"--help"});
  EXPECT_EQ(Help.Status, 0);
  EXPECT_NE(Help.Out.find("usage: devpath-text"), std::string::npos);
}

TEST_F(DevpathTextTool, BinaryFile) {
  const std::string File = Write("path.bin", BootPath());
  ToolRun R = Tool({"--file", File});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, BootPathText + "\n");

  // The PCI node takes 6 bytes and the end node 4, so the path is complete at byte 10 and the
  // added 0xAA is the one byte left over. The path is still printed, but the status becomes 1.
  Bytes Trailing = Path({Pci(2, 1)});
  Trailing.push_back(0xAA);
  R = Tool({"--file", Write("trailing.bin", Trailing)});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "Pci(0x2,0x1)\n");
  EXPECT_NE(R.Err.find("byte 10: 1 bytes after the end of the path"), std::string::npos) << R.Err;

  // A file that cannot be opened gives status 1, not 2, because the command line itself was well
  // formed.
  R = Tool({"--file", (Dir / "missing.bin").string()});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("cannot open"), std::string::npos);
}

TEST_F(DevpathTextTool, LoadOptionBareAndEfivarfs) {
  const Bytes Second = Path({Pci(3, 0)});
  // Two complete paths back to back, each with its own end node, form the file path list. The tool
  // has to go on after the first end node to find Path 1, and to stop at the list's length so that
  // DE AD is taken as optional data.
  const Bytes Option = LoadOption(1, u"debian", Concat({BootPath(), Second}), {0xDE, 0xAD});
  const struct {
    const char* Name;
    std::string File;
  } Cases[] = {
      {"bare", Write("option.bin", Option)},
      {"efivarfs by name", Write("Boot0003-8be4df61-93ca-11d2-aa0d-00e098032b8c", Efivarfs(Option))},
      {"efivarfs by content", Write("copy.var", Efivarfs(Option))},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ToolRun R = Tool({"--load-option", C.File});
    EXPECT_EQ(R.Status, 0) << R.Err;
    // clang-format off
    EXPECT_EQ(R.Out, "Attributes: 0x00000001 (active, category boot)\nDescription: debian\nPath 0: " + BootPathText +
                         "\nPath 1: Pci(0x3,0x0)\nPartition " + PartitionUuid +
                         ": not in /dev/disk/by-partuuid\nOptional data: hex dead\n");
    // clang-format on
    R = Tool({"--json", "--load-option", C.File});
    EXPECT_EQ(R.Status, 0) << R.Err;
    const nlohmann::json Doc = nlohmann::json::parse(R.Out);
    EXPECT_EQ(Doc["mode"], "load-option");
    const nlohmann::json& J = Doc["load_option"];
    EXPECT_EQ(J["description"], "debian");
    EXPECT_EQ(J["active"], true);
    ASSERT_EQ(J["paths"].size(), 2u);
    EXPECT_EQ(J["paths"][0]["text"], BootPathText);
    EXPECT_EQ(J["optional_data"]["hex"], "dead");
    // Only the efivarfs forms carry variable attributes, so the field is null for the bare option
    // and set for the other two.
    EXPECT_EQ(J["variable_attributes"].is_null(), std::string(C.Name) == "bare");
  }
}

TEST_F(DevpathTextTool, MalformedLoadOptions) {
  // Offsets count from the start of the option: 4 bytes of attributes, 2 of list length, then the
  // description. With a one-letter description and its zero character the list starts at byte 10.
  // A length of 40 is blamed on its field at byte 4, while the broken node after a 6-byte PCI node
  // is blamed at byte 16.
  const struct {
    const char* Name;
    Bytes Data;
    std::string Output;   // expected standard output
    std::string Message;  // expected in standard error
  } Cases[] = {
      {"list runs past the end", LoadOption(0, u"x", Path({Pci(1, 0)}), {}, 40),
       "Attributes: 0x00000000 (category boot)\nDescription: x\nPath 0: Pci(0x1,0x0)\nOptional data: none\n",
       "byte 4: file path list of 40 bytes runs past the end (10 bytes left)"},
      {"broken node in the list", LoadOption(1, u"y", Concat({Pci(1, 0), Bytes{0x04, 0x04, 0x40, 0x00}})),
       "Attributes: 0x00000001 (active, category boot)\nDescription: y\nPath 0: Pci(0x1,0x0)\nOptional data: none\n",
       "byte 16: node length 64 runs past the end (4 bytes left)"},
      {"description without terminator", Bytes{1, 0, 0, 0, 4, 0, 'a', 0, 'b', 0},
       "Attributes: 0x00000001 (active, category boot)\nDescription: ab\nOptional data: none\n",
       "byte 6: description has no terminating zero character"},
      {"too short", Bytes{1, 0, 0}, "Attributes: 0x00000000 (category boot)\nDescription: \nOptional data: none\n",
       "byte 0: 3 bytes, too short for a load option (at least 6)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The case name becomes part of the file name, so a new case must not have a slash in its
    // name.
    const ToolRun R = Tool({"--load-option", Write(std::string("bad-") + C.Name, C.Data)});
    EXPECT_EQ(R.Status, 1) << C.Name;
    // Standard output is compared whole, which pins down what survives each fault: the description
    // without a terminator is still shown as "ab", and the 3-byte input falls back to attributes
    // of zero even though its first byte is 1.
    EXPECT_EQ(R.Out, C.Output) << C.Name;
    EXPECT_NE(R.Err.find(C.Message), std::string::npos) << C.Name << ": " << R.Err;
  }
}

TEST_F(DevpathTextTool, EfivarsFolder) {
  // The suffix of the EFI global variable GUID, leading dash included, so that it can be appended
  // straight to a variable name.
  const std::string Guid = "-8be4df61-93ca-11d2-aa0d-00e098032b8c";
  const fs::path Vars = Dir / "efivars";
  Write("efivars/BootCurrent" + Guid, Efivarfs(Body().U16(0x0001).Get()));
  // The order differs from the numbering on purpose. Entries are listed by number while their
  // position comes from this list, counted from 1, so Boot0000 is printed first with position 2.
  Write("efivars/BootOrder" + Guid, Efivarfs(Body().U16(0x0001).U16(0x0000).U16(0x000A).Get()));
  Write("efivars/Boot0001" + Guid, Efivarfs(LoadOption(1, u"debian", BootPath())));
  // Attributes of 0 leave this entry inactive, which the listing shows by a blank where the active
  // entries have '*'. It has no hard drive node and so gets no partition line.
  Write("efivars/Boot0000" + Guid,
        Efivarfs(LoadOption(0, u"UEFI Shell", Path({Node(0x04, 0x06, Body().Guid(PartitionGuid))}))));
  // A broken entry between good ones: its node runs past the list.
  Write("efivars/Boot000A" + Guid,
        Efivarfs(LoadOption(1, u"broken", Concat({PciRoot(1), Bytes{0x01, 0x01, 0x30, 0x00}, EndEntire()}))));
  // Not boot entries: ignored.
  Write("efivars/Boot0002-11111111-2222-3333-4444-555555555555", Efivarfs(LoadOption(1, u"other", BootPath())));
  Write("efivars/Timeout" + Guid, Efivarfs(Body().U16(5).Get()));

  ToolRun R = Tool({"--efivars", Vars.string()});
  // One malformed entry is enough for status 1, though the others are printed in full. Byte 36
  // counts from the start of the variable file: 4 bytes of efivarfs attributes, 6 of option
  // header, 14 for "broken" with its zero character and 12 for PciRoot. The node there claims
  // 0x30, or 48 bytes, where 8 are left: its own 4 and the end node's 4.
  EXPECT_EQ(R.Status, 1);
  // clang-format off
  EXPECT_EQ(R.Out, "BootCurrent: 0001\nTimeout: 5 seconds\nBootOrder: 0001,0000,000A\n"
                   "Boot0000  UEFI Shell\tFvFile(" + PartitionText + ")\n"
                   "    attributes: category boot; BootOrder position 2\n"
                   "Boot0001* debian\t" + BootPathText + "\n"
                   "    attributes: active, category boot; BootOrder position 1\n"
                   "    partition " + PartitionUuid + ": not in /dev/disk/by-partuuid\n"
                   "Boot000A* broken\tPciRoot(0x1) [malformed: byte 36: node length 48 runs past the end (8 bytes left)]\n"
                   "    attributes: active, category boot; BootOrder position 3\n");
  // clang-format on
  EXPECT_NE(R.Err.find("Boot000A" + Guid + ": byte 36: node length 48 runs past the end (8 bytes left)"),
            std::string::npos)
      << R.Err;

  R = Tool({"--efivars", Vars.string(), "--json"});
  EXPECT_EQ(R.Status, 1);
  const nlohmann::json J = nlohmann::json::parse(R.Out)["efivars"];
  EXPECT_EQ(J["boot_current"], "0001");
  EXPECT_EQ(J["timeout"], 5);
  const nlohmann::json& Boot = J["sections"]["boot"];
  EXPECT_EQ(Boot["order"], nlohmann::json::array({"0001", "0000", "000A"}));
  ASSERT_EQ(Boot["entries"].size(), 3u);
  // Index 1 is Boot0001 because the entries are sorted by name, not by BootOrder, where it comes
  // first.
  EXPECT_EQ(Boot["entries"][1]["name"], "Boot0001");
  EXPECT_EQ(Boot["entries"][1]["order_position"], 1);
  EXPECT_EQ(Boot["entries"][1]["paths"][0]["text"], BootPathText);
  EXPECT_EQ(Boot["entries"][2]["paths"][0]["problems"][0]["offset"], 36);
  EXPECT_EQ(Boot["entries"][2]["malformed"], true);

  // BootOrder still names 000A after its variable is gone. The status of 0 shows that an order
  // item without a variable does not count as malformed.
  fs::remove(Vars / ("Boot000A" + Guid));
  R = Tool({"--efivars", Vars.string()});
  EXPECT_EQ(R.Status, 0) << R.Err;

  R = Tool({"--efivars", (Dir / "nowhere").string()});
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("cannot read"), std::string::npos);
}

TEST_F(DevpathTextTool, ShortNodeIsFlaggedButShown) {
  // Header and one 32-bit value make 8 bytes. The node's length is consistent with the data, so
  // the walk can continue, but it cannot be read as NVMe and is printed in the generic form:
  // subtype 0x17 as decimal 23, then the raw bytes in hex.
  const Bytes Short = Path({Node(0x03, 0x17, Body().U32(1))});  // NVMe needs 16 bytes
  const ToolRun R = Tool({Hex(Short)});
  EXPECT_EQ(R.Status, 1);
  EXPECT_EQ(R.Out, "Msg(23,01000000)\n");
  EXPECT_NE(R.Err.find("byte 0: node type 0x03 subtype 0x17 is 8 bytes, shorter than the 16 bytes of its kind"),
            std::string::npos)
      << R.Err;
}

TEST(DevpathTextHelpers, Utf16ToUtf8) {
  // An unpaired surrogate has no UTF-8 form and becomes U+FFFD, the bytes EF BF BD. The "x" after
  // the lone high surrogate must survive, so a failed pairing may not swallow the next unit.
  const struct {
    const char* Name;
    std::u16string In;
    std::string Out;
  } Cases[] = {
      {"ascii", u"abc", "abc"},
      {"two bytes", u"\u00e9", "\xc3\xa9"},
      {"three bytes", u"\u20ac", "\xe2\x82\xac"},
      {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"lone high surrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(devpathtext::Utf16ToUtf8(C.In.data(), C.In.size()), C.Out) << C.Name;
  }
}

// Hex as people paste it: runs of digits, bytes separated by blanks, ':'
// or ',', 0x before each byte. Errors name the character and what was
// expected there.
TEST(DevpathTextHelpers, ParseHex) {
  // Character positions in the errors count from 1. In "0x7fff" the prefix and first byte fill
  // characters 1 to 4, so the surplus digit is at 5. The optional keeps empty input, which gives
  // zero bytes, apart from a failure, which gives no value.
  const struct {
    const char* Name;
    std::string In;
    std::optional<Bytes> Out;
    std::string Error;
  } Cases[] = {
      {"run of digits", "7fFF0400", Bytes{0x7F, 0xFF, 0x04, 0x00}, ""},
      {"blanks", "7fFF 04\t00\n", Bytes{0x7F, 0xFF, 0x04, 0x00}, ""},
      {"colons", "7f:ff:04:00", Bytes{0x7F, 0xFF, 0x04, 0x00}, ""},
      {"0x per byte", "0x7F, 0xff, 0X04, 0x00", Bytes{0x7F, 0xFF, 0x04, 0x00}, ""},
      {"zero bytes are no prefix", "00 0a", Bytes{0x00, 0x0A}, ""},
      {"empty", "", Bytes{}, ""},
      {"one digit then blank", "7 f", std::nullopt,
       "character 1: a byte needs two hex digits, a space follows the first"},
      {"odd count", "abc", std::nullopt, "character 3: a byte needs two hex digits, the text ends after one"},
      {"not hex", "7fgg", std::nullopt, "character 3: 'g' where a hex digit was expected"},
      {"0x of two bytes", "0x7fff", std::nullopt,
       "character 5: 0x takes one byte (two hex digits); write 0x7f 0xff, not 0x7fff"},
      {"bare 0x", "7f 0x", std::nullopt, "character 5: 0x is not followed by two hex digits"},
      {"0x then junk", "0xz1", std::nullopt, "character 3: 'z' where a hex digit was expected after 0x"},
      {"byte not UTF-8", "7f\xff", std::nullopt, "character 3: byte 0xFF where a hex digit was expected"},
  };
  for (const auto& C : Cases) {
    std::string Error;
    const auto Out = devpathtext::ParseHex(C.In, &Error);
    EXPECT_EQ(Out, C.Out) << C.Name;
    // The message is compared only for failures; what Error holds after a success is not checked.
    if (!C.Out) {
      EXPECT_EQ(Error, C.Error) << C.Name;
    }
  }
}

}  // namespace

namespace {

// Hex digits given where a binary path belongs are named as such, once,
// after the faults they cause; binary input that is merely malformed is not.
TEST_F(DevpathTextTool, HexTextGivenAsABinaryFileIsNamed) {
  const std::string Hint = "looks like hex text, not a binary device path; give the hex as arguments";
  struct Input {
    const char* Name;
    Bytes Data;
    bool Named;
  };
  // Read as binary, the text begins with the characters '0', '2', ' ', '0', so the little-endian
  // node length is 0x3020, or 12320 bytes, far past the end. That is the fault the hint has to
  // explain.
  const std::string HexText = "02 01 0C 00 D0 41 03 0A 00 00 00 00 7F FF 04 00\n";
  const Input Cases[] = {
      {"hex with blanks", Bytes(HexText.begin(), HexText.end()), true},
      {"hex run together", Bytes({'7', 'f', 'f', 'f', '0', '4', '0', '0'}), true},
      {"malformed binary", Bytes({0x01, 0x01, 0x02, 0x00}), false},
  };
  for (const Input& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string File = Write("in.bin", C.Data);
    // The hint must not depend on where the bytes come from, so each input is given once by file
    // name and once through "-".
    for (const bool Stdin : {false, true}) {
      ToolOptions O;
      if (Stdin) O.StdinFile = File;
      const ToolRun R = Tool({"--file", Stdin ? "-" : File}, O);
      EXPECT_EQ(R.Status, 1);
      // Comparing two booleans checks both directions: the hint must be present for hex text and
      // absent for the malformed binary.
      EXPECT_EQ(R.Err.find(Hint) != std::string::npos, C.Named) << R.Err;
    }
  }
}

TEST_F(DevpathTextTool, StandardInput) {
  ToolOptions In;
  In.StdinFile = Write("path.bin", Path({Pci(1, 0)}));
  ToolRun R = Tool({"--file", "-"}, In);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, "Pci(0x1,0x0)\n");
  // Through "-" there is no Boot#### name to go by, so the efivarfs prefix has to be recognized
  // from the content.
  In.StdinFile = Write("option.bin", Efivarfs(LoadOption(1, u"stdin", Path({Pci(2, 0)}))));
  R = Tool({"--load-option", "-"}, In);
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_NE(R.Out.find("Description: stdin\nPath 0: Pci(0x2,0x0)\n"), std::string::npos) << R.Out;
  // Two bytes are fewer than the 4 of a node header. The message must say "standard input" where a
  // file name would otherwise stand.
  In.StdinFile = Write("broken.bin", Bytes{0x01, 0x01});
  R = Tool({"--file", "-"}, In);
  EXPECT_EQ(R.Status, 1);
  EXPECT_NE(R.Err.find("devpath-text: standard input: byte 0: node header cut off"), std::string::npos) << R.Err;
}

TEST_F(DevpathTextTool, OptionsThatGoTogether) {
  // --only needs --efivars, a known section name and no empty item after a comma. The folder "x"
  // is never created here, yet the expected status is 2 rather than the 1 of an unreadable folder,
  // so the options have to be checked before the folder is read.
  const std::vector<std::vector<std::string>> Misuse = {{"--only", "boot", "7fff0400"},
                                                        {"--efivars", "x", "--only", "bios"},
                                                        {"--efivars", "x", "--only"},
                                                        {"--root"},
                                                        {"--efivars", "x", "--only", "boot,"}};
  for (const auto& Args : Misuse) {
    std::string Name;
    for (const auto& A : Args) Name += A + " ";
    const ToolRun R = Tool(Args);
    EXPECT_EQ(R.Status, 2) << Name;
    EXPECT_NE(R.Err.find("Try 'devpath-text --help'"), std::string::npos) << Name;
  }
}

// The value of --root among hex arguments is no argument of its own.
TEST_F(DevpathTextTool, RootAmongHexArguments) {
  // The value of --root is itself a valid hex path, Pci(0x1C,0x0). Were it taken as an argument,
  // there would be three paths and index 1 would show function 0 instead of 2.
  const ToolRun R = Tool({"7fff0400", "--root", "01010600001c7fff0400", "--json", "01 01 06 00 02 1c 7f ff 04 00"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  const nlohmann::json Paths = nlohmann::json::parse(R.Out)["paths"];
  ASSERT_EQ(Paths.size(), 2u) << R.Out;
  EXPECT_EQ(Paths[1]["text"], "Pci(0x1C,0x2)");
}

}  // namespace
