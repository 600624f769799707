// SPDX-License-Identifier: Apache-2.0
// GetVendorFeature and SetVendorFeature against the simulated drive: the
// exact command packets, and the statuses for each drive behaviour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Uefi.h"
#include "policy/VendorFeature.h"
#include "sim/firmware/Firmware.h"
#include "sim/hardware/NvmeDrive.h"

namespace {

// Runs the two vendor feature calls through a simulated pass-through protocol and checks them from
// both ends: the status and value the caller gets, and the packets and stored values the drive
// holds afterwards. A test sets up the drive, makes its calls, then reads the drive or the
// firmware trace. The command record grows through a test, so loops compare it with its earlier
// size or look at its last entry.
class VendorFeatureTest : public testing::Test {
 protected:
  VendorFeatureTest() : Instance(Fw.NewPassThru()), Drive(Fw, Instance) {}
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* Protocol() { return &Instance.Protocol; }

  // Declared first because members are initialised in declaration order: Instance comes from Fw,
  // and Drive is built from both.
  sim::Firmware Fw;
  sim::PassThruInstance& Instance;
  sim::NvmeDrive Drive;
};

// The fields every feature command of the driver carries.
void ExpectCommonPacket(const sim::NvmeCommandRecord& R) {
  EXPECT_EQ(R.NamespaceId, 0u);
  EXPECT_FALSE(R.WithEvent);
  // The pass-through protocol counts time in units of 100 ns, so this is 5 seconds.
  EXPECT_EQ(R.CommandTimeout, 50000000u);
  EXPECT_FALSE(R.HasTransferBuffer);
  EXPECT_EQ(R.TransferLength, 0u);
  EXPECT_FALSE(R.HasMetadataBuffer);
  EXPECT_EQ(R.MetadataLength, 0u);
  EXPECT_EQ(R.QueueType, 0u);
  EXPECT_TRUE(R.HasCommand);
  EXPECT_TRUE(R.HasCompletion);
  EXPECT_EQ(R.FusedOperation, 0u);
  EXPECT_EQ(R.Cdw0Reserved, 0u);
  EXPECT_EQ(R.Nsid, 0u);
  // Cdw10 and Cdw11 are left out because they differ between Get and Set; the tests check them
  // themselves.
  for (uint32_t Dword : {R.Cdw2, R.Cdw3, R.Cdw12, R.Cdw13, R.Cdw14, R.Cdw15}) EXPECT_EQ(Dword, 0u);
}

TEST_F(VendorFeatureTest, GetSendsExactlyTheGetFeaturesCommand) {
  UINT32 Value = 0;
  ASSERT_EQ(GetVendorFeature(Protocol(), &Value), EFI_SUCCESS);
  ASSERT_EQ(Drive.Commands().size(), 1u);
  const sim::NvmeCommandRecord& R = Drive.Commands()[0];
  ExpectCommonPacket(R);
  EXPECT_EQ(R.Opcode, 0x0Au);
  // The flags tell the protocol which optional dwords are valid: 0x04 marks Cdw10. Set also passes
  // a value in Cdw11, marked by 0x08, hence its 0x0C.
  EXPECT_EQ(R.Flags, 0x04u);
  EXPECT_EQ(R.Cdw10, 0x000000D8u);
  EXPECT_EQ(R.Cdw11, 0u);
}

TEST_F(VendorFeatureTest, SetSendsBitZeroOfTheValueWithTheSaveBit) {
  for (UINT8 Value : {UINT8(0), UINT8(1), UINT8(2), UINT8(3), UINT8(0xFF)}) {
    SCOPED_TRACE("value " + std::to_string(Value));
    const size_t Before = Drive.Commands().size();
    // The status is ignored here because values such as 2 and 3 are sent but then fail the echo
    // check, which SetOutcomes covers. The packet is what counts: 2 goes out as 0, 3 and 0xFF as
    // 1.
    SetVendorFeature(Protocol(), Value);
    ASSERT_EQ(Drive.Commands().size(), Before + 1);
    const sim::NvmeCommandRecord& R = Drive.Commands().back();
    ExpectCommonPacket(R);
    EXPECT_EQ(R.Opcode, 0x09u);
    EXPECT_EQ(R.Flags, 0x0Cu);
    // Bit 31 asks the drive to save the value; the low byte is the same feature identifier that
    // Get sends.
    EXPECT_EQ(R.Cdw10, 0x800000D8u);
    EXPECT_EQ(R.Cdw11, UINT32(Value & 1));
  }
}

TEST_F(VendorFeatureTest, NullArgumentsSendNothing) {
  UINT32 Value = 0x5A5A5A5A;
  EXPECT_EQ(GetVendorFeature(nullptr, &Value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVendorFeature(Protocol(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetVendorFeature(nullptr, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Value, 0x5A5A5A5Au);
  EXPECT_TRUE(Drive.Commands().empty());
}

// A drive set up before a command, its saved value equal to its current one,
// filling the completion fields beside the status as a controller does.
void Configure(sim::NvmeDrive& Drive, sim::DriveBehaviour B) {
  // B is a copy, so the caller's table row stays as written and needs to name just Current.
  B.Saved = B.Current;
  B.VariedCompletions = true;
  Drive.Configure(B);
}

struct GetCase {
  const char* Name;
  sim::DriveBehaviour Setup;
  EFI_STATUS Status;
  bool Written;
  UINT32 Value;
};

// The pass-through status alone decides the result of a Get. An error there leaves the output
// untouched, while a warning or a failing completion status still delivers DW0, so a caller cannot
// tell an unsupported feature from a value of 0.
TEST_F(VendorFeatureTest, GetOutcomes) {
  const EFI_STATUS WarningStale = 5;  // EFI_WARN_STALE_DATA
  const GetCase Cases[] = {
      {"current value, all 32 bits", {.Current = 0x12345679}, EFI_SUCCESS, true, 0x12345679},
      {"timeout", {.Current = 1, .TimesOut = true}, EFI_TIMEOUT, false, 0},
      {"device error", {.Current = 1, .PassThruStatus = EFI_DEVICE_ERROR}, EFI_DEVICE_ERROR, false, 0},
      {"not ready", {.Current = 1, .PassThruStatus = EFI_NOT_READY}, EFI_NOT_READY, false, 0},
      {"warning passes through", {.Current = 1, .PassThruStatus = WarningStale}, WarningStale, true, 1},
      {"error status code still gives DW0",
       {.Current = 1, .StatusCodeType = 0, .StatusCode = 0x06},
       EFI_SUCCESS,
       true,
       1},
      {"status code type still gives DW0", {.Current = 1, .StatusCodeType = 3, .StatusCode = 0}, EFI_SUCCESS, true, 1},
      {"feature not supported: DW0 0", {.Current = 1, .Supported = false}, EFI_SUCCESS, true, 0},
  };
  for (const GetCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Configure(Drive, C.Setup);
    UINT32 Value = 0xDEADBEEF;
    EXPECT_EQ(GetVendorFeature(Protocol(), &Value), C.Status);
    EXPECT_EQ(Value, C.Written ? C.Value : 0xDEADBEEF);
  }
}

struct SetCase {
  const char* Name;
  sim::DriveBehaviour Setup;
  UINT8 Value;
  EFI_STATUS Status;
  uint32_t Current;  // drive's current and saved value afterwards
  uint32_t Saved;
};

// A Set passes when the pass-through status is no error, the completion status is clear and the
// echo equals the whole argument. Value 3 sends 1 and gets 1 back, which differs from 3, so it
// fails; a missing echo reads as 0 and so matches value 0.
TEST_F(VendorFeatureTest, SetOutcomes) {
  const EFI_STATUS WarningStale = 5;
  const SetCase Cases[] = {
      {"set 1", {.Current = 0}, 1, EFI_SUCCESS, 1, 1},
      {"clear keeps the drive's other bits", {.Current = 0xF1}, 0, EFI_SUCCESS, 0xF0, 0xF0},
      {"value already in force", {.Current = 1}, 1, EFI_SUCCESS, 1, 1},
      {"no echo fails value 1 though the drive took it", {.Current = 0, .OmitsValue = true}, 1, EFI_UNSUPPORTED, 1, 1},
      {"no echo still passes value 0", {.Current = 1, .OmitsValue = true}, 0, EFI_SUCCESS, 0, 0},
      {"value 2 clears the bit and fails the echo", {.Current = 1}, 2, EFI_UNSUPPORTED, 0, 0},
      {"value 3 sets the bit and fails the echo", {.Current = 0}, 3, EFI_UNSUPPORTED, 1, 1},
      {"status code", {.Current = 0, .StatusCodeType = 0, .StatusCode = 0x04}, 1, EFI_UNSUPPORTED, 0, 0},
      {"status code type", {.Current = 0, .StatusCodeType = 2, .StatusCode = 0}, 1, EFI_UNSUPPORTED, 0, 0},
      {"status code of value 0", {.Current = 0, .StatusCodeType = 1, .StatusCode = 0x0D}, 0, EFI_UNSUPPORTED, 0, 0},
      {"not saveable", {.Current = 0, .Saveable = false}, 1, EFI_UNSUPPORTED, 0, 0},
      {"feature not supported", {.Current = 0, .Supported = false}, 0, EFI_UNSUPPORTED, 0, 0},
      {"timeout", {.Current = 0, .TimesOut = true}, 1, EFI_TIMEOUT, 0, 0},
      {"device error", {.Current = 0, .PassThruStatus = EFI_DEVICE_ERROR}, 1, EFI_DEVICE_ERROR, 0, 0},
      {"warning counts as success", {.Current = 0, .PassThruStatus = WarningStale}, 1, EFI_SUCCESS, 1, 1},
  };
  for (const SetCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Configure(Drive, C.Setup);
    EXPECT_EQ(SetVendorFeature(Protocol(), C.Value), C.Status);
    // Checked whatever the status, because a failed Set may still have changed the drive: with
    // value 2 the bit is cleared and saved although the call returns EFI_UNSUPPORTED.
    EXPECT_EQ(Drive.CurrentValue(), C.Current);
    EXPECT_EQ(Drive.SavedValue(), C.Saved);
  }
}

// A completion carries the command identifier in DW3 bits 15..0 and the
// phase tag in bit 16, right below the status field, and the submission
// queue head in DW2: none of them is status. Identifiers odd and even, the
// phase tag set, a success each time; the status code still fails with Do
// Not Retry set beside it.
TEST_F(VendorFeatureTest, CompletionFieldsBesideTheStatusAreNotStatus) {
  Drive.SetVariedCompletions(true);
  // Bit 7 must survive the toggling of bit 0: the four calls below give 0x81, 0x80, 0x81, 0x80, so
  // both reads expect 0x80.
  Drive.SetCurrentValue(0x80);
  Drive.SetSavedValue(0x80);
  for (UINT8 Value : {UINT8(1), UINT8(0), UINT8(1), UINT8(0)}) {
    SCOPED_TRACE("Set Features " + std::to_string(Drive.Commands().size()));
    EXPECT_EQ(SetVendorFeature(Protocol(), Value), EFI_SUCCESS);
  }
  for (UINT32 Expected : {0x80u, 0x80u}) {
    UINT32 Value = 0;
    EXPECT_EQ(GetVendorFeature(Protocol(), &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, Expected) << "DW0 alone";
  }
  ASSERT_EQ(Drive.Commands().size(), 6u);
  for (size_t I = 0; I < 6; ++I) {
    // Bit 16 is the phase tag and the low half the identifier, which grows by 0x0101 per command:
    // 0x0A01 for the first, 0x0F06 for the sixth.
    EXPECT_EQ(Drive.Commands()[I].Dw3, 0x00010A01u + 0x0101 * I) << "command " << I;
    EXPECT_EQ(Drive.Commands()[I].Dw2, I + 1) << "command " << I;
  }
  Drive.SetCompletionStatus(sim::NvmeStatusTypeGeneric, 0x04);
  EXPECT_EQ(SetVendorFeature(Protocol(), 1), EFI_UNSUPPORTED);
  // Seventh command: Do Not Retry in bit 31, the phase tag, status code 4 shifted to bit 17 and
  // identifier 0x1007 make 0x80091007.
  EXPECT_EQ(Drive.Commands().back().Dw3, 0x80010000u | (0x04u << 17) | ((0x0A01u + 0x0101 * 6) & 0xFFFF));
}

TEST_F(VendorFeatureTest, SavedValueSurvivesAPowerCycle) {
  // Both values start at 0, so the 1 read after the power cycle can only come from what the Set
  // saved.
  Drive.SetCurrentValue(0);
  Drive.SetSavedValue(0);
  ASSERT_EQ(SetVendorFeature(Protocol(), 1), EFI_SUCCESS);
  Drive.SetCurrentValue(0);  // changed behind the driver's back, not saved
  Drive.PowerCycle();
  UINT32 Value = 0;
  ASSERT_EQ(GetVendorFeature(Protocol(), &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 1u);
}

TEST_F(VendorFeatureTest, EachCommandIsTracedWithEveryField) {
  Drive.SetCurrentValue(0);
  UINT32 Value = 0;
  GetVendorFeature(Protocol(), &Value);
  Drive.SetTimesOut(true);
  SetVendorFeature(Protocol(), 1);
  const std::vector<sim::TraceEntry> Entries = Fw.Trace().OfKind(sim::TraceKind::Nvme);
  ASSERT_EQ(Entries.size(), 2u);
  ASSERT_EQ(Drive.Commands().size(), 2u);
  // The trace holds the command and completion exactly as the drive got them.
  EXPECT_EQ(Entries[0], sim::TraceEntry::NvmeEntry("GetFeatures", Drive.Commands()[0], EFI_SUCCESS));
  EXPECT_EQ(Entries[1], sim::TraceEntry::NvmeEntry("SetFeatures", Drive.Commands()[1], EFI_TIMEOUT));
  const sim::NvmeCommand& Get = Entries[0].Nvme;
  EXPECT_EQ(Get.Drive, "nvme0");
  EXPECT_EQ(Get.Cdw0(), 0x0000000Au);
  EXPECT_EQ(Get.Cdw10, 0x000000D8u);
  EXPECT_TRUE(Get.Completed);
  EXPECT_EQ(Get.Dw0, 0u);
  // Varied completions are not switched on in this test, so DW3 is plain zero.
  EXPECT_EQ(Get.Dw3, 0u);
  const sim::NvmeCommand& Set = Entries[1].Nvme;
  EXPECT_EQ(Set.Cdw0(), 0x00000009u);
  EXPECT_EQ(Set.Flags, 0x0Cu);
  EXPECT_EQ(Set.Cdw10, 0x800000D8u);
  EXPECT_EQ(Set.Cdw11, 1u);
  EXPECT_FALSE(Set.Completed) << "a command that times out writes no completion";
  // Just the timed-out Set adds waiting time, and it adds its full timeout.
  EXPECT_EQ(Drive.WaitedTime(), 50000000u);
}

}  // namespace
