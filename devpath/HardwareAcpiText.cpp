// SPDX-License-Identifier: Apache-2.0
// Text of hardware (type 0x01) and ACPI (type 0x02) nodes, and of the vendor
// nodes of the hardware, messaging and media types.
#include "devpath/DevicePathText.h"

#include "devpath/NodeFields.h"
#include "platform/Services.h"

using namespace devpath_detail;

// ---- Hardware nodes ------------------------------------------------------------

VOID FormatPci(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // Offset 4 function, 5 device; printed device first.
  TextBufferAppend(Buffer, u"Pci(0x%x,0x%x)", Field8(Node, 5), Field8(Node, 4));
}

VOID FormatPcCard(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"PcCard(0x%x)", Field8(Node, 4));
}

// The 32-bit field at offset 4 is followed directly by two 64-bit fields, at 8 and 16, so the node
// needs at least 24 bytes.
VOID FormatMemoryMapped(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"MemoryMapped(0x%x,0x%lx,0x%lx)", Field32(Node, 4), Field64(Node, 8), Field64(Node, 16));
}

VOID FormatController(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  TextBufferAppend(Buffer, u"Ctrl(0x%x)", Field32(Node, 4));
}

VOID FormatBmc(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // The base address at offset 5 is unaligned.
  TextBufferAppend(Buffer, u"BMC(0x%x,0x%lx)", Field8(Node, 4), Field64(Node, 5));
}

// ---- Vendor nodes --------------------------------------------------------------

namespace {

constexpr UINTN VendorGuidOffset = 4;
// The GUID fills bytes 4 to 19, so a node of exactly 20 bytes carries no vendor data.
constexpr UINTN VendorDataOffset = 20;

constexpr EFI_GUID PcAnsiGuid = GuidFromText("E0C14753-F9BE-11D2-9A0C-0090273FC14D");
constexpr EFI_GUID Vt100Guid = GuidFromText("DFA66065-B419-11D3-9A2D-0090273FC14D");
constexpr EFI_GUID Vt100PlusGuid = GuidFromText("7BAEC70B-57E0-4C76-8E87-2F9E28088343");
constexpr EFI_GUID VtUtf8Guid = GuidFromText("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88");
constexpr EFI_GUID UartFlowControlGuid = GuidFromText("37499A9D-542F-4C89-A026-35DA142094E4");
constexpr EFI_GUID SasGuid = GuidFromText("D487DDB4-008B-11D9-AFDC-001083FFCA4D");
constexpr EFI_GUID DebugPortGuid = GuidFromText("EBA4E8D2-3858-41EC-A281-2647BA9660D0");

// Fixed prints the row's Text unchanged; the other two forms read data behind the GUID and build
// their text from it.
enum class MsgVendorForm { Fixed, FlowControl, Sas };

struct MsgVendorRow {
  const EFI_GUID* Guid;
  MsgVendorForm Form;
  const CHAR16* Text;    // for the fixed forms
  // Checked only after the GUID has matched, because the length needed depends on the form: 20 for
  // the GUID alone, 24 with the 32-bit flow-control map, 44 with the SAS data.
  UINT16 MinimumLength;  // bytes the form reads
};

// Messaging vendor GUIDs with a short form, in the order they are compared.
constexpr MsgVendorRow MsgVendorTable[] = {
    {&PcAnsiGuid, MsgVendorForm::Fixed, u"VenPcAnsi()", 20},
    {&Vt100Guid, MsgVendorForm::Fixed, u"VenVt100()", 20},
    {&Vt100PlusGuid, MsgVendorForm::Fixed, u"VenVt100Plus()", 20},
    {&VtUtf8Guid, MsgVendorForm::Fixed, u"VenUtf8()", 20},
    {&UartFlowControlGuid, MsgVendorForm::FlowControl, nullptr, 24},
    {&SasGuid, MsgVendorForm::Sas, nullptr, 44},
    {&DebugPortGuid, MsgVendorForm::Fixed, u"DebugPort()", 20},
};
static_assert(sizeof(MsgVendorTable) / sizeof(MsgVendorTable[0]) == 7);
// Fixed texts reach the format engine as run-time formats, which skip the check a literal gets.
// This makes the build fail for a missing text or one that would need an argument.
static_assert([] {
  for (const MsgVendorRow& Row : MsgVendorTable)
    if (Row.Form == MsgVendorForm::Fixed && (Row.Text == nullptr || !FormatFits<>(Row.Text))) return false;
  return true;
}());

// Flow-control map bits 1..0; the value 3 has no text.
constexpr const CHAR16* FlowControlWords[4] = {u"None", u"Hardware", u"XonXoff", nullptr};

// Offsets of the SAS vendor data (after the GUID).
constexpr UINTN SasReserved = 20;
constexpr UINTN SasAddress = 24;
constexpr UINTN SasLun = 32;
constexpr UINTN SasTopology = 40;
// The last SAS field: two bytes at 42 end at 44, the MinimumLength of the SAS row.
constexpr UINTN SasTargetPort = 42;

// Prints address, LUN and target port, then the topology text, and last the reserved field,
// although that one is stored first. The caller must have checked that the node has 44 bytes.
VOID FormatSasVendor(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT16 T = Field16(Node, SasTopology);
  TextBufferAppend(Buffer, u"SAS(0x%lx,0x%lx,0x%x,", Field64(Node, SasAddress), Field64(Node, SasLun),
                   Field16(Node, SasTargetPort));
  AppendSasTopology(Buffer, T, u",");
  TextBufferAppend(Buffer, u"0x%x)", Field32(Node, SasReserved));
}

}  // namespace

// Tries the short forms for messaging nodes first, and prints everything else as "VenHw(",
// "VenMsg(" or "VenMedia(" with the GUID and any data in hex. The same GUID in a hardware or media
// node therefore gets the long form. Length must be at least 20, since the GUID is read without a
// check here.
VOID FormatVendor(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINTN Length = DevicePathNodeLength(Node);
  const CHAR16* TypeWord = Node->Type == HARDWARE_DEVICE_PATH    ? u"Hw"
                           : Node->Type == MESSAGING_DEVICE_PATH ? u"Msg"
                                                                 : u"Media";
  if (Node->Type == MESSAGING_DEVICE_PATH) {
    for (const MsgVendorRow& Row : MsgVendorTable) {
      if (!FieldGuidIs(Node, VendorGuidOffset, *Row.Guid)) continue;
      if (Length < Row.MinimumLength) {
        // Too short for the data this GUID promises.
        FormatGenericNode(Buffer, Node);
        return;
      }
      switch (Row.Form) {
        case MsgVendorForm::Fixed: TextBufferAppend(Buffer, RuntimeFormat(Row.Text)); return;
        case MsgVendorForm::FlowControl: {
          // The mask keeps the index inside the four-entry table and ignores the higher bits. A
          // map of 2 gives "UartFlowCtrl(XonXoff)"; for 3 nothing is appended.
          const CHAR16* Word = FlowControlWords[Field32(Node, VendorDataOffset) & 3];
          if (Word != nullptr) TextBufferAppend(Buffer, u"UartFlowCtrl(%s)", Word);
          return;
        }
        case MsgVendorForm::Sas: FormatSasVendor(Buffer, Node); return;
      }
    }
  }
  TextBufferAppend(Buffer, u"Ven%s(%g", TypeWord, FieldGuid(Node, VendorGuidOffset));
  // The comma belongs to the data: a 20-byte node ends right after its GUID, while a 22-byte node
  // adds a comma and two bytes in hex.
  if (Length > VendorDataOffset) {
    TextBufferAppend(Buffer, u",");
    AppendHexBytes(Buffer, Node, VendorDataOffset, Length - VendorDataOffset);
  }
  TextBufferAppend(Buffer, u")");
}

// ---- ACPI nodes ----------------------------------------------------------------

namespace {

// The low half of a compressed EISA id that spells "PNP".
constexpr UINT32 PnpVendor = 0x41D0;
constexpr UINT32 PciRootProduct = 0x0A03;
constexpr UINT32 PcieRootProduct = 0x0A08;

// Product is the high half of an id whose low half is PnpVendor; Format receives the UID as its
// only argument.
struct PnpShortForm {
  UINT16 Product;
  const CHAR16* Format;
};

constexpr PnpShortForm PnpShortForms[] = {
    {0x0A03, u"PciRoot(0x%x)"},  {0x0A08, u"PcieRoot(0x%x)"}, {0x0604, u"Floppy(0x%x)"},
    {0x0301, u"Keyboard(0x%x)"}, {0x0501, u"Serial(0x%x)"},   {0x0401, u"ParallelPort(0x%x)"},
};
// Each takes the 32-bit UID.
static_assert([] {
  for (const PnpShortForm& Form : PnpShortForms)
    if (!FormatFits<UINT32>(Form.Format)) return false;
  return true;
}());

}  // namespace

// An id of 0x0A0341D0 has the low half 0x41D0 and product 0x0A03, so UID 0 prints "PciRoot(0x0)".
// A PNP product without a short form, such as 0x0103, prints "Acpi(PNP0103,0x0)", and an id of
// another vendor is printed whole as a number.
VOID FormatAcpi(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT32 Hid = Field32(Node, 4);
  const UINT32 Uid = Field32(Node, 8);
  if ((Hid & 0xFFFF) != PnpVendor) {
    TextBufferAppend(Buffer, u"Acpi(0x%08x,0x%x)", Hid, Uid);
    return;
  }
  const UINT32 Product = Hid >> 16;
  for (const PnpShortForm& Form : PnpShortForms) {
    if (Form.Product == Product) {
      TextBufferAppend(Buffer, RuntimeFormat(Form.Format), Uid);
      return;
    }
  }
  TextBufferAppend(Buffer, u"Acpi(PNP%04x,0x%x)", Product, Uid);
}

// Each letter is five bits plus 0x40, the first letter in bits 14..10. For 0x0A0341D0 the values
// 16, 14 and 16 give "PNP" and the high half gives "0A03". An id of 0 becomes "@@@0000", so
// callers test for zero themselves. Seven characters and the terminator fit the 11 elements.
UINTN EisaIdText(CHAR16 (&Text)[11], UINT32 EisaId) {
  return FormatUtf16(Text, sizeof(Text), u"%c%c%c%04X", ((EisaId >> 10) & 0x1F) + 0x40, ((EisaId >> 5) & 0x1F) + 0x40,
                     (EisaId & 0x1F) + 0x40, EisaId >> 16);
}

VOID FormatAcpiEx(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT32 Hid = Field32(Node, 4);
  const UINT32 Uid = Field32(Node, 8);
  const UINT32 Cid = Field32(Node, 12);

  // The three strings follow one another from offset 16; each ends at its
  // zero or at the node's end (only the last one reaching the end can need
  // a terminated copy, the ones after it are empty).
  CHAR8* Copies[3] = {nullptr, nullptr, nullptr};
  // Next is both the start of a read and, afterwards, the start of the following string. The
  // strings must therefore be read in stored order: HID, UID, CID.
  UINTN Next = 16;
  const CHAR8* HidString = NodeAsciiString(Buffer, Node, Next, &Next, &Copies[0]);
  const CHAR8* UidString = HidString ? NodeAsciiString(Buffer, Node, Next, &Next, &Copies[1]) : nullptr;
  const CHAR8* CidString = UidString ? NodeAsciiString(Buffer, Node, Next, &Next, &Copies[2]) : nullptr;
  // A null from one read skips the later ones, so this single test covers all three. Copies made
  // before the failure still have to be released.
  if (CidString == nullptr) {
    for (CHAR8* Copy : Copies) PoolFree(Copy);
    return;
  }

  const UINT32 H = Hid >> 16;
  const UINT32 C = Cid >> 16;
  // The HID decides before the CID. HID product 0x0A08 with CID product 0x0A03 is excluded here
  // and prints as PcieRoot, while 0x0A03 with 0x0A08 prints as PciRoot.
  if (H == PciRootProduct || (C == PciRootProduct && H != PcieRootProduct)) {
    // A nonzero numeric UID wins; the string is used only when the number is 0, and an empty
    // string leaves the parentheses empty.
    if (Uid != 0) {
      TextBufferAppend(Buffer, u"PciRoot(0x%x)", Uid);
    } else {
      TextBufferAppend(Buffer, u"PciRoot(%a)", UidString);
    }
  } else if (H == PcieRootProduct || C == PcieRootProduct) {
    if (Uid != 0) {
      TextBufferAppend(Buffer, u"PcieRoot(0x%x)", Uid);
    } else {
      TextBufferAppend(Buffer, u"PcieRoot(%a)", UidString);
    }
  } else {
    CHAR16 HidText[11];
    CHAR16 CidText[11];
    EisaIdText(HidText, Hid);
    EisaIdText(CidText, Cid);
    // The AcpiExp form is used when the UID string is the only non-empty one. A zero CID is
    // written as a plain 0 instead of the "@@@0000" that EisaIdText makes of it.
    if (HidString[0] == 0 && CidString[0] == 0 && UidString[0] != 0) {
      if (Cid == 0) {
        TextBufferAppend(Buffer, u"AcpiExp(%s,0,%a)", HidText, UidString);
      } else {
        TextBufferAppend(Buffer, u"AcpiExp(%s,%s,%a)", HidText, CidText, UidString);
      }
    } else {
      // Each of the three fields prints its number if that is nonzero and its string otherwise.
      // The output order is HID, CID, UID, which differs from the stored order.
      if (Hid == 0) {
        TextBufferAppend(Buffer, u"AcpiEx(%a,", HidString);
      } else {
        TextBufferAppend(Buffer, u"AcpiEx(%s,", HidText);
      }
      if (Cid == 0) {
        TextBufferAppend(Buffer, u"%a,", CidString);
      } else {
        TextBufferAppend(Buffer, u"%s,", CidText);
      }
      if (Uid == 0) {
        TextBufferAppend(Buffer, u"%a)", UidString);
      } else {
        TextBufferAppend(Buffer, u"0x%x)", Uid);
      }
    }
  }
  // The strings may point into these copies, so they are released only after the last append.
  for (CHAR8* Copy : Copies) PoolFree(Copy);
}

VOID FormatAcpiAdr(TextBuffer* Buffer, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  // The first address is at offset 4 and further ones follow from 8: a 16-byte node has (16 - 8) /
  // 4 = 2 further addresses. Leftover bytes short of a full address are ignored. Length must be at
  // least 8, or the subtraction would wrap.
  const UINT16 Further = UINT16((DevicePathNodeLength(Node) - 8) / 4);
  TextBufferAppend(Buffer, u"AcpiAdr(0x%x", Field32(Node, 4));
  for (UINT16 i = 0; i < Further; ++i) TextBufferAppend(Buffer, u",0x%x", Field32(Node, 8 + 4 * UINTN(i)));
  TextBufferAppend(Buffer, u")");
}
