// SPDX-License-Identifier: Apache-2.0
// devpath-text --efivars on folders shaped like real machines': which entry
// boots next and why, the other sections, attributes, order positions and
// warnings, optional data (and how it is shown), partitions found by
// PARTUUID in a copied tree, and the README's listing of the example folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/devpath/PathBuilder.h"
#include "tests/tools/DevpathTextFixture.h"
#include "tools/DevpathText.h"

using namespace pathbuild;
using namespace devpathtest;

namespace {

// Runs devpath-text over a laptop-shaped folder of efivarfs files and compares its listing and
// JSON with fixed expectations. WriteLaptop builds the variables from small node builders, and
// LinkPartitions adds the by-partuuid links. The expected texts repeat the same GUIDs, addresses
// and sizes by hand, so a change to an entry must be made both in WriteLaptop and in the text or
// JSON checks that mention it. Two further tests stand apart from that folder: one calls the
// optional-data classifier directly, the other holds the README's example against the tool's real
// output.
constexpr EFI_GUID EspGuid = GuidFromText("0B3E5C2A-1D4F-4E8A-9C6B-7F2D1E0A3B4C");
constexpr EFI_GUID WindowsGuid = GuidFromText("9D1F2E3C-4B5A-4697-8877-665544332211");
constexpr EFI_GUID ShellGuid = GuidFromText("7C04A583-9E3E-4F1C-AD65-E05268D0B4D1");
// The same value as EspGuid in lower case: the link names and the listing's partition lines use
// this form, while the HD() path text prints the GUID in upper case.
const std::string EspUuid = "0b3e5c2a-1d4f-4e8a-9c6b-7f2d1e0a3b4c";
const std::string WindowsUuid = "9d1f2e3c-4b5a-4697-8877-665544332211";
// An MBR partition has no GUID of its own, so its id is the disk signature and the partition
// number: signature 0xA1B2C3D4 with partition 1 gives a1b2c3d4-01.
const std::string UsbUuid = "a1b2c3d4-01";

// Pads the address to the node's 32-byte field and adds interface type 1, which the text shows as
// the 0x1 after the address. The address may hold at most 32 bytes, since the unsigned subtraction
// would wrap for a longer one.
Bytes Mac(const Bytes& Address) {
  Body B;
  for (uint8_t V : Address) B.U8(V);
  B.Zeros(32 - Address.size()).U8(1);
  return Node(0x03, 0x0B, B);
}
// The 23 zero bytes cover both addresses, both ports, the protocol, the origin, the gateway and
// the mask (4+4+2+2+2+1+4+4), so the text shows 0.0.0.0.
Bytes Ipv4() { return Node(0x03, 0x0C, Body().Zeros(23)); }
// A node of just its header, which must still print, as "Uri()".
Bytes Uri() { return Node(0x03, 0x18); }
Bytes Usb(uint8_t Port) { return Node(0x03, 0x05, Body().U8(Port).U8(0)); }
// The signature field is 16 bytes wide in either partition style, so the 4-byte MBR signature is
// followed by 12 zeros. The last two bytes are the partition format and the signature type, both 1
// for MBR.
Bytes HardDriveMbr(uint32_t Partition, uint64_t Start, uint64_t Size, uint32_t Signature) {
  return Node(0x04, 0x01, Body().U32(Partition).U64(Start).U64(Size).U32(Signature).Zeros(12).U8(1).U8(1));
}
Bytes FvFile(const EFI_GUID& G) { return Node(0x04, 0x06, Body().Guid(G)); }
// Utf16 adds the terminating zero unless told not to, so the optional data ends with one that the
// listing must drop.
Bytes Utf16z(const std::u16string& S) { return Body().Utf16(S).Get(); }

const Bytes NicPath = Concat({PciRoot(0), Pci(0x1F, 6), Mac({0x52, 0x54, 0x00, 0x12, 0x34, 0x56})});
const std::u16string CommandLine = u"root=PARTUUID=0b3e5c2a-1d4f-4e8a-9c6b-7f2d1e0a3b4c ro quiet splash";
// What the Windows boot manager keeps in its optional data: binary.
const Bytes WindowsData = Concat({Body().Ascii("WINDOWS").Get(), Body().U32(1).U32(0x88).U32(0x10).Get(),
                                  Body().Ascii("BCDOBJECT={9dea862c-5cdd-4e70-acc1-f32b344d4795}").Get()});

// A laptop with Debian (through shim) and Windows on one NVMe drive, network
// boot, a USB stick that no order names, and BootNext set to Windows. Its
// BootOrder names an entry that is gone.
void WriteLaptop(DevpathTextTool& T, const std::string& Vars) {
  // Each variable becomes one file named after it and the global GUID, with the attribute word
  // ahead of the value. The default 7 means non-volatile with boot and runtime access.
  auto Var = [&](const std::string& Name, const Bytes& Value, uint32_t Attributes = 7) {
    T.Write(Vars + "/" + Name + GlobalGuid, Efivarfs(Value, Attributes));
  };
  const Bytes Nvme0 = Concat({PciRoot(0), Pci(0x1D, 0), Pci(0, 0), Nvme(1, 0x0025385B71B0A1C2ull)});
  // Attributes 6 leave out the non-volatile bit, as the firmware sets BootCurrent afresh at each
  // boot.
  Var("BootCurrent", Body().U16(0x0001).Get(), 6);
  Var("BootNext", Body().U16(0x0002).Get());
  Var("Timeout", Body().U16(5).Get());
  // The order differs from the numeric order on purpose: entries are listed by number, while their
  // positions come from here, so Boot0000 is listed first but has position 3. 7 has no entry and 4
  // is left out, which gives the two warnings.
  Var("BootOrder", Body().U16(1).U16(2).U16(0).U16(3).U16(5).U16(7).Get());
  Var("Boot0000", LoadOption(1, u"UEFI PXEv4 (MAC:525400123456)", Path({NicPath, Ipv4()})));
  Var("Boot0001",
      LoadOption(1, u"debian",
                 Path({Nvme0, HardDriveGpt(1, 0x800, 0x100000, EspGuid), FilePath(u"\\EFI\\debian\\shimx64.efi")}),
                 Utf16z(CommandLine)));
  Var("Boot0002", LoadOption(1, u"Windows Boot Manager",
                             Path({Nvme0, HardDriveGpt(2, 0x100800, 0x8000, WindowsGuid),
                                   FilePath(u"\\EFI\\Microsoft\\Boot\\bootmgfw.efi")}),
                             WindowsData));
  Var("Boot0003", LoadOption(1, u"UEFI HTTPv4 (MAC:525400123456)", Path({NicPath, Ipv4(), Uri()})));
  Var("Boot0004", LoadOption(1, u"USB stick",
                             Path({PciRoot(0), Pci(0x14, 0), Usb(3), HardDriveMbr(1, 0x800, 0x3A0000, 0xA1B2C3D4)})));
  // 0x108 joins the hidden bit 0x8 and the application category 0x100; with the active bit the
  // listing reads "active, hidden, category app".
  Var("Boot0005", LoadOption(0x108 | 1, u"UEFI Shell", Path({FvFile(ShellGuid)})));
  Var("DriverOrder", Body().U16(0).Get());
  // Attributes 0x3 are active (1) plus force-reconnect (2).
  Var("Driver0000",
      LoadOption(0x3, u"NVMe storage driver",
                 Path({Nvme0, HardDriveGpt(1, 0x800, 0x100000, EspGuid), FilePath(u"\\EFI\\drivers\\nvme.efi")})));
  Var("SysPrepOrder", Body().U16(1).Get());
  Var("SysPrep0001", LoadOption(0x101, u"Firmware update", Path({FvFile(ShellGuid)}), Body().Ascii("--apply").Get()));
  // Recovery entries have no order variable, so their listing shows neither a position nor a
  // warning about a missing one.
  Var("PlatformRecovery0000", LoadOption(1, u"Default Boot Device", Path({FvFile(ShellGuid)})));
  // Not read: another vendor's variable, and a variable of another kind.
  T.Write(Vars + "/Boot0009-11111111-2222-3333-4444-555555555555", Efivarfs(LoadOption(1, u"other", Path({}))));
  Var("OsIndicationsSupported", Body().U64(1).Get());
}

// The device links of the same laptop, as udev makes them.
void LinkPartitions(const fs::path& Root) {
  // The links are relative, so from dev/disk/by-partuuid two steps up reach dev, and nvme0n1p1 is
  // reported as /dev/nvme0n1p1. The device files themselves are not created: the name has to come
  // from the link, not from opening what it points to. Creating a link that exists throws, so this
  // runs once per folder.
  const fs::path Links = Root / "dev/disk/by-partuuid";
  fs::create_directories(Links);
  fs::create_symlink("../../nvme0n1p1", Links / EspUuid);
  fs::create_symlink("../../nvme0n1p2", Links / WindowsUuid);
  fs::create_symlink("../../sda1", Links / UsbUuid);
}

// These pieces are joined into the listings below when the program starts. Namespace-scope strings
// are initialized in the order they are defined, so the pieces must stay above the texts that use
// them.
const std::string Nvme0Text = "PciRoot(0x0)/Pci(0x1D,0x0)/Pci(0x0,0x0)/NVMe(0x1,00-25-38-5B-71-B0-A1-C2)";
const std::string NicText = "PciRoot(0x0)/Pci(0x1F,0x6)/MAC(525400123456,0x1)/IPv4(0.0.0.0)";
const std::string EspText = "HD(1,GPT,0B3E5C2A-1D4F-4E8A-9C6B-7F2D1E0A3B4C,0x800,0x100000)";
// WindowsData byte for byte: the text with its zero, three little-endian words (1, 0x88, 0x10),
// then the object text with its zero.
const std::string WindowsHex =
    "57494e444f5753000100000088000000100000004243444f424a4543543d7b39646561383632632d356364642d346537302d616363312d"
    "6633326233343464343739357d00";

// clang-format off
const std::string LaptopBoot =
    "BootCurrent: 0001\n"
    "BootNext: 0002\n"
    "Timeout: 5 seconds\n"
    "BootOrder: 0001,0002,0000,0003,0005,0007\n"
    "Boot0000* UEFI PXEv4 (MAC:525400123456)\t" + NicText + "\n"
    "    attributes: active, category boot; BootOrder position 3\n"
    "Boot0001* debian\t" + Nvme0Text + "/" + EspText + "/\\EFI\\debian\\shimx64.efi\n"
    "    attributes: active, category boot; BootOrder position 1\n"
    "    partition " + EspUuid + ": /dev/nvme0n1p1\n"
    "    optional data: UTF-16 \"root=PARTUUID=0b3e5c2a-1d4f-4e8a-9c6b-7f2d1e0a3b4c ro quiet splash\"\n"
    "Boot0002* Windows Boot Manager\t" + Nvme0Text +
    "/HD(2,GPT,9D1F2E3C-4B5A-4697-8877-665544332211,0x100800,0x8000)/\\EFI\\Microsoft\\Boot\\bootmgfw.efi\n"
    "    attributes: active, category boot; BootOrder position 2\n"
    "    partition " + WindowsUuid + ": /dev/nvme0n1p2\n"
    "    optional data: hex " + WindowsHex + "\n"
    "Boot0003* UEFI HTTPv4 (MAC:525400123456)\t" + NicText + "/Uri()\n"
    "    attributes: active, category boot; BootOrder position 4\n"
    "Boot0004* USB stick\tPciRoot(0x0)/Pci(0x14,0x0)/USB(0x3,0x0)/HD(1,MBR,0xA1B2C3D4,0x800,0x3A0000)\n"
    "    attributes: active, category boot; in no BootOrder\n"
    "    partition " + UsbUuid + ": /dev/sda1\n"
    "Boot0005* UEFI Shell\tFvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)\n"
    "    attributes: active, hidden, category app; BootOrder position 5\n"
    "warning: BootOrder names Boot0007, which does not exist\n"
    "warning: Boot0004 is in no BootOrder\n";
const std::string LaptopDriver =
    "DriverOrder: 0000\n"
    "Driver0000* NVMe storage driver\t" + Nvme0Text + "/" + EspText + "/\\EFI\\drivers\\nvme.efi\n"
    "    attributes: active, force-reconnect, category boot; DriverOrder position 1\n"
    "    partition " + EspUuid + ": /dev/nvme0n1p1\n";
const std::string LaptopSysPrep =
    "SysPrepOrder: 0001\n"
    "SysPrep0001* Firmware update\tFvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)\n"
    "    attributes: active, category app; SysPrepOrder position 1\n"
    "    optional data: ASCII \"--apply\"\n";
const std::string LaptopRecovery =
    "PlatformRecovery0000* Default Boot Device\tFvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)\n"
    "    attributes: active, category boot\n";
// clang-format on

TEST_F(DevpathTextTool, LaptopListingSaysWhatBootsNextAndWhy) {
  WriteLaptop(*this, "efivars");
  LinkPartitions(Dir / "root");
  const std::string Vars = (Dir / "efivars").string();
  const std::string Root = (Dir / "root").string();

  // The warnings about Boot0004 and Boot0007 belong to the listing: they go to stdout, stderr
  // stays empty and the status is 0.
  ToolRun R = Tool({"--root", Root, "--efivars", Vars});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Out, LaptopBoot + "\n" + LaptopDriver + "\n" + LaptopSysPrep + "\n" + LaptopRecovery);
  EXPECT_EQ(R.Err, "");

  // Each section is expected alone, without its neighbours' text. "recovery,boot" names them in
  // reverse, yet boot still comes first: the print order is fixed, and one empty line separates
  // the sections.
  const struct {
    const char* Only;
    std::string Out;
  } Sections[] = {
      {"boot", LaptopBoot},
      {"driver", LaptopDriver},
      {"sysprep", LaptopSysPrep},
      {"recovery", LaptopRecovery},
      {"recovery,boot", LaptopBoot + "\n" + LaptopRecovery},
  };
  for (const auto& C : Sections) {
    R = Tool({"--efivars", Vars, "--only", C.Only, "--root", Root});
    EXPECT_EQ(R.Status, 0) << C.Only << ": " << R.Err;
    EXPECT_EQ(R.Out, C.Out) << C.Only;
  }

  // Without the copied tree no partition is found; --raw shows data in hex.
  R = Tool({"--efivars", Vars, "--only", "sysprep", "--raw", "--root", (Dir / "nowhere").string()});
  // clang-format off
  EXPECT_EQ(R.Out, "SysPrepOrder: 0001\n"
                   "SysPrep0001* Firmware update\tFvFile(7C04A583-9E3E-4F1C-AD65-E05268D0B4D1)\n"
                   "    attributes: active, category app; SysPrepOrder position 1\n"
                   "    optional data: hex 2d2d6170706c7900\n");
  // clang-format on
  R = Tool({"--efivars", Vars, "--only", "driver", "--root", (Dir / "nowhere").string()});
  // The message names the directory as it is on a real machine, without the --root prefix.
  EXPECT_NE(R.Out.find("    partition " + EspUuid + ": not in /dev/disk/by-partuuid\n"), std::string::npos) << R.Out;
}

// Checks the same folder through --json, where values the listing words as text appear as numbers,
// booleans and nulls. Only selected members are compared, so new ones may be added without
// breaking it.
TEST_F(DevpathTextTool, LaptopJson) {
  WriteLaptop(*this, "efivars");
  LinkPartitions(Dir / "root");
  const ToolRun R = Tool({"--json", "--root", (Dir / "root").string(), "--efivars", (Dir / "efivars").string()});
  EXPECT_EQ(R.Status, 0) << R.Err;
  const nlohmann::json Doc = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Doc["schema_version"], 1);
  EXPECT_EQ(Doc["mode"], "efivars");
  const nlohmann::json& E = Doc["efivars"];
  EXPECT_EQ(E["boot_current"], "0001");
  EXPECT_EQ(E["boot_next"], "0002");
  EXPECT_EQ(E["timeout"], 5);
  const nlohmann::json& Boot = E["sections"]["boot"];
  EXPECT_EQ(Boot["order_variable"], "BootOrder");
  // The order is reported as stored, with 0007 kept although no such entry exists; the entries
  // counted next are the six that do.
  EXPECT_EQ(Boot["order"], nlohmann::json::array({"0001", "0002", "0000", "0003", "0005", "0007"}));
  // An ASSERT, because the fixed indexes below would read past the array if entries were missing.
  ASSERT_EQ(Boot["entries"].size(), 6u);
  // Entries are sorted by number, so index 1 is Boot0001. Sorted by BootOrder it would have been
  // index 0.
  const nlohmann::json& Debian = Boot["entries"][1];
  EXPECT_EQ(Debian["name"], "Boot0001");
  EXPECT_EQ(Debian["kind"], "boot");
  EXPECT_EQ(Debian["order_position"], 1);
  // This is the attribute word at the head of the efivarfs file, not the load option's own
  // attributes, which are 1 here.
  EXPECT_EQ(Debian["variable_attributes"], 7);
  EXPECT_EQ(Debian["optional_data"]["encoding"], "utf-16");
  EXPECT_EQ(Debian["optional_data"]["text"], devpathtext::Utf16ToUtf8(CommandLine));
  EXPECT_EQ(Debian["paths"][0]["partitions"],
            nlohmann::json::parse(R"([{"uuid": ")" + EspUuid + R"(", "device": "/dev/nvme0n1p1"}])"));
  const nlohmann::json& Windows = Boot["entries"][2];
  // Data that reads as no text gives a null text, and the bytes remain available as hex.
  EXPECT_TRUE(Windows["optional_data"]["text"].is_null());
  EXPECT_EQ(Windows["optional_data"]["hex"], WindowsHex);
  const nlohmann::json& Shell = Boot["entries"][5];
  EXPECT_EQ(Shell["attribute_words"], nlohmann::json::array({"active", "hidden", "category app"}));
  EXPECT_EQ(Shell["hidden"], true);
  EXPECT_EQ(Shell["category"], "app");
  // Boot0004 is in no order, so its position is null rather than 0.
  EXPECT_TRUE(Boot["entries"][4]["order_position"].is_null());
  EXPECT_EQ(E["sections"]["driver"]["entries"][0]["force_reconnect"], true);
  EXPECT_TRUE(E["sections"]["recovery"]["order_variable"].is_null());
  ASSERT_EQ(Doc["warnings"].size(), 2u);
  EXPECT_EQ(Doc["warnings"][0]["section"], "boot");
  EXPECT_EQ(Doc["warnings"][0]["message"], "BootOrder names Boot0007, which does not exist");
  EXPECT_EQ(Doc["warnings"][0]["source"], "BootOrder" + GlobalGuid);
}

// Checks how raw bytes are classed as ASCII, UTF-16 or neither. Either encoding may end in one
// zero, which is dropped from the text. Two plain letters such as "ab" could also be the single
// unit U+6261, so ASCII has to win there. Control characters, lone surrogates and mostly-CJK text
// count as binary, since arbitrary bytes easily look like these; whatever is not text yields an
// empty string.
TEST(DevpathTextHelpers, OptionalDataText) {
  using Encoding = devpathtext::DataText::Encoding;
  const struct {
    const char* Name;
    Bytes In;
    Encoding Kind;
    std::u16string Text;
  } Cases[] = {
      {"empty", {}, Encoding::None, u""},
      {"ASCII command line", Body().Ascii("console=ttyS0,115200 quiet", false).Get(), Encoding::Ascii,
       u"console=ttyS0,115200 quiet"},
      {"ASCII with its zero", Body().Ascii("--apply").Get(), Encoding::Ascii, u"--apply"},
      {"even-sized ASCII is not CJK", Body().Ascii("ab", false).Get(), Encoding::Ascii, u"ab"},
      {"UTF-16 with its zero", Body().Utf16(u"\\grubx64.efi").Get(), Encoding::Utf16, u"\\grubx64.efi"},
      {"UTF-16 without", Body().Utf16(u"ro quiet", false).Get(), Encoding::Utf16, u"ro quiet"},
      {"UTF-16 with accents", Body().Utf16(u"caf\u00e9 na\u00efve").Get(), Encoding::Utf16, u"caf\u00e9 na\u00efve"},
      {"UTF-16 mostly CJK", Body().Utf16(u"\u6587\u5b57\u5217x").Get(), Encoding::None, u""},
      {"UTF-16 with a control", Body().Utf16(u"a\u0001b").Get(), Encoding::None, u""},
      {"UTF-16 lone surrogate", Body().Utf16(std::u16string(u"ab") + char16_t(0xD800)).Get(), Encoding::None, u""},
      {"ASCII with a zero inside", Bytes{'a', 0, 'b', 'c', 'd'}, Encoding::None, u""},
      {"two zeros", Bytes{'a', 'b', 0, 0, 0}, Encoding::None, u""},
      {"binary", WindowsData, Encoding::None, u""},
      {"odd-sized binary", Bytes{0x01, 0x02, 0x03}, Encoding::None, u""},
      {"only a zero", Bytes{0}, Encoding::None, u""},
  };
  for (const auto& C : Cases) {
    const devpathtext::DataText T = devpathtext::OptionalDataText(C.In);
    // The enum values are compared as int so that a failure prints readable numbers.
    EXPECT_EQ(int(T.Kind), int(C.Kind)) << C.Name;
    EXPECT_EQ(T.Text, C.Text) << C.Name;
  }
}

// The README's listing of the shipped laptop folder is what the tool prints
// for it, and the folder reads without a problem.
TEST_F(DevpathTextTool, ReadmeListingOfTheExampleFolderIsTheToolsOutput) {
  const std::string Source = PORTPOLICY_SOURCE_DIR;
  const std::string Readme = ReadText(Source + "/README.md");
  const std::string Command = "$ devpath-text --root examples/root --efivars examples/efivars\n";
  // The search includes the opening fence, so a mention of the command in running text does not
  // match.
  const size_t Start = Readme.find("```\n" + Command);
  ASSERT_NE(Start, std::string::npos) << "README.md shows no listing of examples/efivars";
  // 4 is the length of the fence line with its newline; From is then the first byte of the printed
  // output.
  const size_t From = Start + 4 + Command.size();
  // End is where the closing fence begins, so the compared part keeps the newline of the last
  // output line.
  const size_t End = Readme.find("```\n", From);
  ASSERT_NE(End, std::string::npos);
  // The run uses absolute paths where the README shows relative ones. The comparison holds only
  // while the output does not mention the folders it was given.
  const ToolRun R = Tool({"--root", Source + "/examples/root", "--efivars", Source + "/examples/efivars"});
  EXPECT_EQ(R.Status, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  // Compared byte for byte, so a change to the listing's format needs the README block updated as
  // well.
  EXPECT_EQ(R.Out, Readme.substr(From, End - From));
}

}  // namespace
