// SPDX-License-Identifier: Apache-2.0
// Text of media nodes (type 0x04) and of the BIOS boot (BBS) node
// (type 0x05). The media vendor node is served by FormatVendor.
#include "devpath/DevicePathText.h"

#include "devpath/NodeFields.h"
#include "platform/Services.h"

using namespace devpath_detail;

namespace {

// Hard drive signature types.
constexpr UINT8 SignatureMbr = 1;
constexpr UINT8 SignatureGuid = 2;

struct RamDiskForm {
  EFI_GUID Type;
  const CHAR16* Format;
};

// Compared in this order, all 16 bytes.
constexpr RamDiskForm RamDiskForms[] = {
    {GuidFromText("77AB535A-45FC-624B-5560-F7B281D1F96E"), u"VirtualDisk(0x%lx,0x%lx,%d)"},
    {GuidFromText("3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"), u"VirtualCD(0x%lx,0x%lx,%d)"},
    {GuidFromText("5CEA02C9-4D07-69D3-269F-4496FBE096F9"), u"PersistentVirtualDisk(0x%lx,0x%lx,%d)"},
    {GuidFromText("08018188-42CD-BB48-100F-5387D53DED3D"), u"PersistentVirtualCD(0x%lx,0x%lx,%d)"},
};
// Each takes start and end (64-bit) and the instance (16-bit).
static_assert([] {
  for (const RamDiskForm& Form : RamDiskForms)
    if (!FormatFits<UINT64, UINT64, UINT16>(Form.Format)) return false;
  return true;
}());

// BBS device types 1 to 6.
constexpr const CHAR16* BbsDeviceWords[7] = {nullptr, u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};

}  // namespace

VOID FormatHardDrive(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT32 Partition = Field32(Node, 4);
  const UINT8 SignatureType = Field8(Node, 41);
  if (SignatureType == SignatureMbr) {
    TextBufferAppend(Buffer, u"HD(%d,%s,0x%08x,", Partition, u"MBR", Field32(Node, 24));
  } else if (SignatureType == SignatureGuid) {
    TextBufferAppend(Buffer, u"HD(%d,%s,%g,", Partition, u"GPT", FieldGuid(Node, 24));
  } else {
    TextBufferAppend(Buffer, u"HD(%d,%d,0,", Partition, SignatureType);
  }
  TextBufferAppend(Buffer, u"0x%lx,0x%lx)", Field64(Node, 8), Field64(Node, 16));
}

VOID FormatCdrom(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"CDROM(0x%x)", Field32(Node, 4));
}

VOID FormatFilePath(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // The name is an argument, never a format: a "%" in it prints as itself.
  CHAR16* Copy = nullptr;
  const CHAR16* Name = NodeUtf16String(Buffer, Node, 4, &Copy);
  if (Name == nullptr) return;
  TextBufferAppend(Buffer, u"%s", Name);
  PoolFree(Copy);
}

VOID FormatMediaProtocol(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Media(%g)", FieldGuid(Node, 4));
}

VOID FormatFirmwareVolume(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Fv(%g)", FieldGuid(Node, 4));
}

VOID FormatFirmwareFile(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"FvFile(%g)", FieldGuid(Node, 4));
}

VOID FormatOffsetRange(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Offset(0x%lx,0x%lx)", Field64(Node, 8), Field64(Node, 16));
}

VOID FormatRamDisk(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // Start and end are stored as two 32-bit halves, low half first.
  const UINT64 Start = Field64(Node, 4);
  const UINT64 End = Field64(Node, 12);
  const UINT16 Instance = Field16(Node, 36);
  for (const RamDiskForm& Form : RamDiskForms) {
    if (FieldGuidIs(Node, 20, Form.Type)) {
      TextBufferAppend(Buffer, RuntimeFormat(Form.Format), Start, End, Instance);
      return;
    }
  }
  TextBufferAppend(Buffer, u"RamDisk(0x%lx,0x%lx,%d,%g)", Start, End, Instance, FieldGuid(Node, 20));
}

VOID FormatBbs(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT16 DeviceType = Field16(Node, 4);
  UINTN Next = 0;
  CHAR8* Copy = nullptr;
  const CHAR8* Description = NodeAsciiString(Buffer, Node, 8, &Next, &Copy);
  if (Description == nullptr) return;
  if (DeviceType >= 1 && DeviceType <= 6) {
    TextBufferAppend(Buffer, u"BBS(%s,%a", BbsDeviceWords[DeviceType], Description);
  } else {
    TextBufferAppend(Buffer, u"BBS(0x%x,%a", DeviceType, Description);
  }
  TextBufferAppend(Buffer, u")");
  PoolFree(Copy);
}
