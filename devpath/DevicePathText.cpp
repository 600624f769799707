// SPDX-License-Identifier: Apache-2.0
// The conversion walk, the text buffer, the dispatch tables, the generic node
// text and the instance separator.
#include "devpath/DevicePathText.h"

#include "devpath/NodeFields.h"
#include "platform/Services.h"

// ---- Text buffer ---------------------------------------------------------------

// Flag words of the engine calls of an append: UTF-16 format and output,
// writing, or counting only.
static constexpr PrintFlags AppendMeasureFlags = PRINT_MEASURE_ONLY | PRINT_FMT_UTF16 | PRINT_OUT_UTF16;
static constexpr PrintFlags AppendWriteFlags = PRINT_FMT_UTF16 | PRINT_OUT_UTF16;
static_assert(AppendMeasureFlags == 0x2140);
static_assert(AppendWriteFlags == 0x140);

VOID TextBufferFail(TextBuffer* Buffer) {
  PoolFree(Buffer->Str);
  Buffer->Str = nullptr;
  Buffer->Count = 0;
  Buffer->Capacity = 0;
  Buffer->Failed = 1;
}

// Bytes of the first allocation: room for 255 characters, which holds the
// text of a typical boot path without growing.
static constexpr UINT64 FirstCapacity = 512;

// Makes room for Needed more characters and the terminator. The new capacity
// is the larger of room for the old text plus twice the new piece with its
// terminator, and twice the old capacity: doubling keeps the copies of a long
// text to a number logarithmic in its length, so a conversion costs time
// linear in its text. Returns false, with the buffer failed, when pool memory
// runs out.
static bool TextBufferGrow(TextBuffer* Buffer, UINT64 Needed) {
  UINT64 NewCapacity = (Buffer->Count + 2 * (Needed + 1)) * 2;
  if (NewCapacity < 2 * Buffer->Capacity) NewCapacity = 2 * Buffer->Capacity;
  VOID* Grown = PoolResize(Buffer->Count * 2, NewCapacity, Buffer->Str);
  if (Grown == nullptr) {
    TextBufferFail(Buffer);
    return false;
  }
  Buffer->Str = static_cast<CHAR16*>(Grown);
  Buffer->Capacity = NewCapacity;
  return true;
}

// The first buffer, before the first piece is formatted: most texts fit it,
// so the piece is written without measuring. Nothing is copied into it, so
// only the terminator is stored, not zeros throughout.
static bool TextBufferStart(TextBuffer* Buffer) {
  CHAR16* First = static_cast<CHAR16*>(PoolAllocate(FirstCapacity));
  if (First == nullptr) {
    TextBufferFail(Buffer);
    return false;
  }
  First[0] = 0;
  Buffer->Str = First;
  Buffer->Capacity = FirstCapacity;
  return true;
}

CHAR16* TextBufferAppendList(TextBuffer* Buffer, const CHAR16* Format, PrintArgList Arguments) {
  if (Buffer->Failed) return nullptr;
  if (Buffer->Str == nullptr && !TextBufferStart(Buffer)) return nullptr;
  // Write first into the free tail (characters, terminator included; the
  // engine takes at most PrintMaxChars). A write that stops before the last
  // character of the tail has formatted the whole piece; most pieces fit.
  UINT64 Room = (Buffer->Capacity - 2 * Buffer->Count) / 2;
  if (Room > PrintMaxChars) Room = PrintMaxChars;
  const UINT64 Written = FormatCore(Buffer->Str + Buffer->Count, Room, AppendWriteFlags, Format, Arguments);
  if (Written + 1 < Room) {
    Buffer->Count += Written;
    return Buffer->Str;
  }
  // The piece filled the tail: measure it, and grow unless it fitted exactly.
  const UINT64 Needed = FormatCore(nullptr, 0, AppendMeasureFlags, Format, Arguments);
  // The engine writes at most PrintMaxChars - 1 characters in one call; a
  // longer piece could not be written whole, so it fails the conversion
  // rather than leave a count that the text does not match.
  if (Needed >= PrintMaxChars) {
    TextBufferFail(Buffer);
    return nullptr;
  }
  if (Needed != Written) {
    // The cut text after Count is dropped by the growth, which copies only
    // the text held.
    if (!TextBufferGrow(Buffer, Needed)) return nullptr;
    if (FormatCore(Buffer->Str + Buffer->Count, Needed + 1, AppendWriteFlags, Format, Arguments) != Needed) {
      TextBufferFail(Buffer);
      return nullptr;
    }
  }
  Buffer->Count += Needed;
  return Buffer->Str;
}

// ---- Tables --------------------------------------------------------------------

constexpr NodeFormatterRow NodeFormatterTable[NodeFormatterRows + 1] = {
    {0x01, 0x01, 6, FormatPci},
    {0x01, 0x02, 5, FormatPcCard},
    {0x01, 0x03, 24, FormatMemoryMapped},
    {0x01, 0x04, 20, FormatVendor},
    {0x01, 0x05, 8, FormatController},
    {0x01, 0x06, 13, FormatBmc},
    {0x02, 0x01, 12, FormatAcpi},
    {0x02, 0x02, 16, FormatAcpiEx},
    {0x02, 0x03, 8, FormatAcpiAdr},
    {0x03, 0x01, 8, FormatAtapi},
    {0x03, 0x02, 8, FormatScsi},
    {0x03, 0x03, 24, FormatFibre},
    {0x03, 0x15, 24, FormatFibreEx},
    {0x03, 0x16, 24, FormatSasEx},
    {0x03, 0x17, 16, FormatNvme},
    {0x03, 0x19, 6, FormatUfs},
    {0x03, 0x1A, 5, FormatSd},
    {0x03, 0x1D, 5, FormatEmmc},
    {0x03, 0x04, 16, Format1394},
    {0x03, 0x05, 6, FormatUsb},
    {0x03, 0x10, 10, FormatUsbWwid},
    {0x03, 0x11, 5, FormatLogicalUnit},
    {0x03, 0x0F, 11, FormatUsbClass},
    {0x03, 0x12, 10, FormatSata},
    {0x03, 0x06, 8, FormatI2o},
    {0x03, 0x0B, 37, FormatMac},
    {0x03, 0x0C, 12, FormatIpv4},
    {0x03, 0x0D, 36, FormatIpv6},
    {0x03, 0x09, 48, FormatInfiniband},
    {0x03, 0x0E, 19, FormatUart},
    {0x03, 0x0A, 20, FormatVendor},
    {0x03, 0x13, 18, FormatIscsi},
    {0x03, 0x14, 6, FormatVlan},
    {0x03, 0x1F, 5, FormatDns},
    {0x03, 0x18, 4, FormatUri},
    {0x03, 0x1B, 10, FormatBluetooth},
    {0x03, 0x1C, 36, FormatWifi},
    {0x03, 0x1E, 11, FormatBluetoothLe},
    {0x04, 0x01, 42, FormatHardDrive},
    {0x04, 0x02, 8, FormatCdrom},
    {0x04, 0x03, 20, FormatVendor},
    {0x04, 0x05, 20, FormatMediaProtocol},
    {0x04, 0x04, 4, FormatFilePath},
    {0x04, 0x07, 20, FormatFirmwareVolume},
    {0x04, 0x06, 20, FormatFirmwareFile},
    {0x04, 0x08, 24, FormatOffsetRange},
    {0x04, 0x09, 38, FormatRamDisk},
    {0x05, 0x01, 8, FormatBbs},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, FormatEndInstance},
    {0, 0, 0, nullptr},
};

// clang-format off
constexpr NodeTypeNameRow NodeTypeNameTable[6] = {
    {HARDWARE_DEVICE_PATH, u"HardwarePath"},
    {ACPI_DEVICE_PATH, u"AcpiPath"},
    {MESSAGING_DEVICE_PATH, u"Msg"},
    {MEDIA_DEVICE_PATH, u"MediaPath"},
    {BBS_DEVICE_PATH, u"BbsPath"},
    {0, nullptr},
};
// clang-format on

namespace {

// Checked through the lengths: function addresses are not constant enough
// for every compiler configuration (sanitizers), and only the end row has a
// MinimumLength of 0.
constexpr bool TableEndsOnce() {
  return NodeFormatterTable[NodeFormatterRows].MinimumLength == 0 && NodeFormatterTable[NodeFormatterRows].Type == 0;
}

constexpr bool PairsUnique() {
  for (UINTN i = 0; i < NodeFormatterRows; ++i)
    for (UINTN j = i + 1; j < NodeFormatterRows; ++j)
      if (NodeFormatterTable[i].Type == NodeFormatterTable[j].Type &&
          NodeFormatterTable[i].SubType == NodeFormatterTable[j].SubType)
        return false;
  return true;
}

constexpr bool LengthsCoverHeader() {
  for (UINTN i = 0; i < NodeFormatterRows; ++i)
    if (NodeFormatterTable[i].MinimumLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return false;
  return true;
}

constexpr bool EndEntireHasNoRow() {
  for (UINTN i = 0; i < NodeFormatterRows; ++i)
    if (NodeFormatterTable[i].Type == END_DEVICE_PATH_TYPE &&
        NodeFormatterTable[i].SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return false;
  return true;
}

}  // namespace

static_assert(TableEndsOnce(), "the formatter table ends at its last row, and only there");
static_assert(PairsUnique(), "no (Type, SubType) pair has two rows");
static_assert(LengthsCoverHeader(), "every node is at least its header");
static_assert(EndEntireHasNoRow(), "End Entire ends the walk and has no text");
static_assert(NodeFormatterTable[0].Type == HARDWARE_DEVICE_PATH && NodeFormatterTable[0].SubType == HW_PCI_DP);
static_assert(NodeFormatterTable[48].Type == END_DEVICE_PATH_TYPE &&
              NodeFormatterTable[48].SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE);
static_assert(NodeTypeNameTable[5].Type == 0);

namespace {

// The table holds the rows of each Type together. The first row of each
// Type, so that a search starts there: no pair has two rows, so the row
// found is the one a search from the first row finds.
struct TypeStart {
  UINT8 Type;
  UINT8 Row;
};

constexpr UINTN TypeStartCount = 6;

constexpr bool RowsGroupedByType() {
  for (UINTN i = 0; i + 1 < NodeFormatterRows; ++i)
    for (UINTN j = i + 2; j < NodeFormatterRows; ++j)
      if (NodeFormatterTable[j].Type == NodeFormatterTable[i].Type &&
          NodeFormatterTable[i + 1].Type != NodeFormatterTable[i].Type)
        return false;
  return true;
}
static_assert(RowsGroupedByType(), "the rows of one Type follow one another");

constexpr TypeStart MakeTypeStart(UINT8 Type) {
  for (UINTN i = 0; i < NodeFormatterRows; ++i)
    if (NodeFormatterTable[i].Type == Type) return {Type, UINT8(i)};
  return {Type, UINT8(NodeFormatterRows)};
}

constexpr TypeStart TypeStarts[TypeStartCount] = {
    MakeTypeStart(HARDWARE_DEVICE_PATH), MakeTypeStart(ACPI_DEVICE_PATH), MakeTypeStart(MESSAGING_DEVICE_PATH),
    MakeTypeStart(MEDIA_DEVICE_PATH),    MakeTypeStart(BBS_DEVICE_PATH),  MakeTypeStart(END_DEVICE_PATH_TYPE),
};

constexpr bool EveryTypeHasAStart() {
  for (UINTN i = 0; i < NodeFormatterRows; ++i) {
    bool Found = false;
    for (const TypeStart& T : TypeStarts) Found = Found || T.Type == NodeFormatterTable[i].Type;
    if (!Found) return false;
  }
  return true;
}
static_assert(EveryTypeHasAStart(), "every Type of the table has its first row listed");

// The messaging rows, the most of any Type, by SubType (below 32 for every
// row; NodeFormatterRows where the table has none).
constexpr UINTN MessagingSubTypes = 32;

struct SubTypeIndex {
  UINT8 Row[MessagingSubTypes];
};

constexpr SubTypeIndex MakeMessagingIndex() {
  SubTypeIndex Index{};
  for (UINT8& Row : Index.Row) Row = UINT8(NodeFormatterRows);
  for (UINTN i = 0; i < NodeFormatterRows; ++i)
    if (NodeFormatterTable[i].Type == MESSAGING_DEVICE_PATH) Index.Row[NodeFormatterTable[i].SubType] = UINT8(i);
  return Index;
}

constexpr SubTypeIndex MessagingIndex = MakeMessagingIndex();

constexpr bool MessagingSubTypesSmall() {
  for (UINTN i = 0; i < NodeFormatterRows; ++i)
    if (NodeFormatterTable[i].Type == MESSAGING_DEVICE_PATH && NodeFormatterTable[i].SubType >= MessagingSubTypes)
      return false;
  return true;
}
static_assert(MessagingSubTypesSmall(), "every messaging row has a SubType below 32");

}  // namespace

const NodeFormatterRow* FindNodeFormatter(UINT8 Type, UINT8 SubType) {
  if (Type == MESSAGING_DEVICE_PATH) {
    if (SubType >= MessagingSubTypes || MessagingIndex.Row[SubType] == NodeFormatterRows) return nullptr;
    return &NodeFormatterTable[MessagingIndex.Row[SubType]];
  }
  for (const TypeStart& T : TypeStarts) {
    if (T.Type != Type) continue;
    for (const NodeFormatterRow* Row = NodeFormatterTable + T.Row; Row->Type == Type && Row->Formatter != nullptr;
         ++Row)
      if (Row->SubType == SubType) return Row;
    return nullptr;
  }
  return nullptr;
}

// ---- Generic node and instance separator ------------------------------------------

VOID FormatGenericNode(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const CHAR16* Name = nullptr;
  for (const NodeTypeNameRow* Row = NodeTypeNameTable; Row->Name != nullptr; ++Row) {
    if (Row->Type == Node->Type) {
      Name = Row->Name;
      break;
    }
  }
  if (Name != nullptr) {
    TextBufferAppend(Buffer, u"%s(%d", Name, UINT32(Node->SubType));
  } else {
    TextBufferAppend(Buffer, u"Path(%d,%d", UINT32(Node->Type), UINT32(Node->SubType));
  }
  const UINTN Length = DevicePathNodeLength(Node);
  if (Length > 4) {
    TextBufferAppend(Buffer, u",");
    devpath_detail::AppendHexBytes(Buffer, Node, 4, Length - 4);
  }
  TextBufferAppend(Buffer, u")");
}

VOID FormatEndInstance(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL*) { TextBufferAppend(Buffer, u","); }

// ---- Helpers shared by the formatters ----------------------------------------------

namespace devpath_detail {

bool FieldGuidIs(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, const EFI_GUID& Known) {
  const UINT8* Bytes = NodeBytes(Node) + Offset;
  const UINT8* KnownBytes = reinterpret_cast<const UINT8*>(&Known);
  for (UINTN i = 0; i < sizeof(EFI_GUID); ++i)
    if (Bytes[i] != KnownBytes[i]) return false;
  return true;
}

static const CHAR8 EmptyAscii[1] = {0};
static const CHAR16 EmptyUtf16[1] = {0};

const CHAR8* NodeAsciiString(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, UINTN* Next,
                             CHAR8** Copy) {
  const UINTN Length = DevicePathNodeLength(Node);
  *Copy = nullptr;
  if (Offset >= Length) {
    *Next = Length;
    return EmptyAscii;
  }
  const CHAR8* Start = reinterpret_cast<const CHAR8*>(NodeBytes(Node) + Offset);
  for (UINTN i = 0; i < Length - Offset; ++i) {
    if (Start[i] == 0) {
      *Next = Offset + i + 1;
      return Start;
    }
  }
  // No terminator inside the node: the string ends at the node's end.
  *Next = Length;
  const UINTN Chars = Length - Offset;
  CHAR8* Terminated = static_cast<CHAR8*>(PoolAllocate(Chars + 1));
  if (Terminated == nullptr) {
    TextBufferFail(Buffer);
    return nullptr;
  }
  CopyBytes(Terminated, Start, Chars);
  Terminated[Chars] = 0;
  *Copy = Terminated;
  return Terminated;
}

const CHAR16* NodeUtf16String(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, CHAR16** Copy) {
  const UINTN Length = DevicePathNodeLength(Node);
  *Copy = nullptr;
  if (Offset >= Length) return EmptyUtf16;
  const UINT8* Start = NodeBytes(Node) + Offset;
  const UINTN Chars = (Length - Offset) / 2;
  for (UINTN i = 0; i < Chars; ++i) {
    if (Start[2 * i] == 0 && Start[2 * i + 1] == 0) return reinterpret_cast<const CHAR16*>(Start);
  }
  CHAR16* Terminated = static_cast<CHAR16*>(PoolAllocate((Chars + 1) * 2));
  if (Terminated == nullptr) {
    TextBufferFail(Buffer);
    return nullptr;
  }
  CopyBytes(Terminated, Start, Chars * 2);
  Terminated[Chars] = 0;
  *Copy = Terminated;
  return Terminated;
}

VOID AppendHexBytes(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, UINTN Count) {
  // The digits of up to 32 bytes at a time go out as one "%s" piece, the
  // text "%02x" gives for each byte; one append per byte cost two engine
  // calls a byte.
  constexpr UINTN PieceChars = 64;
  CHAR16 Piece[PieceChars + 1];
  const UINT8* Bytes = NodeBytes(Node) + Offset;
  UINTN N = 0;
  for (UINTN i = 0; i < 2 * Count; ++i) {
    const UINT8 Digit = (i & 1) ? (Bytes[i / 2] & 0xF) : (Bytes[i / 2] >> 4);
    Piece[N++] = CHAR16(Digit < 10 ? u'0' + Digit : u'A' - 10 + Digit);
    if (N == PieceChars || i + 1 == 2 * Count) {
      Piece[N] = 0;
      TextBufferAppend(Buffer, u"%s", static_cast<const CHAR16*>(Piece));
      N = 0;
    }
  }
}

VOID AppendSasTopology(TextBuffer* Buffer, UINT16 T, const CHAR16* Tail) {
  if ((T & 0x8F) == 0) {
    TextBufferAppend(Buffer, u"NoTopology,0,0,0%s", Tail);
  } else if ((T & 0x0F) > 2 || (T & 0x80) != 0) {
    TextBufferAppend(Buffer, u"0x%x,0,0,0%s", T, Tail);
  } else {
    // Bit 4: SATA or SAS; bit 5: external or internal; bit 6: expanded or
    // direct. Low nibble 1 carries no drive bay (0); 2 has the bay number
    // minus one in the high byte.
    TextBufferAppend(Buffer, u"%s,%s,%s,", (T & 0x10) ? u"SATA" : u"SAS", (T & 0x20) ? u"External" : u"Internal",
                     (T & 0x40) ? u"Expanded" : u"Direct");
    if ((T & 0x0F) == 1) {
      TextBufferAppend(Buffer, u"0%s", Tail);
    } else {
      TextBufferAppend(Buffer, u"0x%x%s", UINT32((T >> 8) & 0xFF) + 1, Tail);
    }
  }
}

}  // namespace devpath_detail

// ---- The walk ---------------------------------------------------------------------

namespace {

// "/" in front of a node: stored directly when the free tail holds it and
// the terminator, as it nearly always does, else appended.
void AppendSlash(TextBuffer* Buffer) {
  if ((Buffer->Count + 2) * 2 > Buffer->Capacity) {
    TextBufferAppend(Buffer, u"/");
    return;
  }
  Buffer->Str[Buffer->Count++] = u'/';
  Buffer->Str[Buffer->Count] = 0;
}

// Walks the path. Bounded: PathSize limits every read; otherwise the path is
// trusted except for a Length below 4, which would never advance.
CHAR16* ConvertPath(const UINT8* Path, UINTN PathSize, bool Bounded, DevicePathStop* Stop) {
  TextBuffer Buffer = {};
  DevicePathStop Where = {DevicePathComplete, 0, 0};
  UINTN Offset = 0;
  for (;;) {
    if (Bounded && PathSize - Offset < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      Where = {Offset == PathSize ? DevicePathMissingEnd : DevicePathTruncatedHeader, Offset, 0};
      break;
    }
    const auto* Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path + Offset);
    const UINTN Length = DevicePathNodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      Where = {DevicePathLengthTooSmall, Offset, Length};
      break;
    }
    if (Bounded && Length > PathSize - Offset) {
      Where = {DevicePathNodePastEnd, Offset, Length};
      break;
    }
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      Where = {DevicePathComplete, Offset + Length, Length};
      break;
    }
    const NodeFormatterRow* Row = FindNodeFormatter(Node->Type, Node->SubType);
    NodeFormatter Formatter = FormatGenericNode;
    if (Row != nullptr && Length >= Row->MinimumLength) Formatter = Row->Formatter;
    if (Buffer.Count != 0 && Formatter != FormatEndInstance && Buffer.Str[Buffer.Count - 1] != u',')
      AppendSlash(&Buffer);
    const auto* Copy = static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(PoolDuplicate(Length, Node));
    if (Copy == nullptr) TextBufferFail(&Buffer);
    if (Buffer.Failed) {
      PoolFree(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy));
      return nullptr;
    }
    Formatter(&Buffer, Copy);
    PoolFree(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy));
    if (Buffer.Failed) return nullptr;
    Offset += Length;
  }
  CHAR16* Text = Buffer.Str;
  if (Text == nullptr) {
    Text = static_cast<CHAR16*>(PoolAllocate(sizeof(CHAR16)));
    if (Text == nullptr) return nullptr;
    Text[0] = 0;
  }
  if (Stop != nullptr) *Stop = Where;
  return Text;
}

}  // namespace

CHAR16* FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr) return nullptr;
  return ConvertPath(reinterpret_cast<const UINT8*>(Path), 0, false, nullptr);
}

CHAR16* FormatDevicePathBounded(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN PathSize, DevicePathStop* Stop) {
  if (Path == nullptr) return nullptr;
  return ConvertPath(reinterpret_cast<const UINT8*>(Path), PathSize, true, Stop);
}
