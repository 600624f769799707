// SPDX-License-Identifier: Apache-2.0
// devpath-text --nodes and the JSON nodes of a path: every byte of a path in
// a node line (instance and end nodes too), long nodes shortened unless
// --raw, the ambiguity named at its node, and the decoded fields of the
// node kinds a boot entry holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/devpath/PathBuilder.h"
#include "tests/tools/DevpathTextFixture.h"

using namespace pathbuild;
using namespace devpathtest;

namespace {

// Checks how single nodes are reported, as --nodes lines and as JSON objects. The tests build
// paths from bytes, pass them as hex, as a load option file or as an efivars folder, and compare
// offsets, headers, bytes and text. Offsets count from the start of whatever was read, so the same
// node has a different offset in a bare path, a load option and an efivarfs file. Expected offsets
// follow from node lengths, so changing a node in a case shifts each line after it.
TEST_F(DevpathTextTool, NodeListingShowsEveryNode) {
  struct Listing {
    const char* Name;
    std::vector<std::string> Args;
    std::string Out;
  };
  // 35 characters plus the 4-byte header make 39 bytes (0x27). The short form prints the first 32
  // and counts the other 7, while --raw prints them all.
  const Bytes LongUri = Node(0x03, 0x18, Body().Ascii("http://boot.example/efi/grubx64.efi", false));
  const Listing Cases[] = {
      {"instances and end",
       {"--nodes", Hex(Path({PciRoot(0), Pci(0x1C, 4), EndInstance(), Pci(1, 0)}))},
       "PciRoot(0x0)/Pci(0x1C,0x4),Pci(0x1,0x0)\n"
       "  byte 0: 02/01, 12 bytes: PciRoot(0x0) [02 01 0c 00 d0 41 03 0a 00 00 00 00]\n"
       "  byte 12: 01/01, 6 bytes: Pci(0x1C,0x4) [01 01 06 00 04 1c]\n"
       "  byte 18: 7f/01, 4 bytes: end of instance [7f 01 04 00]\n"
       "  byte 22: 01/01, 6 bytes: Pci(0x1,0x0) [01 01 06 00 00 01]\n"
       "  byte 28: 7f/ff, 4 bytes: end of path [7f ff 04 00]\n"},
      {"long node shortened",
       {"--nodes", Hex(Path({LongUri}))},
       "Uri(http://boot.example/efi/grubx64.efi)\n"
       "  byte 0: 03/18, 39 bytes: Uri(http://boot.example/efi/grubx64.efi) [03 18 27 00 68 74 74 70 3a 2f 2f 62 6f "
       "6f 74 2e 65 78 61 6d 70 6c 65 2f 65 66 69 2f 67 72 75 62 ... (7 more)]\n"
       "  byte 39: 7f/ff, 4 bytes: end of path [7f ff 04 00]\n"},
      {"raw shows every byte",
       {"--nodes", "--raw", Hex(Path({LongUri}))},
       "Uri(http://boot.example/efi/grubx64.efi)\n"
       "  byte 0: 03/18, 39 bytes: Uri(http://boot.example/efi/grubx64.efi) [03 18 27 00 68 74 74 70 3a 2f 2f 62 6f "
       "6f 74 2e 65 78 61 6d 70 6c 65 2f 65 66 69 2f 67 72 75 62 78 36 34 2e 65 66 69]\n"
       "  byte 39: 7f/ff, 4 bytes: end of path [7f ff 04 00]\n"},
      {"ambiguous file name named at its node",
       {"--nodes", Hex(Path({PciRoot(0), FilePath(u"Pci(0x1C,0x4)/Pci(0x0,0x0)")}))},
       "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)\n"
       "  byte 0: 02/01, 12 bytes: PciRoot(0x0) [02 01 0c 00 d0 41 03 0a 00 00 00 00]\n"
       "  byte 12: 04/04, 58 bytes: Pci(0x1C,0x4)/Pci(0x0,0x0) [04 04 3a 00 50 00 63 00 69 00 28 00 30 00 78 00 31 00 "
       "43 00 2c 00 30 00 78 00 34 00 29 00 2f 00 ... (26 more)]\n"
       "    ambiguous: its text reads as 2 nodes, \"Pci(0x1C,0x4)\", \"Pci(0x0,0x0)\"\n"
       "  byte 70: 7f/ff, 4 bytes: end of path [7f ff 04 00]\n"},
      {"cut path lists the nodes before the fault",
       {"--nodes", Hex(Concat({PciRoot(0), Bytes{0x01, 0x01, 0x02, 0x00}}))},
       "PciRoot(0x0)\n"
       "  byte 0: 02/01, 12 bytes: PciRoot(0x0) [02 01 0c 00 d0 41 03 0a 00 00 00 00]\n"},
      {"escaped node text",
       {"--nodes", Hex(Path({FilePath(u"a\nb")}))},
       "a\\nb\n"
       "  byte 0: 04/04, 12 bytes: a\\nb [04 04 0c 00 61 00 0a 00 62 00 00 00]\n"
       "  byte 12: 7f/ff, 4 bytes: end of path [7f ff 04 00]\n"},
  };
  for (const Listing& C : Cases) {
    SCOPED_TRACE(C.Name);
    const ToolRun R = Tool(C.Args);
    // The whole of stdout is compared. In the cut path the last header claims length 2, less than
    // the header itself, so the listing stops after PciRoot, and the fault must not show up in
    // stdout.
    EXPECT_EQ(R.Out, C.Out);
  }
}

// Checks the node lines where a path sits inside something larger. The same option is read first
// as a bare file and then as an efivarfs variable, which moves its nodes by the 4 bytes of the
// attribute word.
TEST_F(DevpathTextTool, NodeListingInLoadOptionsAndTheEfivarsListing) {
  // The path begins at byte 18: 4 bytes of attributes, 2 of path-list length and 12 for "Linux"
  // with its zero in UTF-16. The 6-byte PCI node then puts the end node at byte 24.
  const Bytes Option = devpathtext::BuildLoadOption(1, u"Linux", {Path({Pci(1, 0)})}, {}, nullptr).value();
  const std::string File = Write("opt", Option);
  const ToolRun L = Tool({"--nodes", "--load-option", File});
  // Offsets count from the start of the file, as in its problems.
  EXPECT_NE(L.Out.find("Path 0: Pci(0x1,0x0)\n  byte 18: 01/01, 6 bytes: Pci(0x1,0x0) [01 01 06 00 00 01]\n  byte 24: "
                       "7f/ff, 4 bytes: end of path [7f ff 04 00]\n"),
            std::string::npos)
      << L.Out;
  // The attribute word that efivarfs puts before the value. It counts toward the offsets, so the
  // node at byte 18 of the option is at byte 22 here.
  Bytes Efivar = {7, 0, 0, 0};
  Efivar.insert(Efivar.end(), Option.begin(), Option.end());
  Write("vars/Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c", Efivar);
  // The attribute word, then entry number 1 as a little-endian 16-bit value, which gives the entry
  // BootOrder position 1.
  Write("vars/BootOrder-8be4df61-93ca-11d2-aa0d-00e098032b8c", {7, 0, 0, 0, 1, 0});
  const ToolRun E = Tool({"--nodes", "--efivars", (Dir / "vars").string()});
  EXPECT_EQ(E.Status, 0) << E.Err;
  // Under an efivars entry the node lines are indented by four spaces instead of two, level with
  // the entry's attribute line.
  EXPECT_NE(
      E.Out.find(
          "    attributes: active, category boot; BootOrder position 1\n    byte 22: 01/01, 6 bytes: Pci(0x1,0x0)"),
      std::string::npos)
      << E.Out;
}

// Checks the decoded fields of one node kind after another. Each case puts its node between a
// fixed PCI node and the end node, so the same indexes and offset serve them all.
TEST_F(DevpathTextTool, JsonNodesCarryTheirFields) {
  using nlohmann::json;
  const EFI_GUID Part = GuidFromText("5C3C4F0B-9C76-4A8E-8D5F-2B7E6A1D9C01");
  const EFI_GUID Vendor = GuidFromText("12345678-9ABC-DEF0-1122-334455667788");
  struct Fields {
    const char* Name;
    Bytes NodeBytes;
    // Null where no fields are expected, both for a kind that is not decoded and for a PCI node
    // too short to hold its two bytes.
    json Expected;
  };
  // Some values depend on byte order. The MBR signature 0x12345678 is given as its stored bytes,
  // "78563412", not as a number. The IPv6 remote address has two zero runs of equal length, and
  // only the first is shortened: 2001:db8::1:0:0:10. An all-zero gateway becomes "::".
  const Fields Cases[] = {
      {"ACPI", PciRoot(2), {{"hid", "PNP0A03"}, {"uid", 2}}},
      {"PCI", Pci(0x1C, 4), {{"device", 0x1C}, {"function", 4}}},
      {"NVMe", Nvme(1, 0x1122334455667788ull), {{"namespace_id", 1}, {"eui64", "11-22-33-44-55-66-77-88"}}},
      {"SATA",
       Node(0x03, 0x12, Body().U16(1).U16(0xFFFF).U16(0)),
       {{"hba_port", 1}, {"port_multiplier_port", 0xFFFF}, {"lun", 0}}},
      {"USB", Node(0x03, 0x05, Body().U8(3).U8(0)), {{"parent_port", 3}, {"interface", 0}}},
      {"MAC",
       Node(0x03, 0x0B, Body().Raw({0, 0x11, 0x22, 0x33, 0x44, 0x55}).Zeros(26).U8(1)),
       {{"address", "001122334455"}, {"interface_type", 1}}},
      {"IPv4",
       Node(0x03, 0x0C,
            Body()
                .Raw({192, 168, 1, 50})
                .Raw({192, 168, 1, 2})
                .U16(68)
                .U16(67)
                .U16(17)
                .U8(1)
                .Raw({192, 168, 1, 1})
                .Raw({255, 255, 255, 0})),
       {{"local", "192.168.1.50"},
        {"remote", "192.168.1.2"},
        {"local_port", 68},
        {"remote_port", 67},
        {"protocol", 17},
        {"origin", "static"},
        {"gateway", "192.168.1.1"},
        {"mask", "255.255.255.0"}}},
      {"IPv6",
       Node(0x03, 0x0D,
            Body()
                .Raw({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})
                .Raw({0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x10})
                .U16(0)
                .U16(80)
                .U16(6)
                .U8(1)
                .U8(64)
                .Zeros(16)),
       {{"local", "fe80::1"},
        {"remote", "2001:db8::1:0:0:10"},
        {"local_port", 0},
        {"remote_port", 80},
        {"protocol", 6},
        {"origin", "stateless"},
        {"prefix_length", 64},
        {"gateway", "::"}}},
      {"URI", Node(0x03, 0x18, Body().Ascii("http://a/b", false)), {{"uri", "http://a/b"}}},
      {"HD GPT",
       HardDriveGpt(1, 0x800, 0x100000, Part),
       {{"partition", 1},
        {"start", 0x800},
        {"size", 0x100000},
        {"signature_type", "gpt"},
        {"signature", "5C3C4F0B-9C76-4A8E-8D5F-2B7E6A1D9C01"},
        {"mbr_type", 2}}},
      {"HD MBR",
       Node(0x04, 0x01, Body().U32(2).U64(63).U64(1000).U32(0x12345678).Zeros(12).U8(1).U8(1)),
       {{"partition", 2},
        {"start", 63},
        {"size", 1000},
        {"signature_type", "mbr"},
        {"signature", "78563412"},
        {"mbr_type", 1}}},
      {"file path", FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI"), {{"path", "\\EFI\\BOOT\\BOOTX64.EFI"}}},
      {"vendor",
       Node(0x01, 0x04, Body().Guid(Vendor).Raw({0xAB, 0xCD})),
       {{"guid", "12345678-9ABC-DEF0-1122-334455667788"}, {"data", "abcd"}}},
      {"CDROM",
       Node(0x04, 0x02, Body().U32(1).U64(0x800).U64(0x4000)),
       {{"entry", 1}, {"start", 0x800}, {"size", 0x4000}}},
      {"Ata", Node(0x03, 0x01, Body().U8(1).U8(0).U16(2)), {{"channel", "secondary"}, {"drive", "master"}, {"lun", 2}}},
      {"kind without fields", Node(0x03, 0x14, Body().U16(5)), nullptr},
      {"short node", Node(0x01, 0x01, Body().U8(1)), nullptr},
  };
  for (const Fields& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The leading PCI node is 6 bytes long, so the node under test is at offset 6, and its text is
    // joined to another one by a slash.
    const Bytes P = Path({Pci(1, 0), C.NodeBytes});
    const ToolRun R = Tool({"--json", Hex(P)});
    // Nodes is a copy, as the parsed document is a temporary that is gone after this statement; a
    // reference into it would dangle.
    const json Nodes = json::parse(R.Out)["paths"][0]["nodes"];
    // Three nodes: the PCI node, the tested one and the end node, which JSON lists too. An ASSERT,
    // because the indexes below need them.
    ASSERT_EQ(Nodes.size(), 3u) << R.Out;
    EXPECT_EQ(Nodes[1]["offset"], 6);
    EXPECT_EQ(Nodes[1]["type"], C.NodeBytes[0]);
    EXPECT_EQ(Nodes[1]["subtype"], C.NodeBytes[1]);
    // The length covers the 4-byte header as well as the body.
    EXPECT_EQ(Nodes[1]["length"], C.NodeBytes.size());
    // JSON gives all the bytes even without --raw: the 60-byte IPv6 node would be shortened in a
    // --nodes line.
    EXPECT_EQ(Nodes[1]["hex"], Hex(C.NodeBytes));
    EXPECT_EQ(Nodes[1]["fields"], C.Expected);
    // The nodes' own texts make the path's text.
    const json Path = json::parse(R.Out)["paths"][0];
    // From here on Path names the JSON object and hides the builder function used above. The end
    // node adds nothing to the joined text, so two texts and one slash make the whole.
    EXPECT_EQ(Nodes[0]["text"].get<std::string>() + "/" + Nodes[1]["text"].get<std::string>(), Path["text"]);
    // The end node's text is empty here, while a --nodes line describes it as "end of path"; in
    // JSON its type 0x7F identifies it.
    EXPECT_EQ(Nodes[2]["text"], "");
    EXPECT_EQ(Nodes[2]["type"], 0x7F);
  }
}

}  // namespace
