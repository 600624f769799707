// SPDX-License-Identifier: Apache-2.0
// Field access inside one node copy, for the node formatters. Every
// multi-byte field of a device path node is little-endian and may be
// unaligned, so fields are assembled byte by byte. Offsets count from the
// first byte of the node header.
#pragma once

#include "devpath/DevicePathText.h"

namespace devpath_detail {

inline const UINT8* NodeBytes(const EFI_DEVICE_PATH_PROTOCOL* Node) { return reinterpret_cast<const UINT8*>(Node); }

inline UINT8 Field8(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) { return NodeBytes(Node)[Offset]; }

inline UINT16 Field16(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) {
  const UINT8* B = NodeBytes(Node) + Offset;
  return UINT16(B[0] | (UINT16(B[1]) << 8));
}

inline UINT32 Field32(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) {
  const UINT8* B = NodeBytes(Node) + Offset;
  return UINT32(B[0]) | (UINT32(B[1]) << 8) | (UINT32(B[2]) << 16) | (UINT32(B[3]) << 24);
}

inline UINT64 Field64(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) {
  return UINT64(Field32(Node, Offset)) | (UINT64(Field32(Node, Offset + 4)) << 32);
}

// A GUID field. Node copies come from pool memory (8-byte aligned) and every
// GUID field sits at a multiple of 4, so the pointer is suitably aligned for
// the engine's "%g".
inline const EFI_GUID* FieldGuid(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset) {
  return reinterpret_cast<const EFI_GUID*>(NodeBytes(Node) + Offset);
}

// 16-byte comparison of a GUID field with a known GUID.
bool FieldGuidIs(const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, const EFI_GUID& Known);

// A zero-terminated ASCII string that starts at Offset and ends at its zero
// byte or at the node's end, whichever comes first. Returns the string in
// place when its zero lies inside the node; otherwise a terminated copy in
// pool memory stored in *Copy, which the caller frees with PoolFree. An
// Offset at or past the node's end gives an empty string. *Next becomes the
// offset just after the terminator (or the node's Length). Returns null, with
// the buffer marked failed, when the copy cannot be allocated.
const CHAR8* NodeAsciiString(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, UINTN* Next,
                             CHAR8** Copy);

// The same for a UTF-16 string: only whole 2-byte characters inside the node
// belong to it.
const CHAR16* NodeUtf16String(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, CHAR16** Copy);

// Appends "%02x" for each of Count bytes from Offset on, in stored order.
VOID AppendHexBytes(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node, UINTN Offset, UINTN Count);

// The device and topology part of the SAS vendor and SAS Ex nodes for the
// topology word T, followed by Tail ("," for the vendor form, "" for SAS Ex).
VOID AppendSasTopology(TextBuffer* Buffer, UINT16 T, const CHAR16* Tail);

}  // namespace devpath_detail
