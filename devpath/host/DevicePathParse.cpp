// SPDX-License-Identifier: Apache-2.0
#include "devpath/host/DevicePathParse.h"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "devpath/DevicePathText.h"
#include "devpath/host/HostPool.h"
#include "platform/Services.h"
#include "text/Escape.h"

namespace devpathparse {

namespace {

using Bytes = std::vector<uint8_t>;
using Guid = std::array<uint8_t, 16>;

// Every parsed node is checked by converting it with the driver's own
// formatters. They allocate through the saved boot-services table, so for the
// length of a check that table is a HostPool's: the caller's firmware
// (simulated or none) sees no allocation.

// The converter's text of one node, or nothing when it ran out of memory.
std::optional<std::u16string> NodeText(const Bytes& Node) {
  // The walk needs a terminator, so an End Entire node of 4 bytes goes behind a copy of the node.
  // The walk of an ordinary node then ends at Path.size(); an earlier end is how an End Entire
  // node passed in shows itself below.
  Bytes Path = Node;
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  // Must exist before the formatter allocates and outlive the PoolFree below, since both go
  // through the table it provides.
  HostPool Pool;
  DevicePathStop Stop = {};
  CHAR16* Text =
      FormatDevicePathBounded(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), Path.size(), &Stop);
  if (Text == nullptr) return std::nullopt;
  // Takes the text out of pool memory before it is freed.
  std::u16string Out(Text);
  PoolFree(Text);
  // A node that is itself an End node stops the walk: it has no text of its
  // own and cannot stand inside a path.
  if (Stop.Fault != DevicePathComplete || Stop.Offset != Path.size()) Out.push_back(u'\0');
  return Out;
}

// ---- Errors --------------------------------------------------------------------

struct Failure {
  // A position in UTF-16 code units of the text being parsed, not in characters; the UTF-8 entry
  // point and FindAmbiguity convert it.
  size_t At;
  // Either starts with "expected " or is a bare phrase such as "a node", which gets that word in
  // front before it is reported.
  std::string Message;
};

// Functions such as Word and FreeText end in this call without a return value, so it must not
// return.
[[noreturn]] void FailAt(size_t At, std::string Message) { throw Failure{At, std::move(Message)}; }

std::string Quote(std::string_view S) { return "\"" + std::string(S) + "\""; }

// ---- Node bytes -------------------------------------------------------------------

class NodeWriter {
 public:
  // The two Length bytes stay zero until Finish knows the size.
  NodeWriter(uint8_t Type, uint8_t SubType) : B_{Type, SubType, 0, 0} {}
  // Keeps the low 8 bits; the wider writers depend on that, as they pass the shifted value down
  // without masking. U16(0x1234) stores 34 12.
  NodeWriter& U8(uint64_t V) {
    B_.push_back(uint8_t(V));
    return *this;
  }
  NodeWriter& U16(uint64_t V) { return U8(V).U8(V >> 8); }
  NodeWriter& U32(uint64_t V) { return U16(V).U16(V >> 16); }
  NodeWriter& U64(uint64_t V) { return U32(V).U32(V >> 32); }
  NodeWriter& Raw(const uint8_t* P, size_t N) {
    B_.insert(B_.end(), P, P + N);
    return *this;
  }
  NodeWriter& Raw(const Bytes& V) { return Raw(V.data(), V.size()); }
  NodeWriter& Raw(const Guid& G) { return Raw(G.data(), G.size()); }
  // Fills unused parts of fixed-size fields, such as the rest of a 32-byte SSID or of an IPv4 slot
  // in a Dns node.
  NodeWriter& Zeros(size_t N) {
    B_.insert(B_.end(), N, 0);
    return *this;
  }
  // Characters below U+0100 as bytes, then a zero byte when Terminate.
  NodeWriter& Latin1(std::u16string_view S, bool Terminate) {
    for (char16_t C : S) B_.push_back(uint8_t(C));
    if (Terminate) B_.push_back(0);
    return *this;
  }
  // Stores code units as they are, low byte first, so surrogate pairs pass through unchanged.
  NodeWriter& Utf16(std::u16string_view S, bool Terminate) {
    for (char16_t C : S) U16(C);
    if (Terminate) U16(0);
    return *this;
  }
  // The node with its Length; a node holds at most 65535 bytes.
  Bytes Finish(size_t At) {
    if (B_.size() > 0xFFFF)
      FailAt(At, "a node of at most 65535 bytes (this one would take " + std::to_string(B_.size()) + ")");
    // Length includes the 4 header bytes. The test above ensures that it fits in 16 bits.
    B_[2] = uint8_t(B_.size());
    B_[3] = uint8_t(B_.size() >> 8);
    // Moves the bytes out, so a writer can be finished just once.
    return std::move(B_);
  }

 private:
  Bytes B_;
};

// ---- Known values of the formatters -------------------------------------------------

constexpr uint8_t AcpiSubType = 0x01;
constexpr uint8_t MsgVendorSubType = 0x0A;
constexpr uint8_t HardDriveSubType = 0x01;
constexpr uint8_t FilePathSubType = 0x04;

// Gives the in-memory byte order of a GUID, so that it can be compared and written byte by byte at
// compile time. Data1 0xE0C14753 becomes 53 47 C1 E0, while Data4 keeps its order.
constexpr Guid GuidBytes(const EFI_GUID& G) {
  Guid B{};
  for (int i = 0; i < 4; ++i) B[i] = uint8_t(G.Data1 >> (8 * i));
  B[4] = uint8_t(G.Data2);
  B[5] = uint8_t(G.Data2 >> 8);
  B[6] = uint8_t(G.Data3);
  B[7] = uint8_t(G.Data3 >> 8);
  for (int i = 0; i < 8; ++i) B[8 + i] = G.Data4[i];
  return B;
}

struct NamedGuid {
  std::u16string_view Name;
  Guid Value;
};

// Messaging vendor nodes that print a fixed text.
constexpr NamedGuid FixedMsgVendors[] = {
    {u"VenPcAnsi", GuidBytes(GuidFromText("E0C14753-F9BE-11D2-9A0C-0090273FC14D"))},
    {u"VenVt100", GuidBytes(GuidFromText("DFA66065-B419-11D3-9A2D-0090273FC14D"))},
    {u"VenVt100Plus", GuidBytes(GuidFromText("7BAEC70B-57E0-4C76-8E87-2F9E28088343"))},
    {u"VenUtf8", GuidBytes(GuidFromText("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"))},
    {u"DebugPort", GuidBytes(GuidFromText("EBA4E8D2-3858-41EC-A281-2647BA9660D0"))},
};
constexpr Guid FlowControlGuid = GuidBytes(GuidFromText("37499A9D-542F-4C89-A026-35DA142094E4"));
constexpr Guid SasGuid = GuidBytes(GuidFromText("D487DDB4-008B-11D9-AFDC-001083FFCA4D"));

// RAM disk forms by disk type.
constexpr NamedGuid RamDiskKinds[] = {
    {u"VirtualDisk", GuidBytes(GuidFromText("77AB535A-45FC-624B-5560-F7B281D1F96E"))},
    {u"VirtualCD", GuidBytes(GuidFromText("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"))},
    {u"PersistentVirtualDisk", GuidBytes(GuidFromText("5CEA02C9-4D07-69D3-269F-4496FBE096F9"))},
    {u"PersistentVirtualCD", GuidBytes(GuidFromText("08018188-42CD-BB48-100F-5387D53DED3D"))},
};

struct NamedValue {
  std::u16string_view Name;
  uint32_t Value;
};

// ACPI nodes of the PNP vendor, by product number.
constexpr NamedValue PnpShortNames[] = {
    {u"PciRoot", 0x0A03},  {u"PcieRoot", 0x0A08}, {u"Floppy", 0x0604},
    {u"Keyboard", 0x0301}, {u"Serial", 0x0501},   {u"ParallelPort", 0x0401},
};
// The letters "PNP" in the 5-bit packing of EisaId: P, N, P are 16, 14, 16, and 16 << 10 | 14 << 5
// | 16 is 0x41D0.
constexpr uint32_t PnpVendor = 0x41D0;

// The same pairs as UsbClassWords in MessagingText.cpp, looked up in the other direction. A class
// added there needs a row here and one in Keywords.
constexpr NamedValue UsbClassNames[] = {
    {u"UsbAudio", 0x01},     {u"UsbCDCControl", 0x02},  {u"UsbHID", 0x03},        {u"UsbImage", 0x06},
    {u"UsbPrinter", 0x07},   {u"UsbMassStorage", 0x08}, {u"UsbHub", 0x09},        {u"UsbCDCData", 0x0A},
    {u"UsbSmartCard", 0x0B}, {u"UsbVideo", 0x0E},       {u"UsbDiagnostic", 0xDC}, {u"UsbWireless", 0xE0},
};
// Class 0xFE forms, by subclass.
constexpr NamedValue UsbApplicationNames[] = {
    {u"UsbDeviceFirmwareUpdate", 1}, {u"UsbIrdaBridge", 2}, {u"UsbTestAndMeasurement", 3}};

constexpr NamedValue BbsDeviceNames[] = {{u"Floppy", 1}, {u"HD", 2},  {u"CDROM", 3},
                                         {u"PCMCIA", 4}, {u"USB", 5}, {u"Network", 6}};

constexpr NamedValue GenericTypeNames[] = {
    {u"HardwarePath", 0x01}, {u"AcpiPath", 0x02}, {u"Msg", 0x03}, {u"MediaPath", 0x04}, {u"BbsPath", 0x05}};

constexpr NamedValue FlowControlNames[] = {{u"None", 0}, {u"Hardware", 1}, {u"XonXoff", 2}};

// UART parity characters 0 to 5, and stop-bits texts 0 to 3; "x" stands for
// every other value.
constexpr std::u16string_view ParityChars = u"DNEOMS";
// The lowest value that the converter prints as "x". The original number is not in the text, so
// one representative stands for the others.
constexpr uint8_t ParityOther = 6;
// "1.5" has to come before "1", because Word takes the first row that is a prefix of the text;
// otherwise ".5" would be left over. Value 4 is the lowest that prints as "x".
constexpr NamedValue StopBitsNames[] = {{u"1.5", 2}, {u"D", 0}, {u"1", 1}, {u"2", 3}, {u"x", 4}};

// Nodes whose text is their name and "0x%x" fields: each field's offset,
// width and what it is, in the order the text shows them. The other bytes of
// the node are zero.
struct HexField {
  // Counted from the first byte of the node header, so 4 is the first byte after it.
  uint8_t Offset;
  uint8_t Width;  // bytes
  const char* What;
};

struct HexFieldForm {
  std::u16string_view Name;
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length;
  // Rows with fewer than three fields leave the rest zero, and a Width of 0 ends the list for
  // HexFields.
  HexField Fields[3];
};

// clang-format off
constexpr HexFieldForm HexFieldForms[] = {
    {u"Pci", 0x01, 0x01, 6, {{5, 1, "a device number"}, {4, 1, "a function number"}}},
    {u"PcCard", 0x01, 0x02, 5, {{4, 1, "a function number"}}},
    {u"MemoryMapped", 0x01, 0x03, 24, {{4, 4, "a memory type"}, {8, 8, "a start address"}, {16, 8, "an end address"}}},
    {u"Ctrl", 0x01, 0x05, 8, {{4, 4, "a controller number"}}},
    {u"BMC", 0x01, 0x06, 13, {{4, 1, "an interface type"}, {5, 8, "a base address"}}},
    {u"Scsi", 0x03, 0x02, 8, {{4, 2, "a target id"}, {6, 2, "a logical unit number"}}},
    {u"Fibre", 0x03, 0x03, 24, {{8, 8, "a world wide name"}, {16, 8, "a logical unit number"}}},
    {u"UFS", 0x03, 0x19, 6, {{4, 1, "a target id"}, {5, 1, "a logical unit number"}}},
    {u"SD", 0x03, 0x1A, 5, {{4, 1, "a slot number"}}},
    {u"eMMC", 0x03, 0x1D, 5, {{4, 1, "a slot number"}}},
    {u"USB", 0x03, 0x05, 6, {{4, 1, "a parent port number"}, {5, 1, "an interface number"}}},
    {u"Unit", 0x03, 0x11, 5, {{4, 1, "a logical unit number"}}},
    {u"Sata", 0x03, 0x12, 10,
     {{4, 2, "an HBA port number"}, {6, 2, "a port multiplier port number"}, {8, 2, "a logical unit number"}}},
    {u"I2O", 0x03, 0x06, 8, {{4, 4, "a target id"}}},
    {u"Offset", 0x04, 0x08, 24, {{8, 8, "a starting offset"}, {16, 8, "an ending offset"}}},
};
// clang-format on

template <size_t N>
const NamedValue* FindName(const NamedValue (&Table)[N], std::u16string_view Name) {
  // Compares whole names, unlike Word, which matches a prefix of the text. Null means no row has
  // the name.
  for (const NamedValue& Row : Table)
    if (Row.Name == Name) return &Row;
  return nullptr;
}

// Builds the list of choices for an error message; three rows a, b, c read "a", "b" or "c", with
// quotes.
template <size_t N>
std::string NameList(const NamedValue (&Table)[N]) {
  std::string S;
  for (size_t i = 0; i < N; ++i) {
    S += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + Quote(Utf8FromUtf16(Table[i].Name));
  }
  return S;
}

// ---- The parser --------------------------------------------------------------------

bool IsNameChar(char16_t C) {
  // The hyphen is needed for "Wi-Fi". A character outside this set ends the name, and without a
  // "(" right there the text is taken as a file path.
  return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || (C >= u'0' && C <= u'9') || C == u'-' || C == u'_';
}

// Characters that show as space: ASCII blanks and line ends, and the Unicode
// spaces.
bool IsBlank(char16_t C) {
  // Used to report a misplaced blank clearly, not to skip it: blanks are not allowed in front of a
  // node or between its name and "(".
  return C == u' ' || (C >= u'\t' && C <= u'\r') || C == 0x85 || C == 0xA0 || C == 0x1680 ||
         (C >= 0x2000 && C <= 0x200B) || C == 0x2028 || C == 0x2029 || C == 0x202F || C == 0x205F || C == 0x3000 ||
         C == 0xFEFF;
}

// Doubles as the test for a hex digit, with -1 for anything else. Peek returns 0 at the end of the
// text, which gives -1 too, so digit loops stop there.
int HexValue(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

// Where one node's text lies in the text of a whole path (UTF-16 code
// units), and whether the node is a File Path node.
struct NodeSpan {
  // Excludes the "/" in front of the node, in the parser's spans as well as in those of Spans, so
  // the two lists can be compared.
  size_t Start;
  size_t Length;
  bool File;
};

// Reads a path's text from left to right with one cursor, P_. Path splits it into nodes, Node
// picks a parser by name, and that parser moves P_ past the node's ")" and returns candidate node
// bytes. Check converts the candidates back to text and appends the first that reproduces the
// input, so the field readers may be lenient about leading zeros or letter case and still accept
// no other spelling. Full forms set Full_ to skip that comparison. Errors leave as a thrown
// Failure, after which the object should not be used again.
class TextParser {
 public:
  // Spans, when given, gets each node's place in Text as it is read.
  explicit TextParser(std::u16string_view Text, std::vector<NodeSpan>* Spans = nullptr) : S_(Text), Spans_(Spans) {}

  Bytes Path() {
    // Checked up front because Peek uses 0 for the end of the text, and a NUL inside a string
    // would cut the converted text short.
    for (size_t i = 0; i < S_.size(); ++i)
      if (S_[i] == 0) FailAt(i, "no NUL character (the text ends before it)");
    Bytes Out;
    while (P_ < S_.size()) {
      if (S_[P_] == u',') {
        // End This Instance: never preceded by "/".
        Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0});
        // An instance separator counts as a node of one character, as it does in Spans.
        if (Spans_ != nullptr) Spans_->push_back({P_, 1, false});
        ++P_;
        continue;
      }
      // Every other node follows text that ends in "," without a "/", and
      // any other text with exactly one.
      if (P_ > 0 && S_[P_ - 1] != u',') {
        if (S_[P_] != u'/') FailAt(P_, "expected \"/\" or \",\" after a node");
        ++P_;
        // "//", a "/" at the end or before ",": most likely a typo, so never
        // read as the one node that prints nothing.
        if (AtSeparator(P_))
          FailAt(P_, "expected a node after \"/\", not " + (P_ < S_.size() ? Quote(Utf8FromUtf16(S_.substr(P_, 1)))
                                                                           : std::string("the end of the text")));
      }
      Node(Out);
    }
    // An empty text runs no loop and gives a path of this End Entire node alone.
    Out.insert(Out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    return Out;
  }

 private:
  using Candidates = std::vector<Bytes>;
  using NodeParser = Candidates (TextParser::*)(size_t Start);

  // A node name and the member function that reads what follows its "(". The function gets the
  // position where the name starts.
  struct Keyword {
    std::u16string_view Name;
    // On entry P_ is just after "("; on return it must be just after the matching ")".
    NodeParser Parse;
  };
  static const Keyword Keywords[];
  static const Keyword* FindKeyword(std::u16string_view Name);

  std::u16string_view S_;
  size_t P_ = 0;
  std::vector<NodeSpan>* Spans_ = nullptr;
  // The node being read is in a full text form: it shows fields that the
  // converter's display form leaves out, or writes a field another way
  // ("::" in an IPv6 address), so its text is not the converter's.
  bool Full_ = false;

  static void Append(Bytes& Out, const Bytes& Node) { Out.insert(Out.end(), Node.begin(), Node.end()); }

  // The end of the text, "/" or ",": where a node's text may end.
  bool AtSeparator(size_t At) const { return At >= S_.size() || S_[At] == u'/' || S_[At] == u','; }

  // ---- one node
  void Node(Bytes& Out) {
    const size_t Start = P_;
    if (S_[P_] == u'/') FailAt(P_, "expected a node (the text of a path does not begin with \"/\")");
    if (IsBlank(S_[P_])) FailAt(P_, "expected a node, not a blank");
    size_t NameEnd = P_;
    while (NameEnd < S_.size() && IsNameChar(S_[NameEnd])) ++NameEnd;
    if (NameEnd > P_) {
      // Looks past blanks for a "(", so that "Pci (0x1,0x0)" gets a message about the blank
      // instead of being read as a file path.
      size_t After = NameEnd;
      while (After < S_.size() && IsBlank(S_[After])) ++After;
      if (After > NameEnd && After < S_.size() && S_[After] == u'(')
        FailAt(NameEnd, "expected \"(\" right after the node name " +
                            Quote(Utf8FromUtf16(S_.substr(P_, NameEnd - P_))) + ", not a blank");
    }
    Candidates Found;
    // Reset for each node; a full form in one node must not relax the check of the next.
    Full_ = false;
    // A node form needs a nonempty name directly followed by "(". Anything else is tried as a file
    // path, so "Pci" alone is a file name.
    const bool File = !(NameEnd > P_ && NameEnd < S_.size() && S_[NameEnd] == u'(');
    if (!File) {
      const std::u16string_view Name = S_.substr(P_, NameEnd - P_);
      const Keyword* K = FindKeyword(Name);
      const HexFieldForm* Form = nullptr;
      // Names are looked up in both tables, and a hex-field row takes precedence if a name should
      // ever be in both.
      for (const HexFieldForm& Row : HexFieldForms)
        if (Row.Name == Name) Form = &Row;
      if (K == nullptr && Form == nullptr) FailAt(Start, "expected a node name, not " + Quote(Utf8FromUtf16(Name)));
      // Steps over the "(", which is why parsers that read their own name back subtract one from
      // P_ - Start.
      P_ = NameEnd + 1;
      Found = Form != nullptr ? HexFields(*Form) : (this->*K->Parse)(Start);
      // Catches text behind the closing parenthesis, such as "Pci(0x1,0x0)x".
      if (!AtSeparator(P_)) FailAt(P_, "expected \"/\", \",\" or the end of the text after a node");
    } else {
      // A file path: the name, as it stands, up to the next separator. Only
      // a name that starts with "\\" may hold parentheses: any other text
      // with them is a node that did not read ("Pci[0x1C](", "Pci 0x1C)").
      const bool Rooted = S_[P_] == u'\\';
      for (; !AtSeparator(P_); ++P_)
        if (!Rooted && (S_[P_] == u'(' || S_[P_] == u')'))
          FailAt(P_,
                 "expected a node name and \"(\", or a file path, which starts with \"\\\" or holds no \"(\" "
                 "or \")\"");
      Found.push_back(
          NodeWriter(MEDIA_DEVICE_PATH, FilePathSubType).Utf16(S_.substr(Start, P_ - Start), true).Finish(Start));
    }
    // File paths go through the same check as named nodes, which also rejects a name that the
    // converter would print in another way.
    Check(Out, Start, Found);
    // Recorded after the check, so when a Failure is thrown the list holds just the nodes accepted
    // before it.
    if (Spans_ != nullptr) Spans_->push_back({Start, P_ - Start, File});
  }

  // Appends the first candidate whose converted text is this node's text;
  // a node read in a full text form (Full_), whose text is another than the
  // converter prints, is appended when it converts at all.
  void Check(Bytes& Out, size_t Start, const Candidates& Found) {
    const std::u16string_view Mine = S_.substr(Start, P_ - Start);
    // The text of the first candidate, kept for the error message in case none matches.
    std::optional<std::u16string> First;
    for (const Bytes& C : Found) {
      std::optional<std::u16string> Text = NodeText(C);
      // An absent text means lack of memory, not a bad node, so trying another candidate would not
      // help.
      if (!Text) FailAt(Start, "memory to check the node (out of memory)");
      // For a full form it is enough that the converter prints something and that the node is not
      // an End Entire node, marked by NodeText with a trailing NUL.
      if (*Text == Mine || (Full_ && !Text->empty() && Text->back() != u'\0')) {
        Append(Out, C);
        return;
      }
      if (!First) First = std::move(Text);
    }
    // Reached when the parser returned no candidate at all.
    if (!First) FailAt(Start, "a node");
    // Finds the first difference, so the error points at the character to change. "Pci(0x01,0x0)"
    // converts to "Pci(0x1,0x0)"; the two agree for 6 characters, and the error lies at Start + 6.
    size_t Same = 0;
    while (Same < Mine.size() && Same < First->size() && Mine[Same] == (*First)[Same]) ++Same;
    // Tested before the general message, because the NUL mark is no part of a text that could be
    // shown to a user.
    if (!First->empty() && First->back() == u'\0')
      FailAt(Start, "a node that can stand inside a path (an End Entire node has no text)");
    FailAt(Start + Same, "the text this node converts to, " + Quote(Utf8FromUtf16(*First)));
  }

  // ---- reading
  bool AtEnd() const { return P_ >= S_.size(); }
  // Returns 0 at the end, which cannot be confused with a character since Path has rejected NULs.
  char16_t Peek() const { return AtEnd() ? 0 : S_[P_]; }
  // Moves P_ only on a match, so callers can try alternatives one after another. It matches a
  // prefix, not a whole word.
  bool Accept(std::u16string_view T) {
    if (S_.substr(P_, T.size()) != T) return false;
    P_ += T.size();
    return true;
  }
  void Expect(std::u16string_view T) {
    if (!Accept(T)) FailAt(P_, "expected " + Quote(Utf8FromUtf16(T)));
  }
  void Comma() { Expect(u","); }
  void Close() { Expect(u")"); }

  // "0x" and hexadecimal digits, a value of at most Bits bits.
  uint64_t Hex(const std::string& What, unsigned Bits) {
    const size_t Start = P_;
    // Also demands a digit after "0x", so a bare "0x" is reported at its start.
    if (!Accept(u"0x") || HexValue(Peek()) < 0) FailAt(Start, "expected " + What);
    return HexDigits(Start, What, Bits, SIZE_MAX);
  }
  // Hexadecimal digits without a prefix: at most MaxDigits, the value of at
  // most Bits bits.
  uint64_t HexDigits(size_t Start, const std::string& What, unsigned Bits, size_t MaxDigits) {
    uint64_t V = 0;
    size_t Digits = 0;
    for (; Digits < MaxDigits && HexValue(Peek()) >= 0; ++Digits, ++P_) {
      // Tests the top 4 bits before shifting in another digit. With 16 bits, 0x1234 leaves 0x1234
      // >> 12 = 1, so a fifth digit fails, while leading zeros do not count. Bits must be at least
      // 4.
      if (V >> (Bits - 4) != 0) FailAt(Start, What + " of at most " + std::to_string(Bits) + " bits");
      V = V * 16 + uint64_t(HexValue(Peek()));
    }
    if (Digits == 0) FailAt(Start, "expected " + What);
    return V;
  }
  // Exactly Count hexadecimal digits.
  uint64_t FixedHex(size_t Count, const std::string& What) {
    const size_t Start = P_;
    // Looks ahead first, so the error names the place of the missing digit rather than the start
    // of the field.
    for (size_t i = 0; i < Count; ++i)
      if (HexValue(S_.size() > Start + i ? S_[Start + i] : 0) < 0)
        FailAt(Start + i, "expected " + What + " (" + std::to_string(Count) + " hex digits)");
    // Count digits fit Count * 4 bits by construction. The cap at Count leaves further digits
    // unread, which lets callers read packed bytes two digits at a time.
    return HexDigits(Start, What, unsigned(Count * 4), Count);
  }
  // Bytes as pairs of hexadecimal digits, at least one.
  Bytes HexBytes(const std::string& What) {
    const size_t Start = P_;
    Bytes Out;
    while (HexValue(Peek()) >= 0) {
      // An odd number of digits is an error at the place of the missing one: "ABC" reads AB and
      // then fails after the C.
      if (HexValue(S_.size() > P_ + 1 ? S_[P_ + 1] : 0) < 0) FailAt(P_ + 1, "expected a second hex digit of the byte");
      Out.push_back(uint8_t(HexValue(S_[P_]) * 16 + HexValue(S_[P_ + 1])));
      P_ += 2;
    }
    if (Out.empty()) FailAt(Start, "expected " + What);
    return Out;
  }
  // Decimal digits, with a "-" when Signed, of a Bits-bit field (a negative
  // value is stored in two's complement, as "%d" and "%ld" print it).
  uint64_t Decimal(const std::string& What, unsigned Bits, bool Signed) {
    const size_t Start = P_;
    const bool Negative = Signed && Accept(u"-");
    if (!(Peek() >= u'0' && Peek() <= u'9')) FailAt(Start, "expected " + What);
    // For 8 bits the limit is 255 unsigned, 127 signed and 128 after a minus. The 64-bit unsigned
    // case is apart because a shift by 64 is undefined.
    const uint64_t Limit = Signed ? (uint64_t(1) << (Bits - 1)) - (Negative ? 0 : 1)
                                  : (Bits == 64 ? UINT64_MAX : (uint64_t(1) << Bits) - 1);
    uint64_t V = 0;
    while (Peek() >= u'0' && Peek() <= u'9') {
      const uint64_t D = uint64_t(Peek() - u'0');
      // Rearranged from V * 10 + D > Limit so that it cannot overflow. With limit 255, "256" has V
      // = 25 and D = 6; (255 - 6) / 10 is 24, so it fails, while "255" passes.
      if (V > (Limit - D) / 10) FailAt(Start, What + " in the range of a " + std::to_string(Bits) + "-bit field");
      V = V * 10 + D;
      ++P_;
    }
    // Negation in unsigned arithmetic, which also covers the lowest value.
    if (Negative) V = ~V + 1;
    // Cuts the sign bits above the field: -1 in a 32-bit field becomes 0xFFFFFFFF.
    if (Bits < 64) V &= (uint64_t(1) << Bits) - 1;
    return V;
  }
  // A GUID as "%g" prints it: 8-4-4-4-12 hex digits.
  Guid GuidText(const std::string& What) {
    const size_t Start = P_;
    static constexpr size_t Groups[] = {8, 4, 4, 4, 12};
    uint8_t Digits[32];
    size_t n = 0;
    for (size_t g = 0; g < 5; ++g) {
      // Errors inside a GUID are reported at its start, not at the bad digit.
      if (g > 0 && !Accept(u"-")) FailAt(Start, "expected " + What + " (a GUID, 8-4-4-4-12 hex digits)");
      for (size_t i = 0; i < Groups[g]; ++i, ++P_) {
        if (HexValue(Peek()) < 0) FailAt(Start, "expected " + What + " (a GUID, 8-4-4-4-12 hex digits)");
        // Holds one digit value per entry; the five groups add up to 32, the size of the array.
        Digits[n++] = uint8_t(HexValue(Peek()));
      }
    }
    // Byte i of the printed order, made from digit pair i. The first pair of the text ends up as
    // byte 3 of the result.
    auto Byte = [&](size_t i) { return uint8_t(Digits[2 * i] * 16 + Digits[2 * i + 1]); };
    // Data1, Data2 and Data3 are little-endian in memory; Data4 in order.
    return {Byte(3), Byte(2), Byte(1),  Byte(0),  Byte(5),  Byte(4),  Byte(7),  Byte(6),
            Byte(8), Byte(9), Byte(10), Byte(11), Byte(12), Byte(13), Byte(14), Byte(15)};
  }
  // A word of Table.
  template <size_t N>
  uint32_t Word(const NamedValue (&Table)[N], const std::string& What) {
    // Takes the first row whose name the text starts with, so a name that begins with another one
    // has to come earlier in its table.
    for (const NamedValue& Row : Table)
      if (Accept(Row.Name)) return Row.Value;
    FailAt(P_, "expected " + What + ": " + NameList(Table));
  }
  // Free text from P_ up to the ")" that pairs with the node's own "(",
  // which must end CloseText; parentheses inside pair up. P_ ends after it.
  std::u16string_view FreeText(std::u16string_view CloseText, const std::string& What) {
    const size_t Start = P_;
    // Counts the parentheses opened inside the text. For "a(b)c)" the result is "a(b)c", since the
    // first ")" closes the inner pair.
    size_t Depth = 0;
    for (size_t At = Start; At < S_.size(); ++At) {
      if (S_[At] == u'(') {
        ++Depth;
      } else if (S_[At] == u')' && Depth > 0) {
        --Depth;
      } else if (S_[At] == u')') {
        // Where CloseText would begin if it ended at this ")". For abc") with the two-character
        // ending, At is 4 and TextEnd is 5 - 2 = 3. The min keeps it from going before Start when
        // the text is too short.
        const size_t TextEnd = At + 1 - std::min(At + 1 - Start, CloseText.size());
        if (S_.substr(TextEnd, At + 1 - TextEnd) != CloseText)
          FailAt(At, "expected " + Quote(Utf8FromUtf16(CloseText)) + " to end " + What);
        P_ = At + 1;
        return S_.substr(Start, TextEnd - Start);
      }
    }
    FailAt(S_.size(), "expected " + Quote(Utf8FromUtf16(CloseText)) + " to end " + What);
  }
  // Text up to the next ",".
  std::u16string_view UpToComma(const std::string& What) {
    const size_t Start = P_;
    while (!AtEnd() && Peek() != u',') ++P_;
    // The comma itself is left for the caller to read. Running to the end of the text is an error
    // even when nothing was expected to follow.
    if (AtEnd()) FailAt(P_, "expected \",\" after " + What);
    return S_.substr(Start, P_ - Start);
  }
  // Text that a node holds as single bytes: no character above U+00FF.
  void CheckLatin1(std::u16string_view T, size_t Start, const std::string& What) {
    for (size_t i = 0; i < T.size(); ++i)
      if (T[i] > 0xFF) FailAt(Start + i, What + " of characters up to U+00FF");
  }

  // ---- nodes of hexadecimal fields
  Candidates HexFields(const HexFieldForm& Form) {
    // Starts from zeros, so the bytes that no field covers need no further step.
    Bytes Node(Form.Length, 0);
    Node[0] = Form.Type;
    Node[1] = Form.SubType;
    Node[2] = Form.Length;
    // Stops at the third field or at the first unused one, and puts the commas between fields
    // rather than after them.
    for (size_t i = 0; i < 3 && Form.Fields[i].Width != 0; ++i) {
      const HexField& F = Form.Fields[i];
      if (i != 0) Comma();
      const uint64_t V = Hex(F.What, F.Width * 8u);
      // Stores the value little-endian. Hex has limited it to the field's width, so no bits are
      // lost.
      for (size_t b = 0; b < F.Width; ++b) Node[F.Offset + b] = uint8_t(V >> (8 * b));
    }
    Close();
    return {Node};
  }

  // ---- vendor nodes
  Candidates Vendor(size_t Start, uint8_t Type, uint8_t SubType) {
    const Guid G = GuidText("a vendor GUID");
    NodeWriter W(Type, SubType);
    W.Raw(G);
    // The data may be absent, but a comma must be followed by at least one byte.
    if (Accept(u",")) W.Raw(HexBytes("vendor data in hex digits"));
    Close();
    return {W.Finish(Start)};
  }
  Candidates VenHw(size_t Start) { return Vendor(Start, HARDWARE_DEVICE_PATH, 0x04); }
  Candidates VenMsg(size_t Start) { return Vendor(Start, MESSAGING_DEVICE_PATH, MsgVendorSubType); }
  Candidates VenMedia(size_t Start) { return Vendor(Start, MEDIA_DEVICE_PATH, 0x03); }
  Candidates FixedVendor(size_t Start) {
    Close();
    // Recovers the node name from the text: P_ is now past "()", so two characters are taken off.
    // The GUID is all that tells these nodes apart.
    const std::u16string_view Name = S_.substr(Start, P_ - Start - 2);
    for (const NamedGuid& Row : FixedMsgVendors)
      if (Row.Name == Name) return {NodeWriter(MESSAGING_DEVICE_PATH, MsgVendorSubType).Raw(Row.Value).Finish(Start)};
    // Reached for a keyword without a row in FixedMsgVendors; Check then reports a failure.
    return {};
  }
  Candidates FlowControl(size_t Start) {
    const uint32_t Map = Word(FlowControlNames, "a flow control");
    Close();
    return {NodeWriter(MESSAGING_DEVICE_PATH, MsgVendorSubType).Raw(FlowControlGuid).U32(Map).Finish(Start)};
  }
  // The device and topology part of SAS() and SasEx(), up to its last field.
  uint16_t Topology() {
    // These three forms mirror AppendSasTopology. The "0,0,0" after the first two stands in for
    // the details that are not shown, and keeps the number of fields the same.
    if (Accept(u"NoTopology")) {
      Expect(u",0,0,0");
      return 0;
    }
    // A plain number is accepted here for any 16-bit value. Check rejects it if the converter
    // would print that topology in words.
    if (Peek() == u'0' && P_ + 1 < S_.size() && S_[P_ + 1] == u'x') {
      const uint16_t T = uint16_t(Hex("a topology", 16));
      Expect(u",0,0,0");
      return T;
    }
    static constexpr NamedValue Kinds[] = {{u"SATA", 0x10}, {u"SAS", 0}};
    static constexpr NamedValue Places[] = {{u"External", 0x20}, {u"Internal", 0}};
    static constexpr NamedValue Links[] = {{u"Expanded", 0x40}, {u"Direct", 0}};
    // Puts the word together bit by bit. "SATA,External,Expanded,0x5" gives 0x10 | 0x20 | 0x40 | 2
    // | (4 << 8) = 0x472.
    uint16_t T = uint16_t(Word(Kinds, "a device kind, \"NoTopology\" or a topology number"));
    Comma();
    T |= uint16_t(Word(Places, "a device place"));
    Comma();
    T |= uint16_t(Word(Links, "a connection"));
    Comma();
    // A lone "0" means no drive bay: the low bits are then 1 instead of 2. "0x" starts a bay
    // number.
    if (Peek() == u'0' && !(P_ + 1 < S_.size() && S_[P_ + 1] == u'x')) {
      ++P_;
      return uint16_t(T | 1);
    }
    const size_t At = P_;
    const uint64_t Bay = Hex("a drive bay number (\"0\" or 0x1 to 0x100)", 16);
    // The bay is stored less one in the high byte, so 0x1 to 0x100 map to 0 to 0xFF.
    if (Bay == 0 || Bay > 0x100) FailAt(At, "a drive bay number from 0x1 to 0x100");
    return uint16_t(T | 2 | ((Bay - 1) << 8));
  }
  Candidates Sas(size_t Start) {
    const uint64_t Address = Hex("a SAS address", 64);
    Comma();
    const uint64_t Lun = Hex("a logical unit number", 64);
    Comma();
    const uint64_t Port = Hex("a relative target port", 16);
    Comma();
    const uint16_t T = Topology();
    Comma();
    const uint64_t Reserved = Hex("the reserved field", 32);
    Close();
    // The node stores the reserved field first and the topology before the port, while the text
    // has the port before the topology and the reserved field last.
    return {NodeWriter(MESSAGING_DEVICE_PATH, MsgVendorSubType)
                .Raw(SasGuid)
                .U32(Reserved)
                .U64(Address)
                .U64(Lun)
                .U16(T)
                .U16(Port)
                .Finish(Start)};
  }

  // ---- ACPI nodes
  static uint32_t Pnp(uint32_t Product) { return (Product << 16) | PnpVendor; }
  Candidates AcpiShort(size_t Start) {
    // One function serves six names, so it reads its name back from the text, without the "(". A
    // keyword that points here needs a row in PnpShortNames.
    const std::u16string_view Name = S_.substr(Start, P_ - Start - 1);
    uint32_t Product = 0;
    for (const NamedValue& Row : PnpShortNames)
      if (Row.Name == Name) Product = Row.Value;
    const bool Root = Product == 0x0A03 || Product == 0x0A08;
    const size_t At = P_;
    // Text that does not start with "0x" cannot be the numeric form, so "PciRoot(5)" becomes an
    // expanded node with the UID string "5".
    if (Root && !(Peek() == u'0' && At + 1 < S_.size() && S_[At + 1] == u'x')) return RootByString(Start, Product);
    if (Root) {
      // "0x5" may also be a UID string: then it is read as one.
      try {
        const uint64_t Uid = Hex("a UID", 32);
        Close();
        // The number must be the whole content of the node, or the text is read again as a string.
        if (AtSeparator(P_))
          return {NodeWriter(ACPI_DEVICE_PATH, AcpiSubType).U32(Pnp(Product)).U32(Uid).Finish(Start)};
      } catch (const Failure&) {
      }
      // Back to the first character after "(", as the numeric attempt has moved the cursor.
      P_ = At;
      return RootByString(Start, Product);
    }
    const uint64_t Uid = Hex("a UID", 32);
    Close();
    return {NodeWriter(ACPI_DEVICE_PATH, AcpiSubType).U32(Pnp(Product)).U32(Uid).Finish(Start)};
  }
  // PciRoot(%a) and PcieRoot(%a): an expanded ACPI node with a UID string.
  // The string ends at the first ")", so that a missing "/" after
  // "PciRoot(0x0)" is an error rather than part of a string.
  Candidates RootByString(size_t Start, uint32_t Product) {
    const size_t At = P_;
    while (!AtEnd() && Peek() != u')') ++P_;
    const std::u16string_view Uid = S_.substr(At, P_ - At);
    Close();
    CheckLatin1(Uid, At, "a UID string");
    // HID is the PNP id, and UID and CID are zero, so the UID is carried by its string alone.
    return {AcpiExNode(Start, Pnp(Product), 0, 0, u"", Uid, u"")};
  }
  Bytes AcpiExNode(size_t Start, uint32_t Hid, uint32_t Uid, uint32_t Cid, std::u16string_view HidString,
                   std::u16string_view UidString, std::u16string_view CidString) {
    // The node stores HID, UID, CID in this order, for the numbers and the strings. AcpiEx shows
    // the CID before the UID, so callers must take care with the argument order. Empty strings
    // still get their terminators.
    return NodeWriter(ACPI_DEVICE_PATH, 0x02)
        .U32(Hid)
        .U32(Uid)
        .U32(Cid)
        .Latin1(HidString, true)
        .Latin1(UidString, true)
        .Latin1(CidString, true)
        .Finish(Start);
  }
  Candidates Acpi(size_t Start) {
    uint64_t Hid = 0;
    if (Accept(u"PNP")) {
      // Four digits exactly: "PNP0A03" gives 0x0A0341D0, the product in the high half and the
      // vendor in the low half.
      Hid = Pnp(uint32_t(FixedHex(4, "a PNP product number")));
    } else {
      Hid = Hex("an HID (\"PNP\" and 4 hex digits, or a number)", 32);
    }
    Comma();
    const uint64_t Uid = Hex("a UID", 32);
    Close();
    return {NodeWriter(ACPI_DEVICE_PATH, AcpiSubType).U32(Hid).U32(Uid).Finish(Start)};
  }
  // The EISA id of a 7-character text: three characters from "@" to "_",
  // then the product number in 4 hex digits.
  static std::optional<uint32_t> EisaId(std::u16string_view T) {
    // Returns nothing instead of failing, because AcpiEx may still take the same text as a string.
    if (T.size() != 7) return std::nullopt;
    uint32_t Low = 0;
    for (size_t i = 0; i < 3; ++i) {
      if (T[i] < 0x40 || T[i] > 0x5F) return std::nullopt;
      // Packs 5 bits for a character, with "@" as 0 and "A" as 1. "PNP0A03" gives 0x41D0 in the
      // low half and 0x0A03 in the high half.
      Low = (Low << 5) | uint32_t(T[i] - 0x40);
    }
    uint32_t Product = 0;
    for (size_t i = 3; i < 7; ++i) {
      if (HexValue(T[i]) < 0) return std::nullopt;
      Product = Product * 16 + uint32_t(HexValue(T[i]));
    }
    return (Product << 16) | Low;
  }
  uint32_t EisaField(const std::string& What) {
    const size_t At = P_;
    // Near the end of the text the substring is shorter than 7 characters, and EisaId turns it
    // down.
    const std::optional<uint32_t> Id = EisaId(S_.substr(P_, 7));
    if (!Id) FailAt(At, "expected " + What + " (three characters from \"@\" to \"_\" and 4 hex digits)");
    P_ += 7;
    return *Id;
  }
  Candidates AcpiExp(size_t Start) {
    const uint32_t Hid = EisaField("an HID");
    Comma();
    uint32_t CidValue = 0;
    // A zero CID is written as a bare "0"; the comma test keeps it apart from the start of some
    // other text.
    if (Peek() == u'0' && P_ + 1 < S_.size() && S_[P_ + 1] == u',') {
      ++P_;
    } else {
      CidValue = EisaField("a CID or \"0\"");
    }
    Comma();
    const size_t At = P_;
    const std::u16string_view Uid = FreeText(u")", "the UID string");
    CheckLatin1(Uid, At, "a UID string");
    return {AcpiExNode(Start, Hid, 0, CidValue, u"", Uid, u"")};
  }
  Candidates AcpiEx(size_t Start) {
    const size_t HidAt = P_;
    // A comma ends the HID and the CID, so a string of these two fields cannot hold one. The UID,
    // read by FreeText, can.
    const std::u16string_view HidText = UpToComma("the HID");
    Comma();
    const size_t CidAt = P_;
    const std::u16string_view CidText = UpToComma("the CID");
    Comma();
    const size_t UidAt = P_;
    const std::u16string_view UidText = FreeText(u")", "the UID");
    // Each field is a number (an EISA id, or "0x" and hex digits for the
    // UID) or, for a zero number, the node's string of that field.
    struct Reading {
      uint32_t Value;
      std::u16string_view String;
    };
    // Gives the possible meanings of a field, the number first. "PNP0A08" yields {0x0A0841D0, no
    // string} and {0, "PNP0A08"}; a text that is no number, or is zero, yields just the string.
    auto Readings = [](std::optional<uint32_t> Value, std::u16string_view Text) {
      std::vector<Reading> R;
      if (Value && *Value != 0) R.push_back({*Value, u""});
      R.push_back({0, Text});
      return R;
    };
    std::optional<uint32_t> UidValue;
    {
      // Reads the UID text a second time, as a number, and then puts the cursor back behind the
      // ")", whether or not that worked.
      const size_t Saved = P_;
      P_ = UidAt;
      try {
        const uint64_t V = Hex("a UID", 32);
        // The number has to fill the field: "0x5z" stays a string.
        if (P_ == UidAt + UidText.size()) UidValue = uint32_t(V);
      } catch (const Failure&) {
      }
      P_ = Saved;
    }
    const std::vector<Reading> Hids = Readings(EisaId(HidText), HidText);
    const std::vector<Reading> Cids = Readings(EisaId(CidText), CidText);
    const std::vector<Reading> Uids = Readings(UidValue, UidText);
    CheckLatin1(Hids.back().String, HidAt, "an HID string");
    CheckLatin1(Cids.back().String, CidAt, "a CID string");
    CheckLatin1(Uids.back().String, UidAt, "a UID string");
    Candidates Out;
    // Tries the combinations, at most 2 * 2 * 2 = 8, with numbers ahead of strings. Check then
    // picks the first one that prints as the input.
    for (const Reading& H : Hids)
      for (const Reading& C : Cids)
        for (const Reading& U : Uids) {
          std::u16string_view HidString = H.String;
          std::u16string_view CidString = C.String;
          // Only a UID string left would make this the AcpiExp form.
          if (HidString.empty() && CidString.empty() && !U.String.empty()) {
            if (H.Value != 0) {
              HidString = HidText;
            } else if (C.Value != 0) {
              CidString = CidText;
            }
          }
          Out.push_back(AcpiExNode(Start, H.Value, U.Value, C.Value, HidString, U.String, CidString));
        }
    return Out;
  }
  Candidates AcpiAdr(size_t Start) {
    NodeWriter W(ACPI_DEVICE_PATH, 0x03);
    // At least one value is needed; further ones follow as a list of 4-byte numbers whose count is
    // bounded by the node size in Finish.
    W.U32(Hex("an _ADR value", 32));
    while (Accept(u",")) W.U32(Hex("an _ADR value", 32));
    Close();
    return {W.Finish(Start)};
  }

  // ---- messaging nodes
  // "0x" and exactly 16 hex digits: 8 bytes in stored order.
  Bytes EightBytes(const std::string& What) {
    // Reads the bytes as the formatter's AppendHexBytes prints them, without swapping, so the
    // first pair of digits is the first byte of the node.
    Expect(u"0x");
    Bytes B;
    for (int i = 0; i < 8; ++i) B.push_back(uint8_t(FixedHex(2, What)));
    return B;
  }
  Candidates FibreEx(size_t Start) {
    const Bytes Wwn = EightBytes("a world wide name");
    Comma();
    const Bytes Lun = EightBytes("a logical unit number");
    Close();
    // The U32(0) fills offsets 4 to 7 and puts the two fields at 8 and 16, where FormatFibreEx
    // reads them.
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x15).U32(0).Raw(Wwn).Raw(Lun).Finish(Start)};
  }
  Candidates SasEx(size_t Start) {
    const Bytes Address = EightBytes("a SAS address");
    Comma();
    const Bytes Lun = EightBytes("a logical unit number");
    Comma();
    const uint64_t Port = Hex("a relative target port", 16);
    Comma();
    const uint16_t T = Topology();
    Close();
    // No reserved word here, unlike the SAS vendor node, and the topology again goes in front of
    // the port.
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x16).Raw(Address).Raw(Lun).U16(T).U16(Port).Finish(Start)};
  }
  Candidates Nvme(size_t Start) {
    const uint64_t Namespace = Hex("a namespace id", 32);
    Comma();
    uint8_t Eui[8];
    // The text runs from the last byte to the first, so the array is filled from index 7 down to
    // 0.
    for (int i = 7; i >= 0; --i) {
      if (i != 7) Expect(u"-");
      Eui[i] = uint8_t(FixedHex(2, "an EUI-64 byte"));
    }
    Close();
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x17).U32(Namespace).Raw(Eui, 8).Finish(Start)};
  }
  Candidates I1394(size_t Start) {
    const uint64_t G = FixedHex(16, "a 1394 GUID");
    Close();
    // The 16 digits are one number, stored little-endian, in contrast to the byte strings of
    // FibreEx.
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x04).U32(0).U64(G).Finish(Start)};
  }
  Candidates UsbWwid(size_t Start) {
    const uint64_t Vendor = Hex("a vendor id", 16);
    Comma();
    const uint64_t Product = Hex("a product id", 16);
    Comma();
    const uint64_t Interface = Hex("an interface number", 16);
    Comma();
    Expect(u"\"");
    const std::u16string_view Serial = FreeText(u"\")", "the serial number");
    // The interface number comes last in the text but first in the node. The serial is stored
    // without a terminator; FormatUsbWwid takes its end from the Length.
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x10)
                .U16(Interface)
                .U16(Vendor)
                .U16(Product)
                .Utf16(Serial, false)
                .Finish(Start)};
  }
  // Shared by the named and the generic class forms. The callers have limited the values to their
  // fields.
  Bytes UsbClassNode(size_t Start, uint64_t Vendor, uint64_t Product, uint64_t Class, uint64_t Sub, uint64_t Protocol) {
    return NodeWriter(MESSAGING_DEVICE_PATH, 0x0F)
        .U16(Vendor)
        .U16(Product)
        .U8(Class)
        .U8(Sub)
        .U8(Protocol)
        .Finish(Start);
  }
  Candidates UsbClassNamed(size_t Start) {
    const std::u16string_view Name = S_.substr(Start, P_ - Start - 1);
    const uint64_t Vendor = Hex("a vendor id", 16);
    Comma();
    const uint64_t Product = Hex("a product id", 16);
    Comma();
    // The application forms show no subclass, since the name implies it, so they have one number
    // less than the other named classes.
    if (const NamedValue* App = FindName(UsbApplicationNames, Name)) {
      const uint64_t Protocol = Hex("a protocol", 8);
      Close();
      return {UsbClassNode(Start, Vendor, Product, 0xFE, App->Value, Protocol)};
    }
    const uint64_t Sub = Hex("a subclass", 8);
    Comma();
    const uint64_t Protocol = Hex("a protocol", 8);
    Close();
    // Dereferenced without a test: a keyword that points to UsbClassNamed must have a row in
    // UsbApplicationNames or in UsbClassNames.
    return {UsbClassNode(Start, Vendor, Product, FindName(UsbClassNames, Name)->Value, Sub, Protocol)};
  }
  Candidates UsbClass(size_t Start) {
    const uint64_t Vendor = Hex("a vendor id", 16);
    Comma();
    const uint64_t Product = Hex("a product id", 16);
    Comma();
    const uint64_t Class = Hex("a class", 8);
    Comma();
    const uint64_t Sub = Hex("a subclass", 8);
    Comma();
    const uint64_t Protocol = Hex("a protocol", 8);
    Close();
    // A class that has a name of its own reads here too, but Check refuses it, because the
    // converter prints the name.
    return {UsbClassNode(Start, Vendor, Product, Class, Sub, Protocol)};
  }
  Candidates Mac(size_t Start) {
    const size_t At = P_;
    Bytes Address = HexBytes("a MAC address in hex digits");
    if (Address.size() > 32) FailAt(At, "a MAC address of at most 32 bytes");
    // Pads to the fixed field size, so the type lands at offset 36. How many digits are required
    // depends on the type and is left to Check: types 0 and 1 print 6 bytes, others 32.
    Address.resize(32, 0);
    Comma();
    const uint64_t Type = Hex("an interface type", 8);
    Close();
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x0B).Raw(Address).U8(Type).Finish(Start)};
  }
  void Ipv4Address(uint8_t (&A)[4]) {
    for (int i = 0; i < 4; ++i) {
      if (i != 0) Expect(u".");
      // Leading zeros pass here; in a converter form Check then rejects "01" because it prints as
      // "1".
      A[i] = uint8_t(Decimal("an IPv4 address byte", 8, false));
    }
  }
  // An IPv6 address: the converter's eight groups of four upper-case hex
  // digits, or the other notations of RFC 4291 (groups of one to four
  // digits of either case, one "::" for a run of zero groups, the last 32
  // bits as an IPv4 address), which make the node's text a full form.
  void Ipv6Address(uint8_t (&A)[16]) {
    const size_t Start = P_;
    // Holds the groups in the order read, without the gap. They are spread over Full once their
    // number is known.
    uint16_t Groups[8] = {};
    size_t Count = 0;
    size_t Gap = SIZE_MAX;  // groups before the "::"
    bool Mixed = false;
    // Turns false when a group is written differently from the converter's four upper-case digits.
    bool Canonical = true;
    // A "::" in front is read here, before the loop expects a group.
    if (Accept(u"::")) Gap = 0;
    for (;;) {
      if (HexValue(Peek()) < 0) {
        // The gap was the last thing read, so the address may end. This also covers "::" alone,
        // with Count 0.
        if (Gap == Count && Count < 8) break;  // "::" at the end
        FailAt(P_, "expected an IPv6 address group (4 hex digits)");
      }
      const size_t GroupAt = P_;
      size_t Digits = 0;
      uint32_t V = 0;
      for (; HexValue(Peek()) >= 0; ++P_, ++Digits) {
        if (Digits == 4) FailAt(GroupAt, "expected an IPv6 address group of at most 4 hex digits");
        if (Peek() >= u'a' && Peek() <= u'f') Canonical = false;
        V = V * 16 + uint32_t(HexValue(Peek()));
      }
      if (Peek() == u'.') {
        // The last 32 bits in IPv4 notation.
        if (Count > 6) FailAt(GroupAt, "expected no more than 6 groups before an IPv4 part");
        // The digits were read as a hex group before the "." showed up, so go back and read them
        // as decimal.
        P_ = GroupAt;
        uint8_t Four[4];
        Ipv4Address(Four);
        Groups[Count++] = uint16_t(Four[0] << 8 | Four[1]);
        Groups[Count++] = uint16_t(Four[2] << 8 | Four[3]);
        Mixed = true;
        break;
      }
      if (Digits != 4) Canonical = false;
      if (Count == 8) FailAt(GroupAt, "expected the end of the IPv6 address (8 groups at most)");
      Groups[Count++] = uint16_t(V);
      // Tested before the single ":", which would otherwise take the first half of the "::".
      if (S_.substr(P_, 2) == u"::") {
        if (Gap != SIZE_MAX) FailAt(P_, "expected one \"::\" at most in an IPv6 address");
        P_ += 2;
        Gap = Count;
        continue;
      }
      // After 8 groups a ":" is left unread, so the caller reports it as unexpected.
      if (Peek() != u':' || Count == 8) break;
      ++P_;
    }
    if (Gap == SIZE_MAX && Count != 8) FailAt(P_, "expected \":\" and an IPv6 address group (8 groups, or \"::\")");
    if (Gap != SIZE_MAX && Count == 8) FailAt(Start, "expected fewer than 8 groups with \"::\" in an IPv6 address");
    // Groups before the gap go to the front and those behind it to the end, with zeros between.
    // For "1::2:3", Gap is 1 and Count is 3, so 2 and 3 land at indices 8 - 2 = 6 and 8 - 1 = 7.
    uint16_t Full[8] = {};
    const size_t Before = Gap == SIZE_MAX ? Count : Gap;
    for (size_t i = 0; i < Before; ++i) Full[i] = Groups[i];
    for (size_t i = Before; i < Count; ++i) Full[8 - (Count - i)] = Groups[i];
    for (size_t g = 0; g < 8; ++g) {
      A[2 * g] = uint8_t(Full[g] >> 8);
      A[2 * g + 1] = uint8_t(Full[g]);
    }
    // Only ever sets the flag, as another address of the same node may have set it already.
    if (Gap != SIZE_MAX || Mixed || !Canonical) Full_ = true;
  }
  // A port after an address: ":" and decimal digits, or nothing (port 0).
  uint16_t Port() { return Accept(u":") ? uint16_t(Decimal("a port number", 16, false)) : 0; }
  // A number of a full form's field: decimal digits, or "0x" and hex digits.
  uint64_t Number(const std::string& What, unsigned Bits) {
    // Peeks for the "x", since a lone "0" is a valid decimal number.
    if (Peek() == u'0' && P_ + 1 < S_.size() && S_[P_ + 1] == u'x') return Hex(What, Bits);
    return Decimal(What, Bits, false);
  }
  uint16_t IpProtocol() {
    if (Accept(u"TCP")) return 6;
    if (Accept(u"UDP")) return 17;
    if (!(Peek() >= u'0' && Peek() <= u'9')) FailAt(P_, "expected a protocol: \"TCP\", \"UDP\" or a protocol number");
    return uint16_t(Number("a protocol number", 16));
  }
  // IPv4(remote[:port]) is the converter's form; the full form is
  // IPv4(remote[:port],protocol,Static|DHCP,local[:port],gateway,mask),
  // where every field after the remote address may be left out from the
  // end on (then zero: protocol 0, DHCP, address 0.0.0.0).
  Candidates Ipv4(size_t Start) {
    // Fields that may be left out start as zero; Remote is always read.
    uint8_t Remote[4], Local[4] = {}, Gateway[4] = {}, Mask[4] = {};
    Ipv4Address(Remote);
    const uint16_t RemotePort = Port();
    uint16_t Protocol = 0, LocalPort = 0;
    uint8_t Static = 0;
    // A port or a further field is not in the converter's form. A written ":0" alone leaves the
    // flag unset, so the check then rejects the text.
    if (RemotePort != 0 || Peek() == u',') Full_ = true;
    // The nesting enforces that fields are left out from the end on: a later one is looked for
    // only when the one before it was there.
    if (Accept(u",")) {
      Protocol = IpProtocol();
      if (Accept(u",")) {
        static constexpr NamedValue Origins[] = {{u"Static", 1}, {u"DHCP", 0}};
        Static = uint8_t(Word(Origins, "an address origin"));
        if (Accept(u",")) {
          Ipv4Address(Local);
          LocalPort = Port();
          if (Accept(u",")) {
            Ipv4Address(Gateway);
            if (Accept(u",")) Ipv4Address(Mask);
          }
        }
      }
    }
    Close();
    // The local address goes first in the node, which puts the remote one at offset 8, where
    // FormatIpv4 reads it.
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x0C)
                .Raw(Local, 4)
                .Raw(Remote, 4)
                .U16(LocalPort)
                .U16(RemotePort)
                .U16(Protocol)
                .U8(Static)
                .Raw(Gateway, 4)
                .Raw(Mask, 4)
                .Finish(Start)};
  }
  // An IPv6 address, "[address]:port" when it carries a port.
  uint16_t Ipv6WithPort(uint8_t (&A)[16]) {
    // Without brackets a port could not be told from another address group.
    if (!Accept(u"[")) {
      Ipv6Address(A);
      return 0;
    }
    Ipv6Address(A);
    Expect(u"]");
    // The converter prints no brackets, so they mark a full form even without a port.
    Full_ = true;
    return Port();
  }
  // IPv6(remote) is the converter's form; the full form is
  // IPv6(remote,protocol,origin,local,prefix,gateway), origin one of
  // Static, StatelessAutoConfigure and StatefulAutoConfigure, and fields
  // left out from the end on are zero.
  Candidates Ipv6(size_t Start) {
    uint8_t Remote[16], Local[16] = {}, Gateway[16] = {};
    const uint16_t RemotePort = Ipv6WithPort(Remote);
    uint16_t Protocol = 0, LocalPort = 0;
    uint8_t Origin = 0, Prefix = 0;
    if (Peek() == u',') Full_ = true;
    if (Accept(u",")) {
      Protocol = IpProtocol();
      if (Accept(u",")) {
        static constexpr NamedValue Origins[] = {
            {u"Static", 0}, {u"StatelessAutoConfigure", 1}, {u"StatefulAutoConfigure", 2}};
        Origin = uint8_t(Word(Origins, "an address origin"));
        if (Accept(u",")) {
          LocalPort = Ipv6WithPort(Local);
          if (Accept(u",")) {
            Prefix = uint8_t(Decimal("a prefix length", 8, false));
            if (Accept(u",")) Ipv6Address(Gateway);
          }
        }
      }
    }
    Close();
    // Two 16-byte addresses come first, the local one ahead, which puts the remote one at offset
    // 20 for FormatIpv6.
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x0D)
                .Raw(Local, 16)
                .Raw(Remote, 16)
                .U16(LocalPort)
                .U16(RemotePort)
                .U16(Protocol)
                .U8(Origin)
                .U8(Prefix)
                .Raw(Gateway, 16)
                .Finish(Start)};
  }
  // Ata(0xLUN) is the converter's form; the full form is
  // Ata(Primary|Secondary,Master|Slave,LUN).
  Candidates Ata(size_t Start) {
    uint8_t Channel = 0, Drive = 0;
    if (!(Peek() == u'0' && P_ + 1 < S_.size() && S_[P_ + 1] == u'x')) {
      static constexpr NamedValue Channels[] = {{u"Primary", 0}, {u"Secondary", 1}};
      static constexpr NamedValue Drives[] = {{u"Master", 0}, {u"Slave", 1}};
      Channel = uint8_t(Word(Channels, "a logical unit number or a channel"));
      Comma();
      Drive = uint8_t(Word(Drives, "a drive"));
      Comma();
      // The converter prints the logical unit number alone, so the channel and drive words would
      // not survive a comparison.
      Full_ = true;
      const uint64_t Lun = Number("a logical unit number", 16);
      Close();
      return {NodeWriter(MESSAGING_DEVICE_PATH, 0x01).U8(Channel).U8(Drive).U16(Lun).Finish(Start)};
    }
    const uint64_t Lun = Hex("a logical unit number", 16);
    Close();
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x01).U8(0).U8(0).U16(Lun).Finish(Start)};
  }
  Candidates Infiniband(size_t Start) {
    const uint64_t Flags = Hex("resource flags", 32);
    Comma();
    const Guid Gid = GuidText("a port GID");
    Comma();
    const uint64_t Service = Hex("a service id", 64);
    Comma();
    const uint64_t Port = Hex("a target port id", 64);
    Comma();
    const uint64_t Device = Hex("a device id", 64);
    Close();
    return {
        NodeWriter(MESSAGING_DEVICE_PATH, 0x09).U32(Flags).Raw(Gid).U64(Service).U64(Port).U64(Device).Finish(Start)};
  }
  Candidates Uart(size_t Start) {
    // The converter writes "DEFAULT" for zero, so a literal "0" reads here but is refused by
    // Check. The rate is signed to match the "%ld" of FormatUart.
    const uint64_t Baud = Accept(u"DEFAULT") ? 0 : Decimal("a baud rate or \"DEFAULT\"", 64, true);
    Comma();
    const uint64_t DataBits = Accept(u"DEFAULT") ? 0 : Decimal("data bits or \"DEFAULT\"", 8, false);
    Comma();
    uint8_t Parity = ParityOther;
    const size_t ParityAt = ParityChars.find(Peek());
    if (Peek() != 0 && ParityAt != std::u16string_view::npos) {
      // The position of the letter in ParityChars is the stored value, so the order there must
      // match FormatUart: "D" is 0, "N" is 1.
      Parity = uint8_t(ParityAt);
    } else if (Peek() != u'x') {
      FailAt(P_, "expected a parity: \"D\", \"N\", \"E\", \"O\", \"M\", \"S\" or \"x\"");
    }
    ++P_;
    Comma();
    const uint32_t Stop = Word(StopBitsNames, "stop bits");
    Close();
    // The U32(0) fills offsets 4 to 7 and puts the baud rate at offset 8.
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x0E).U32(0).U64(Baud).U8(DataBits).U8(Parity).U8(Stop).Finish(Start)};
  }
  Candidates Iscsi(size_t Start) {
    const size_t NameAt = P_;
    std::optional<Failure> First;
    // The target name may hold ",": it ends at the first "," after which
    // the rest of the node reads.
    for (size_t Comma = NameAt; Comma < S_.size(); ++Comma) {
      if (S_[Comma] != u',') continue;
      P_ = Comma + 1;
      try {
        return {IscsiTail(Start, S_.substr(NameAt, Comma - NameAt), NameAt)};
      } catch (const Failure& F) {
        // Keeps the failure of the first comma, which is the likely end of the name, rather than
        // that of a later and less meaningful try.
        if (!First) First = F;
      }
    }
    if (First) throw Failure(*First);
    FailAt(S_.size(), "expected \",\" after the target name");
  }
  Bytes IscsiTail(size_t Start, std::u16string_view Name, size_t NameAt) {
    static constexpr NamedValue Digests[] = {{u"CRC32C", 1}, {u"None", 0}};
    static constexpr NamedValue Authentications[] = {{u"None", 0x0800}, {u"CHAP_UNI", 0x1000}, {u"CHAP_BI", 0}};
    static constexpr NamedValue Protocols[] = {{u"TCP", 0}, {u"reserved", 1}};
    const uint64_t Tag = Hex("a target portal group tag", 16);
    Comma();
    const Bytes Lun = EightBytes("a logical unit number");
    Comma();
    // Combines the words into the Login bits that FormatIscsi tests: 0x0002 for the header digest
    // and 0x0008 for the data digest.
    uint16_t Login = Word(Digests, "a header digest") ? 0x0002 : 0;
    Comma();
    Login |= Word(Digests, "a data digest") ? 0x0008 : 0;
    Comma();
    Login |= uint16_t(Word(Authentications, "an authentication"));
    Comma();
    const uint32_t Protocol = Word(Protocols, "a network protocol");
    Close();
    // Tested here although Node does it again: a failure at this point makes Iscsi move on to the
    // next comma, while one in Node would end the parse.
    if (!AtSeparator(P_)) FailAt(P_, "expected \"/\", \",\" or the end of the text after a node");
    CheckLatin1(Name, NameAt, "a target name");
    return NodeWriter(MESSAGING_DEVICE_PATH, 0x13)
        .U16(Protocol)
        .U16(Login)
        .Raw(Lun)
        .U16(Tag)
        .Latin1(Name, true)
        .Finish(Start);
  }
  Candidates Vlan(size_t Start) {
    const uint64_t Id = Decimal("a VLAN id", 16, false);
    Close();
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x14).U16(Id).Finish(Start)};
  }
  Candidates Dns(size_t Start) {
    NodeWriter W(MESSAGING_DEVICE_PATH, 0x1F);
    // A node without servers holds the kind byte alone. The text cannot show the kind, so 0, for
    // IPv4, is used.
    if (Accept(u")")) return {W.U8(0).Finish(Start)};
    // The first address decides the kind of all: a ":" in it makes it an
    // IPv6 address.
    bool Ipv6 = false;
    // Looks ahead without moving the cursor and stops at the first "," or ")". An address of the
    // other kind later in the list fails in its reader.
    for (size_t i = P_; i < S_.size() && S_[i] != u',' && S_[i] != u')' && !Ipv6; ++i) Ipv6 = S_[i] == u':';
    W.U8(Ipv6 ? 1 : 0);
    do {
      if (Ipv6) {
        uint8_t A[16];
        Ipv6Address(A);
        W.Raw(A, 16);
      } else {
        uint8_t A[4];
        Ipv4Address(A);
        // Pads the address to the 16-byte slot that FormatDns steps by.
        W.Raw(A, 4).Zeros(12);
      }
    } while (Accept(u","));
    Close();
    return {W.Finish(Start)};
  }
  Candidates Uri(size_t Start) {
    const size_t At = P_;
    // Parentheses inside the URI must pair up, or the node would seem to end early. Slashes and
    // commas are ordinary characters here.
    const std::u16string_view Text = FreeText(u")", "the URI");
    CheckLatin1(Text, At, "a URI");
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x18).Latin1(Text, false).Finish(Start)};
  }
  Candidates Bluetooth(size_t Start) {
    uint8_t A[6];
    for (uint8_t& B : A) B = uint8_t(FixedHex(2, "a Bluetooth device address"));
    Close();
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x1B).Raw(A, 6).Finish(Start)};
  }
  Candidates BluetoothLe(size_t Start) {
    uint8_t A[6];
    for (uint8_t& B : A) B = uint8_t(FixedHex(2, "a Bluetooth device address"));
    Comma();
    const uint64_t Type = Hex("an address type", 8);
    Close();
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x1E).Raw(A, 6).U8(Type).Finish(Start)};
  }
  Candidates Wifi(size_t Start) {
    const size_t At = P_;
    const std::u16string_view Ssid = FreeText(u")", "the SSID");
    CheckLatin1(Ssid, At, "an SSID");
    if (Ssid.size() > 32) FailAt(At + 32, "the end of the SSID (32 characters at most)");
    // The field always takes 32 bytes. The size test above must come first, because 32 - size
    // would wrap for a longer name.
    return {NodeWriter(MESSAGING_DEVICE_PATH, 0x1C).Latin1(Ssid, false).Zeros(32 - Ssid.size()).Finish(Start)};
  }

  // ---- media and BIOS boot nodes
  Candidates HardDrive(size_t Start) {
    // Signed, so a partition number with the top bit set appears as a negative number and is read
    // back to the same 32 bits.
    const uint64_t Partition = Decimal("a partition number", 32, true);
    Comma();
    Guid Signature{};
    uint8_t SignatureType = 0;
    if (Accept(u"MBR")) {
      Comma();
      const uint64_t Mbr = Hex("an MBR signature", 32);
      for (int i = 0; i < 4; ++i) Signature[i] = uint8_t(Mbr >> (8 * i));
      SignatureType = 1;
    } else if (Accept(u"GPT")) {
      Comma();
      Signature = GuidText("a partition GUID");
      SignatureType = 2;
    } else {
      // For other types the text shows "0" in place of a signature, and the 16 signature bytes
      // stay zero.
      SignatureType = uint8_t(Decimal("a signature type (\"MBR\", \"GPT\" or a number)", 8, false));
      Comma();
      Expect(u"0");
    }
    Comma();
    const uint64_t First = Hex("a partition start", 64);
    Comma();
    const uint64_t Size = Hex("a partition size", 64);
    Close();
    // The byte ahead of the signature type is derived, not read: 2 goes with a GPT signature and 1
    // with the rest.
    return {NodeWriter(MEDIA_DEVICE_PATH, HardDriveSubType)
                .U32(Partition)
                .U64(First)
                .U64(Size)
                .Raw(Signature)
                .U8(SignatureType == 2 ? 2 : 1)
                .U8(SignatureType)
                .Finish(Start)};
  }
  // CDROM(0xENTRY) is the converter's form; the full form is
  // CDROM(entry,start,size), the partition's start and size in sectors.
  Candidates Cdrom(size_t Start) {
    const uint64_t Entry = Hex("a boot entry", 32);
    uint64_t First = 0, Size = 0;
    if (Accept(u",")) {
      // The start and size are absent from the converter's text, so the comparison has to be
      // skipped once they are given.
      Full_ = true;
      First = Number("a partition start", 64);
      Comma();
      Size = Number("a partition size", 64);
    }
    Close();
    return {NodeWriter(MEDIA_DEVICE_PATH, 0x02).U32(Entry).U64(First).U64(Size).Finish(Start)};
  }
  Candidates GuidNode(size_t Start, uint8_t SubType, const std::string& What) {
    const Guid G = GuidText(What);
    Close();
    return {NodeWriter(MEDIA_DEVICE_PATH, SubType).Raw(G).Finish(Start)};
  }
  Candidates MediaProtocol(size_t Start) { return GuidNode(Start, 0x05, "a protocol GUID"); }
  Candidates FirmwareVolume(size_t Start) { return GuidNode(Start, 0x07, "a firmware volume GUID"); }
  Candidates FirmwareFile(size_t Start) { return GuidNode(Start, 0x06, "a firmware file GUID"); }
  Candidates RamDisk(size_t Start) {
    const std::u16string_view Name = S_.substr(Start, P_ - Start - 1);
    const uint64_t First = Hex("a start address", 64);
    Comma();
    const uint64_t Last = Hex("an end address", 64);
    Comma();
    const uint64_t Instance = Decimal("a disk instance", 16, false);
    Guid Type{};
    for (const NamedGuid& Row : RamDiskKinds)
      if (Row.Name == Name) Type = Row.Value;
    // The general form spells out the type GUID as a fourth field. For the named kinds the table
    // has supplied it, and no field follows the instance.
    if (Name == u"RamDisk") {
      Comma();
      Type = GuidText("a disk type GUID");
    }
    Close();
    return {NodeWriter(MEDIA_DEVICE_PATH, 0x09).U64(First).U64(Last).Raw(Type).U16(Instance).Finish(Start)};
  }
  Candidates Bbs(size_t Start) {
    uint64_t Type = 0;
    // Device types without a name are given as a number; a "0x" prefix decides, as no name starts
    // with a digit.
    if (Peek() == u'0' && P_ + 1 < S_.size() && S_[P_ + 1] == u'x') {
      Type = Hex("a device type", 16);
    } else {
      Type = Word(BbsDeviceNames, "a device type");
    }
    Comma();
    const size_t At = P_;
    const std::u16string_view Description = FreeText(u")", "the description");
    CheckLatin1(Description, At, "a description");
    // The 16-bit word after the type does not appear in the text and is written as zero.
    return {NodeWriter(BBS_DEVICE_PATH, 0x01).U16(Type).U16(0).Latin1(Description, true).Finish(Start)};
  }

  // ---- generic forms
  Candidates Generic(size_t Start) {
    const std::u16string_view Name = S_.substr(Start, P_ - Start - 1);
    uint64_t Type = 0;
    if (Name == u"Path") {
      Type = Decimal("a node type", 8, false);
      Comma();
    } else {
      // Dereferenced without a test, so a keyword that points to Generic must be "Path" or have a
      // row in GenericTypeNames.
      Type = FindName(GenericTypeNames, Name)->Value;
    }
    const uint64_t SubType = Decimal("a node subtype", 8, false);
    NodeWriter W{uint8_t(Type), uint8_t(SubType)};
    // The bytes are optional, so "Msg(5)" gives a bare 4-byte node. Check refuses a node that the
    // converter prints in a more specific form.
    if (Accept(u",")) W.Raw(HexBytes("the node's bytes in hex digits"));
    Close();
    return {W.Finish(Start)};
  }
};

// Order does not matter, since names are compared whole. Functions that serve several names read
// the name back from the text and look it up in their own table, so a new name must be added there
// as well.
const TextParser::Keyword TextParser::Keywords[] = {
    {u"VenHw", &TextParser::VenHw},
    {u"VenMsg", &TextParser::VenMsg},
    {u"VenMedia", &TextParser::VenMedia},
    {u"VenPcAnsi", &TextParser::FixedVendor},
    {u"VenVt100", &TextParser::FixedVendor},
    {u"VenVt100Plus", &TextParser::FixedVendor},
    {u"VenUtf8", &TextParser::FixedVendor},
    {u"DebugPort", &TextParser::FixedVendor},
    {u"UartFlowCtrl", &TextParser::FlowControl},
    {u"SAS", &TextParser::Sas},
    {u"PciRoot", &TextParser::AcpiShort},
    {u"PcieRoot", &TextParser::AcpiShort},
    {u"Floppy", &TextParser::AcpiShort},
    {u"Keyboard", &TextParser::AcpiShort},
    {u"Serial", &TextParser::AcpiShort},
    {u"ParallelPort", &TextParser::AcpiShort},
    {u"Acpi", &TextParser::Acpi},
    {u"AcpiExp", &TextParser::AcpiExp},
    {u"AcpiEx", &TextParser::AcpiEx},
    {u"AcpiAdr", &TextParser::AcpiAdr},
    {u"FibreEx", &TextParser::FibreEx},
    {u"SasEx", &TextParser::SasEx},
    {u"NVMe", &TextParser::Nvme},
    {u"I1394", &TextParser::I1394},
    {u"UsbWwid", &TextParser::UsbWwid},
    {u"UsbAudio", &TextParser::UsbClassNamed},
    {u"UsbCDCControl", &TextParser::UsbClassNamed},
    {u"UsbHID", &TextParser::UsbClassNamed},
    {u"UsbImage", &TextParser::UsbClassNamed},
    {u"UsbPrinter", &TextParser::UsbClassNamed},
    {u"UsbMassStorage", &TextParser::UsbClassNamed},
    {u"UsbHub", &TextParser::UsbClassNamed},
    {u"UsbCDCData", &TextParser::UsbClassNamed},
    {u"UsbSmartCard", &TextParser::UsbClassNamed},
    {u"UsbVideo", &TextParser::UsbClassNamed},
    {u"UsbDiagnostic", &TextParser::UsbClassNamed},
    {u"UsbWireless", &TextParser::UsbClassNamed},
    {u"UsbDeviceFirmwareUpdate", &TextParser::UsbClassNamed},
    {u"UsbIrdaBridge", &TextParser::UsbClassNamed},
    {u"UsbTestAndMeasurement", &TextParser::UsbClassNamed},
    {u"UsbClass", &TextParser::UsbClass},
    {u"MAC", &TextParser::Mac},
    {u"IPv4", &TextParser::Ipv4},
    {u"IPv6", &TextParser::Ipv6},
    {u"Ata", &TextParser::Ata},
    {u"Infiniband", &TextParser::Infiniband},
    {u"Uart", &TextParser::Uart},
    {u"iSCSI", &TextParser::Iscsi},
    {u"Vlan", &TextParser::Vlan},
    {u"Dns", &TextParser::Dns},
    {u"Uri", &TextParser::Uri},
    {u"Bluetooth", &TextParser::Bluetooth},
    {u"Wi-Fi", &TextParser::Wifi},
    {u"BluetoothLE", &TextParser::BluetoothLe},
    {u"HD", &TextParser::HardDrive},
    {u"CDROM", &TextParser::Cdrom},
    {u"Media", &TextParser::MediaProtocol},
    {u"Fv", &TextParser::FirmwareVolume},
    {u"FvFile", &TextParser::FirmwareFile},
    {u"VirtualDisk", &TextParser::RamDisk},
    {u"VirtualCD", &TextParser::RamDisk},
    {u"PersistentVirtualDisk", &TextParser::RamDisk},
    {u"PersistentVirtualCD", &TextParser::RamDisk},
    {u"RamDisk", &TextParser::RamDisk},
    {u"BBS", &TextParser::Bbs},
    {u"HardwarePath", &TextParser::Generic},
    {u"AcpiPath", &TextParser::Generic},
    {u"Msg", &TextParser::Generic},
    {u"MediaPath", &TextParser::Generic},
    {u"BbsPath", &TextParser::Generic},
    {u"Path", &TextParser::Generic},
};

const TextParser::Keyword* TextParser::FindKeyword(std::u16string_view Name) {
  for (const Keyword& Row : Keywords)
    if (Row.Name == Name) return &Row;
  return nullptr;
}

}  // namespace

// Gives the position as stored, without converting it, so its unit is that of the entry point that
// filled it in.
std::string ParseError::Text() const { return "at " + std::to_string(Position) + ": " + Message; }

// The boundary where the parser's exceptions turn into a null result. Error may be null and is
// written only on failure. Positions from this overload count UTF-16 code units.
std::optional<std::vector<uint8_t>> ParseDevicePath(std::u16string_view Text, ParseError* Error) {
  try {
    TextParser Parser(Text);
    return Parser.Path();
  } catch (const Failure& F) {
    if (Error != nullptr) {
      Error->Position = F.At;
      // Gives messages of both styles the same beginning; rfind with position 0 is a prefix test.
      Error->Message = F.Message.rfind("expected ", 0) == 0 ? F.Message : "expected " + F.Message;
    }
  } catch (const std::bad_alloc&) {
    if (Error != nullptr) *Error = {0, "expected a text that fits in memory (out of memory)"};
  }
  return std::nullopt;
}

namespace {

// The text of the path of Size bytes at Path, node by node, joined as the
// converter joins them ("/" in front of every node but the first, an
// instance separator, and a node after text ending in ","), with each node's
// place in it. Nothing when the bytes are no well-formed path (ending with
// its End Entire node) or memory ran out.
std::optional<std::vector<NodeSpan>> Spans(const uint8_t* Path, size_t Size, std::u16string* Text) {
  std::vector<NodeSpan> Out;
  for (size_t At = 0;;) {
    // Cannot wrap, because the check below keeps At from going beyond Size. A path that runs out
    // before its End Entire node ends here.
    if (Size - At < 4) return std::nullopt;
    const uint8_t Type = Path[At], SubType = Path[At + 1];
    const size_t Length = Path[At + 2] | size_t(Path[At + 3]) << 8;
    // A Length under 4 could not cover its own header, and zero would keep the loop in place.
    if (Length < 4 || Length > Size - At) return std::nullopt;
    if (Type == END_DEVICE_PATH_TYPE && SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return Out;
    // Converts the node on its own, so its exact text is known before it is joined to the rest.
    const std::optional<std::u16string> Own = NodeText(Bytes(Path + At, Path + At + Length));
    if (!Own) return std::nullopt;
    const bool Instance = Type == END_DEVICE_PATH_TYPE && SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE;
    // Follows the same joining rule that Path expects: no "/" at the start, before an instance
    // separator, or after a text ending in ",".
    if (!Text->empty() && !Instance && Text->back() != u',') Text->push_back(u'/');
    // Taken after the "/" was added and before the node's own text, so Start is the first
    // character of the node.
    Out.push_back({Text->size(), Own->size(), Type == MEDIA_DEVICE_PATH && SubType == FilePathSubType});
    *Text += *Own;
    At += Length;
  }
}

// UTF-16 code units before At to characters: a surrogate pair is one.
size_t Characters(std::u16string_view Text, size_t At) {
  size_t Count = 0;
  // Skips low surrogates, so a pair counts once, through its high half. Stops at the end of the
  // text if At lies beyond it.
  for (size_t I = 0; I < At && I < Text.size(); ++I) Count += !(Text[I] >= 0xDC00 && Text[I] <= 0xDFFF);
  return Count;
}

}  // namespace

// Converts the path to text, parses that text and compares where the nodes lie. The result names
// the first node that reads back differently. No result means that the readings agree, that the
// bytes are no well-formed path, or that memory ran out; a caller cannot tell these apart.
std::optional<Ambiguity> FindAmbiguity(const uint8_t* Path, size_t Size) {
  try {
    std::u16string Text;
    const std::optional<std::vector<NodeSpan>> Mine = Spans(Path, Size, &Text);
    if (!Mine) return std::nullopt;
    std::vector<NodeSpan> Theirs;
    try {
      // Theirs is filled while parsing; the resulting bytes are not needed, since the comparison
      // rests on the places alone.
      TextParser Parser(Text, &Theirs);
      (void)Parser.Path();
    } catch (const Failure& F) {
      if (Mine->empty()) return Ambiguity{0, Characters(Text, F.At), "the text does not read back: " + F.Message};
      // Finds the last node that starts at or before the failure, so an error at a separator is
      // charged to the node in front of it.
      size_t Node = 0;
      while (Node + 1 < Mine->size() && (*Mine)[Node + 1].Start <= F.At) ++Node;
      const NodeSpan& N = (*Mine)[Node];
      const std::string Why = F.Message.rfind("expected ", 0) == 0 ? F.Message : "expected " + F.Message;
      // A node without text is reported as such, since the parser's complaint would be about the
      // separators around it.
      return Ambiguity{Node, Characters(Text, N.Start),
                       N.Length == 0 ? "the node prints no text, and a path text has no empty node"
                                     : "the text does not read back: " + Why};
    }
    // Both readings are of the same text, so a node that begins and ends
    // where one of the path's own does has its text. Every node's text but
    // a file name's names its kind, so the same text is the same node to a
    // reader, even where it leaves out what tells two kinds apart (an AcpiEx
    // root bridge prints as PciRoot()); a file name can imitate any node.
    for (size_t I = 0; I < Mine->size(); ++I) {
      const NodeSpan& N = (*Mine)[I];
      // A file name such as "Pci" has the same place in both readings and passes, while one that
      // looks like a named node differs in File.
      if (I < Theirs.size() && Theirs[I].Start == N.Start && Theirs[I].Length == N.Length && Theirs[I].File == N.File)
        continue;
      // The nodes the text of this one reads as: those that begin inside it
      // (the texts before it are the same).
      size_t End = I;
      while (End < Theirs.size() && Theirs[End].Start < N.Start + std::max<size_t>(N.Length, 1)) ++End;
      auto TextOf = [&](const NodeSpan& T) {
        return Quote(Utf8FromUtf16(std::u16string_view(Text).substr(T.Start, T.Length)));
      };
      std::string Message = "its text reads as ";
      if (End - I == 1) {
        Message += "another node, " + TextOf(Theirs[I]);
      } else {
        Message += std::to_string(End - I) + " nodes, ";
        for (size_t J = I; J < End; ++J) {
          // Lists three texts at most and then "...", while the count in front gives the full
          // number.
          if (J == I + 3) {
            Message += ", ...";
            break;
          }
          Message += (J == I ? "" : ", ") + TextOf(Theirs[J]);
        }
      }
      return Ambiguity{I, Characters(Text, N.Start), Message};
    }
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Converts to UTF-16 and uses the other overload. Positions are turned into characters of the
// UTF-8 text, the unit that DescribeError expects.
std::optional<std::vector<uint8_t>> ParseDevicePath(std::string_view Utf8Text, ParseError* Error) {
  size_t BadAt = 0;
  std::optional<std::u16string> Wide;
  try {
    Wide = Utf16FromUtf8(Utf8Text, &BadAt);
  } catch (const std::bad_alloc&) {
    if (Error != nullptr) *Error = {0, "expected a text that fits in memory (out of memory)"};
    return std::nullopt;
  }
  if (!Wide) {
    if (Error != nullptr) *Error = {BadAt, "expected UTF-8 text"};
    return std::nullopt;
  }
  // A separate error object, since its position counts UTF-16 units and must be converted before
  // the caller sees it.
  ParseError Wide16;
  std::optional<std::vector<uint8_t>> Path = ParseDevicePath(*Wide, &Wide16);
  if (!Path && Error != nullptr) {
    // UTF-16 positions to characters: a surrogate pair is one character.
    size_t Chars = 0;
    // With one surrogate pair in front, unit position 3 becomes character position 2, because the
    // low half is not counted.
    for (size_t i = 0; i < Wide16.Position && i < Wide->size(); ++i)
      if (!((*Wide)[i] >= 0xDC00 && (*Wide)[i] <= 0xDFFF)) ++Chars;
    *Error = {Chars, Wide16.Message};
  }
  return Path;
}

// Strict decoding: the first malformed sequence ends it with no result, and BadAt, when given,
// receives the number of characters before that sequence.
std::optional<std::u16string> Utf16FromUtf8(std::string_view Text, size_t* BadAt) {
  std::u16string Out;
  size_t Chars = 0;
  for (size_t i = 0; i < Text.size(); ++Chars) {
    const uint8_t B = uint8_t(Text[i]);
    uint32_t C = 0;
    size_t Extra = 0;
    if (B < 0x80) {
      C = B;
      // Counts the continuation bytes that follow and doubles as the index into Smallest. Lead
      // bytes 0xC0, 0xC1 and those above 0xF4 cannot start a valid sequence and fall to the last
      // branch.
      Extra = 0;
    } else if (B >= 0xC2 && B <= 0xDF) {
      C = B & 0x1F;
      Extra = 1;
    } else if (B >= 0xE0 && B <= 0xEF) {
      C = B & 0x0F;
      Extra = 2;
    } else if (B >= 0xF0 && B <= 0xF4) {
      C = B & 0x07;
      Extra = 3;
    } else {
      if (BadAt != nullptr) *BadAt = Chars;
      return std::nullopt;
    }
    // Checked before the bytes are read, so a sequence cut off at the end of the text is reported
    // and not read past. Here i is below the size, so the subtraction cannot wrap.
    if (Text.size() - i - 1 < Extra) {
      if (BadAt != nullptr) *BadAt = Chars;
      return std::nullopt;
    }
    for (size_t k = 1; k <= Extra; ++k) {
      const uint8_t Next = uint8_t(Text[i + k]);
      if ((Next & 0xC0) != 0x80) {
        if (BadAt != nullptr) *BadAt = Chars;
        return std::nullopt;
      }
      C = (C << 6) | (Next & 0x3F);
    }
    static constexpr uint32_t Smallest[4] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values above U+10FFFF and encoded surrogates. E0 80 80 decodes to 0,
    // under the minimum of 0x800 for three bytes.
    if (C < Smallest[Extra] || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) {
      if (BadAt != nullptr) *BadAt = Chars;
      return std::nullopt;
    }
    if (C >= 0x10000) {
      // Splits the value into 10-bit halves. U+1F600 less 0x10000 is 0xF600, which gives D83D and
      // DE00.
      Out.push_back(char16_t(0xD800 + ((C - 0x10000) >> 10)));
      Out.push_back(char16_t(0xDC00 + ((C - 0x10000) & 0x3FF)));
    } else {
      Out.push_back(char16_t(C));
    }
    i += 1 + Extra;
  }
  return Out;
}

// Does not fail: an unpaired surrogate becomes U+FFFD. Error messages use it on pieces of the
// text, and such a piece may cut a pair in half.
std::string Utf8FromUtf16(std::u16string_view Text) {
  std::string Out;
  for (size_t i = 0; i < Text.size(); ++i) {
    uint32_t C = Text[i];
    if (C >= 0xD800 && C <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      // Joins the pair again: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step
      // of i skips the low half.
      C = 0x10000 + ((C - 0xD800) << 10) + (uint32_t(Text[i + 1]) - 0xDC00);
      ++i;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      C = 0xFFFD;
    }
    if (C < 0x80) {
      Out.push_back(char(C));
    } else if (C < 0x800) {
      Out.push_back(char(0xC0 | (C >> 6)));
      Out.push_back(char(0x80 | (C & 0x3F)));
    } else if (C < 0x10000) {
      Out.push_back(char(0xE0 | (C >> 12)));
      Out.push_back(char(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(char(0x80 | (C & 0x3F)));
    } else {
      Out.push_back(char(0xF0 | (C >> 18)));
      Out.push_back(char(0x80 | ((C >> 12) & 0x3F)));
      Out.push_back(char(0x80 | ((C >> 6) & 0x3F)));
      Out.push_back(char(0x80 | (C & 0x3F)));
    }
  }
  return Out;
}

// Shows the part of the text around the error and then the message. It splits the text without
// validating it, because the error may be that the text is not UTF-8. Error.Position must count
// characters, as the UTF-8 overload of ParseDevicePath reports them.
std::string DescribeError(std::string_view Utf8Text, const ParseError& Error) {
  // Characters of the text as UTF-8 pieces (a malformed byte is one piece).
  std::vector<std::string_view> Chars;
  for (size_t i = 0; i < Utf8Text.size();) {
    size_t n = 1;
    const uint8_t B = uint8_t(Utf8Text[i]);
    // The length that the lead byte announces; it is cut to what is left of the text and then to
    // the bytes that really continue it.
    if (B >= 0xC0) n = B >= 0xF0 ? 4 : B >= 0xE0 ? 3 : 2;
    if (n > Utf8Text.size() - i) n = Utf8Text.size() - i;
    // Setting n to k also ends the loop. For E2 82 41 the piece is the first two bytes, and the
    // "A" starts the next one.
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(Utf8Text[i + k]) & 0xC0) != 0x80) n = k;
    Chars.push_back(Utf8Text.substr(i, n));
    i += n;
  }
  constexpr size_t Around = 30;
  // Shows up to 30 characters on either side. An error at 100 in a text of 200 shows 70 to 129,
  // with "..." at both ends; near the start the test avoids a wrap below zero.
  const size_t From = Error.Position > Around ? Error.Position - Around : 0;
  const size_t To = std::min(Chars.size(), Error.Position + Around);
  std::string Shown = From > 0 ? "..." : "";
  for (size_t i = From; i < To; ++i) {
    // Escaped as all text for people is: controls, bad bytes and
    // characters that reorder a line would garble a terminal.
    Shown += textescape::EscapeBytes(Chars[i]);
  }
  if (To < Chars.size()) Shown += "...";
  return "`" + Shown + "` " + Error.Text();
}

}  // namespace devpathparse
