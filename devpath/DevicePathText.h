// SPDX-License-Identifier: Apache-2.0
// Conversion of a UEFI device path into its text representation (UEFI 2.10
// section 10.6, display form with the short names of well-known nodes).
//
// The converter walks the path node by node, copies each node into pool
// memory and lets the node's formatter append its text to a TextBuffer. Nodes
// are joined by "/", instances by ",". The result is a pool string that the
// caller owns and frees with FreePool (PoolFree).
#pragma once

#include "platform/Uefi.h"
#include "print/Print.h"

// A growable UTF-16 string in pool memory. Starts with every field zero.
// After every successful append Str[Count] is the terminating zero and
// (Count + 1) * 2 <= Capacity.
struct TextBuffer {
  CHAR16* Str;      // the text; null until the first append
  UINT64 Count;     // characters held, terminator not counted
  UINT64 Capacity;  // bytes allocated behind Str
  // Set once pool memory ran out: Str has been freed and is null, and every
  // later append does nothing, so the conversion ends with a null result.
  BOOLEAN Failed;
};

// Appends text formatted by the format engine (UTF-16 format, UTF-16
// output) from an argument list: writes it straight into the free tail, and
// only when it does not fit measures it, grows the buffer and writes it
// again. Returns Str after the append (null once the buffer has failed).
CHAR16* TextBufferAppendList(TextBuffer* Buffer, const CHAR16* Format, PrintArgList Arguments);

// The same with the arguments given directly; each becomes one PrintArg. A
// literal format is checked against the arguments at compile time
// (print/FormatCheck.h); one known only at run time is passed as
// RuntimeFormat(Format).
template <typename... T>
CHAR16* TextBufferAppend(TextBuffer* Buffer, RuntimeFormat<CHAR16> Format, T... Args) {
  const PrintArg Items[sizeof...(T) + 1] = {MakePrintArg(Args)..., PrintArg{0}};
  return TextBufferAppendList(Buffer, Format.Text, PrintArgList{Items, sizeof...(T)});
}
template <typename... T>
CHAR16* TextBufferAppend(TextBuffer* Buffer, CheckedFormat<CHAR16, print_detail::NoDeduce<T>...> Format, T... Args) {
  return TextBufferAppend(Buffer, RuntimeFormat<CHAR16>(Format.Text), Args...);
}

// Marks the buffer as failed after an allocation failure: frees its text and
// makes every later append a no-op. Used by formatters whose temporary copy
// cannot be allocated.
VOID TextBufferFail(TextBuffer* Buffer);

// A node formatter: appends the text of one node. Node is a private copy of
// exactly the node's Length bytes; the converter has checked that Length is at
// least the row's MinimumLength, so the fixed fields can be read directly.
using NodeFormatter = VOID (*)(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);

struct NodeFormatterRow {
  UINT8 Type;
  UINT8 SubType;
  // Bytes the formatter reads at fixed offsets; a shorter node of this kind
  // is printed by FormatGenericNode instead.
  UINT16 MinimumLength;
  NodeFormatter Formatter;  // null in the row that ends the table
};

struct NodeTypeNameRow {
  UINT8 Type;
  const CHAR16* Name;  // null in the row that ends the table
};

inline constexpr UINTN NodeFormatterRows = 49;
extern const NodeFormatterRow NodeFormatterTable[NodeFormatterRows + 1];
extern const NodeTypeNameRow NodeTypeNameTable[6];

// The row for (Type, SubType), or null when the table has none.
const NodeFormatterRow* FindNodeFormatter(UINT8 Type, UINT8 SubType);

// The text of a device path, or null for a null path or when pool memory ran
// out (nothing is left allocated then). A path of only its End node gives an
// empty string. The path is taken as well formed, except that the walk stops
// at a node whose Length is below 4, returning the text so far.
CHAR16* FormatDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path);

// Why a sized conversion stopped.
enum DevicePathFault : UINT32 {
  DevicePathComplete = 0,         // the End Entire node was reached
  DevicePathTruncatedHeader = 1,  // fewer than 4 bytes left for a node header
  DevicePathLengthTooSmall = 2,   // a node's Length is below 4
  DevicePathNodePastEnd = 3,      // a node's Length runs past the path's size
  DevicePathMissingEnd = 4,       // the size ended exactly after a node, with no End node
};

struct DevicePathStop {
  DevicePathFault Fault;
  // DevicePathComplete: the bytes of the path, its End node included.
  // Otherwise: the byte offset of the node where the walk stopped (for
  // DevicePathMissingEnd, the path's size).
  UINTN Offset;
  // The Length field of the offending node (0 when no header could be read).
  UINTN NodeLength;
};

// The text of the device path held in the PathSize bytes at Path; never reads
// outside them. On a malformed node the walk stops there and the result is
// the text of the nodes before it. Stop (may be null) tells where and why the
// walk ended. Returns null for a null path or when pool memory ran out
// (Stop is then left unchanged).
CHAR16* FormatDevicePathBounded(const EFI_DEVICE_PATH_PROTOCOL* Path, UINTN PathSize, DevicePathStop* Stop);

// Fallback for nodes without a row: "Name(SubType,hexbytes)" or
// "Path(Type,SubType,hexbytes)".
VOID FormatGenericNode(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
// End This Instance: ",".
VOID FormatEndInstance(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);

// Hardware (type 0x01), ACPI (type 0x02) and vendor nodes of every type.
VOID FormatPci(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatPcCard(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatMemoryMapped(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatVendor(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatController(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatBmc(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatAcpi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatAcpiEx(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatAcpiAdr(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);

// The 7-character text of a compressed EISA id (three letters, then the
// product number as four hex digits) into Text; returns the characters
// written.
UINTN EisaIdText(CHAR16 (&Text)[11], UINT32 EisaId);

// Messaging nodes (type 0x03).
VOID FormatAtapi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatScsi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatFibre(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatFibreEx(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatSasEx(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatNvme(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatUfs(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatSd(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatEmmc(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID Format1394(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatUsb(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatUsbWwid(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatLogicalUnit(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatUsbClass(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatSata(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatI2o(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatMac(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatIpv4(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatIpv6(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatInfiniband(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatUart(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatIscsi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatVlan(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatDns(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatUri(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatBluetooth(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatWifi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatBluetoothLe(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);

// Eight groups of four hex digits from 16 address bytes in stored order.
VOID AppendIpv6Address(TextBuffer* Buffer, const UINT8* Address);

// Media nodes (type 0x04) and the BIOS boot node (type 0x05).
VOID FormatHardDrive(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatCdrom(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatFilePath(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatMediaProtocol(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatFirmwareVolume(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatFirmwareFile(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatOffsetRange(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatRamDisk(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
VOID FormatBbs(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node);
