// SPDX-License-Identifier: Apache-2.0
// Device paths from text: the converter's text of every node kind and branch
// reads back to the same text (and to the same bytes where the text shows
// every field), generated paths round-trip, malformed texts name their
// position and what was expected, and the parser leaves the caller's pool
// alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devpath/DevicePathText.h"
#include "devpath/host/DevicePathParse.h"
#include "platform/Services.h"
#include "sim/firmware/Firmware.h"
#include "tests/devpath/PathBuilder.h"
#include "tests/devpath/TextCases.h"

using namespace pathbuild;

namespace {

// Checks the reader of device path text against the converter that prints it: bytes are printed,
// the text is read, and the result is compared as bytes or, where the text drops a field, as text
// printed again. The fixture binds a simulated firmware first, since the converter's text lives in
// a pool buffer, and Text copies and frees that buffer so that TearDown can demand an empty pool.
// Tables give the fixed cases, LossyCases and AmbiguousCases say which of the converter's may
// differ, and NodeMaker draws random nodes from a fixed seed. Error cases compare the exact
// position and message, so rewording a parser message means changing a table here.
class DevicePathParse : public ::testing::Test {
 protected:
  void SetUp() override { Fw.Bind(); }
  // Makes each test a leak check as well: a text buffer that was not given back fails the test
  // here, even when its own checks passed.
  void TearDown() override { EXPECT_EQ(Fw.Pool().Outstanding(), 0u) << "pool buffers leaked"; }

  // The converter's text of a path (UTF-8); "<null>" when it gave none.
  std::string Text(const Bytes& P) {
    // The length goes along with the pointer, so a case may hand over bytes that do not end in an
    // end node.
    CHAR16* T = FormatDevicePathBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(P.data()), P.size(), nullptr);
    if (T == nullptr) return "<null>";
    // The characters are copied before the buffer is freed on the next line; T must not be used
    // after that.
    std::u16string S(T);
    PoolFree(T);
    return devpathparse::Utf8FromUtf16(S);
  }

  sim::Firmware Fw;
};

// Two lower-case digits for each byte, without separators. Tests compare these strings rather than
// the byte vectors where a failure should show both sides in readable form.
std::string Hex(const Bytes& B) {
  std::string S;
  // Two digits and the terminator fit, with one character to spare.
  char Two[4];
  for (uint8_t V : B) {
    std::snprintf(Two, sizeof(Two), "%02x", V);
    S += Two;
  }
  return S;
}

// Cases of the converter's table whose text leaves out or rounds a field, so
// that the bytes read back differ from the bytes printed; the text still
// round-trips. Each with what the text does not show.
const std::set<std::string> LossyCases = {
    "text ending in comma takes no slash",  // "a," and "b" read as "a", end of instance, "b"
    "flow control hardware",                // the other bits of the map
    "pc ansi ignores data",                 // vendor data of fixed-text vendor nodes
    "acpiex pci root by cid",               // PciRoot() from the CID: read as an ACPI node
    "acpiex pcie hid beats pci cid",        // the CID of a PcieRoot()
    "acpiex pcie root by cid",              // the HID of a PcieRoot() found by its CID
    "acpiex pci root uid",                  // PciRoot(0x5) of an expanded node: read as an ACPI node
    "acpiex hid string with ids",           // the HID string behind an HID number
    "acpi adr partial value ignored",       // bytes that do not fill an _ADR value
    "atapi",                                // primary/secondary and master/slave
    "usb wwid terminated",                  // the serial's terminator
    "usb wwid zero inside",                 // characters after the serial's zero
    "usb wwid odd byte only",               // an odd byte after the serial
    "mac type 1",                           // the address bytes after the sixth
    "mac type 0",                           // the same
    "ipv4",                                 // everything but the remote address
    "ipv6",                                 // the same, and the node's length
    "ipv6 whose 16 bytes all differ",       // the same
    "uart unknown parity and stop",         // which value printed "x"
    "iscsi unterminated name",              // a name without its terminator
    "dns partial slot ignored",             // bytes that do not fill a slot
    "hd gpt",                               // the MBR type byte (2 for a GPT signature)
    "cdrom",                                // partition start and size
    "cdrom of its minimum length",          // the node's length (no partition start and size)
    "file path unterminated",               // the name's terminator
    "file path odd trailing byte",          // an odd byte after the name
    "bbs unterminated",                     // the description's terminator
    "sas no topology",                      // bits of a topology without one
};

// Cases of the converter's table whose text stands for other nodes, and the
// first node that reads otherwise; those whose text does not read at all are
// marked.
struct OtherNodes {
  // Counted from 0 over all nodes of the path, instance separators included.
  size_t Node;
  // False when the parser must refuse the text; true when it reads it, but as other nodes.
  bool Reads;
};
// The keys are case names from the converter's table. A renamed case no longer matches its entry
// and fails the test below, because its ambiguity is then unexpected.
const std::map<std::string, OtherNodes> AmbiguousCases = {
    {"empty text keeps its slash", {1, false}},          // a node that prints nothing: "//"
    {"empty text last", {1, false}},                     // the same at the end: a trailing "/"
    {"text ending in comma takes no slash", {0, true}},  // file "a," reads as file "a" and ","
};

// Takes each case through print, ambiguity check, parse and print again, then sorts it into exact
// or lossy by comparing bytes. Both lists are checked in both directions, so a case that changes
// its behaviour fails until its list entry is changed too.
TEST_F(DevicePathParse, EveryTableTextReadsBackToItself) {
  std::set<std::string> Exact;
  for (const TextCase& C : NodeTextCases()) {
    SCOPED_TRACE(C.Name);
    // Confirms the starting point: if the converter does not print the expected text, the steps
    // below would test a text that no path gives.
    ASSERT_EQ(Text(C.PathBytes), C.Expected) << C.Name;
    const auto Marked = devpathparse::FindAmbiguity(C.PathBytes.data(), C.PathBytes.size());
    const auto Known = AmbiguousCases.find(C.Name);
    // Fails for an ambiguity that is not listed and for a listed one that is not found. As an
    // assertion it also guarantees that Known points at an entry when Marked is used below.
    ASSERT_EQ(Marked.has_value(), Known != AmbiguousCases.end()) << C.Name << (Marked ? ": " + Marked->Message : "");
    if (Marked) {
      EXPECT_EQ(Marked->Node, Known->second.Node) << C.Name;
    }
    devpathparse::ParseError Error;
    const auto Parsed = devpathparse::ParseDevicePath(std::string_view(C.Expected), &Error);
    // These texts hold an empty node, so refusing them is the right result and there is nothing to
    // compare further.
    if (Known != AmbiguousCases.end() && !Known->second.Reads) {
      EXPECT_FALSE(Parsed.has_value()) << C.Name;
      continue;
    }
    ASSERT_TRUE(Parsed.has_value()) << C.Name << ": " << devpathparse::DescribeError(C.Expected, Error);
    // Holds even for a listed ambiguity that reads: file "a," followed by file "b" prints "a,b",
    // which reads as "a", a separator and "b" and prints "a,b" again.
    EXPECT_EQ(Text(*Parsed), C.Expected) << C.Name;
    // Equal bytes must not be listed as lossy and different bytes must be, so LossyCases can
    // neither go stale nor hide a new difference.
    if (*Parsed == C.PathBytes) {
      Exact.insert(C.Name);
      EXPECT_FALSE(LossyCases.count(C.Name)) << C.Name << " reads back exactly: not lossy";
    } else {
      EXPECT_TRUE(LossyCases.count(C.Name))
          << C.Name << ": read back as " << Hex(*Parsed) << ", printed from " << Hex(C.PathBytes);
    }
  }
  // Guards against a table that has become empty or mostly lossy, with which the loop would pass
  // while proving little. Names are held in a set, so a repeated name counts once.
  EXPECT_GT(Exact.size(), 100u);
}

// ---- generated paths -----------------------------------------------------------------

// Random nodes of every row of the formatter table (and generic ones), with
// the values that choose each formatter's branches drawn often. Strings come
// from an alphabet that keeps node boundaries readable: no "/", ",", ")" or
// "(", and no zero.
class NodeMaker {
 public:
  // The same seed gives the same nodes on each run, so a failure can be repeated. A new draw in
  // the middle of a method shifts every value after it.
  explicit NodeMaker(uint32_t Seed) : Rng_(Seed) {}

  uint64_t Bits(unsigned N) {
    const uint64_t V = (uint64_t(Rng_()) << 32) | Rng_();
    // The test for 64 is needed because shifting a 64-bit value by 64 is undefined. For smaller N
    // the mask keeps the low bits: Bits(4) gives 0 to 15.
    return N >= 64 ? V : V & ((uint64_t(1) << N) - 1);
  }
  // Gives 0 to N - 1, and N must not be 0. A plain remainder is used because the standard
  // distributions may give different values from one library to another; its slight bias does not
  // matter here.
  size_t Below(size_t N) { return size_t(Rng_() % N); }
  template <typename T>
  T Pick(std::initializer_list<T> Values) {
    // The list must not be empty; Value checks this before it calls.
    return *(Values.begin() + Below(Values.size()));
  }
  // A value: often one of Special, otherwise random.
  uint64_t Value(unsigned N, std::initializer_list<uint64_t> Special = {}) {
    // With special values listed, half of the draws take one of them. Of the rest, a quarter are
    // 0, a quarter are below 16 and half use the full width, so short numbers and zero come up
    // often as well.
    if (Special.size() != 0 && Below(2) == 0) return Pick(Special);
    switch (Below(4)) {
      case 0: return 0;
      case 1: return Bits(4);
      default: return Bits(N);
    }
  }
  // Gives 0 to MaxLength characters, or 1 to MaxLength when AllowEmpty is false; MaxLength must
  // then be at least 1.
  std::string Word(size_t MaxLength, bool AllowEmpty = true) {
    static const char Alphabet[] = "abcXYZ019.-_ \\:=~";
    const size_t Length = AllowEmpty ? Below(MaxLength + 1) : 1 + Below(MaxLength);
    std::string S;
    // The size minus 1 leaves out the literal's terminator, which would otherwise put a zero into
    // the string.
    for (size_t i = 0; i < Length; ++i) S.push_back(Alphabet[Below(sizeof(Alphabet) - 1)]);
    return S;
  }
  static void Append(Body& B, const Body& More) {
    for (uint8_t V : More.Get()) B.U8(V);
  }
  Body Random(size_t N) {
    Body B;
    for (size_t i = 0; i < N; ++i) B.U8(uint8_t(Bits(8)));
    return B;
  }

  // A node of the given table row, full length, values drawn as above.
  Bytes Row(uint8_t Type, uint8_t SubType, uint16_t MinimumLength) {
    // The position in this list matters: index 4 is the flow control GUID and index 5 the SAS one,
    // and both get a body of their own below.
    static const EFI_GUID MsgVendors[] = {
        GuidFromText("E0C14753-F9BE-11D2-9A0C-0090273FC14D"), GuidFromText("DFA66065-B419-11D3-9A2D-0090273FC14D"),
        GuidFromText("7BAEC70B-57E0-4C76-8E87-2F9E28088343"), GuidFromText("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"),
        GuidFromText("37499A9D-542F-4C89-A026-35DA142094E4"), GuidFromText("D487DDB4-008B-11D9-AFDC-001083FFCA4D"),
        GuidFromText("EBA4E8D2-3858-41EC-A281-2647BA9660D0")};
    static const EFI_GUID RamDisks[] = {
        GuidFromText("77AB535A-45FC-624B-5560-F7B281D1F96E"), GuidFromText("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"),
        GuidFromText("5CEA02C9-4D07-69D3-269F-4496FBE096F9"), GuidFromText("08018188-42CD-BB48-100F-5387D53DED3D")};
    const std::initializer_list<uint64_t> Topologies = {0, 0x11, 0x12, 0x31, 0x52, 0x7F02, 0xFF72, 0x83, 0x03, 0x70};
    // Type in the high byte and subtype in the low one: type 0x03 with subtype 0x0A is case
    // 0x030A.
    const uint16_t Key = uint16_t(Type << 8 | SubType);
    switch (Key) {
      case 0x0104:
      case 0x030A:
      case 0x0403: {
        Body B;
        // The known vendors apply to messaging nodes alone, and to two of three of those. Hardware
        // and media vendor nodes get a random GUID, as does the remaining third.
        const bool Known = Type == 0x03 && Below(3) != 0;
        const size_t Which = Below(7);
        EFI_GUID G;
        for (size_t i = 0; i < sizeof(G); ++i) reinterpret_cast<uint8_t*>(&G)[i] = uint8_t(Bits(8));
        B.Guid(Known ? MsgVendors[Which] : G);
        if (Known && Which == 4) {
          // Bits 1..0 of 3 print nothing, which no text reads back.
          uint32_t Map = uint32_t(Value(32, {0, 1, 2}));
          // A drawn 3 becomes 2 and a 7 becomes 6. Left alone, the node would print as nothing and
          // leave an empty place between slashes, which the parser refuses.
          if ((Map & 3) == 3) Map &= ~1u;
          return Node(Type, SubType, B.U32(Map));
        }
        // The topology is drawn from the list half of the time, because random 16-bit values would
        // seldom reach the branches it chooses between.
        if (Known && Which == 5)
          return Node(Type, SubType,
                      B.U32(uint32_t(Value(32)))
                          .U64(Value(64))
                          .U64(Value(64))
                          .U16(uint16_t(Value(16, Topologies)))
                          .U16(uint16_t(Value(16))));
        // Anything from no data to 11 bytes, with the empty case drawn more often. Vendors whose
        // text is fixed ignore these bytes, which is one reason why the round-trip test compares
        // text.
        Append(B, Random(Below(4) == 0 ? 0 : Below(12)));
        return Node(Type, SubType, B);
      }
      // The listed ids are values the formatter treats apart or close to them: 0x0A0341D0 is the
      // one that reads from "PciRoot(...)". A random 32-bit id would hardly ever hit one.
      case 0x0201:
        return Node(Type, SubType,
                    Body()
                        .U32(uint32_t(Value(32, {0x0A0341D0, 0x0A0841D0, 0x060441D0, 0x030141D0, 0x050141D0, 0x040141D0,
                                                 0x0C0941D0, 0x000041D0})))
                        .U32(uint32_t(Value(32))));
      case 0x0202: {
        // EISA ids with bit 15 clear: the text does not carry it.
        auto Id = [&] { return uint32_t(Value(32, {0x0A0341D0, 0x0A0841D0, 0x0A0541D0, 0})) & 0xFFFF7FFF; };
        return Node(Type, SubType,
                    Body().U32(Id()).U32(uint32_t(Value(32))).U32(Id()).Ascii(Word(6)).Ascii(Word(6)).Ascii(Word(6)));
      }
      case 0x0203: {
        Body B;
        // At least one value and at most four, so the node is never shorter than its first value
        // needs.
        const size_t N = 1 + Below(4);
        for (size_t i = 0; i < N; ++i) B.U32(uint32_t(Value(32)));
        return Node(Type, SubType, B);
      }
      case 0x0310: {
        Body B = Body().U16(uint16_t(Value(16))).U16(uint16_t(Value(16))).U16(uint16_t(Value(16)));
        std::string Serial = Word(8);
        // A quote inside a serial that is itself printed in quotes: the reader must not end the
        // serial at the first quote it meets.
        if (Below(4) == 0) Serial += "\"q";
        for (char C : Serial) B.U16(uint16_t(C));
        return Node(Type, SubType, B);
      }
      // The class is drawn from the list half of the time, and 0xFE stands there twice, which
      // makes it twice as likely as any other listed class.
      case 0x030F:
        return Node(Type, SubType,
                    Body()
                        .U16(uint16_t(Value(16)))
                        .U16(uint16_t(Value(16)))
                        .U8(uint8_t(Value(
                            8, {0x01, 0x02, 0x03, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0E, 0xDC, 0xE0, 0xFE, 0xFE})))
                        .U8(uint8_t(Value(8, {1, 2, 3, 4})))
                        .U8(uint8_t(Value(8))));
      // 32 address bytes and the interface type. For types 0 and 1 the text shows six of those
      // bytes, so the bytes read back can differ while the text does not.
      case 0x030B: return Node(Type, SubType, Random(32).U8(uint8_t(Value(8, {0, 1}))));
      // 0 is among the choices because a zero rate or data width prints as "DEFAULT". Parity and
      // stop values that print as "x" read back as 6 and 4, so they keep the text and not the
      // byte.
      case 0x030E:
        return Node(Type, SubType,
                    Body()
                        .U32(0)
                        .U64(Value(64, {0, 115200}))
                        .U8(uint8_t(Value(8, {0, 8})))
                        .U8(uint8_t(Value(8, {0, 1, 2, 3, 4, 5, 6})))
                        .U8(uint8_t(Value(8, {0, 1, 2, 3, 4}))));
      case 0x0313: {
        std::string Name = Word(10);
        // Puts a comma and what looks like the next field inside the target name. The text is then
        // still readable only if the fields after the name are found from the end.
        if (Below(3) == 0) Name += ",0x1";
        return Node(Type, SubType,
                    Body()
                        .U16(uint16_t(Value(16)))
                        .U16(uint16_t(Value(16, {0x080A, 0x1000, 0x0802, 0x0008})))
                        .Raw({1, 2, 3, 4, 5, 6, 7, 8})
                        .U16(uint16_t(Value(16)))
                        .Ascii(Name));
      }
      case 0x0316: return Node(Type, SubType, Random(16).U16(uint16_t(Value(16, Topologies))).U16(uint16_t(Value(16))));
      case 0x031F: {
        const bool V4 = Below(2) == 0;
        // 0 marks IPv4 addresses; the other 255 values are drawn for IPv6, so that the formatter
        // is also tried with values besides 1.
        Body B = Body().U8(V4 ? 0 : uint8_t(1 + Below(255)));
        const size_t N = Below(4);
        for (size_t i = 0; i < N; ++i) {
          if (V4) {
            // An address slot takes 16 bytes in both families. An IPv4 address fills the first
            // four, and the rest is zero because the text cannot show it.
            B.U32(uint32_t(Bits(32))).Zeros(12);
          } else {
            Append(B, Random(16));
          }
        }
        return Node(Type, SubType, B);
      }
      case 0x0318: return Node(Type, SubType, Body().Ascii("http://h/" + Word(12), false));
      case 0x031C: {
        const std::string Ssid = Word(32);
        // The field is 32 bytes long whatever the name's length: a name of 5 characters is
        // followed by 27 zeros, and one of 32 by none.
        return Node(Type, SubType, Body().Ascii(Ssid, false).Zeros(32 - Ssid.size()));
      }
      case 0x0401: {
        // The GPT signature is listed twice, so it is drawn more often than the other listed
        // kinds.
        const uint8_t Signature = uint8_t(Value(8, {0, 1, 2, 2}));
        Body B = Body().U32(uint32_t(Value(32))).U64(Value(64)).U64(Value(64));
        // The signature field is 16 bytes for each kind. An MBR signature uses the first four, a
        // GPT one uses them all, and other kinds are kept zero because their text shows just "0".
        if (Signature == 1) {
          B.U32(uint32_t(Bits(32))).Zeros(12);
        } else if (Signature == 2) {
          Append(B, Random(16));
        } else {
          B.Zeros(16);
        }
        // The byte before the signature type is 2 for GPT and 1 otherwise, the same values the
        // parser fills in when it reads such a text.
        return Node(Type, SubType, B.U8(Signature == 2 ? 2 : 1).U8(Signature));
      }
      case 0x0404:
        // The leading backslash makes the name readable whatever Word gives: an empty name would
        // print nothing, and a leading blank would be refused as the start of a node.
        return FilePath(std::u16string(u"\\") + [&] {
          std::u16string S;
          for (char C : Word(12)) S.push_back(char16_t(C));
          return S;
        }());
      case 0x0409: {
        EFI_GUID G = RamDisks[Below(4)];
        // Two of three nodes keep a known disk type; the others get a random GUID in its place.
        if (Below(3) == 0)
          for (size_t i = 0; i < sizeof(G); ++i) reinterpret_cast<uint8_t*>(&G)[i] = uint8_t(Bits(8));
        return Node(Type, SubType, Body().U64(Value(64)).U64(Value(64)).Guid(G).U16(uint16_t(Value(16))));
      }
      case 0x0501:
        return Node(Type, SubType, Body().U16(uint16_t(Value(16, {1, 2, 3, 4, 5, 6}))).U16(0).Ascii(Word(10)));
      // Has no body and prints as ",", so a path made of this node alone is the text ",".
      case 0x7F01: return EndInstance();
      default:
        // Fixed layouts: every byte random.
        return Node(Type, SubType, Random(MinimumLength - 4u));
    }
  }

  // A node of no row, or a node of a row that is too short for it: printed
  // in a generic form.
  Bytes Generic() {
    if (Below(2) == 0) {
      const NodeFormatterRow& R = NodeFormatterTable[Below(NodeFormatterRows - 1)];
      // The body is at least one byte too short for the row: with a minimum of 6 it has 0 or 1
      // bytes, and the node is 4 or 5 long. Rows with a minimum of 5 or less fall through to a
      // node of no row.
      if (R.MinimumLength > 5) return Node(R.Type, R.SubType, Random(Below(R.MinimumLength - 4u)));
    }
    uint8_t Type = uint8_t(Pick<uint64_t>({1, 2, 3, 4, 5, 0, 6, 0x7F, 0xFE}));
    // Drawn again by the loop below while the pair belongs to a row, since that would not print in
    // the generic form, or is the End Entire node, which would cut the path off at this place.
    uint8_t SubType = uint8_t(Bits(8));
    while (FindNodeFormatter(Type, SubType) != nullptr || (Type == 0x7F && SubType == 0xFF)) SubType = uint8_t(Bits(8));
    return Node(Type, SubType, Random(Below(6)));
  }

 private:
  std::mt19937 Rng_;
};

TEST_F(DevicePathParse, GeneratedPathsOfEveryNodeKindRoundTrip) {
  // Fixed, so that each run covers the same paths.
  NodeMaker Make(20261223);
  size_t Checked = 0;
  for (int Round = 0; Round < 40; ++Round) {
    // The table ends at a row without a formatter. Each row gets 40 rounds because one draw
    // reaches only some of its formatter's branches.
    for (const NodeFormatterRow* Row = NodeFormatterTable; Row->Formatter != nullptr; ++Row) {
      // The node alone, then behind another node, and in a second instance.
      const Bytes N = Make.Row(Row->Type, Row->SubType, Row->MinimumLength);
      // The three places try different boundaries: both ends of the text, a slash on either side,
      // and the position right after an instance separator.
      const Bytes Paths[] = {Path({N}), Path({Pci(0x1C, 4), N, Make.Generic()}),
                             Path({Make.Row(0x03, 0x17, 16), EndInstance(), N, Make.Row(0x04, 0x04, 4)})};
      for (const Bytes& P : Paths) {
        const std::string T = Text(P);
        SCOPED_TRACE(T);
        devpathparse::ParseError Error;
        const auto Parsed = devpathparse::ParseDevicePath(std::string_view(T), &Error);
        // The path's bytes are part of the message, so that a failing random node can be copied
        // into a fixed case.
        ASSERT_TRUE(Parsed.has_value()) << "row " << int(Row->Type) << "/" << int(Row->SubType) << " from " << Hex(P)
                                        << ": " << devpathparse::DescribeError(T, Error);
        // Compares text and not bytes, because some rows print fewer fields than the node holds.
        ASSERT_EQ(Text(*Parsed), T) << "read back as " << Hex(*Parsed) << " from " << Hex(P);
        const auto Marked = devpathparse::FindAmbiguity(P.data(), P.size());
        // Marked is read in the message only when the check fails, and it then holds a value.
        EXPECT_FALSE(Marked.has_value()) << "node " << Marked->Node << ": " << Marked->Message;
        ++Checked;
      }
    }
  }
  // Shows that no row was skipped: three paths for each row in each of the 40 rounds.
  EXPECT_EQ(Checked, 40u * NodeFormatterRows * 3);
}

// Nodes whose text shows every field read back byte for byte.
TEST_F(DevicePathParse, TextsThatShowEveryFieldGiveTheSameBytes) {
  NodeMaker Make(7);
  // Rows whose fixed layout the text shows completely.
  const std::pair<uint8_t, uint8_t> Complete[] = {
      {0x01, 0x01}, {0x01, 0x02}, {0x01, 0x03}, {0x01, 0x05}, {0x01, 0x06}, {0x02, 0x03}, {0x03, 0x02}, {0x03, 0x17},
      {0x03, 0x19}, {0x03, 0x1A}, {0x03, 0x1D}, {0x03, 0x05}, {0x03, 0x11}, {0x03, 0x12}, {0x03, 0x06}, {0x03, 0x09},
      {0x03, 0x14}, {0x03, 0x18}, {0x03, 0x1B}, {0x03, 0x1C}, {0x03, 0x1E}, {0x04, 0x05}, {0x04, 0x07}, {0x04, 0x06},
      {0x04, 0x09}, {0x05, 0x01}, {0x04, 0x03}, {0x01, 0x04}, {0x04, 0x04}};
  for (int Round = 0; Round < 50; ++Round) {
    for (const auto& [Type, SubType] : Complete) {
      // The result is used without a check, so each pair above must have a row in the formatter
      // table.
      const NodeFormatterRow* Row = FindNodeFormatter(Type, SubType);
      // The generic node behind it prints its bytes in hex and so must come back exactly too; it
      // also shows that the first node's text ends where it should.
      const Bytes P = Path({Make.Row(Type, SubType, Row->MinimumLength), Make.Generic()});
      const std::string T = Text(P);
      SCOPED_TRACE(T);
      const auto Parsed = devpathparse::ParseDevicePath(std::string_view(T), nullptr);
      ASSERT_TRUE(Parsed.has_value());
      EXPECT_EQ(Hex(*Parsed), Hex(P));
    }
  }
}

// ---- documented fills and reading rules ------------------------------------------------

TEST_F(DevicePathParse, FieldsTheTextLeavesOutAreFilledAsDocumented) {
  const EFI_GUID Sas = GuidFromText("D487DDB4-008B-11D9-AFDC-001083FFCA4D");
  const EFI_GUID G = GuidFromText("12345678-9ABC-DEF0-1122-334455667788");
  // Text is read into Expected and must also be what Expected prints as, so these texts are in the
  // converter's own form.
  struct Fill {
    const char* Text;
    Bytes Expected;
  };
  // The order in the text is not the order in the node: UsbWwid(0x1,0x2,0x3,...) stores 3, 1, 2.
  // Values are little-endian, so the bytes of Msg(23,0102) are the 16-bit number 0x0201. A SAS
  // drive bay is stored less one in the high byte: bay 0x100 gives 0xFF in 0xFF62.
  const Fill Cases[] = {
      {",", Path({EndInstance()})},
      {"", Path({})},
      {"Uart(DEFAULT,DEFAULT,x,x)", Path({Node(0x03, 0x0E, Body().U32(0).U64(0).U8(0).U8(6).U8(4))})},
      {"Uart(-1,8,N,1.5)", Path({Node(0x03, 0x0E, Body().U32(0).U64(~0ull).U8(8).U8(1).U8(2))})},
      {"HD(-1,MBR,0x12345678,0x800,0x1000)",
       Path({Node(0x04, 0x01, Body().U32(0xFFFFFFFF).U64(0x800).U64(0x1000).U32(0x12345678).Zeros(12).U8(1).U8(1))})},
      {"HD(2,GPT,12345678-9ABC-DEF0-1122-334455667788,0x22,0x10)",
       Path({Node(0x04, 0x01, Body().U32(2).U64(0x22).U64(0x10).Guid(G).U8(2).U8(2))})},
      {"HD(3,7,0,0x1,0x2)", Path({Node(0x04, 0x01, Body().U32(3).U64(1).U64(2).Zeros(16).U8(1).U8(7))})},
      {"iSCSI(t,0x1,0x0001020304050607,CRC32C,None,CHAP_UNI,reserved)",
       Path({Node(0x03, 0x13, Body().U16(1).U16(0x1002).Raw({0, 1, 2, 3, 4, 5, 6, 7}).U16(1).Ascii("t"))})},
      {"IPv4(10.0.0.1)", Path({Node(0x03, 0x0C, Body().Zeros(4).Raw({10, 0, 0, 1}).Zeros(15))})},
      {"IPv6(FE80:0000:0000:0000:0000:0000:0000:0001)",
       Path(
           {Node(0x03, 0x0D, Body().Zeros(16).Raw({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).Zeros(24))})},
      {"Dns()", Path({Node(0x03, 0x1F, Body().U8(0))})},
      {"UsbWwid(0x1,0x2,0x3,\"\")", Path({Node(0x03, 0x10, Body().U16(3).U16(1).U16(2))})},
      {"UsbWwid(0x1,0x2,0x3,\"a(\")b\")",
       Path({Node(0x03, 0x10, Body().U16(3).U16(1).U16(2).Utf16(u"a(\")b", false))})},
      {"SAS(0x1,0x2,0x3,SATA,Internal,Direct,0,0x0)",
       Path({Node(0x03, 0x0A, Body().Guid(Sas).U32(0).U64(1).U64(2).U16(0x11).U16(3))})},
      {"SAS(0x1,0x2,0x3,SAS,External,Expanded,0x100,0x9)",
       Path({Node(0x03, 0x0A, Body().Guid(Sas).U32(9).U64(1).U64(2).U16(0xFF62).U16(3))})},
      {"SasEx(0x0102030405060708,0x1112131415161718,0x2,NoTopology,0,0,0)",
       Path({Node(
           0x03, 0x16,
           Body().Raw({1, 2, 3, 4, 5, 6, 7, 8}).Raw({0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18}).U16(0).U16(2))})},
      {"CDROM(0x2)", Path({Node(0x04, 0x02, Body().U32(2).Zeros(16))})},
      {"Ata(0x1)", Path({Node(0x03, 0x01, Body().U16(0).U16(1))})},
      // The HID string repeats the HID text, so that the node keeps the
      // AcpiEx form: only a UID string would make it AcpiExp.
      {"AcpiEx(PNP0A05,PNP0C09,U)",
       Path({Node(0x02, 0x02, Body().U32(0x0A0541D0).U32(0).U32(0x0C0941D0).Ascii("PNP0A05").Ascii("U").Ascii(""))})},
      // An id that would make a root bridge is a string here.
      {"AcpiEx(PNP0A03,x,0x1)",
       Path({Node(0x02, 0x02, Body().U32(0).U32(1).U32(0).Ascii("PNP0A03").Ascii("").Ascii("x"))})},
      {"AcpiExp(PNP0A05,0,U1)",
       Path({Node(0x02, 0x02, Body().U32(0x0A0541D0).U32(0).U32(0).Ascii("").Ascii("U1").Ascii(""))})},
      {"PciRoot(PR0)", Path({Node(0x02, 0x02, Body().U32(0x0A0341D0).U32(0).U32(0).Ascii("").Ascii("PR0").Ascii(""))})},
      // A UID string that is not "0x" and hex digits: an expanded node.
      {"PciRoot(0)", Path({Node(0x02, 0x02, Body().U32(0x0A0341D0).U32(0).U32(0).Ascii("").Ascii("0").Ascii(""))})},
      {"PciRoot()", Path({Node(0x02, 0x02, Body().U32(0x0A0341D0).U32(0).U32(0).Ascii("").Ascii("").Ascii(""))})},
      {"Uri(http://a/b)/Pci(0x0,0x0)", Path({Node(0x03, 0x18, Body().Ascii("http://a/b", false)), Pci(0, 0)})},
      {"Uri(a(b)c)", Path({Node(0x03, 0x18, Body().Ascii("a(b)c", false))})},
      {"Uri(http://a/(x)/)/Pci(0x0,0x0)", Path({Node(0x03, 0x18, Body().Ascii("http://a/(x)/", false)), Pci(0, 0)})},
      {"Hello", Path({FilePath(u"Hello")})},
      {"\\(x86)\\a b,c", Path({FilePath(u"\\(x86)\\a b"), EndInstance(), FilePath(u"c")})},
      {"\\EFI\\BOOT\\BOOTX64.EFI", Path({FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")})},
      {"BOOTX64.EFI,x", Path({FilePath(u"BOOTX64.EFI"), EndInstance(), FilePath(u"x")})},
      {"\\a b\\c(1).efi", Path({FilePath(u"\\a b\\c(1).efi")})},
      {"iSCSI(a,b,0x1,0x0001020304050607,None,None,None,TCP)",
       Path({Node(0x03, 0x13, Body().U16(0).U16(0x0800).Raw({0, 1, 2, 3, 4, 5, 6, 7}).U16(1).Ascii("a,b"))})},
      {"Msg(23,0102)", Path({Node(0x03, 0x17, Body().U16(0x0201))})},
      {"Path(6,1)", Path({Node(0x06, 0x01)})},
      {"Wi-Fi()", Path({Node(0x03, 0x1C, Body().Zeros(32))})},
      {"VenHw(12345678-9ABC-DEF0-1122-334455667788,00FF)", Path({Node(0x01, 0x04, Body().Guid(G).Raw({0, 0xFF}))})},
  };
  // Reads each text once, then checks the bytes and the text they print as; the error is described
  // only if reading failed.
  for (const Fill& C : Cases) {
    SCOPED_TRACE(C.Text);
    devpathparse::ParseError Error;
    const auto Parsed = devpathparse::ParseDevicePath(std::string_view(C.Text), &Error);
    ASSERT_TRUE(Parsed.has_value()) << devpathparse::DescribeError(C.Text, Error);
    EXPECT_EQ(Hex(*Parsed), Hex(C.Expected));
    EXPECT_EQ(Text(*Parsed), C.Text);
  }
}

// The full text forms: every field of a node that the display form leaves
// out, read into its bytes; the converter still prints the display form.
TEST_F(DevicePathParse, FullFormsReadBackToTheBytesTheyDescribe) {
  // Adds Display to the pair of the test above, because here the text read and the text printed
  // differ.
  struct Full {
    const char* Text;
    Bytes Expected;
    const char* Display;
  };
  const auto Ipv4 = [](std::initializer_list<uint8_t> Local, std::initializer_list<uint8_t> Remote, uint16_t LocalPort,
                       uint16_t RemotePort, uint16_t Protocol, uint8_t Static, std::initializer_list<uint8_t> Gateway,
                       std::initializer_list<uint8_t> Mask) {
    return Node(
        0x03, 0x0C,
        Body().Raw(Local).Raw(Remote).U16(LocalPort).U16(RemotePort).U16(Protocol).U8(Static).Raw(Gateway).Raw(Mask));
  };
  // fe80::1 in full: the "::" stands for the zeros between the first two bytes and the last one.
  const Bytes Fe80 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const Bytes Zero16(16, 0);
  const Bytes Mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 0, 1};
  const Bytes Doc = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  // Kept in a variable because the table stores its c_str(), which must stay valid as long as the
  // table is used.
  const std::string Fe80Text = "IPv6(FE80:0000:0000:0000:0000:0000:0000:0001)";
  const Full Cases[] = {
      {"IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)",
       Path({Ipv4({0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0})}), "IPv4(0.0.0.0)"},
      {"IPv4(192.168.1.2,TCP,Static,192.168.1.50,192.168.1.1,255.255.255.0)",
       Path({Ipv4({192, 168, 1, 50}, {192, 168, 1, 2}, 0, 0, 6, 1, {192, 168, 1, 1}, {255, 255, 255, 0})}),
       "IPv4(192.168.1.2)"},
      {"IPv4(10.0.0.1:69,UDP,DHCP,10.0.0.9:1024,10.0.0.254,255.0.0.0)",
       Path({Ipv4({10, 0, 0, 9}, {10, 0, 0, 1}, 1024, 69, 17, 0, {10, 0, 0, 254}, {255, 0, 0, 0})}), "IPv4(10.0.0.1)"},
      {"IPv4(10.0.0.1,17)", Path({Ipv4({0, 0, 0, 0}, {10, 0, 0, 1}, 0, 0, 17, 0, {0, 0, 0, 0}, {0, 0, 0, 0})}),
       "IPv4(10.0.0.1)"},
      {"IPv4(10.0.0.1,TCP,Static)", Path({Ipv4({0, 0, 0, 0}, {10, 0, 0, 1}, 0, 0, 6, 1, {0, 0, 0, 0}, {0, 0, 0, 0})}),
       "IPv4(10.0.0.1)"},
      {"IPv6(fe80::1)", Path({Node(0x03, 0x0D, Body().Raw(Zero16).Raw(Fe80).Zeros(24))}), Fe80Text.c_str()},
      {"IPv6(FE80::0001)", Path({Node(0x03, 0x0D, Body().Raw(Zero16).Raw(Fe80).Zeros(24))}), Fe80Text.c_str()},
      {"IPv6(::)", Path({Node(0x03, 0x0D, Body().Zeros(60 - 4))}), "IPv6(0000:0000:0000:0000:0000:0000:0000:0000)"},
      {"IPv6(::ffff:192.168.0.1)", Path({Node(0x03, 0x0D, Body().Raw(Zero16).Raw(Mapped).Zeros(24))}),
       "IPv6(0000:0000:0000:0000:0000:FFFF:C0A8:0001)"},
      {"IPv6(2001:db8::10,TCP,StatefulAutoConfigure,fe80::1,64,fe80::1)",
       Path({Node(0x03, 0x0D, Body().Raw(Fe80).Raw(Doc).U16(0).U16(0).U16(6).U8(2).U8(64).Raw(Fe80))}),
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0010)"},
      {"IPv6([2001:db8::10]:80,TCP,Static,[fe80::1]:5000,0,::)",
       Path({Node(0x03, 0x0D, Body().Raw(Fe80).Raw(Doc).U16(5000).U16(80).U16(6).U8(0).U8(0).Raw(Zero16))}),
       "IPv6(2001:0DB8:0000:0000:0000:0000:0000:0010)"},
      {"IPv6(1::,UDP,StatelessAutoConfigure)",
       Path({Node(0x03, 0x0D,
                  Body()
                      .Raw(Zero16)
                      .Raw({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
                      .U16(0)
                      .U16(0)
                      .U16(17)
                      .U8(1)
                      .U8(0)
                      .Raw(Zero16))}),
       "IPv6(0001:0000:0000:0000:0000:0000:0000:0000)"},
      {"Dns(::1,fe80::1)",
       Path({Node(0x03, 0x1F, Body().U8(1).Raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).Raw(Fe80))}),
       "Dns(0000:0000:0000:0000:0000:0000:0000:0001,FE80:0000:0000:0000:0000:0000:0000:0001)"},
      {"Ata(Secondary,Slave,3)", Path({Node(0x03, 0x01, Body().U8(1).U8(1).U16(3))}), "Ata(0x3)"},
      {"Ata(Primary,Master,0x0)", Path({Node(0x03, 0x01, Body().U8(0).U8(0).U16(0))}), "Ata(0x0)"},
      {"CDROM(0x1,0x800,4096)", Path({Node(0x04, 0x02, Body().U32(1).U64(0x800).U64(4096))}), "CDROM(0x1)"},
      {"PciRoot(0x0)/Pci(0x1C,0x4)/MAC(001122334455,0x1)/IPv4(192.168.0.10,TCP,Static,192.168.0.2,0.0.0.0,0.0.0.0)",
       Path({Node(0x02, 0x01, Body().U32(0x0A0341D0).U32(0)), Pci(0x1C, 4),
             Node(0x03, 0x0B, Body().Raw({0, 0x11, 0x22, 0x33, 0x44, 0x55}).Zeros(26).U8(1)),
             Ipv4({192, 168, 0, 2}, {192, 168, 0, 10}, 0, 0, 6, 1, {0, 0, 0, 0}, {0, 0, 0, 0})}),
       "PciRoot(0x0)/Pci(0x1C,0x4)/MAC(001122334455,0x1)/IPv4(192.168.0.10)"},
  };
  for (const Full& C : Cases) {
    SCOPED_TRACE(C.Text);
    devpathparse::ParseError Error;
    const auto Parsed = devpathparse::ParseDevicePath(std::string_view(C.Text), &Error);
    ASSERT_TRUE(Parsed.has_value()) << devpathparse::DescribeError(C.Text, Error);
    EXPECT_EQ(Hex(*Parsed), Hex(C.Expected));
    // The comparison is with Display, since the converter drops what the longer form spelled out;
    // the byte check above is what proves that those fields were read.
    EXPECT_EQ(Text(*Parsed), C.Display);
  }
}

// ---- malformed texts ---------------------------------------------------------------------

struct Malformed {
  const char* Text;
  // Counted in characters, not bytes: in the last case a two-byte letter comes first, and the end
  // of the text is at 11 although the text is 12 bytes long.
  size_t Position;
  const char* Message;
};

TEST_F(DevicePathParse, MalformedTextsNameThePositionAndWhatWasExpected) {
  // A missing part is reported where it should stand, so "Pci(0x1C," fails at its end, 9. A number
  // out of range is reported at its start. A text that reads but is not the converter's spelling
  // is reported at the first character that differs: in "Pci(0x1c,0x0)" that is the small "c" at
  // 7.
  const Malformed Cases[] = {
      {"Pci(0x1C,", 9, "expected a function number"},
      {"Pci(0x1C", 8, "expected \",\""},
      {"Pci(0x1C,0x0", 12, "expected \")\""},
      {"Pci(1C,0x0)", 4, "expected a device number"},
      {"Pci(0x1C,0x0)x", 13, "expected \"/\", \",\" or the end of the text after a node"},
      {"Pci(0x100,0x0)", 4, "expected a device number of at most 8 bits"},
      {"Pci(0x1c,0x0)", 7, "expected the text this node converts to, \"Pci(0x1C,0x0)\""},
      {"Pci(0x01,0x0)", 6, "expected the text this node converts to, \"Pci(0x1,0x0)\""},
      {"PciRoot(0x0)Pci(0x0,0x0)", 12, "expected \"/\", \",\" or the end of the text after a node"},
      {"Pci(0x0,0x0),/x", 13, "expected a node (the text of a path does not begin with \"/\")"},
      {"/PciRoot(0x0)", 0, "expected a node (the text of a path does not begin with \"/\")"},
      {"PciRoot(0x0)/Pcie(0x1)", 13, "expected a node name, not \"Pcie\""},
      {"Floppy(x)", 7, "expected a UID"},
      {"Acpi(PNP0A0,0x0)", 11, "expected a PNP product number (4 hex digits)"},
      {"Acpi(PNP0A03,0x0)", 0, "expected the text this node converts to, \"PciRoot(0x0)\""},
      {"VenMsg(E0C14753-F9BE-11D2-9A0C-0090273FC14D)", 3, "expected the text this node converts to, \"VenPcAnsi()\""},
      {"VenHw(E0C14753-F9BE-11D2-9A0C)", 6, "expected a vendor GUID (a GUID, 8-4-4-4-12 hex digits)"},
      {"VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D,)", 43, "expected vendor data in hex digits"},
      {"VenHw(E0C14753-F9BE-11D2-9A0C-0090273FC14D,ABC)", 46, "expected a second hex digit of the byte"},
      {"UartFlowCtrl(Both)", 13, "expected a flow control: \"None\", \"Hardware\" or \"XonXoff\""},
      {"Uart(115200,8,Q,1)", 14, "expected a parity: \"D\", \"N\", \"E\", \"O\", \"M\", \"S\" or \"x\""},
      {"Uart(115200,0,N,1)", 12, "expected the text this node converts to, \"Uart(115200,DEFAULT,N,1)\""},
      {"Uart(99999999999999999999,8,N,1)", 5, "expected a baud rate or \"DEFAULT\" in the range of a 64-bit field"},
      {"SasEx(0x0102030405060708,0x1112131415161718,0x2,SATA,Outside,Direct,0)", 53,
       "expected a device place: \"External\" or \"Internal\""},
      {"SAS(0x1,0x2,0x3,SAS,Internal,Direct,0x0,0x0)", 36, "expected a drive bay number from 0x1 to 0x100"},
      {"NVMe(0x1,1D-2C-B0-71-5B-38-25)", 29, "expected \"-\""},
      {"IPv4(192.168.0.256)", 15, "expected an IPv4 address byte in the range of a 8-bit field"},
      {"IPv6(FE80::1::2)", 12, "expected one \"::\" at most in an IPv6 address"},
      {"IPv6(FE80:1)", 11, "expected \":\" and an IPv6 address group (8 groups, or \"::\")"},
      {"IPv6(1:2:3:4:5:6:7:8:9)", 20, "expected \")\""},
      {"IPv6(12345::)", 5, "expected an IPv6 address group of at most 4 hex digits"},
      {"IPv6(1:2:3:4:5:6:7::8)", 5, "expected fewer than 8 groups with \"::\" in an IPv6 address"},
      {"IPv4(10.0.0.1,TCP,Dynamic)", 18, "expected an address origin: \"Static\" or \"DHCP\""},
      {"IPv4(10.0.0.1,ICMP)", 14, "expected a protocol: \"TCP\", \"UDP\" or a protocol number"},
      {"Ata(Primary,0x0)", 12, "expected a drive: \"Master\" or \"Slave\""},
      {"CDROM(0x1,0x2)", 13, "expected \",\""},
      {"Dns(8.8.8.8,FE80:0000:0000:0000:0000:0000:0000:0001)", 12, "expected an IPv4 address byte"},
      {"HD(1,MBR,0x12345678,0x800)", 25, "expected \",\""},
      {"HD(1,1,0,0x800,0x1000)", 5, "expected the text this node converts to, \"HD(1,MBR,0x00000000,0x800,0x1000)\""},
      {"Wi-Fi(ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456)", 38, "expected the end of the SSID (32 characters at most)"},
      {"Uri(http://a", 12, "expected \")\" to end the URI"},
      {"Uri(\xE2\x82\xAC)", 4, "expected a URI of characters up to U+00FF"},
      {"BBS(Tape,x)", 4, "expected a device type: \"Floppy\", \"HD\", \"CDROM\", \"PCMCIA\", \"USB\" or \"Network\""},
      {"iSCSI(name)", 11, "expected \",\" after the target name"},
      {"iSCSI(n,0x1,0x0001020304050607,None,None,CHAP_BI)", 48, "expected \",\""},
      {"UsbClass(0x1,0x2,0x3,0x4,0x5)", 3, "expected the text this node converts to, \"UsbHID(0x1,0x2,0x4,0x5)\""},
      {"Msg(23,000102030405060708090A0B)", 0,
       "expected the text this node converts to, \"NVMe(0x3020100,0B-0A-09-08-07-06-05-04)\""},
      {"Path(127,255)", 0, "expected a node that can stand inside a path (an End Entire node has no text)"},
      {"Path(127,1)", 0, "expected the text this node converts to, \",\""},
      {"Path(1,7)", 0, "expected the text this node converts to, \"HardwarePath(7)\""},
      {"Path(256,1)", 5, "expected a node type in the range of a 8-bit field"},
      {"HardwarePath(7,)", 15, "expected the node's bytes in hex digits"},
      {"\xFF", 0, "expected UTF-8 text"},
      {"Pci(0x0,0x0)/\xC3\xA9\xC3", 14, "expected UTF-8 text"},
      {"\xC3\xA9/Pci(0x1C,", 11, "expected a function number"},
  };
  for (const Malformed& C : Cases) {
    SCOPED_TRACE(C.Text);
    // New for each case, so that a position or message left over from the case before cannot
    // satisfy the checks.
    devpathparse::ParseError Error;
    EXPECT_FALSE(devpathparse::ParseDevicePath(std::string_view(C.Text), &Error).has_value());
    EXPECT_EQ(Error.Position, C.Position);
    EXPECT_EQ(Error.Message, C.Message);
  }
}

// Typing mistakes that once read as other nodes (an empty node for "//" or
// a trailing "/", a file path for a node with a blank or a missing
// parenthesis, a free-text node that swallowed the next one) are errors at
// their place.
TEST_F(DevicePathParse, TyposAreErrorsNotOtherNodes) {
  // Name labels the case in the output, since several of these texts differ by a single character.
  struct Typo {
    const char* Name;
    const char* Text;
    size_t Position;
    const char* Message;
  };
  // Several rows point into this string, so it must live as long as the table.
  const std::string FileRule =
      "expected a node name and \"(\", or a file path, which starts with \"\\\" or holds no \"(\" or \")\"";
  const Typo Cases[] = {
      {"trailing slash", "PciRoot(0x0)/Pci(0x1C,0x4)/", 27, "expected a node after \"/\", not the end of the text"},
      {"double slash", "PciRoot(0x0)//Pci(0x1C,0x4)", 13, "expected a node after \"/\", not \"/\""},
      {"trailing double slash", "PciRoot(0x0)//", 13, "expected a node after \"/\", not \"/\""},
      {"slash before an instance separator", "PciRoot(0x0)/,Pci(0x0,0x0)", 13,
       "expected a node after \"/\", not \",\""},
      {"blank before the parenthesis", "PciRoot(0x0)/Pci (0x1C,0x4)", 16,
       "expected \"(\" right after the node name \"Pci\", not a blank"},
      {"tab before the parenthesis", "Pci\t(0x1C,0x4)", 3,
       "expected \"(\" right after the node name \"Pci\", not a blank"},
      {"no-break space before the parenthesis", "Pci\xC2\xA0(0x1C,0x4)", 3,
       "expected \"(\" right after the node name \"Pci\", not a blank"},
      {"leading blank", " PciRoot(0x0)", 0, "expected a node, not a blank"},
      {"blank after a slash", "PciRoot(0x0)/ Pci(0x1C,0x4)", 13, "expected a node, not a blank"},
      {"blank after an instance separator", "PciRoot(0x0), Pci(0x1C,0x4)", 13, "expected a node, not a blank"},
      {"missing opening parenthesis", "PciRoot(0x0)/Pci0x1C,0x4)", 24, FileRule.c_str()},
      {"wrong bracket", "PciRoot(0x0)/Pci[0x1C](0x4)", 22, FileRule.c_str()},
      {"file name with parentheses but no backslash", "a b(1).efi", 3, FileRule.c_str()},
      {"closing parenthesis alone", "x)", 1, FileRule.c_str()},
      {"unbalanced arguments", "PciRoot(0x0)/Pci(0x1C,0x4", 25, "expected \")\""},
      {"extra closing parenthesis", "PciRoot(0x0)/Pci(0x1C,0x4))", 26,
       "expected \"/\", \",\" or the end of the text after a node"},
      {"free text that would swallow the next node", "Uri(http://a/Pci(0x0,0x0)", 25, "expected \")\" to end the URI"},
      {"free text with an unpaired parenthesis", "Uri(a)b)", 6,
       "expected \"/\", \",\" or the end of the text after a node"},
      {"serial with an unpaired parenthesis", "UsbWwid(0x1,0x2,0x3,\"a)\")", 22,
       "expected \"\")\" to end the serial number"},
      {"description that swallows the next node", "BBS(HD,Disk/Pci(0x0,0x0)", 24,
       "expected \")\" to end the description"},
  };
  for (const Typo& C : Cases) {
    SCOPED_TRACE(C.Name);
    devpathparse::ParseError Error;
    const auto Parsed = devpathparse::ParseDevicePath(std::string_view(C.Text), &Error);
    // Shows what the text was wrongly read as; the inner check keeps an empty result from being
    // used.
    EXPECT_FALSE(Parsed.has_value()) << C.Name << " read as " << (Parsed ? Text(*Parsed) : "");
    EXPECT_EQ(Error.Position, C.Position) << C.Name;
    EXPECT_EQ(Error.Message, C.Message) << C.Name;
  }
}

// Paths whose text, exact as it is, stands for other nodes: the first such
// node and where its text begins.
TEST_F(DevicePathParse, TextsThatReadAsOtherNodesAreFound) {
  const EFI_GUID FlowControl = GuidFromText("37499A9D-542F-4C89-A026-35DA142094E4");
  // A flow control map of 3 is the value that prints nothing, which NodeMaker avoids and this test
  // needs.
  const Bytes Silent = Node(0x03, 0x0A, Body().Guid(FlowControl).U32(3));
  struct Case {
    const char* Name;
    Bytes PathBytes;
    // The index counts separators too: in the case of the second instance the "," is node 1, and
    // the file name is node 3.
    std::optional<size_t> Node;  // nothing: the text reads back as the path's nodes
    // Where the node's text starts in the text of the whole path: behind "PciRoot(0x0)/" that is
    // 13. It counts characters, so one beyond the BMP counts once, although it takes two UTF-16
    // units.
    size_t Position;
    const char* Message;
  };
  // The last three cases must find nothing: a plain boot path, a node whose text drops fields but
  // still reads as the same node, and bytes without an end node, even though their file name ends
  // in a comma.
  const Case Cases[] = {
      {"file name that reads as two nodes", Path({PciRoot(0), FilePath(u"Pci(0x1C,0x4)/Pci(0x0,0x0)")}), 1, 13,
       "its text reads as 2 nodes, \"Pci(0x1C,0x4)\", \"Pci(0x0,0x0)\""},
      {"file name that reads as a node", Path({FilePath(u"PciRoot(0x0)")}), 0, 0,
       "its text reads as another node, \"PciRoot(0x0)\""},
      {"file name with a slash", Path({FilePath(u"\\EFI/BOOT")}), 0, 0,
       "its text reads as 2 nodes, \"\\EFI\", \"BOOT\""},
      {"file name ending in a comma", Path({FilePath(u"a,"), FilePath(u"b")}), 0, 0,
       "its text reads as 2 nodes, \"a\", \",\""},
      {"file name with parentheses", Path({Pci(0x1C, 0), FilePath(u"x(1).efi")}), 1, 14,
       "the text does not read back: expected a node name, not \"x\""},
      {"file name starting with a blank", Path({FilePath(u" x")}), 0, 0,
       "the text does not read back: expected a node, not a blank"},
      {"node that prints nothing", Path({PciRoot(0), Silent, Pci(1, 0)}), 1, 13,
       "the node prints no text, and a path text has no empty node"},
      {"node that prints nothing last", Path({PciRoot(0), Silent}), 1, 13,
       "the node prints no text, and a path text has no empty node"},
      {"in the second instance", Path({Pci(0, 0), EndInstance(), Pci(1, 0), FilePath(u"Pci(0x2,0x0)")}), 3, 26,
       "its text reads as another node, \"Pci(0x2,0x0)\""},
      {"URI with an unpaired parenthesis", Path({Node(0x03, 0x18, Body().Ascii("a)b", false))}), 0, 0,
       "the text does not read back: expected \"/\", \",\" or the end of the text after a node"},
      {"characters beyond the BMP before the node", Path({FilePath(u"\\\U0001F600"), FilePath(u"a,")}), 1, 3,
       "its text reads as 2 nodes, \"a\", \",\""},
      {"an ordinary boot path", Path({PciRoot(0), Pci(0x1D, 0), Nvme(1, 0), FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI")}),
       std::nullopt, 0, ""},
      {"fields the text leaves out", Path({Node(0x03, 0x0C, Body().Zeros(4).Raw({10, 0, 0, 1}).Zeros(15))}),
       std::nullopt, 0, ""},
      {"no end node", Concat({Pci(0, 0), FilePath(u"a,")}), std::nullopt, 0, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto Found = devpathparse::FindAmbiguity(C.PathBytes.data(), C.PathBytes.size());
    ASSERT_EQ(Found.has_value(), C.Node.has_value()) << C.Name << (Found ? ": " + Found->Message : "");
    // Position and Message of a case without an ambiguity are placeholders and are not compared.
    if (!Found) continue;
    EXPECT_EQ(Found->Node, *C.Node) << C.Name;
    EXPECT_EQ(Found->Position, C.Position) << C.Name;
    EXPECT_EQ(Found->Message, C.Message) << C.Name;
  }
}

TEST_F(DevicePathParse, ErrorsQuoteTheTextAroundTheirPlace) {
  devpathparse::ParseError Error;
  ASSERT_FALSE(devpathparse::ParseDevicePath(std::string_view("Pci(0x1C,"), &Error));
  // A short text is quoted whole, even when the place is its end.
  EXPECT_EQ(devpathparse::DescribeError("Pci(0x1C,", Error), "`Pci(0x1C,` at 9: expected a function number");
  std::string Long;
  // 20 nodes of 13 characters and a last one of 9 make 269 characters, so the error at the closing
  // parenthesis is at 268.
  for (int i = 0; i < 20; ++i) Long += "Pci(0x0,0x0)/";
  Long += "Pci(0x0,)";
  ASSERT_FALSE(devpathparse::ParseDevicePath(std::string_view(Long), &Error));
  EXPECT_EQ(Error.Position, Long.size() - 1);
  // A long text is cut: the 30 characters before the place are kept and "..." stands for the rest.
  // The number still counts from the start of the full text.
  EXPECT_EQ(
      devpathparse::DescribeError(Long, Error),
      "`...0x0,0x0)/Pci(0x0,0x0)/Pci(0x0,)` at " + std::to_string(Long.size() - 1) + ": expected a function number");
  // What text output escapes is escaped here too: controls, a line feed,
  // a right-to-left override, a next line, bytes that are not UTF-8.
  const std::string Rlo = "\xe2\x80\xae";  // NOLINT(misc-misleading-bidirectional): U+202E
  const struct {
    const char* Name;
    std::string Text;
    std::string Shown;
  } Hostile[] = {
      {"tab and C0", "a\tb/Pci(\x01", "`a\\tb/Pci(\\x01` at 8: expected a device number"},
      {"escape sequence and line feed", "Pci(\x1b[2J\nforged",
       "`Pci(\\x1b[2J\\nforged` at 4: expected a device number"},
      {"override and next line", "Pci(" + Rlo + "\xc2\x85", "`Pci(\\u{202e}\\u{0085}` at 4: expected a device number"},
      {"not UTF-8", "Pci(\xff", "`Pci(\\xff` at 4: expected UTF-8 text"},
  };
  for (const auto& C : Hostile) {
    ASSERT_FALSE(devpathparse::ParseDevicePath(std::string_view(C.Text), &Error)) << C.Name;
    EXPECT_EQ(devpathparse::DescribeError(C.Text, Error), C.Shown) << C.Name;
  }
}

TEST_F(DevicePathParse, UsesNoneOfTheCallersPool) {
  // Counts calls rather than buffers in use, so a buffer that was taken and freed again would be
  // noticed too.
  const uint64_t Before = Fw.Pool().AllocationCalls();
  EXPECT_TRUE(devpathparse::ParseDevicePath(std::string_view("PciRoot(0x0)/Pci(0x1D,0x1)/Pci(0x0,0x0)"), nullptr));
  // The failing text matters as much as the good one, because an error leaves the parser by
  // another path.
  EXPECT_FALSE(devpathparse::ParseDevicePath(std::string_view("PciRoot(0x0)/Pci(0x1D,"), nullptr));
  EXPECT_EQ(Fw.Pool().AllocationCalls(), Before);
  // The global the pool functions depend on must still point at this firmware after both calls;
  // otherwise later conversions in the caller would use the wrong services.
  EXPECT_EQ(SavedBootServices, Fw.BootServices());
}

TEST_F(DevicePathParse, NulCharactersAndLongTextsAreHandled) {
  devpathparse::ParseError Error;
  // The length is given because a string made from the pointer alone would stop at the zero, after
  // 12 characters, and the text would then be a good path.
  const std::u16string WithNul(u"Pci(0x0,0x0)\0/x", 15);
  EXPECT_FALSE(devpathparse::ParseDevicePath(std::u16string_view(WithNul), &Error));
  // The zero itself is the place of the error: it neither ends the text nor counts as a separator.
  EXPECT_EQ(Error.Position, 12u);
  // A node longer than a node can be.
  std::string Huge = "Msg(32,";
  // Two digits make a byte, so this is 65532 bytes of data. With the 4 header bytes the node would
  // take 65536, one more than its 16-bit length can hold.
  Huge.append(size_t{2} * 65532, 'A');
  Huge += ")";
  EXPECT_FALSE(devpathparse::ParseDevicePath(std::string_view(Huge), &Error));
  // The place is the start of the node, because its total length is at fault and not one of its
  // digits.
  EXPECT_EQ(Error.Position, 0u);
  EXPECT_EQ(Error.Message, "expected a node of at most 65535 bytes (this one would take 65536)");
  // Many nodes.
  std::string Many;
  // The first node goes without the slash, since a path text must not begin with one.
  for (int i = 0; i < 5000; ++i) Many += i ? "/Pci(0x1,0x2)" : "Pci(0x1,0x2)";
  const auto Parsed = devpathparse::ParseDevicePath(std::string_view(Many), &Error);
  ASSERT_TRUE(Parsed.has_value());
  // Each PCI node takes 6 bytes and the end node 4: 30004 bytes in all.
  EXPECT_EQ(Parsed->size(), 5000u * 6 + 4);
}

}  // namespace
