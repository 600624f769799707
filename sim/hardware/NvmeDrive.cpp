// SPDX-License-Identifier: Apache-2.0
#include "sim/hardware/NvmeDrive.h"

#include "sim/trace/Trace.h"

namespace sim {

namespace {
// Answers the NVMe pass-through calls made on one protocol instance as a small drive with a single
// vendor feature. The constructor installs PassThru as the instance's handler. Each call is copied
// into a record, then refused, timed out, failed or handed to Execute, which decodes the command
// and reads or changes the current and saved values. The faults set beforehand are looked up on
// each call by opcode. The record is kept, and traced if it holds a command.
constexpr uint8_t OpcodeSetFeatures = 0x09;
constexpr uint8_t OpcodeGetFeatures = 0x0A;
constexpr uint32_t FeatureId = 0xD8;
constexpr uint32_t SaveBit = 0x80000000u;
// Get Features select values (CDW10 bits 10..8).
constexpr uint32_t SelectCurrent = 0, SelectDefault = 1, SelectSaved = 2, SelectCapabilities = 3;
// Capabilities of feature 0xD8: saveable (bit 0) and changeable (bit 2).
constexpr uint32_t CapabilitySaveable = 0x1, CapabilityChangeable = 0x4;
// Completion fields the driver does not read (NVM Express Base 2.0, 4.6).
constexpr uint64_t AdminQueueEntries = 32;
constexpr uint32_t PhaseTag = 1u << 16;
constexpr uint32_t DoNotRetry = 1u << 31;
// The step changes both bytes of the identifier: 0x0A01, 0x0B02, 0x0C03.
constexpr uint32_t FirstCommandId = 0x0A01, CommandIdStep = 0x0101;
}  // namespace

std::string NvmeOpcodeName(uint8_t Opcode) {
  switch (Opcode) {
    case OpcodeSetFeatures: return "SetFeatures";
    case OpcodeGetFeatures: return "GetFeatures";
    default: return "opcode " + Hex(Opcode, 2);
  }
}

NvmeDrive::NvmeDrive(Firmware& Fw, PassThruInstance& Instance, std::string Name)
    : Fw_(&Fw), Instance_(&Instance), Name_(std::move(Name)) {
  // The handler holds this drive's address, so the drive must stay in place; the destructor takes
  // the handler out again.
  Instance_->Handler = [this](UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event) {
    return PassThru(NamespaceId, Packet, Event);
  };
}

NvmeDrive::~NvmeDrive() { Instance_->Handler = nullptr; }

// All three faults share the one target FaultOn. Recorded commands, waited time and the completion
// count are kept, so the numbering of varied completions goes on across a second call.
void NvmeDrive::Configure(const DriveBehaviour& B) {
  SetCurrentValue(B.Current);
  SetSavedValue(B.Saved);
  SetTimesOut(B.TimesOut, B.FaultOn);
  SetPassThruStatus(B.PassThruStatus, B.FaultOn);
  SetCompletionStatus(B.StatusCodeType, B.StatusCode, B.FaultOn);
  SetOmitsValue(B.OmitsValue);
  SetFeatureSupported(B.Supported);
  SetSaveable(B.Saveable);
  SetVariedCompletions(B.VariedCompletions);
}

void NvmeDrive::SetTimesOut(bool TimesOut, NvmeFaultTarget Target) { TimesOut_ = Fault{Target, TimesOut}; }

void NvmeDrive::SetPassThruStatus(EFI_STATUS Status, NvmeFaultTarget Target) {
  PassThruStatus_ = Status;
  // EFI_SUCCESS makes the fault inactive, which is how it is cleared.
  PassThruFault_ = Fault{Target, Status != EFI_SUCCESS};
}

void NvmeDrive::SetCompletionStatus(uint8_t StatusCodeType, uint8_t StatusCode, NvmeFaultTarget Target) {
  // Type 1 with code 0x0D gives 0x02000000 | 0x001A0000 = 0x021A0000.
  CompletionDw3_ = NvmeCompletionDw3(StatusCodeType, StatusCode);
  CompletionFault_ = Fault{Target, CompletionDw3_ != 0};
}

bool NvmeDrive::Applies(const Fault& F, uint8_t Opcode) {
  if (!F.Active) return false;
  switch (F.Target) {
    case NvmeFaultTarget::Every: return true;
    case NvmeFaultTarget::GetFeatures: return Opcode == OpcodeGetFeatures;
    case NvmeFaultTarget::SetFeatures: return Opcode == OpcodeSetFeatures;
  }
  return false;
}

// The first check that fails decides the status, and the stored values change only after all
// checks have passed.
EFI_NVM_EXPRESS_COMPLETION NvmeDrive::Execute(const EFI_NVM_EXPRESS_COMMAND& Command, uint8_t QueueType) {
  EFI_NVM_EXPRESS_COMPLETION Completion{};
  const uint8_t Opcode = static_cast<uint8_t>(Command.Cdw0.Opcode);
  const bool Feature = Opcode == OpcodeGetFeatures || Opcode == OpcodeSetFeatures;
  if (QueueType != NVME_ADMIN_QUEUE || !Feature || Command.Cdw0.FusedOperation != 0) {
    Completion.DW3 = NvmeCompletionDw3(NvmeStatusTypeGeneric, NvmeStatusInvalidOpcode);
    return Completion;
  }
  // Feature 0xD8 belongs to the controller: namespace 0 or all namespaces.
  if (Command.Nsid != 0 && Command.Nsid != 0xFFFFFFFFu) {
    Completion.DW3 = NvmeCompletionDw3(NvmeStatusTypeGeneric, NvmeStatusInvalidNamespace);
    return Completion;
  }
  if ((Command.Cdw10 & 0xFF) != FeatureId || !Supported_) {
    Completion.DW3 = NvmeCompletionDw3(NvmeStatusTypeGeneric, NvmeStatusInvalidField);
    return Completion;
  }
  // Comes after the validity checks, so a malformed command still gets its own status and not the
  // injected one.
  if (Applies(CompletionFault_, Opcode)) {
    Completion.DW3 = CompletionDw3_;
    if (Opcode == OpcodeGetFeatures) Completion.DW0 = Current_;
    return Completion;
  }
  if (Opcode == OpcodeGetFeatures) {
    // A dword 10 of 0x2D8 selects 2, the saved value.
    switch ((Command.Cdw10 >> 8) & 0x7) {
      case SelectCurrent: Completion.DW0 = Current_; break;
      case SelectDefault: Completion.DW0 = 0; break;
      case SelectSaved: Completion.DW0 = Saved_; break;
      // Gives 5 when the feature is saveable and 4 when it is not.
      case SelectCapabilities: Completion.DW0 = CapabilityChangeable | (Saveable_ ? CapabilitySaveable : 0); break;
      default: Completion.DW3 = NvmeCompletionDw3(NvmeStatusTypeGeneric, NvmeStatusInvalidField); break;
    }
    return Completion;
  }
  const bool Save = (Command.Cdw10 & SaveBit) != 0;
  // Tested before either value is touched, so a refused save leaves both as they were.
  if (Save && !Saveable_) {
    Completion.DW3 = NvmeCompletionDw3(NvmeStatusTypeCommandSpecific, NvmeStatusFeatureNotSaveable);
    return Completion;
  }
  // Only bit 0 is writable; the drive ignores a dword 11 it was told is not
  // valid and keeps its value.
  if ((Command.Flags & CDW11_VALID) != 0) Current_ = (Current_ & ~1u) | (Command.Cdw11 & 1u);
  // Takes bit 0 after the update above, so a save without a valid dword 11 stores the bit already
  // in force. The upper bits of the saved value stay its own.
  if (Save) Saved_ = (Saved_ & ~1u) | (Current_ & 1u);
  Completion.DW0 = OmitsValue_ ? 0 : Current_;
  return Completion;
}

// Packet must not be null. The call finishes before it returns; Event is only noted in the record.
EFI_STATUS NvmeDrive::PassThru(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event) {
  NvmeCommandRecord R;
  R.Drive = Name_;
  R.NamespaceId = NamespaceId;
  R.WithEvent = Event != nullptr;
  R.CommandTimeout = Packet->CommandTimeout;
  R.HasTransferBuffer = Packet->TransferBuffer != nullptr;
  R.TransferLength = Packet->TransferLength;
  R.HasMetadataBuffer = Packet->MetadataBuffer != nullptr;
  R.MetadataLength = Packet->MetadataLength;
  R.QueueType = Packet->QueueType;
  R.HasCommand = Packet->NvmeCmd != nullptr;
  R.HasCompletion = Packet->NvmeCompletion != nullptr;
  if (R.HasCommand) {
    const EFI_NVM_EXPRESS_COMMAND& C = *Packet->NvmeCmd;
    R.Opcode = static_cast<uint8_t>(C.Cdw0.Opcode);
    R.FusedOperation = static_cast<uint8_t>(C.Cdw0.FusedOperation);
    R.Cdw0Reserved = C.Cdw0.Reserved;
    R.Flags = C.Flags;
    R.Nsid = C.Nsid;
    R.Cdw2 = C.Cdw2;
    R.Cdw3 = C.Cdw3;
    R.Cdw10 = C.Cdw10;
    R.Cdw11 = C.Cdw11;
    R.Cdw12 = C.Cdw12;
    R.Cdw13 = C.Cdw13;
    R.Cdw14 = C.Cdw14;
    R.Cdw15 = C.Cdw15;
  }

  // A packet without a command or a completion, or with a queue type the
  // protocol does not know, is refused as the UEFI PassThru does.
  if (!R.HasCommand || !R.HasCompletion || R.QueueType > NVME_IO_QUEUE) {
    // Past this branch both the command and the completion pointer are known to be set.
    R.Status = EFI_INVALID_PARAMETER;
  } else if (Applies(TimesOut_, R.Opcode)) {
    // Only the counter advances; the handler itself does not wait.
    Waited_ += R.CommandTimeout;
    R.Status = EFI_TIMEOUT;
  } else if (Applies(PassThruFault_, R.Opcode) && EFI_ERROR(PassThruStatus_)) {
    // Error statuses end here. A warning is not an EFI_ERROR, so it falls through to execution and
    // is returned afterwards.
    R.Status = PassThruStatus_;
  } else {
    EFI_NVM_EXPRESS_COMPLETION Completion = Execute(*Packet->NvmeCmd, R.QueueType);
    if (Varied_) {
      // Counts completed commands only, since refused, timed-out and failed calls skip the
      // increment.
      const uint64_t N = Completions_;
      // The head wraps with the queue: N = 30 gives 31, N = 31 gives 0, N = 32 gives 1.
      Completion.DW2 = uint32_t((N + 1) % AdminQueueEntries);  // queue identifier 0 in bits 31..16
      Completion.DW3 |= uint32_t(FirstCommandId + N * CommandIdStep) & 0xFFFF;
      // Set for N = 0 to 31, clear for 32 to 63, then set again, flipping on each pass through the
      // queue.
      if ((N / AdminQueueEntries) % 2 == 0) Completion.DW3 |= PhaseTag;
      // The shift drops the command identifier and phase tag, leaving the status bits, which are
      // zero on success.
      if ((Completion.DW3 >> 17) != 0) Completion.DW3 |= DoNotRetry;
    }
    // Counted with varied completions off as well, so switching them on later starts from the
    // current count.
    ++Completions_;
    *Packet->NvmeCompletion = Completion;
    R.Completed = true;
    R.Dw0 = Completion.DW0;
    R.Dw1 = Completion.DW1;
    R.Dw2 = Completion.DW2;
    R.Dw3 = Completion.DW3;
    // An active fault can only carry a warning here, as errors were returned above.
    R.Status = Applies(PassThruFault_, R.Opcode) ? PassThruStatus_ : EFI_SUCCESS;
  }
  Commands_.push_back(R);
  // Without a command there is no opcode to name, so such a call appears only in Commands_.
  if (R.HasCommand) AddTraceEntry(R);
  return R.Status;
}

void NvmeDrive::AddTraceEntry(const NvmeCommandRecord& R) {
  // The trace keeps the command itself, not the record around it.
  Fw_->Trace().Add(TraceEntry::NvmeEntry(NvmeOpcodeName(R.Opcode), static_cast<const NvmeCommand&>(R), R.Status));
}

}  // namespace sim
