// SPDX-License-Identifier: Apache-2.0
// A simulated NVMe drive behind one NVM Express Pass Thru protocol instance
// of sim::Firmware. It executes admin Get Features and Set Features of the
// vendor feature 0xD8, which holds a 32-bit current value and a saved value:
// Set Features changes bit 0 of the current value (bits 31..1 are the
// drive's own and stay as they are) and, with the save bit, of the saved
// value too; PowerCycle brings the saved value back as the current one.
//
// Every PassThru call is recorded in full (Commands()), and every command the
// drive completes or times out on is added to the firmware trace as a
// TraceKind::Nvme entry with every command dword, the completion and the
// PassThru status.
//
// The control side sets the drive up and injects faults; it is not traced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Uefi.h"
#include "sim/firmware/Firmware.h"
#include "sim/trace/Trace.h"

namespace sim {

// NVMe status values the drive completes with (NVM Express Base 2.0, 4.6.1.2).
inline constexpr uint8_t NvmeStatusTypeGeneric = 0;
inline constexpr uint8_t NvmeStatusTypeCommandSpecific = 1;
inline constexpr uint8_t NvmeStatusInvalidOpcode = 0x01;
inline constexpr uint8_t NvmeStatusInvalidField = 0x02;
inline constexpr uint8_t NvmeStatusInvalidNamespace = 0x0B;
// Command specific: Feature Identifier Not Saveable.
inline constexpr uint8_t NvmeStatusFeatureNotSaveable = 0x0D;

// Completion DW3 with a status code type and status code (phase tag 0).
constexpr uint32_t NvmeCompletionDw3(uint8_t StatusCodeType, uint8_t StatusCode) {
  return (uint32_t(StatusCodeType & 0x7) << 25) | (uint32_t(StatusCode) << 17);
}
static_assert(NvmeCompletionDw3(0, NvmeStatusInvalidField) == 0x00040000);
static_assert(NvmeCompletionDw3(7, 0xFF) == 0x0FFE0000);

// One PassThru call as the drive received it, and what it answered: the
// command and completion as the trace records them, with the packet around
// them.
struct NvmeCommandRecord : NvmeCommand {
  uint32_t NamespaceId = 0;  // the PassThru argument
  bool WithEvent = false;
  // The packet.
  uint64_t CommandTimeout = 0;
  bool HasTransferBuffer = false;
  uint32_t TransferLength = 0;
  bool HasMetadataBuffer = false;
  uint32_t MetadataLength = 0;
  uint8_t QueueType = 0;
  bool HasCommand = false;
  bool HasCompletion = false;
  EFI_STATUS Status = EFI_SUCCESS;  // what PassThru returned

  bool operator==(const NvmeCommandRecord&) const = default;
};

// Which commands a fault applies to.
enum class NvmeFaultTarget : uint8_t { Every, GetFeatures, SetFeatures };

// How a drive behaves: its feature values and the faults it has, as
// scenarios and the feature-command tests set a drive up (NvmeDrive::Configure).
struct DriveBehaviour {
  uint32_t Current = 0;  // feature 0xD8 value in force
  uint32_t Saved = 0;
  NvmeFaultTarget FaultOn = NvmeFaultTarget::Every;  // the faults below
  bool TimesOut = false;
  EFI_STATUS PassThruStatus = EFI_SUCCESS;
  uint8_t StatusCodeType = 0;
  uint8_t StatusCode = 0;
  bool OmitsValue = false;
  bool Supported = true;
  bool Saveable = true;
  bool VariedCompletions = false;  // see NvmeDrive::SetVariedCompletions
};

class NvmeDrive {
 public:
  // Takes over Instance's PassThru handler; the drive must outlive every call
  // the driver makes through the instance. Name ("nvme0") labels its trace
  // entries.
  NvmeDrive(Firmware& Fw, PassThruInstance& Instance, std::string Name = "nvme0");
  ~NvmeDrive();
  NvmeDrive(const NvmeDrive&) = delete;
  NvmeDrive& operator=(const NvmeDrive&) = delete;

  const std::string& Name() const { return Name_; }
  PassThruInstance& Instance() { return *Instance_; }

  // Sets the values and every fault of B at once.
  void Configure(const DriveBehaviour& B);

  // ---- feature 0xD8 -----------------------------------------------------------
  void SetCurrentValue(uint32_t Value) { Current_ = Value; }
  uint32_t CurrentValue() const { return Current_; }
  void SetSavedValue(uint32_t Value) { Saved_ = Value; }
  uint32_t SavedValue() const { return Saved_; }
  // Power lost and restored: the saved value is in force again.
  void PowerCycle() { Current_ = Saved_; }

  // ---- faults -------------------------------------------------------------------
  // Each applies to the commands of Target from now on, until changed.
  // The command never completes: PassThru waits out the packet's timeout and
  // returns EFI_TIMEOUT; the completion is not written, nothing is executed.
  void SetTimesOut(bool TimesOut, NvmeFaultTarget Target = NvmeFaultTarget::Every);
  // PassThru returns Status. An error status means nothing was executed and
  // no completion written; a warning (or success) is returned after the
  // command has been executed as usual.
  void SetPassThruStatus(EFI_STATUS Status, NvmeFaultTarget Target = NvmeFaultTarget::Every);
  // The command completes with this status code type and code and is not
  // acted on; a Get Features still reports the current value in DW0.
  // (0, 0) clears the fault.
  void SetCompletionStatus(uint8_t StatusCodeType, uint8_t StatusCode, NvmeFaultTarget Target = NvmeFaultTarget::Every);
  // Set Features is executed but DW0 of its completion is left 0.
  void SetOmitsValue(bool Omits) { OmitsValue_ = Omits; }
  // Without the feature, both commands complete with Invalid Field in
  // Command and change nothing.
  void SetFeatureSupported(bool Supported) { Supported_ = Supported; }
  // Without saving, Set Features with the save bit completes with Feature
  // Identifier Not Saveable and changes nothing.
  void SetSaveable(bool Saveable) { Saveable_ = Saveable; }
  // The completion fields beside the ones the feature commands define, as a
  // controller fills them (NVM Express Base 2.0, 4.6): with Varied, the n-th
  // completion (from 0) carries command identifier 0x0A01 + n * 0x0101 (odd
  // and even in turn) in DW3 bits 15..0, the phase tag of an admin
  // completion queue of 32 entries in bit 16 (1 on the first pass), Do Not
  // Retry in bit 31 when the status is not success, and the submission
  // queue head pointer n + 1 (mod 32) with queue identifier 0 in DW2.
  // Without it (the default) they are all 0, as the recorded traces have them.
  void SetVariedCompletions(bool Varied) { Varied_ = Varied; }

  // ---- what the driver sent ---------------------------------------------------------
  const std::vector<NvmeCommandRecord>& Commands() const { return Commands_; }
  // Time the driver spent waiting on this drive, in 100 ns units (timeouts).
  uint64_t WaitedTime() const { return Waited_; }

 private:
  struct Fault {
    NvmeFaultTarget Target = NvmeFaultTarget::Every;
    bool Active = false;
  };
  static bool Applies(const Fault& F, uint8_t Opcode);
  EFI_STATUS PassThru(UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event);
  // Executes a command; returns the completion.
  EFI_NVM_EXPRESS_COMPLETION Execute(const EFI_NVM_EXPRESS_COMMAND& Command, uint8_t QueueType);
  void AddTraceEntry(const NvmeCommandRecord& Record);

  Firmware* Fw_;
  PassThruInstance* Instance_;
  std::string Name_;
  uint32_t Current_ = 0;
  uint32_t Saved_ = 0;
  Fault TimesOut_;
  Fault PassThruFault_;
  EFI_STATUS PassThruStatus_ = EFI_SUCCESS;
  Fault CompletionFault_;
  uint32_t CompletionDw3_ = 0;
  bool OmitsValue_ = false;
  bool Supported_ = true;
  bool Saveable_ = true;
  bool Varied_ = false;
  uint64_t Completions_ = 0;
  std::vector<NvmeCommandRecord> Commands_;
  uint64_t Waited_ = 0;
};

// "GetFeatures", "SetFeatures" or "opcode 0xNN" for an admin opcode.
std::string NvmeOpcodeName(uint8_t Opcode);

}  // namespace sim
