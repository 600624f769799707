// SPDX-License-Identifier: Apache-2.0
#include "policy/VendorFeature.h"

#include "platform/Services.h"

namespace {

// Zeroes the three records and fills the fields both commands share; the
// records live on the caller's stack for the duration of one command.
VOID PrepareFeatureCommand(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_NVM_EXPRESS_COMMAND* Command,
                           EFI_NVM_EXPRESS_COMPLETION* Completion, UINT8 Opcode) {
  ZeroBytes(Packet, sizeof(*Packet));
  ZeroBytes(Command, sizeof(*Command));
  ZeroBytes(Completion, sizeof(*Completion));
  Packet->CommandTimeout = VendorFeatureTimeout;
  Packet->QueueType = NVME_ADMIN_QUEUE;
  Packet->NvmeCmd = Command;
  Packet->NvmeCompletion = Completion;
  Command->Cdw0.Opcode = Opcode;
  Command->Cdw0.FusedOperation = 0;
  Command->Nsid = 0;
}

}  // namespace

EFI_STATUS GetVendorFeature(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, UINT32* Value) {
  if (PassThru == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  // NOLINTBEGIN(cppcoreguidelines-pro-type-member-init): PrepareFeatureCommand zeroes all three.
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet;
  EFI_NVM_EXPRESS_COMMAND Command;
  EFI_NVM_EXPRESS_COMPLETION Completion;
  // NOLINTEND(cppcoreguidelines-pro-type-member-init)
  PrepareFeatureCommand(&Packet, &Command, &Completion, NvmeOpcodeGetFeatures);
  Command.Flags = CDW10_VALID;
  Command.Cdw10 = VendorFeatureId;  // select 0: the current value
  // No event: the call returns once the command has completed or timed out.
  const EFI_STATUS Status = PassThru->PassThru(PassThru, NvmeControllerNamespace, &Packet, nullptr);
  if (EFI_ERROR(Status)) return Status;
  *Value = Completion.DW0;
  return Status;
}

EFI_STATUS SetVendorFeature(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, UINT8 Value) {
  if (PassThru == nullptr) return EFI_INVALID_PARAMETER;
  // NOLINTBEGIN(cppcoreguidelines-pro-type-member-init): PrepareFeatureCommand zeroes all three.
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet;
  EFI_NVM_EXPRESS_COMMAND Command;
  EFI_NVM_EXPRESS_COMPLETION Completion;
  // NOLINTEND(cppcoreguidelines-pro-type-member-init)
  PrepareFeatureCommand(&Packet, &Command, &Completion, NvmeOpcodeSetFeatures);
  Command.Flags = CDW10_VALID | CDW11_VALID;
  Command.Cdw10 = NvmeFeatureSaveBit | VendorFeatureId;
  Command.Cdw11 = Value & 1u;
  const EFI_STATUS Status = PassThru->PassThru(PassThru, NvmeControllerNamespace, &Packet, nullptr);
  if (EFI_ERROR(Status)) return Status;
  if ((Completion.DW3 & NvmeStatusCodeMask) != 0) return EFI_UNSUPPORTED;
  if ((Completion.DW3 & NvmeStatusCodeTypeMask) != 0) return EFI_UNSUPPORTED;
  // The drive reports the value now in force in bit 0 of DW0.
  if ((Completion.DW0 & 1u) != Value) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}
