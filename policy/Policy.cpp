// SPDX-License-Identifier: Apache-2.0
#include "policy/Policy.h"

#include "pch/PadDrive.h"
#include "pch/Pch.h"
#include "platform/Services.h"
#include "policy/VendorFeature.h"

namespace {

// Header plus function and device bytes of a PCI node (UEFI 2.10, 10.3.2.1).
constexpr UINT16 PciNodeLength = 6;
constexpr UINTN PciNodeFunctionByte = 4;
constexpr UINTN PciNodeDeviceByte = 5;
constexpr UINT16 NodeHeaderLength = sizeof(EFI_DEVICE_PATH_PROTOCOL);
static_assert(NodeHeaderLength == 4);

const UINT8* NodeBytes(const EFI_DEVICE_PATH_PROTOCOL* Node) { return reinterpret_cast<const UINT8*>(Node); }

UINT16 NodeLength(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINT8* Bytes = NodeBytes(Node);
  return static_cast<UINT16>(Bytes[2] | (Bytes[3] << 8));
}

bool IsEndOfPath(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

// A PCI node long enough to hold its device and function bytes; a shorter
// one is not read as PCI.
bool IsPciNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node->Type == HARDWARE_DEVICE_PATH && Node->SubType == HW_PCI_DP && NodeLength(Node) >= PciNodeLength;
}

const EFI_DEVICE_PATH_PROTOCOL* NextNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(NodeBytes(Node) + NodeLength(Node));
}

// True when Token names a root port (counted from 1) that sits at Device,
// Function. A number beyond the PCH's ports designates none.
bool TokenNamesPort(UINTN Token, UINTN Device, UINTN Function) {
  const UINT8 Number = ReadToken8(Token);
  if (Number == 0) return false;
  UINTN PortDevice = 0;
  UINTN PortFunction = 0;
  if (EFI_ERROR(LookupRootPortLocation(UINTN(Number) - 1, &PortDevice, &PortFunction))) return false;
  return PortDevice == Device && PortFunction == Function;
}

}  // namespace

EFI_STATUS FindUpstreamPciNode(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN* UpstreamDevice,
                               UINTN* UpstreamFunction, UINT8 ControllerDevice, UINT8 ControllerFunction) {
  if (DevicePath == nullptr || UpstreamDevice == nullptr || UpstreamFunction == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_DEVICE_PATH_PROTOCOL* Current = DevicePath;
  if (IsEndOfPath(Current)) return EFI_NOT_FOUND;
  // A node shorter than its header would make the walk stand still or step
  // into the middle of itself.
  if (NodeLength(Current) < NodeHeaderLength) return EFI_NOT_FOUND;
  const EFI_DEVICE_PATH_PROTOCOL* Next = NextNode(Current);
  for (;;) {
    // Only the end of the entire path ends the walk; an end-of-instance node
    // is passed over like any other.
    if (IsEndOfPath(Next)) return EFI_NOT_FOUND;
    if (NodeLength(Next) < NodeHeaderLength) return EFI_NOT_FOUND;
    if (IsPciNode(Current) && IsPciNode(Next) && NodeBytes(Next)[PciNodeDeviceByte] == ControllerDevice &&
        NodeBytes(Next)[PciNodeFunctionByte] == ControllerFunction) {
      *UpstreamDevice = NodeBytes(Current)[PciNodeDeviceByte];
      *UpstreamFunction = NodeBytes(Current)[PciNodeFunctionByte];
      return EFI_SUCCESS;
    }
    Current = Next;
    Next = NextNode(Next);
  }
}

VOID ApplyPortPolicy(EFI_HANDLE Controller, UINTN Device, UINTN Function, EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  UINTN UpstreamDevice = 0;
  UINTN UpstreamFunction = 0;
  // PCI device and function numbers fit 8 bits; GetLocation gives them wider.
  if (EFI_ERROR(FindUpstreamPciNode(DevicePath, &UpstreamDevice, &UpstreamFunction, static_cast<UINT8>(Device),
                                    static_cast<UINT8>(Function))))
    return;

  // Both tokens are always looked at, whatever the first one found.
  bool Match = false;
  if (TokenNamesPort(TokenRootPortNumber1, UpstreamDevice, UpstreamFunction)) Match = true;
  if (TokenNamesPort(TokenRootPortNumber2, UpstreamDevice, UpstreamFunction)) Match = true;
  if (UpstreamDevice == FixedPortDevice && UpstreamFunction == FixedPortFunction) Match = true;
  if (!Match) return;

  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru = nullptr;
  if (EFI_ERROR(SavedBootServices->HandleProtocol(Controller, &EfiNvmExpressPassThruProtocolGuid,
                                                  reinterpret_cast<VOID**>(&PassThru))))
    return;

  // Zeroed first, so that no byte the variable does not cover holds stack
  // contents; a variable too short to reach FeatureSetting decides nothing
  // and is treated as missing.
  UINT8 Setup[SetupBufferSize];
  ZeroBytes(Setup, sizeof(Setup));
  UINTN SetupSize = sizeof(Setup);
  if (EFI_ERROR(SavedRuntimeServices->GetVariable(u"Setup", &SetupVariableGuid, nullptr, &SetupSize, Setup))) return;
  if (SetupSize < SetupMinimumSize) return;
  const UINT8 FeatureSetting = Setup[SetupFeatureOffset];
  const UINT8 PadLevelSetting = Setup[SetupPadLevelOffset];

  UINT32 FeatureValue = 0;
  if (EFI_ERROR(GetVendorFeature(PassThru, &FeatureValue))) return;
  // The whole byte against bit 0: a FeatureSetting above 1 always differs.
  if (FeatureSetting != (FeatureValue & 1u)) {
    if (EFI_ERROR(SetVendorFeature(PassThru, FeatureSetting))) return;
  }

  // Both pads are read before either is tested.
  const GpioPadId ClearPad = ReadToken32(TokenFeatureClearPad);
  const GpioPadId SetPad = ReadToken32(TokenFeatureSetPad);
  if (ClearPad == 0 || SetPad == 0) return;
  // A failing drive leaves the pad as it was; there is nothing to undo.
  if (FeatureSetting == 0)
    DrivePadOutput(ClearPad, 1);
  else
    DrivePadOutput(SetPad, PadLevelSetting != 0 ? 1 : 0);
}
