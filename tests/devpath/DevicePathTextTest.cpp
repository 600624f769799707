// SPDX-License-Identifier: Apache-2.0
// Device path text: the walk and its separator rule, every node formatter
// and its text-changing branches, malformed paths, the text buffer's growth
// and pool exhaustion.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "devpath/DevicePathText.h"
#include "platform/Services.h"
#include "sim/firmware/Firmware.h"
#include "tests/devpath/PathBuilder.h"
#include "tests/devpath/TextCases.h"

using namespace pathbuild;

namespace {

// Checks the conversion of device path bytes into text against expected strings and byte counts
// held in the tests. A table of name, path bytes and expected text goes through both entry points,
// the unsized one and the one given a byte count, and the two must agree. Other tests cover short
// nodes, malformed paths, buffer growth and failed allocations. All of them share a fixture that
// owns a simulated firmware, whose pool counters and call trace serve as evidence beside the text.
// After every test the fixture checks that no pool buffer is outstanding, so each test must free
// the results it gets.
constexpr EFI_GUID SampleGuid = GuidFromText("12345678-9ABC-DEF0-1122-334455667788");
constexpr const char* SampleGuidText = "12345678-9ABC-DEF0-1122-334455667788";
// In a messaging vendor node (type 0x03) the GUIDs from here to DebugPort select a text of their
// own in place of VenMsg(...). The node type counts too: the same Vt100 GUID in a media node (type
// 0x04) must print as VenMedia(...) with the GUID spelled out.
constexpr EFI_GUID PcAnsi = GuidFromText("E0C14753-F9BE-11D2-9A0C-0090273FC14D");
constexpr EFI_GUID Vt100 = GuidFromText("DFA66065-B419-11D3-9A2D-0090273FC14D");
constexpr EFI_GUID Vt100Plus = GuidFromText("7BAEC70B-57E0-4C76-8E87-2F9E28088343");
constexpr EFI_GUID VtUtf8 = GuidFromText("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88");
constexpr EFI_GUID FlowControl = GuidFromText("37499A9D-542F-4C89-A026-35DA142094E4");
constexpr EFI_GUID Sas = GuidFromText("D487DDB4-008B-11D9-AFDC-001083FFCA4D");
constexpr EFI_GUID DebugPort = GuidFromText("EBA4E8D2-3858-41EC-A281-2647BA9660D0");
// These four GUIDs pick the word for a RAM disk node, and the GUID is then left out of the text.
// With a GUID outside the four, such as SampleGuid, the expected form is RamDisk(...) with the
// GUID as its last argument.
constexpr EFI_GUID VirtualDisk = GuidFromText("77AB535A-45FC-624B-5560-F7B281D1F96E");
constexpr EFI_GUID VirtualCd = GuidFromText("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB");
constexpr EFI_GUID PersistentDisk = GuidFromText("5CEA02C9-4D07-69D3-269F-4496FBE096F9");
constexpr EFI_GUID PersistentCd = GuidFromText("08018188-42CD-BB48-100F-5387D53DED3D");

// Text must not be null and must end in a zero character. Characters from 0x80 up become '?'
// instead of being cut to a byte, because a cast would turn 0x0141 into 'A' (0x41) and could make
// wrong output compare equal.
std::string Narrow(const CHAR16* Text) {
  std::string S;
  for (; *Text != 0; ++Text) S.push_back(*Text < 0x80 ? char(*Text) : '?');
  return S;
}

// gtest builds a new fixture object for each test, so pool counters and the call trace start anew.
// Tests that compare AllocationCalls() with 0, or the pool size of a result, depend on that.
class DevicePathText : public ::testing::Test {
 protected:
  void SetUp() override { Fw.Bind(); }
  void TearDown() override {
    // Runs after every test, so a leak in a formatter is caught even where the test body only
    // compares text.
    EXPECT_EQ(Fw.Pool().Outstanding(), 0u) << "pool buffers leaked";
    EXPECT_TRUE(Fw.Pool().Faults().empty()) << (Fw.Pool().Faults().empty() ? "" : Fw.Pool().Faults()[0]);
  }

  // The text of a path, through the unsized entry point; the result is freed.
  std::string Text(const Bytes& P) {
    // No size is passed here, so P must contain something that stops the walk: an end node, or a
    // node whose Length is below 4. Paths with a missing end belong in BoundedText.
    CHAR16* T = FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(P.data()));
    // A marker string keeps a failed conversion apart from an empty text, which is a valid result
    // for a path holding only its end node.
    if (T == nullptr) return "<null>";
    EXPECT_TRUE(Fw.Pool().Owns(T)) << "result is not pool memory";
    // The copy has to be made before PoolFree, since the returned string lives in the pool buffer.
    std::string S = Narrow(T);
    PoolFree(T);
    return S;
  }

  // The text through the sized entry point, which must agree.
  std::string BoundedText(const Bytes& P, DevicePathStop* Stop) {
    // An empty input still comes with a valid pointer.
    static const uint8_t Nothing[1] = {0};
    // data() of an empty vector may be null, and a null path gives a null result. The "empty"
    // malformed case would then read "<null>" instead of an empty text with DevicePathMissingEnd
    // at offset 0.
    const uint8_t* Data = P.empty() ? Nothing : P.data();
    CHAR16* T = FormatDevicePathBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Data), P.size(), Stop);
    if (T == nullptr) return "<null>";
    std::string S = Narrow(T);
    PoolFree(T);
    return S;
  }

  sim::Firmware Fw;
};

// A hex string of N bytes 0, 1, 2, ... as the formatters print them.
std::string CountingHex(size_t N) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string S;
  // Two digits for each byte, high half first, so byte 10 gives "0A". Past 255 both this and
  // Counting wrap to 0, which keeps the pair in step for any N.
  for (size_t i = 0; i < N; ++i) {
    S.push_back(Digits[(i >> 4) & 15]);
    S.push_back(Digits[i & 15]);
  }
  return S;
}

// The body whose hex text is CountingHex(N). As neighbouring bytes differ, a dropped, repeated or
// swapped byte shows in the text.
Body Counting(size_t N) {
  Body B;
  for (size_t i = 0; i < N; ++i) B.U8(uint8_t(i));
  return B;
}

Bytes Vendor(uint8_t Type, const EFI_GUID& G, const Body& Data = Body()) {
  Body B;
  B.Guid(G);
  for (uint8_t Byte : Data.Get()) B.U8(Byte);
  // The vendor subtype depends on the node type: 0x04 for hardware, 0x0A for messaging, and 0x03
  // for the remaining type used here, media. A new caller with another type would also get 0x03.
  // Data follows the 16 GUID bytes directly, so the node is 20 bytes long plus the data.
  return Node(Type, Type == 0x01 ? 0x04 : Type == 0x03 ? 0x0A : 0x03, B);
}

// Topology drives most of the text. In 0x0362 the low four bits are 2, so the high byte counts: 3
// prints as 0x4, one more than stored. Bit 4 is clear for SAS, bit 5 set for External and bit 6
// set for Expanded. With low bits 1, as in 0x0011, the words are printed but the last topology
// field is a plain 0. With low bits 0 the text is NoTopology, and 0x0083 or 0x0081 print as raw
// hex followed by zeros. The closing 16-bit 1 is printed third, ahead of the topology.
Bytes SasVendor(uint16_t Topology) {
  return Vendor(0x03, Sas, Body().U32(0).U64(0x50001234).U64(0).U16(Topology).U16(1));
}

// The numbers and strings go in as HID, UID, CID, but the generic text prints HID, CID, UID:
// "HIDS", "UIDS", "CIDS" gives AcpiEx(HIDS,CIDS,UIDS). An empty string still takes its one zero
// byte, so a node with three empty strings is 4 + 12 + 3 = 19 bytes long. In an ID the low half
// 0x41D0 spells PNP and the high half is the number, so 0x0C0941D0 is PNP0C09. An ID of 0 prints
// as @@@0000 because the letter codes count up from '@'.
Bytes AcpiEx(uint32_t Hid, uint32_t Uid, uint32_t Cid, const std::string& H, const std::string& U,
             const std::string& C) {
  return Node(0x02, 0x02, Body().U32(Hid).U32(Uid).U32(Cid).Ascii(H).Ascii(U).Ascii(C));
}

// Both eight-byte arrays print in stored order, as 0x0102030405060708, unlike a 64-bit number,
// whose lowest byte is stored first. Different values in the two arrays reveal a swap. The last
// field, 2, is printed before the topology words.
Bytes SasEx(uint16_t Topology) {
  return Node(0x03, 0x16,
              Body().Raw({1, 2, 3, 4, 5, 6, 7, 8}).Raw({9, 10, 11, 12, 13, 14, 15, 16}).U16(Topology).U16(2));
}

// The leading 32-bit zero does not appear in the text. A zero in the other fields means the
// default, printed as DEFAULT for baud and data bits but as D for parity and stop bits. Values
// outside the known parity and stop lists print as x.
Bytes Uart(uint64_t Baud, uint8_t Data, uint8_t Parity, uint8_t Stop) {
  return Node(0x03, 0x0E, Body().U32(0).U64(Baud).U8(Data).U8(Parity).U8(Stop));
}

// The two 16-bit values are fixed and unlike each other, so swapping them in the output would
// fail. How many of the three class bytes are printed depends on the class: a class with its own
// word drops the class byte, while UsbClass(...) prints all three.
Bytes UsbClass(uint8_t Class, uint8_t Sub, uint8_t Protocol) {
  return Node(0x03, 0x0F, Body().U16(0x1234).U16(0x5678).U8(Class).U8(Sub).U8(Protocol));
}

// Login is a set of bit fields. 0x080A has bits 1 and 3 set, which turn the two digests into
// CRC32C, and bit 11, which makes the authentication None. 0x1000 sets bit 12 for CHAP_UNI, and 0
// leaves no digests and CHAP_BI. The name is last in the node but first in the text. With
// Terminate false it runs to the end of the node without a zero byte.
Bytes Iscsi(uint16_t Protocol, uint16_t Login, const std::string& Name, bool Terminate = true) {
  return Node(0x03, 0x13,
              Body().U16(Protocol).U16(Login).Raw({0, 1, 2, 3, 4, 5, 6, 7}).U16(0x10).Ascii(Name, Terminate));
}

// The address field is 32 bytes whatever the interface type. Types 0 and 1 print its first 6
// bytes, 000102030405, and type 6 prints all 32.
Bytes Mac(uint8_t InterfaceType) {
  Body B = Counting(32);
  return Node(0x03, 0x0B, B.U8(InterfaceType));
}

// Appends the address to the bytes the caller has already laid down: 16 for the address that comes
// first in an IPv6 node, or the one leading byte of a DNS node. The IPv6 text shows the second
// address, not the first.
Body Ipv6Address(Body B) { return B.Raw({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}); }
// No two bytes alike, so that a byte printed in another's place shows.
Body DistinctIpv6Address(Body B) {
  return B.Raw({0x20, 0x01, 0x0D, 0xB8, 0x85, 0xA3, 0x08, 0xD3, 0x13, 0x19, 0x8A, 0x2E, 0x03, 0x70, 0x73, 0x48});
}

// Signature must be exactly 16 bytes, because the two type bytes follow it directly and a shorter
// one would shift them. An MBR signature is therefore four bytes, lowest first, plus 12 zeros: 78
// 56 34 12 reads as 0x12345678. The byte before SignatureType is not printed.
Bytes HardDrive(uint8_t SignatureType, const Body& Signature) {
  Body B;
  B.U32(1).U64(0x800).U64(0x100000);
  for (uint8_t Byte : Signature.Get()) B.U8(Byte);
  return Node(0x04, 0x01, B.U8(1).U8(SignatureType));
}

// The start and end addresses are each written as two 32-bit halves, low half first, giving 0x1000
// and 0x1FFF. Both high halves are zero here, so only the "ram disk high halves" row shows whether
// they are read.
Bytes RamDisk(const EFI_GUID& Type) {
  return Node(0x04, 0x09, Body().U32(0x1000).U32(0).U32(0x1FFF).U32(0).Guid(Type).U16(0));
}

// The 16-bit zero between the device type and the description is not printed. With Terminate false
// the description ends at the node's end, and the formatter has to stop there.
Bytes Bbs(uint16_t DeviceType, const std::string& Description, bool Terminate = true) {
  return Node(0x05, 0x01, Body().U16(DeviceType).U16(0).Ascii(Description, Terminate));
}

// Every row must be a well-formed path with an end node, since NodeTexts also requires
// DevicePathComplete and an offset equal to the row's whole size. Malformed input goes into
// SizedConversionStopsAtMalformedNodes instead.
std::vector<TextCase> Cases() {
  const std::string G = SampleGuidText;
  // The first rows fix the separator rule. A slash goes before a node when there is text already
  // and that text does not end in a comma. An instance end adds the comma itself, so the next node
  // takes no slash, and neither does a node after the file path "a,". The rule looks at the text
  // so far and not at the new node: flow control value 3 prints nothing, yet its slash stays,
  // giving PciRoot(0x0)//Pci(0x1,0x0).
  return {
      // ---- the walk and the separator rule
      {"end only", Path({}), ""},
      {"nodes joined by slash", Path({PciRoot(0), Pci(0x1C, 0)}), "PciRoot(0x0)/Pci(0x1C,0x0)"},
      {"instances joined by comma", Path({Pci(0x1C, 0), EndInstance(), Pci(0, 1)}), "Pci(0x1C,0x0),Pci(0x0,0x1)"},
      {"instance separator first", Path({EndInstance(), Pci(0, 1)}), ",Pci(0x0,0x1)"},
      {"two instance separators", Path({Pci(1, 0), EndInstance(), EndInstance(), Pci(2, 0)}),
       "Pci(0x1,0x0),,Pci(0x2,0x0)"},
      {"empty text keeps its slash", Path({PciRoot(0), Vendor(0x03, FlowControl, Body().U32(3)), Pci(1, 0)}),
       "PciRoot(0x0)//Pci(0x1,0x0)"},
      {"empty text last", Path({PciRoot(0), Vendor(0x03, FlowControl, Body().U32(3))}), "PciRoot(0x0)/"},
      {"text ending in comma takes no slash", Path({FilePath(u"a,"), FilePath(u"b")}), "a,b"},
      {"file paths joined by slash", Path({FilePath(u"\\EFI\\"), FilePath(u"BOOT")}), "\\EFI\\/BOOT"},
      // ---- generic nodes
      {"generic hardware no body", Path({Node(0x01, 0x07)}), "HardwarePath(7)"},
      {"generic messaging with body", Path({Node(0x03, 0x20, Body().Raw({0x0A, 0xFF}))}), "Msg(32,0AFF)"},
      {"generic messaging 7", Path({Node(0x03, 0x07, Body().U8(1))}), "Msg(7,01)"},
      {"generic acpi", Path({Node(0x02, 0x04, Body().U8(0xAB))}), "AcpiPath(4,AB)"},
      {"generic media", Path({Node(0x04, 0x0A, Body().U16(0x0201))}), "MediaPath(10,0102)"},
      {"generic bbs", Path({Node(0x05, 0x02)}), "BbsPath(2)"},
      {"generic end type", Path({Node(0x7F, 0x02)}), "Path(127,2)"},
      {"generic unknown type", Path({Node(0x06, 0x01)}), "Path(6,1)"},
      {"generic unknown type with body", Path({Node(0x00, 0x00, Body().U8(0x5A))}), "Path(0,0,5A)"},
      // ---- hardware
      {"pci", Path({Pci(0x1C, 0)}), "Pci(0x1C,0x0)"},
      {"pccard", Path({Node(0x01, 0x02, Body().U8(3))}), "PcCard(0x3)"},
      {"memory mapped", Path({Node(0x01, 0x03, Body().U32(11).U64(0xFED00000).U64(0x1FED003FF))}),
       "MemoryMapped(0xB,0xFED00000,0x1FED003FF)"},
      {"controller", Path({Node(0x01, 0x05, Body().U32(2))}), "Ctrl(0x2)"},
      {"bmc unaligned base", Path({Node(0x01, 0x06, Body().U8(1).U64(0x12345678FED40000ull))}),
       "BMC(0x1,0x12345678FED40000)"},
      // ---- vendor
      {"hardware vendor no data", Path({Vendor(0x01, PcAnsi)}), "VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D)"},
      {"hardware vendor data", Path({Vendor(0x01, SampleGuid, Body().Raw({0x01, 0xAB}))}), "VenHw(" + G + ",01AB)"},
      {"vendor data longer than one piece of hex", Path({Vendor(0x01, SampleGuid, Counting(70))}),
       "VenHw(" + G + "," + CountingHex(70) + ")"},
      {"messaging vendor other guid", Path({Vendor(0x03, SampleGuid, Body().U8(0xFF))}), "VenMsg(" + G + ",FF)"},
      {"media vendor", Path({Vendor(0x04, SampleGuid)}), "VenMedia(" + G + ")"},
      {"media vendor with terminal guid", Path({Vendor(0x04, Vt100)}),
       "VenMedia(DFA66065-B419-11D3-9A2D-0090273FC14D)"},
      {"pc ansi ignores data", Path({Vendor(0x03, PcAnsi, Body().U32(7))}), "VenPcAnsi()"},
      {"vt100", Path({Vendor(0x03, Vt100)}), "VenVt100()"},
      {"vt100 plus", Path({Vendor(0x03, Vt100Plus)}), "VenVt100Plus()"},
      {"vt utf8", Path({Vendor(0x03, VtUtf8)}), "VenUtf8()"},
      {"debug port", Path({Vendor(0x03, DebugPort)}), "DebugPort()"},
      {"flow control none", Path({Vendor(0x03, FlowControl, Body().U32(0))}), "UartFlowCtrl(None)"},
      {"flow control hardware", Path({Vendor(0x03, FlowControl, Body().U32(0xFFFFFFF1))}), "UartFlowCtrl(Hardware)"},
      {"flow control xonxoff", Path({Vendor(0x03, FlowControl, Body().U32(2))}), "UartFlowCtrl(XonXoff)"},
      {"sas sata internal direct", Path({SasVendor(0x0012)}), "SAS(0x50001234,0x0,0x1,SATA,Internal,Direct,0x1,0x0)"},
      {"sas one drive", Path({SasVendor(0x0011)}), "SAS(0x50001234,0x0,0x1,SATA,Internal,Direct,0,0x0)"},
      {"sas sas external expanded bay", Path({SasVendor(0x0362)}),
       "SAS(0x50001234,0x0,0x1,SAS,External,Expanded,0x4,0x0)"},
      {"sas bad topology", Path({SasVendor(0x0083)}), "SAS(0x50001234,0x0,0x1,0x83,0,0,0,0x0)"},
      {"sas bit 7", Path({SasVendor(0x0081)}), "SAS(0x50001234,0x0,0x1,0x81,0,0,0,0x0)"},
      {"sas no topology", Path({SasVendor(0x0070)}), "SAS(0x50001234,0x0,0x1,NoTopology,0,0,0,0x0)"},
      // ---- acpi
      {"pci root", Path({PciRoot(0)}), "PciRoot(0x0)"},
      {"pcie root", Path({Node(0x02, 0x01, Body().U32(0x0A0841D0).U32(1))}), "PcieRoot(0x1)"},
      {"floppy", Path({Node(0x02, 0x01, Body().U32(0x060441D0).U32(0))}), "Floppy(0x0)"},
      {"keyboard", Path({Node(0x02, 0x01, Body().U32(0x030141D0).U32(0))}), "Keyboard(0x0)"},
      {"serial", Path({Node(0x02, 0x01, Body().U32(0x050141D0).U32(1))}), "Serial(0x1)"},
      {"parallel", Path({Node(0x02, 0x01, Body().U32(0x040141D0).U32(0))}), "ParallelPort(0x0)"},
      {"other pnp", Path({Node(0x02, 0x01, Body().U32(0x0C0941D0).U32(1))}), "Acpi(PNP0C09,0x1)"},
      {"non pnp", Path({Node(0x02, 0x01, Body().U32(0x12345678).U32(2))}), "Acpi(0x12345678,0x2)"},
      {"acpiex pci root uid", Path({AcpiEx(0x0A0341D0, 5, 0, "", "", "")}), "PciRoot(0x5)"},
      {"acpiex pci root uid string", Path({AcpiEx(0x0A0341D0, 0, 0, "", "PR0", "")}), "PciRoot(PR0)"},
      {"acpiex pci root by cid", Path({AcpiEx(0x0A0541D0, 3, 0x0A0341D0, "", "", "")}), "PciRoot(0x3)"},
      {"acpiex pcie root uid string", Path({AcpiEx(0x0A0841D0, 0, 0, "", "RP1", "")}), "PcieRoot(RP1)"},
      {"acpiex pcie hid beats pci cid", Path({AcpiEx(0x0A0841D0, 2, 0x0A0341D0, "", "", "")}), "PcieRoot(0x2)"},
      {"acpiex pcie root by cid", Path({AcpiEx(0x0A0541D0, 4, 0x0A0841D0, "", "", "")}), "PcieRoot(0x4)"},
      {"acpiexp cid zero", Path({AcpiEx(0x0A0541D0, 0, 0, "", "U1", "")}), "AcpiExp(PNP0A05,0,U1)"},
      {"acpiexp cid", Path({AcpiEx(0x0A0541D0, 0, 0x0C0941D0, "", "U1", "")}), "AcpiExp(PNP0A05,PNP0C09,U1)"},
      {"acpiexp hid zero", Path({AcpiEx(0, 0, 0, "", "x", "")}), "AcpiExp(@@@0000,0,x)"},
      {"acpiex strings", Path({AcpiEx(0, 0, 0, "HIDS", "UIDS", "CIDS")}), "AcpiEx(HIDS,CIDS,UIDS)"},
      {"acpiex ids", Path({AcpiEx(0x0A0541D0, 7, 0x0C0941D0, "", "", "")}), "AcpiEx(PNP0A05,PNP0C09,0x7)"},
      {"acpiex hid string with ids", Path({AcpiEx(0x0A0541D0, 0, 0, "H", "U", "C")}), "AcpiEx(PNP0A05,C,U)"},
      {"acpi adr one", Path({Node(0x02, 0x03, Body().U32(0x80010100))}), "AcpiAdr(0x80010100)"},
      {"acpi adr three", Path({Node(0x02, 0x03, Body().U32(1).U32(2).U32(3))}), "AcpiAdr(0x1,0x2,0x3)"},
      {"acpi adr partial value ignored", Path({Node(0x02, 0x03, Body().U32(1).Raw({9, 9, 9}))}), "AcpiAdr(0x1)"},
      // ---- messaging
      {"atapi", Path({Node(0x03, 0x01, Body().U8(0).U8(1).U16(3))}), "Ata(0x3)"},
      {"scsi", Path({Node(0x03, 0x02, Body().U16(2).U16(5))}), "Scsi(0x2,0x5)"},
      {"fibre", Path({Node(0x03, 0x03, Body().U32(0).U64(0x1122334455667788ull).U64(9))}),
       "Fibre(0x1122334455667788,0x9)"},
      {"fibre ex",
       Path({Node(0x03, 0x15,
                  Body().U32(0).Raw({1, 2, 3, 4, 5, 6, 7, 8}).Raw({0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x10, 0x11}))}),
       "FibreEx(0x0102030405060708,0x0A0B0C0D0E0F1011)"},
      {"sasex no topology", Path({SasEx(0)}), "SasEx(0x0102030405060708,0x090A0B0C0D0E0F10,0x2,NoTopology,0,0,0)"},
      {"sasex sata external", Path({SasEx(0x0031)}),
       "SasEx(0x0102030405060708,0x090A0B0C0D0E0F10,0x2,SATA,External,Direct,0)"},
      {"sasex bay", Path({SasEx(0x0302)}), "SasEx(0x0102030405060708,0x090A0B0C0D0E0F10,0x2,SAS,Internal,Direct,0x4)"},
      {"sasex expanded", Path({SasEx(0x0042)}),
       "SasEx(0x0102030405060708,0x090A0B0C0D0E0F10,0x2,SAS,Internal,Expanded,0x1)"},
      {"sasex bad topology", Path({SasEx(0x0003)}), "SasEx(0x0102030405060708,0x090A0B0C0D0E0F10,0x2,0x3,0,0,0)"},
      {"nvme", Path({Node(0x03, 0x17, Body().U32(1).Raw({0x00, 0x25, 0x38, 0x5B, 0x71, 0xB0, 0x2C, 0x1D}))}),
       "NVMe(0x1,1D-2C-B0-71-5B-38-25-00)"},
      {"ufs", Path({Node(0x03, 0x19, Body().U8(1).U8(2))}), "UFS(0x1,0x2)"},
      {"sd", Path({Node(0x03, 0x1A, Body().U8(3))}), "SD(0x3)"},
      {"emmc", Path({Node(0x03, 0x1D, Body().U8(0))}), "eMMC(0x0)"},
      {"1394", Path({Node(0x03, 0x04, Body().U32(0).U64(0xABC))}), "I1394(0000000000000ABC)"},
      {"usb", Path({Node(0x03, 0x05, Body().U8(3).U8(0))}), "USB(0x3,0x0)"},
      {"usb wwid unterminated", Path({Node(0x03, 0x10, Body().U16(1).U16(0x46F4).U16(1).Utf16(u"AB", false))}),
       "UsbWwid(0x46F4,0x1,0x1,\"AB\")"},
      {"usb wwid terminated", Path({Node(0x03, 0x10, Body().U16(0).U16(2).U16(3).Utf16(u"XY"))}),
       "UsbWwid(0x2,0x3,0x0,\"XY\")"},
      {"usb wwid zero inside", Path({Node(0x03, 0x10, Body().U16(0).U16(2).U16(3).Utf16(u"Q").Utf16(u"R"))}),
       "UsbWwid(0x2,0x3,0x0,\"Q\")"},
      {"usb wwid no serial", Path({Node(0x03, 0x10, Body().U16(0).U16(2).U16(3))}), "UsbWwid(0x2,0x3,0x0,\"\")"},
      {"usb wwid odd byte only", Path({Node(0x03, 0x10, Body().U16(0).U16(2).U16(3).U8(0x41))}),
       "UsbWwid(0x2,0x3,0x0,\"\")"},
      {"logical unit", Path({Node(0x03, 0x11, Body().U8(7))}), "Unit(0x7)"},
      {"usb class audio", Path({UsbClass(0x01, 2, 3)}), "UsbAudio(0x1234,0x5678,0x2,0x3)"},
      {"usb class wireless", Path({UsbClass(0xE0, 1, 1)}), "UsbWireless(0x1234,0x5678,0x1,0x1)"},
      {"usb class dfu", Path({UsbClass(0xFE, 1, 2)}), "UsbDeviceFirmwareUpdate(0x1234,0x5678,0x2)"},
      {"usb class irda", Path({UsbClass(0xFE, 2, 0)}), "UsbIrdaBridge(0x1234,0x5678,0x0)"},
      {"usb class test", Path({UsbClass(0xFE, 3, 1)}), "UsbTestAndMeasurement(0x1234,0x5678,0x1)"},
      {"usb class fe other", Path({UsbClass(0xFE, 4, 1)}), "UsbClass(0x1234,0x5678,0xFE,0x4,0x1)"},
      {"usb class zero", Path({UsbClass(0x00, 0, 0)}), "UsbClass(0x1234,0x5678,0x0,0x0,0x0)"},
      {"sata", Path({Node(0x03, 0x12, Body().U16(1).U16(0xFFFF).U16(0))}), "Sata(0x1,0xFFFF,0x0)"},
      {"i2o", Path({Node(0x03, 0x06, Body().U32(0x42))}), "I2O(0x42)"},
      {"mac type 1", Path({Mac(1)}), "MAC(000102030405,0x1)"},
      {"mac type 0", Path({Mac(0)}), "MAC(000102030405,0x0)"},
      {"mac type 6", Path({Mac(6)}), "MAC(" + CountingHex(32) + ",0x6)"},
      {"ipv4", Path({Node(0x03, 0x0C, Body().Raw({10, 0, 0, 1}).Raw({192, 168, 0, 10}).Zeros(15))}),
       "IPv4(192.168.0.10)"},
      {"ipv6", Path({Node(0x03, 0x0D, Ipv6Address(Body().Zeros(16)))}),
       "IPv6(FE80:0000:0000:0000:0000:0000:0000:0001)"},
      {"ipv6 whose 16 bytes all differ", Path({Node(0x03, 0x0D, DistinctIpv6Address(Counting(16)))}),
       "IPv6(2001:0DB8:85A3:08D3:1319:8A2E:0370:7348)"},
      {"infiniband", Path({Node(0x03, 0x09, Body().U32(1).Guid(SampleGuid).U64(2).U64(3).U64(4))}),
       "Infiniband(0x1," + G + ",0x2,0x3,0x4)"},
      {"uart", Path({Uart(115200, 8, 1, 1)}), "Uart(115200,8,N,1)"},
      {"uart defaults", Path({Uart(0, 0, 0, 0)}), "Uart(DEFAULT,DEFAULT,D,D)"},
      {"uart unknown parity and stop", Path({Uart(9600, 7, 9, 7)}), "Uart(9600,7,x,x)"},
      {"uart even 1.5", Path({Uart(300, 5, 2, 2)}), "Uart(300,5,E,1.5)"},
      {"uart odd 2", Path({Uart(300, 6, 3, 3)}), "Uart(300,6,O,2)"},
      {"uart mark", Path({Uart(300, 6, 4, 1)}), "Uart(300,6,M,1)"},
      {"uart space", Path({Uart(300, 6, 5, 1)}), "Uart(300,6,S,1)"},
      {"iscsi digests none auth", Path({Iscsi(0, 0x080A, "iqn.x")}),
       "iSCSI(iqn.x,0x10,0x0001020304050607,CRC32C,CRC32C,None,TCP)"},
      {"iscsi chap bi", Path({Iscsi(0, 0, "t")}), "iSCSI(t,0x10,0x0001020304050607,None,None,CHAP_BI,TCP)"},
      {"iscsi chap uni", Path({Iscsi(0, 0x1000, "t")}), "iSCSI(t,0x10,0x0001020304050607,None,None,CHAP_UNI,TCP)"},
      {"iscsi reserved protocol", Path({Iscsi(1, 0, "t")}),
       "iSCSI(t,0x10,0x0001020304050607,None,None,CHAP_BI,reserved)"},
      {"iscsi unterminated name", Path({Iscsi(0, 0, "tgt", false)}),
       "iSCSI(tgt,0x10,0x0001020304050607,None,None,CHAP_BI,TCP)"},
      {"vlan", Path({Node(0x03, 0x14, Body().U16(100))}), "Vlan(100)"},
      {"dns empty", Path({Node(0x03, 0x1F, Body().U8(0))}), "Dns()"},
      {"dns two ipv4", Path({Node(0x03, 0x1F, Body().U8(0).Raw({8, 8, 8, 8}).Zeros(12).Raw({1, 1, 1, 1}).Zeros(12))}),
       "Dns(8.8.8.8,1.1.1.1)"},
      {"dns ipv4 of four different bytes",
       Path({Node(0x03, 0x1F, Body().U8(0).Raw({192, 168, 7, 42}).Zeros(12).Raw({10, 20, 30, 40}).Zeros(12))}),
       "Dns(192.168.7.42,10.20.30.40)"},
      {"dns partial slot ignored", Path({Node(0x03, 0x1F, Body().U8(0).Raw({8, 8, 4, 4}).Zeros(12).Raw({1, 2, 3}))}),
       "Dns(8.8.4.4)"},
      {"dns ipv6", Path({Node(0x03, 0x1F, Ipv6Address(Body().U8(1)))}), "Dns(FE80:0000:0000:0000:0000:0000:0000:0001)"},
      {"uri empty", Path({Node(0x03, 0x18)}), "Uri()"},
      {"uri", Path({Node(0x03, 0x18, Body().Ascii("http://a/b", false))}), "Uri(http://a/b)"},
      {"bluetooth", Path({Node(0x03, 0x1B, Body().Raw({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}))}),
       "Bluetooth(001A7DDA7113)"},
      {"wifi", Path({Node(0x03, 0x1C, Body().Ascii("home").Zeros(27))}), "Wi-Fi(home)"},
      {"wifi full ssid", Path({Node(0x03, 0x1C, Body().Ascii("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", false))}),
       "Wi-Fi(ABCDEFGHIJKLMNOPQRSTUVWXYZ012345)"},
      {"bluetooth le", Path({Node(0x03, 0x1E, Body().Raw({1, 2, 3, 4, 5, 6}).U8(1))}),
       "BluetoothLE(010203040506,0x01)"},
      // ---- media and bbs
      {"hd mbr", Path({HardDrive(1, Body().Raw({0x78, 0x56, 0x34, 0x12}).Zeros(12))}),
       "HD(1,MBR,0x12345678,0x800,0x100000)"},
      {"hd gpt", Path({HardDrive(2, Body().Guid(SampleGuid))}), "HD(1,GPT," + G + ",0x800,0x100000)"},
      {"hd no signature", Path({HardDrive(0, Body().Zeros(16))}), "HD(1,0,0,0x800,0x100000)"},
      {"cdrom", Path({Node(0x04, 0x02, Body().U32(0).U64(5).U64(6))}), "CDROM(0x0)"},
      {"cdrom of its minimum length", Path({Node(0x04, 0x02, Body().U32(0x1F))}), "CDROM(0x1F)"},
      {"file path percent", Path({FilePath(u"\\100%d.efi")}), "\\100%d.efi"},
      {"file path unterminated", Path({Node(0x04, 0x04, Body().Utf16(u"abc", false))}), "abc"},
      {"file path odd trailing byte", Path({Node(0x04, 0x04, Body().Utf16(u"ab", false).U8('c'))}), "ab"},
      {"media protocol", Path({Node(0x04, 0x05, Body().Guid(SampleGuid))}), "Media(" + G + ")"},
      {"firmware volume", Path({Node(0x04, 0x07, Body().Guid(SampleGuid))}), "Fv(" + G + ")"},
      {"firmware file", Path({Node(0x04, 0x06, Body().Guid(SampleGuid))}), "FvFile(" + G + ")"},
      {"offset range", Path({Node(0x04, 0x08, Body().U32(0).U64(0x10).U64(0x2000000000ull))}),
       "Offset(0x10,0x2000000000)"},
      {"virtual disk", Path({RamDisk(VirtualDisk)}), "VirtualDisk(0x1000,0x1FFF,0)"},
      {"virtual cd", Path({RamDisk(VirtualCd)}), "VirtualCD(0x1000,0x1FFF,0)"},
      {"persistent disk", Path({RamDisk(PersistentDisk)}), "PersistentVirtualDisk(0x1000,0x1FFF,0)"},
      {"persistent cd", Path({RamDisk(PersistentCd)}), "PersistentVirtualCD(0x1000,0x1FFF,0)"},
      {"ram disk high halves",
       Path({Node(0x04, 0x09, Body().U64(0x100000000ull).U64(0x1FFFFFFFFull).Guid(SampleGuid).U16(3))}),
       "RamDisk(0x100000000,0x1FFFFFFFF,3," + G + ")"},
      {"bbs hd", Path({Bbs(2, "Disk")}), "BBS(HD,Disk)"},
      {"bbs floppy", Path({Bbs(1, "F")}), "BBS(Floppy,F)"},
      {"bbs network", Path({Bbs(6, "N")}), "BBS(Network,N)"},
      {"bbs other", Path({Bbs(0x80, "Net")}), "BBS(0x80,Net)"},
      {"bbs unterminated", Path({Bbs(3, "CD", false)}), "BBS(CDROM,CD)"},
      // ---- a whole boot path
      {"nvme boot path",
       Path({PciRoot(0), Pci(0x1C, 4), Pci(0, 0), Nvme(1, 0x1D2CB0715B382500ull),
             HardDriveGpt(1, 0x800, 0x100000, SampleGuid), FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")}),
       "PciRoot(0x0)/Pci(0x1C,0x4)/Pci(0x0,0x0)/NVMe(0x1,1D-2C-B0-71-5B-38-25-00)/HD(1,GPT," + G +
           ",0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI"},
  };
}

TEST_F(DevicePathText, NodeTexts) {
  for (const TextCase& C : Cases()) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(Text(C.PathBytes), C.Expected) << C.Name;
    // Reset for each row, so that a result left over from the row before cannot satisfy the checks
    // below.
    DevicePathStop Stop = {};
    EXPECT_EQ(BoundedText(C.PathBytes, &Stop), C.Expected) << C.Name << " (sized)";
    EXPECT_EQ(Stop.Fault, DevicePathComplete) << C.Name;
    // The offset counts the end node as well, so equality means that the walk used up the whole
    // input.
    EXPECT_EQ(Stop.Offset, C.PathBytes.size()) << C.Name;
  }
}

TEST_F(DevicePathText, EveryUsbClassWord) {
  // Class 0xFE is absent because its word also depends on the subclass; rows in Cases() cover it.
  // The classes here print subclass and protocol after the word.
  const std::pair<uint8_t, const char*> Words[] = {
      {0x01, "UsbAudio"},     {0x02, "UsbCDCControl"},  {0x03, "UsbHID"},        {0x06, "UsbImage"},
      {0x07, "UsbPrinter"},   {0x08, "UsbMassStorage"}, {0x09, "UsbHub"},        {0x0A, "UsbCDCData"},
      {0x0B, "UsbSmartCard"}, {0x0E, "UsbVideo"},       {0xDC, "UsbDiagnostic"}, {0xE0, "UsbWireless"},
  };
  for (const auto& [Class, Word] : Words) {
    SCOPED_TRACE(Word);
    EXPECT_EQ(Text(Path({UsbClass(Class, 1, 2)})), std::string(Word) + "(0x1234,0x5678,0x1,0x2)");
  }
}

TEST_F(DevicePathText, EveryBbsDeviceWord) {
  const char* Words[] = {"Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
  // Device types count from 1, hence the index Type - 1 into Words. The list and the upper limit 6
  // must change together, or the index runs past the array. Types without a word print as hex, as
  // 0x80 does in Cases().
  for (uint16_t Type = 1; Type <= 6; ++Type) {
    SCOPED_TRACE(Words[Type - 1]);
    EXPECT_EQ(Text(Path({Bbs(Type, "d")})), std::string("BBS(") + Words[Type - 1] + ",d)");
  }
}

TEST_F(DevicePathText, NullPathGivesNullWithoutAllocating) {
  EXPECT_EQ(FormatDevicePath(nullptr), nullptr);
  // A size of 100 with a null pointer shows that the pointer is tested before any byte is read,
  // whatever the size claims. Passing null for the stop record must also be accepted.
  EXPECT_EQ(FormatDevicePathBounded(nullptr, 100, nullptr), nullptr);
  // The count covers both calls above, so neither may touch the pool before its null check.
  EXPECT_EQ(Fw.Pool().AllocationCalls(), 0u);
}

TEST_F(DevicePathText, EmptyPathIsAFreshEmptyString) {
  const Bytes P = Path({});
  CHAR16* T = FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(P.data()));
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T[0], 0);
  // Two bytes are one CHAR16, the terminator alone. An empty path therefore does not get the
  // 512-byte first buffer that TextBufferAppend allocates. The caller still owns the result and
  // has to free it.
  EXPECT_EQ(Fw.Pool().SizeOf(T), 2u);
  PoolFree(T);
}

// The generic text that FormatGenericNode gives for a node, built here from
// the node's bytes independently of the formatter.
std::string GenericText(const Bytes& N) {
  // Indexed by node type. Entry 0 is null and is not read, since the range test below admits only
  // types 1 to 5; other types print as Path(type,subtype, so type 6 subtype 1 gives "Path(6,1)".
  static const char* Names[] = {nullptr, "HardwarePath", "AcpiPath", "Msg", "MediaPath", "BbsPath"};
  std::string S = (N[0] >= 1 && N[0] <= 5) ? std::string(Names[N[0]]) + "(" + std::to_string(N[1])
                                           : "Path(" + std::to_string(N[0]) + "," + std::to_string(N[1]);
  // The first 4 bytes are the header, so a longer node has a body to print as hex. The loop trusts
  // N.size() and ignores the Length field, so N must be exactly one well-formed node.
  if (N.size() > 4) {
    S += ",";
    static const char Digits[] = "0123456789ABCDEF";
    for (size_t i = 4; i < N.size(); ++i) {
      S.push_back(Digits[N[i] >> 4]);
      S.push_back(Digits[N[i] & 15]);
    }
  }
  return S + ")";
}

// Every kind of node one byte shorter than the fields its formatter reads:
// printed generically, never read past its end.
TEST_F(DevicePathText, NodesShorterThanTheirLayoutPrintGenerically) {
  // Walks the formatter's own table up to the entry with a null Formatter, so a new row is tested
  // without any change here.
  for (const NodeFormatterRow* Row = NodeFormatterTable; Row->Formatter != nullptr; ++Row) {
    // A node cannot be shorter than its 4-byte header, so these rows have no short form to try.
    // Without the skip, MinimumLength - 5 would go below zero and reach Counting as a huge size.
    if (Row->MinimumLength <= 4) continue;
    // The header takes 4 bytes, so a body of MinimumLength - 5 makes a node one byte too short.
    // For a minimum of 20 the body is 15 bytes and the node 19. Its Length field stays true, so
    // the walk itself has nothing to object to.
    const Bytes N = Node(Row->Type, Row->SubType, Counting(Row->MinimumLength - 5));
    SCOPED_TRACE("type " + std::to_string(Row->Type) + " subtype " + std::to_string(Row->SubType));
    // The node in front shows that the fallback text still gets its separator. The end node's
    // bytes follow the short node directly, so a formatter reading too far would pick those up
    // instead of the missing field.
    EXPECT_EQ(Text(Path({PciRoot(1), N})), "PciRoot(0x1)/" + GenericText(N));
  }
}

TEST_F(DevicePathText, VendorNodesTooShortForTheirDataPrintGenerically) {
  // 12 data bytes where SasVendor supplies 24, and below 2 where the flow control word needs 4.
  // The GUID is complete and recognised in both, yet the expected text is the generic Msg(10,...)
  // with the GUID as plain hex, not VenMsg(...).
  const Bytes ShortSas = Vendor(0x03, Sas, Body().U32(0).U64(1));
  const Bytes ShortFlow = Vendor(0x03, FlowControl, Body().U16(1));
  EXPECT_EQ(Text(Path({ShortSas})), GenericText(ShortSas));
  EXPECT_EQ(Text(Path({ShortFlow})), GenericText(ShortFlow));
}

TEST_F(DevicePathText, AcpiExStringsEndAtTheNodeEnd) {
  // The HID string has no terminator: it ends at the node's end and the UID
  // and CID strings are empty.
  const Bytes Unterminated = Node(0x02, 0x02, Body().U32(0).U32(0).U32(0).Ascii("HIDSTRING", false));
  EXPECT_EQ(Text(Path({Unterminated})), "AcpiEx(HIDSTRING,,)");
  // The UID string is the one cut off.
  const Bytes UidCut = Node(0x02, 0x02, Body().U32(0x0A0341D0).U32(0).U32(0).Ascii("").Ascii("UID", false));
  // The HID string is a single zero byte, so the UID string begins right after it. The numeric UID
  // is 0 and the string is not empty, so the string is what appears in PciRoot(...).
  EXPECT_EQ(Text(Path({UidCut})), "PciRoot(UID)");
  // Length 16: every string empty.
  const Bytes Bare = Node(0x02, 0x02, Body().U32(0).U32(0).U32(0));
  EXPECT_EQ(Text(Path({Bare})), "AcpiEx(,,)");
}

// ---- malformed paths ----------------------------------------------------------------

struct MalformedCase {
  const char* Name;
  Bytes PathBytes;
  // The reason the walk stopped, checked along with the text, because several faults leave the
  // same text behind.
  DevicePathFault Fault;
  // Where the offending node's header begins, or where the input ran out if there is no further
  // node.
  size_t Offset;
  // The Length the offending header declares, even when impossible, such as 2 or 200. It is 0 when
  // no whole header could be read.
  size_t NodeLength;
  // A malformed path does not give null: the text of the nodes before the fault is still returned.
  std::string TextBefore;
};

TEST_F(DevicePathText, SizedConversionStopsAtMalformedNodes) {
  const Bytes Good = Concat({PciRoot(0), Pci(1, 2)});  // 12 + 6 bytes
  // The number passed to Node after the body replaces the true Length, here with 2 and 200. Most
  // rows start with Good, so their fault lies at offset 18. The end node that claims 8 bytes has
  // only 4 left, which shows that the bounds check applies to end nodes too.
  const MalformedCase Cases[] = {
      {"length below 4", Concat({Good, Node(0x01, 0x01, Body().U16(0), 2), EndEntire()}), DevicePathLengthTooSmall, 18,
       2, "PciRoot(0x0)/Pci(0x1,0x2)"},
      {"length zero first", Bytes{0x01, 0x01, 0, 0, 0, 0, 0x7F, 0xFF, 4, 0}, DevicePathLengthTooSmall, 0, 0, ""},
      {"node past the end", Concat({Good, Node(0x04, 0x04, Body().Utf16(u"abc"), 200)}), DevicePathNodePastEnd, 18, 200,
       "PciRoot(0x0)/Pci(0x1,0x2)"},
      {"end node past the end", Concat({Good, Bytes{0x7F, 0xFF, 8, 0}}), DevicePathNodePastEnd, 18, 8,
       "PciRoot(0x0)/Pci(0x1,0x2)"},
      {"truncated header", Concat({Good, Bytes{0x7F, 0xFF}}), DevicePathTruncatedHeader, 18, 0,
       "PciRoot(0x0)/Pci(0x1,0x2)"},
      {"missing end", Good, DevicePathMissingEnd, 18, 0, "PciRoot(0x0)/Pci(0x1,0x2)"},
      {"empty", Bytes{}, DevicePathMissingEnd, 0, 0, ""},
  };
  for (const MalformedCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Reset per case, as several cases expect the same offset and a stale one would pass
    // unnoticed.
    DevicePathStop Stop = {};
    EXPECT_EQ(BoundedText(C.PathBytes, &Stop), C.TextBefore) << C.Name;
    EXPECT_EQ(Stop.Fault, C.Fault) << C.Name;
    EXPECT_EQ(Stop.Offset, C.Offset) << C.Name;
    EXPECT_EQ(Stop.NodeLength, C.NodeLength) << C.Name;
  }
}

TEST_F(DevicePathText, SizedConversionReportsTheSizeOfAPathFollowedByMore) {
  const Bytes First = Path({Pci(1, 0)});
  // Two complete paths back to back, 10 bytes each (a 6-byte Pci node and a 4-byte end node). The
  // walk has to stop at the first end node and report 10, not the 20 bytes it was allowed to read.
  const Bytes Both = Concat({First, Path({Pci(2, 0)})});
  DevicePathStop Stop = {};
  EXPECT_EQ(BoundedText(Both, &Stop), "Pci(0x1,0x0)");
  EXPECT_EQ(Stop.Fault, DevicePathComplete);
  EXPECT_EQ(Stop.Offset, First.size());
}

TEST_F(DevicePathText, UnsizedConversionStopsAtALengthBelowFour) {
  // Without the guard a Length of 0 would never advance.
  const Bytes P = Concat({Pci(3, 0), Bytes{0x01, 0x01, 0, 0}, Pci(4, 0), EndEntire()});
  // Pci(4, 0) after the bad node must not show up, and the text gathered before it is returned
  // rather than null.
  EXPECT_EQ(Text(P), "Pci(0x3,0x0)");
}

// ---- text buffer -------------------------------------------------------------------

TEST_F(DevicePathText, AppendGrowsToTheLargerOfTwiceThePieceAndTwiceTheCapacity) {
  // An all-zero TextBuffer is the valid starting state. Count is in characters without the
  // terminator, whereas Capacity is in bytes, hence the factors of 2 in the sums below.
  TextBuffer B = {};
  ASSERT_NE(TextBufferAppend(&B, u""), nullptr);  // even empty text allocates
  EXPECT_EQ(B.Count, 0u);
  EXPECT_EQ(B.Capacity, 512u) << "the first buffer";
  const std::u16string A300(300, u'a'), B200(200, u'b'), C110(110, u'c');
  TextBufferAppend(&B, u"%s", A300.c_str());
  EXPECT_EQ(B.Capacity, (0u + 2 * 301) * 2) << "twice the piece beats twice the capacity (1024)";
  TextBufferAppend(&B, u"%s", B200.c_str());
  EXPECT_EQ(B.Capacity, 1204u) << "fits: (300 + 200 + 1) * 2 <= 1204";
  // The piece needs (300 + 200 + 110 + 1) * 2 = 1222 bytes and the buffer has 1204, so this append
  // has to grow it. The three lengths are picked to hit each branch once; changing one of them can
  // move the others to a different branch.
  TextBufferAppend(&B, u"%s", C110.c_str());
  EXPECT_EQ(B.Capacity, 2u * 1204) << "twice the capacity beats twice the piece ((500 + 2 * 111) * 2)";
  EXPECT_EQ(B.Count, 610u);
  EXPECT_EQ(Narrow(B.Str), std::string(300, 'a') + std::string(200, 'b') + std::string(110, 'c'));
  EXPECT_EQ(B.Str[B.Count], 0);
  // Capacity must match the real size of the pool block, because later appends rely on it to
  // decide whether a piece fits.
  EXPECT_EQ(Fw.Pool().SizeOf(B.Str), B.Capacity);
  PoolFree(B.Str);

  // A piece that fills the free tail to its last character fits as it is.
  TextBuffer Exact = {};
  // 512 bytes hold 256 characters, so 255 plus the terminator fill the buffer exactly.
  const std::u16string X255(255, u'x');
  TextBufferAppend(&Exact, u"");
  TextBufferAppend(&Exact, u"%s", X255.c_str());
  EXPECT_EQ(Exact.Capacity, 512u);
  EXPECT_EQ(Exact.Count, 255u);
  // One more character needs 257 * 2 = 514 bytes. Twice the capacity, 1024, is larger than (255 +
  // 2 * 2) * 2 = 518 and so sets the new size.
  TextBufferAppend(&Exact, u"y");
  EXPECT_EQ(Exact.Capacity, 1024u);
  EXPECT_EQ(Narrow(Exact.Str), std::string(255, 'x') + "y");
  PoolFree(Exact.Str);
}

// The pool work of one conversion: the AllocatePool calls beyond the one
// copy of each node, and the bytes they asked for. Each growth zero-fills its
// new buffer and copies the old text into it, so these bytes bound both.
struct TextBufferWork {
  uint64_t Allocations = 0;
  uint64_t Bytes = 0;
  uint64_t TextBytes = 0;  // the result's characters and terminator
};

TEST_F(DevicePathText, LongPathsCostPoolWorkLinearInTheirText) {
  // Each size is eight times the last. Quadratic work would grow about 64-fold per step and soon
  // break the bounds, which follow the text size.
  for (size_t Nodes : {size_t(256), size_t(2048), size_t(16384)}) {
    SCOPED_TRACE(std::to_string(Nodes) + " nodes");
    Bytes P;
    for (size_t i = 0; i < Nodes; ++i) {
      const Bytes N = Pci(uint8_t(i & 31), uint8_t(i & 7));
      P.insert(P.end(), N.begin(), N.end());
    }
    const Bytes E = EndEntire();
    P.insert(P.end(), E.begin(), E.end());

    // Drops earlier trace entries, so that only the allocations of the conversion below are
    // counted. Any call added between here and the loop over the entries must not use the pool.
    Fw.Trace().Clear();
    CHAR16* T = FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(P.data()));
    ASSERT_NE(T, nullptr);
    TextBufferWork W;
    uint64_t NodeCopies = 0;
    for (const sim::TraceEntry& Entry : Fw.Trace().Entries()) {
      if (Entry.Name != "AllocatePool") continue;
      // Arguments: the memory type and the size.
      const uint64_t Size = std::stoull(Entry.Arguments.at(1));
      // A Pci node is 6 bytes, which is how its copy is told from a text buffer. The limit on
      // NodeCopies makes any surplus 6-byte request count as buffer work.
      if (Size == 6 && NodeCopies < Nodes) {
        ++NodeCopies;  // the Pci node copies; text buffers are never 6 bytes
        continue;
      }
      ++W.Allocations;
      W.Bytes += Size;
    }
    W.TextBytes = (std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(T)) + 1) * 2;
    PoolFree(T);
    // Confirms the sorting above: exactly one copy was seen for each node. If the walk stopped
    // copying nodes, this line and the size test in the loop would have to change.
    EXPECT_EQ(NodeCopies, Nodes);
    // Doubling from the first buffer of 512 bytes: one allocation per
    // doubling, and a sum of sizes below twice the last one, which is below
    // twice the text. Growing by the piece alone took about one allocation
    // per two nodes and bytes quadratic in the text.
    const uint64_t Doublings = std::bit_width(W.TextBytes / 512);
    // With 256 nodes the text is 3455 characters, or 6912 bytes with its terminator. 6912 / 512 is
    // 13, whose bit width is 4, so 5 allocations are allowed: 512, 1024, 2048, 4096 and 8192. They
    // add up to 15872 bytes, under the limit of 4 * 6912 + 512 = 28160 checked next.
    EXPECT_LE(W.Allocations, Doublings + 1) << W.TextBytes << " bytes of text";
    EXPECT_LE(W.Bytes, 4 * W.TextBytes + 512) << W.Allocations << " allocations";
  }
}

TEST_F(DevicePathText, LongPathGrowsWithTextIntact) {
  Bytes P;
  std::string Expected;
  // 300 nodes make 4043 characters, 8088 bytes with the terminator. The 512-byte first buffer is
  // outgrown several times, and each time the earlier text must be carried over whole. The masks
  // keep device and function within 0 to 31 and 0 to 7.
  for (int i = 0; i < 300; ++i) {
    const Bytes N = Pci(uint8_t(i & 31), uint8_t(i & 7));
    P.insert(P.end(), N.begin(), N.end());
    char Piece[32];
    // %X matches the formatter's upper-case digits without leading zeros. The longest piece,
    // "/Pci(0x1F,0x7)", has 14 characters, so 32 leave ample room.
    std::snprintf(Piece, sizeof(Piece), "%sPci(0x%X,0x%X)", i ? "/" : "", i & 31, i & 7);
    Expected += Piece;
  }
  const Bytes E = EndEntire();
  P.insert(P.end(), E.begin(), E.end());
  EXPECT_EQ(Text(P), Expected);
}

// ---- pool exhaustion -----------------------------------------------------------------

TEST_F(DevicePathText, EveryFailedAllocationGivesNullAndLeaksNothing) {
  // A sample that also makes every kind of temporary copy.
  const Bytes Sample = Path({PciRoot(0), Pci(0x1C, 4), Nvme(1, 0x1122334455667788ull),
                             HardDriveGpt(1, 0x800, 0x100000, SampleGuid), FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI"),
                             EndInstance(), Node(0x03, 0x10, Body().U16(0).U16(1).U16(2).Utf16(u"SN", false)),
                             Node(0x03, 0x18, Body().Ascii("http://h/", false)),
                             Node(0x02, 0x02, Body().U32(0).U32(0).U32(0).Ascii("H", false)),
                             Node(0x04, 0x04, Body().Utf16(u"name", false)), Bbs(2, "x", false)});
  // An undisturbed run first counts the allocations the sample needs. The same input repeats the
  // same sequence, so failing number K for each K up to that count visits every allocation once.
  const uint64_t Before = Fw.Pool().AllocationCalls();
  const std::string Full = Text(Sample);
  ASSERT_NE(Full, "<null>");
  const uint64_t Allocations = Fw.Pool().AllocationCalls() - Before;
  // Guards the loop below: were the sample to allocate hardly anything, the test would pass while
  // trying next to nothing.
  ASSERT_GT(Allocations, 10u);
  for (uint64_t K = 1; K <= Allocations; ++K) {
    SCOPED_TRACE("allocation " + std::to_string(K) + " of " + std::to_string(Allocations));
    // K counts from this moment, not from the start of the test, so the failure falls on the Kth
    // allocation of the next conversion.
    Fw.Pool().FailAllocation(K);
    const auto* P = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Sample.data());
    // Odd K go through the unsized entry point and even K through the sized one, so a given
    // allocation is failed through only one of them.
    CHAR16* T = (K % 2) ? FormatDevicePath(P) : FormatDevicePathBounded(P, Sample.size(), nullptr);
    // Shows that allocation K was really attempted; otherwise a null result could have some other
    // cause.
    EXPECT_TRUE(Fw.Pool().InjectedFailureHit());
    EXPECT_EQ(T, nullptr);
    // Frees the buffer should the check above fail, so the leak count reflects what the conversion
    // itself left behind. In every passing round T is null, so PoolFree has to accept null.
    PoolFree(T);
    // Checked inside the loop so that a leak is tied to the allocation that failed; TearDown would
    // only report it at the end.
    EXPECT_EQ(Fw.Pool().Outstanding(), 0u) << Fw.Pool().Leaks().size() << " buffers leaked";
    Fw.Pool().ClearFailures();
  }
  // And the conversion works again afterwards.
  EXPECT_EQ(Text(Sample), Full);
}

TEST_F(DevicePathText, EmptyResultAllocationFailureGivesNull) {
  const Bytes P = Path({});
  // An end-only path needs a single allocation, the two-byte empty string. When that fails the
  // result must be null, not a pointer to some constant empty string that the caller would then
  // try to free.
  Fw.Pool().FailAllocation(1);
  EXPECT_EQ(FormatDevicePath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(P.data())), nullptr);
}

// A file path node with no name at all (length 4) prints as a name of no
// characters does, and needs no temporary copy of a name: with the pool
// failing for every allocation that a terminated empty name does not need,
// the text is still had.
TEST_F(DevicePathText, EmptyFilePathNeedsNoPoolOfItsOwn) {
  for (const auto& [Name, Named, Empty] :
       {std::tuple{"alone", Path({FilePath(u"")}), Path({Node(0x04, 0x04)})},
        std::tuple{"after another node", Path({PciRoot(0), FilePath(u"")}), Path({PciRoot(0), Node(0x04, 0x04)})}}) {
    SCOPED_TRACE(Name);
    const uint64_t Before = Fw.Pool().AllocationCalls();
    const std::string Expected = Text(Named);
    // The terminated empty name sets the budget: Needed is the number of allocations its
    // conversion makes, measured afresh for each pair.
    const uint64_t Needed = Fw.Pool().AllocationCalls() - Before;
    // Everything within the budget succeeds and the first allocation beyond it fails. A temporary
    // copy made for the nameless node would hit that failure and turn the text into "<null>".
    Fw.Pool().FailAllAllocationsFrom(Needed + 1);
    EXPECT_EQ(Text(Empty), Expected);
    // Stricter than the text check: an extra allocation must not even be attempted, including one
    // whose failure would be tolerated.
    EXPECT_FALSE(Fw.Pool().InjectedFailureHit());
    Fw.Pool().ClearFailures();
  }
}

}  // namespace

// Defined outside the unnamed namespace, so other test sources can link to the table, which
// Cases() itself does not allow. Each call builds the whole table anew and hands over its own
// copy.
std::vector<TextCase> NodeTextCases() { return Cases(); }
