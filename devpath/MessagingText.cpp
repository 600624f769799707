// SPDX-License-Identifier: Apache-2.0
// Text of messaging nodes (type 0x03). The messaging vendor node is served by
// FormatVendor.
#include "devpath/DevicePathText.h"

#include "devpath/NodeFields.h"
#include "platform/Services.h"

using namespace devpath_detail;

// Turns the binary fields of messaging nodes into text such as Scsi(0x1,0x2), appended to a
// caller's TextBuffer. Fields are read at fixed byte offsets through the NodeFields helpers, with
// offset 4 the first byte after the node header, so a node must be long enough for the offsets its
// formatter reads. Forms that hold a string or a list take its extent from the node's Length
// instead. When a string copy cannot be allocated, the buffer is marked failed and the formatter
// returns early. TextParser reads these texts back and compares them character by character, so a
// changed format string needs a matching change there.
VOID FormatAtapi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Ata(0x%x)", Field16(Node, 6));
}

VOID FormatScsi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Scsi(0x%x,0x%x)", Field16(Node, 4), Field16(Node, 6));
}

VOID FormatFibre(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // Both numbers start at multiples of 8; the four bytes at offset 4 are not shown, and the parser
  // writes them as zero.
  TextBufferAppend(Buffer, u"Fibre(0x%lx,0x%lx)", Field64(Node, 8), Field64(Node, 16));
}

// Prints the two 8-byte fields in stored order, unlike FormatFibre, which assembles little-endian
// numbers. Bytes 01 02 03 and so on appear as 0x010203... here, but would be the low digits there.
VOID FormatFibreEx(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"FibreEx(0x");
  AppendHexBytes(Buffer, Node, 8, 8);
  TextBufferAppend(Buffer, u",0x");
  AppendHexBytes(Buffer, Node, 16, 8);
  TextBufferAppend(Buffer, u")");
}

VOID FormatSasEx(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT16 T = Field16(Node, 20);
  TextBufferAppend(Buffer, u"SasEx(0x");
  AppendHexBytes(Buffer, Node, 4, 8);
  TextBufferAppend(Buffer, u",0x");
  AppendHexBytes(Buffer, Node, 12, 8);
  // The text shows the word at offset 22 before the topology word at offset 20, the reverse of
  // their order in the node.
  TextBufferAppend(Buffer, u",0x%x,", Field16(Node, 22));
  // The tail is empty because nothing but the closing parenthesis follows the topology in this
  // form.
  AppendSasTopology(Buffer, T, u"");
  TextBufferAppend(Buffer, u")");
}

VOID FormatNvme(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // The EUI-64 is printed most significant byte first: offsets 15 down to 8.
  const UINT8* Eui = NodeBytes(Node) + 8;
  TextBufferAppend(Buffer, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)", Field32(Node, 4), Eui[7], Eui[6],
                   Eui[5], Eui[4], Eui[3], Eui[2], Eui[1], Eui[0]);
}

VOID FormatUfs(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"UFS(0x%x,0x%x)", Field8(Node, 4), Field8(Node, 5));
}

VOID FormatSd(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"SD(0x%x)", Field8(Node, 4));
}

VOID FormatEmmc(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"eMMC(0x%x)", Field8(Node, 4));
}

VOID Format1394(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // Zero-padded to 16 digits and without "0x"; the parser insists on exactly 16 digits.
  TextBufferAppend(Buffer, u"I1394(%016lx)", Field64(Node, 8));
}

VOID FormatUsb(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"USB(0x%x,0x%x)", Field8(Node, 4), Field8(Node, 5));
}

VOID FormatUsbWwid(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  constexpr UINTN SerialOffset = 10;
  static const CHAR16 NoSerial[1] = {0};
  // Length must be at least 10, as the subtraction is unsigned. A Length of 17 gives (17 - 10) / 2
  // = 3 characters, and the odd last byte is dropped.
  const UINT16 Chars = UINT16((DevicePathNodeLength(Node) - SerialOffset) / 2);
  const CHAR16* Serial = reinterpret_cast<const CHAR16*>(NodeBytes(Node) + SerialOffset);
  CHAR16* Copy = nullptr;
  if (Chars == 0) {
    // No serial character inside the node: an empty serial, never the
    // bytes after the node.
    Serial = NoSerial;
  } else if (Serial[Chars - 1] != 0) {
    // Not terminated inside the node: a terminated copy of the characters.
    Copy = static_cast<CHAR16*>(PoolAllocate((UINTN(Chars) + 1) * 2));
    if (Copy == nullptr) {
      TextBufferFail(Buffer);
      return;
    }
    CopyBytes(Copy, Serial, UINTN(Chars) * 2);
    // The allocation has room for Chars + 1 characters, so this index is its last one.
    Copy[Chars] = 0;
    Serial = Copy;
  }
  TextBufferAppend(Buffer, u"UsbWwid(0x%x,0x%x,0x%x,\"%s\")", Field16(Node, 6), Field16(Node, 8), Field16(Node, 4),
                   Serial);
  // Serial may point into Copy, so the copy has to live until the append above is done.
  PoolFree(Copy);
}

VOID FormatLogicalUnit(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Unit(0x%x)", Field8(Node, 4));
}

namespace {

struct UsbClassWord {
  UINT8 Class;
  const CHAR16* Word;
};

// These words must match UsbClassNames in the parser, which maps them back to the class number.
constexpr UsbClassWord UsbClassWords[] = {
    {0x01, u"UsbAudio"},     {0x02, u"UsbCDCControl"},  {0x03, u"UsbHID"},        {0x06, u"UsbImage"},
    {0x07, u"UsbPrinter"},   {0x08, u"UsbMassStorage"}, {0x09, u"UsbHub"},        {0x0A, u"UsbCDCData"},
    {0x0B, u"UsbSmartCard"}, {0x0E, u"UsbVideo"},       {0xDC, u"UsbDiagnostic"}, {0xE0, u"UsbWireless"},
};
static_assert(sizeof(UsbClassWords) / sizeof(UsbClassWords[0]) == 12);
// The words reach TextBufferAppend through RuntimeFormat rather than as literals, so this checks
// at compile time that they work as formats without arguments.
static_assert([] {
  for (const UsbClassWord& Row : UsbClassWords)
    if (!FormatFits<>(Row.Word)) return false;
  return true;
}());

// Class 0xFE (application specific): the subclass picks the form.
constexpr const CHAR16* UsbApplicationForms[4] = {
    nullptr,
    u"UsbDeviceFirmwareUpdate(0x%x,0x%x,0x%x)",
    u"UsbIrdaBridge(0x%x,0x%x,0x%x)",
    u"UsbTestAndMeasurement(0x%x,0x%x,0x%x)",
};
// Vendor, product (16-bit) and protocol (8-bit), as FormatUsbClass passes them.
static_assert([] {
  for (UINTN i = 1; i < 4; ++i)
    if (!FormatFits<UINT16, UINT16, UINT8>(UsbApplicationForms[i])) return false;
  return true;
}());

}  // namespace

VOID FormatUsbClass(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT16 Vendor = Field16(Node, 4);
  const UINT16 Product = Field16(Node, 6);
  const UINT8 Class = Field8(Node, 8);
  const UINT8 SubClass = Field8(Node, 9);
  const UINT8 Protocol = Field8(Node, 10);
  // A table class prints four numbers, since the word already tells the class. Class 0x03 gives
  // UsbHID(vendor,product,subclass,protocol).
  for (const UsbClassWord& Row : UsbClassWords) {
    if (Row.Class == Class) {
      TextBufferAppend(Buffer, RuntimeFormat(Row.Word));
      TextBufferAppend(Buffer, u"(0x%x,0x%x,0x%x,0x%x)", Vendor, Product, SubClass, Protocol);
      return;
    }
  }
  // The bounds keep the index within 1 to 3; entry 0 of the table is null. Other subclasses of
  // 0xFE fall through to the generic UsbClass form.
  if (Class == 0xFE && SubClass >= 1 && SubClass <= 3) {
    TextBufferAppend(Buffer, RuntimeFormat(UsbApplicationForms[SubClass]), Vendor, Product, Protocol);
    return;
  }
  TextBufferAppend(Buffer, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", Vendor, Product, Class, SubClass, Protocol);
}

VOID FormatSata(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Sata(0x%x,0x%x,0x%x)", Field16(Node, 4), Field16(Node, 6), Field16(Node, 8));
}

VOID FormatI2o(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"I2O(0x%x)", Field32(Node, 4));
}

VOID FormatMac(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT8 InterfaceType = Field8(Node, 36);
  // The address field takes 32 bytes whatever the type, which puts the type at 4 + 32 = 36. Types
  // 0 and 1 show just its first 6 bytes.
  const UINTN AddressBytes = (InterfaceType == 0 || InterfaceType == 1) ? 6 : 32;
  TextBufferAppend(Buffer, u"MAC(");
  AppendHexBytes(Buffer, Node, 4, AddressBytes);
  TextBufferAppend(Buffer, u",0x%x)", InterfaceType);
}

VOID FormatIpv4(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"IPv4(");
  TextBufferAppend(Buffer, u"%d.%d.%d.%d", Field8(Node, 8), Field8(Node, 9), Field8(Node, 10), Field8(Node, 11));
  TextBufferAppend(Buffer, u")");
}

// Prints eight full groups without "::" shortening. A must point at 16 readable bytes; FormatDns
// uses this too.
VOID AppendIpv6Address(TextBuffer* Buffer, const UINT8* A) {
  TextBufferAppend(Buffer, u"%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", A[0], A[1], A[2],
                   A[3], A[4], A[5], A[6], A[7], A[8], A[9], A[10], A[11], A[12], A[13], A[14], A[15]);
}

VOID FormatIpv6(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"IPv6(");
  // Offset 20 is the second address of the node; the parser writes the local one at 4 and the
  // remote one here.
  AppendIpv6Address(Buffer, NodeBytes(Node) + 20);
  TextBufferAppend(Buffer, u")");
}

VOID FormatInfiniband(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", Field32(Node, 4), FieldGuid(Node, 8),
                   Field64(Node, 24), Field64(Node, 32), Field64(Node, 40));
}

VOID FormatUart(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  static constexpr CHAR16 ParityChars[6] = {u'D', u'N', u'E', u'O', u'M', u'S'};
  // The texts carry the closing parenthesis, so the append that uses them ends the node's text.
  static constexpr const CHAR16* StopBitsTexts[4] = {u"D)", u"1)", u"1.5)", u"2)"};
  const UINT64 Baud = Field64(Node, 8);
  const UINT8 DataBits = Field8(Node, 16);
  const UINT8 Parity = Field8(Node, 17);
  const UINT8 StopBits = Field8(Node, 18);
  if (Baud == 0) {
    TextBufferAppend(Buffer, u"Uart(DEFAULT,");
  } else {
    TextBufferAppend(Buffer, u"Uart(%ld,", Baud);
  }
  if (DataBits == 0) {
    TextBufferAppend(Buffer, u"DEFAULT,");
  } else {
    TextBufferAppend(Buffer, u"%d,", DataBits);
  }
  // Values from 6 up have no letter and share "x". A node with baud 115200, 8 data bits, parity 1
  // and stop bits 1 reads Uart(115200,8,N,1).
  TextBufferAppend(Buffer, u"%c,", Parity < 6 ? ParityChars[Parity] : u'x');
  static_assert([] {
    for (const CHAR16* Text : StopBitsTexts)
      if (!FormatFits<>(Text)) return false;
    return true;
  }());
  TextBufferAppend(Buffer, RuntimeFormat(StopBits < 4 ? StopBitsTexts[StopBits] : u"x)"));
}

VOID FormatIscsi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT16 Login = Field16(Node, 6);
  UINTN Next = 0;
  CHAR8* Copy = nullptr;
  const CHAR8* TargetName = NodeAsciiString(Buffer, Node, 18, &Next, &Copy);
  // Null means the copy could not be allocated, and NodeAsciiString has already marked the buffer
  // failed.
  if (TargetName == nullptr) return;
  TextBufferAppend(Buffer, u"iSCSI(%a,0x%x,0x", TargetName, Field16(Node, 16));
  AppendHexBytes(Buffer, Node, 8, 8);
  TextBufferAppend(Buffer, u",%s,", (Login & 0x0002) ? u"CRC32C" : u"None");
  TextBufferAppend(Buffer, u"%s,", (Login & 0x0008) ? u"CRC32C" : u"None");
  // Bit 0x0800 is tested first and wins when 0x1000 is set as well. A Login of 0x100A gives
  // CRC32C,CRC32C,CHAP_UNI.
  TextBufferAppend(Buffer, u"%s,", (Login & 0x0800) ? u"None" : (Login & 0x1000) ? u"CHAP_UNI" : u"CHAP_BI");
  TextBufferAppend(Buffer, u"%s)", Field16(Node, 4) == 0 ? u"TCP" : u"reserved");
  PoolFree(Copy);
}

VOID FormatVlan(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Vlan(%d)", Field16(Node, 4));
}

VOID FormatDns(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // One byte at offset 4 tells the address kind, then come 16-byte slots. A Length of 37 gives (37
  // - 5) / 16 = 2 servers; a partial last slot is ignored.
  const UINTN Servers = (DevicePathNodeLength(Node) - 5) / 16;
  const bool Ipv4 = Field8(Node, 4) == 0;
  TextBufferAppend(Buffer, u"Dns(");
  for (UINTN i = 0; i < Servers; ++i) {
    // An IPv4 address also takes a 16-byte slot and uses its first 4 bytes.
    const UINT8* Slot = NodeBytes(Node) + 5 + 16 * i;
    if (Ipv4) {
      TextBufferAppend(Buffer, u"%d.%d.%d.%d", Slot[0], Slot[1], Slot[2], Slot[3]);
    } else {
      AppendIpv6Address(Buffer, Slot);
    }
    if (i + 1 < Servers) TextBufferAppend(Buffer, u",");
  }
  TextBufferAppend(Buffer, u")");
}

VOID FormatUri(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINTN Length = DevicePathNodeLength(Node);
  // The text has Length - 4 bytes and needs one more for its terminator. A bare 4-byte node gives
  // an empty Uri().
  CHAR8* Uri = static_cast<CHAR8*>(PoolAllocate(Length - 3));
  if (Uri == nullptr) {
    TextBufferFail(Buffer);
    return;
  }
  CopyBytes(Uri, NodeBytes(Node) + 4, Length - 4);
  Uri[Length - 4] = 0;
  TextBufferAppend(Buffer, u"Uri(%a)", Uri);
  PoolFree(Uri);
}

VOID FormatBluetooth(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT8* A = NodeBytes(Node) + 4;
  TextBufferAppend(Buffer, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", A[0], A[1], A[2], A[3], A[4], A[5]);
}

VOID FormatWifi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // A name may fill its 32 bytes and leave no zero, so the array holds one more byte for the
  // terminator.
  CHAR8 Ssid[33];
  CopyBytes(Ssid, NodeBytes(Node) + 4, 32);
  Ssid[32] = 0;
  TextBufferAppend(Buffer, u"Wi-Fi(%a)", Ssid);
}

VOID FormatBluetoothLe(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT8* A = NodeBytes(Node) + 4;
  TextBufferAppend(Buffer, u"BluetoothLE(%02x%02x%02x%02x%02x%02x,0x%02x)", A[0], A[1], A[2], A[3], A[4], A[5],
                   Field8(Node, 10));
}
