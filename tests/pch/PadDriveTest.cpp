// SPDX-License-Identifier: Apache-2.0
// Lock operations, SetPadTxState and DrivePadOutput.
#include "pch/PadDrive.h"

#include <gtest/gtest.h>

#include "tests/pch/PchFixture.h"

namespace pch_test {
namespace {

using sim::PadState;
using PadDrive = PchFixture;

// Drives pads through DrivePadOutput and checks the order of register reads, lock messages and the
// DW0 write, along with the state left behind. A call validates the pad, checks its owner, opens
// the locks that stand in the way, writes DW0 and then closes the locks it found closed. Lock
// registers are read through memory but changed by sideband messages, which the model records and
// can make fail or stay busy. Tests that set no device id rely on the model starting as series 1.
constexpr GpioPadId Pad5 = 0x08000005;  // series 1, group 0 (port 0x6E), pad 5
// Pads are 16 bytes apart, so with pad 0 at offset 0x600 pad 5 has its DW0 at 0x600 + 5 * 16 =
// 0x650.
constexpr uint32_t Pad5Dw0 = 0xFD6E0650;
// Both lock registers of DW 0 give pad 5 bit 5, mask 0x20.
constexpr uint32_t Group0ConfigLock = 0xFD6E0090;
constexpr uint32_t Group0TxLock = 0xFD6E0094;

// The second PadState value is the ownership nibble and the last two are the configuration lock
// and the TX lock. The lock register is read once to decide whether an unlock is needed and again
// inside each lock operation, which works on a fresh value. Dropping one of these reads changes
// the expected trace.
TEST_F(PadDrive, LockedTxStateIsUnlockedWrittenAndRelocked) {
  Model.SetPad(Pad5, PadState{0x44000200, 0, true, false, true});
  Log.Clear();
  EXPECT_EQ(DrivePadOutput(Pad5, 1), EFI_SUCCESS);
  EXPECT_EQ(UnitAccesses(), (std::vector<sim::TraceEntry>{
                                Read32(0xFD6E0020, 0x00000000),    // ownership
                                Read32(Group0TxLock, 0x00000020),  // TX-was-locked
                                Read32(Group0TxLock, 0x00000020),  // read again for the unlock
                                LockWrite(0x6E, 0x0094, 0x00000000),
                                Read32(Pad5Dw0, 0x44000200),
                                Write32(Pad5Dw0, 0x44000201),
                                Read32(Group0TxLock, 0x00000000),
                                LockWrite(0x6E, 0x0094, 0x00000020),
                            }));
  EXPECT_EQ(Model.Pad(Pad5), (PadState{0x44000201, 0, true, false, true}));
}

TEST_F(PadDrive, UnlockedTxStateNeedsNoMessage) {
  for (UINT32 Value : {1u, 0u}) {
    SCOPED_TRACE("value " + std::to_string(Value));
    // Bit 0 starts as the opposite of the requested value, so the DW0 write has to change it in
    // both rounds.
    Model.SetPadDw0(Pad5, 0x44000200u | (1 - Value));
    Log.Clear();
    EXPECT_EQ(DrivePadOutput(Pad5, Value), EFI_SUCCESS);
    EXPECT_EQ(UnitAccesses(), (std::vector<sim::TraceEntry>{
                                  Read32(0xFD6E0020, 0x00000000),
                                  Read32(Group0TxLock, 0x00000000),
                                  Read32(Pad5Dw0, 0x44000200u | (1 - Value)),
                                  Write32(Pad5Dw0, 0x44000200u | Value),
                              }));
    EXPECT_EQ(Writes(), 1u) << "the DW0 write is the only register write";
    EXPECT_TRUE(Model.Messages().empty());
  }
}

// Bit 0 of DW0 is guarded by the TX lock alone, so a value of 0 or 1 takes effect with the
// configuration lock still closed. Only value 3, which also sets bit 1, needs that lock opened.
TEST_F(PadDrive, ConfigLockIsLeftAloneForValuesZeroAndOne) {
  Model.SetPadConfigLock(Pad5, true);
  for (UINT32 Value : {0u, 1u}) {
    SCOPED_TRACE("value " + std::to_string(Value));
    Log.Clear();
    EXPECT_EQ(DrivePadOutput(Pad5, Value), EFI_SUCCESS);
    EXPECT_FALSE(Touched(Group0ConfigLock)) << "the configuration lock is neither read nor written";
    EXPECT_TRUE(Model.Messages().empty());
    EXPECT_EQ(Model.PadTxState(Pad5), Value == 1);
    EXPECT_TRUE(Model.PadConfigLock(Pad5));
  }
}

TEST_F(PadDrive, ValueThreeWithBothLocksUnlocksAndRelocksInOrder) {
  Model.SetPad(Pad5, PadState{0x44000200, 0, true, true, true});
  // These writes replace the whole registers, so bit 5 has to be included again to keep pad 5
  // locked. The other set bits, 31 here and 16 below, belong to the rest of the DW and must show
  // up unchanged in each message.
  Model.SetRegister(0x6E, 0x0090, 0x80000020);  // other pads' locks stay as they are
  Model.SetRegister(0x6E, 0x0094, 0x00010020);
  Log.Clear();
  EXPECT_EQ(DrivePadOutput(Pad5, 3), EFI_SUCCESS);
  // The locks are closed in the order they were opened, configuration first and TX second, not in
  // reverse. The relocks read the registers again and add bit 5 to what they find: 0x80000000
  // becomes 0x80000020.
  EXPECT_EQ(UnitAccesses(), (std::vector<sim::TraceEntry>{
                                Read32(0xFD6E0020, 0x00000000),
                                Read32(Group0ConfigLock, 0x80000020),
                                Read32(Group0ConfigLock, 0x80000020),
                                LockWrite(0x6E, 0x0090, 0x80000000),
                                Read32(Group0TxLock, 0x00010020),
                                Read32(Group0TxLock, 0x00010020),
                                LockWrite(0x6E, 0x0094, 0x00010000),
                                Read32(Pad5Dw0, 0x44000200),
                                Write32(Pad5Dw0, 0x44000203),
                                Read32(Group0ConfigLock, 0x80000000),
                                LockWrite(0x6E, 0x0090, 0x80000020),
                                Read32(Group0TxLock, 0x00010000),
                                LockWrite(0x6E, 0x0094, 0x00010020),
                            }));
  EXPECT_EQ(Model.Pad(Pad5), (PadState{0x44000203, 0, true, true, true}));
  EXPECT_EQ(Model.Register(0x6E, 0x0090), 0x80000020u);
  EXPECT_EQ(Model.Register(0x6E, 0x0094), 0x00010020u);
}

TEST_F(PadDrive, PadInThirdDwordUsesTheLockRegistersOfThatDword) {
  // 70 / 32 = 2 and 70 % 32 = 6. DW 2 moves both lock offsets by 2 * 8 = 16 bytes, and the mask
  // becomes 1 << 6.
  const GpioPadId Pad70 = 0x080C0046;  // table A row 12 (port 0x6B), pad 70: DW 2, bit 6
  Model.SetPad(Pad70, PadState{0, 0, true, true, true});
  Log.Clear();
  EXPECT_EQ(DrivePadOutput(Pad70, 3), EFI_SUCCESS);
  const std::vector<sim::SidebandMessage>& M = Model.Messages();
  // Stops the test on a wrong count, since the lines below index the messages.
  ASSERT_EQ(M.size(), 4u);
  EXPECT_EQ(M[0], (sim::SidebandMessage{0x6B, 0x00A0 + 16, 0x13, 0x00000000, 0, true}));
  EXPECT_EQ(M[1], (sim::SidebandMessage{0x6B, 0x00A4 + 16, 0x13, 0x00000000, 0, true}));
  EXPECT_EQ(M[2], (sim::SidebandMessage{0x6B, 0x00A0 + 16, 0x13, 1u << 6, 0, true}));
  EXPECT_EQ(M[3], (sim::SidebandMessage{0x6B, 0x00A4 + 16, 0x13, 1u << 6, 0, true}));
  EXPECT_TRUE(Touched(0xFD6B0850 + 70 * 16));
  EXPECT_EQ(Model.Pad(Pad70), (PadState{3, 0, true, true, true}));
}

// A nibble whose low two bits are not 0 makes the call return before the first lock message. 0xE
// counts as owner 2, while 0xC counts as 0 and is accepted.
TEST_F(PadDrive, PadsOfAnotherAgentAreNotTouched) {
  for (uint8_t Nibble : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(0xE)}) {
    SCOPED_TRACE("ownership nibble " + std::to_string(Nibble));
    // Both locks are closed and value 3 is requested, so a missing owner check would show up as
    // unlock messages.
    const PadState Before{0x44000200, Nibble, false, true, true};
    Model.SetPad(Pad5, Before);
    Log.Clear();
    EXPECT_EQ(DrivePadOutput(Pad5, 3), EFI_UNSUPPORTED);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_TRUE(Model.Messages().empty());
    EXPECT_EQ(Model.Pad(Pad5), Before);
  }
  // Only the two low bits of the nibble name the owner.
  Model.SetPad(Pad5, PadState{0x44000200, 0xC, false, false, false});
  EXPECT_EQ(DrivePadOutput(Pad5, 1), EFI_SUCCESS);
  EXPECT_TRUE(Model.PadTxState(Pad5));
}

TEST_F(PadDrive, PadsThatDoNotExistAreRefusedWithoutWrites) {
  struct Case {
    const char* Name;
    uint16_t DeviceId;
    GpioPadId Pad;
  };
  // The first two ids name pad 5 of group 0 under the other series' chipset id: each would be
  // valid with the other device id. Pad 0x19 is 25, one past the last pad of group 0.
  const Case Cases[] = {
      {"chipset id 8 on series 2", 0xA080, 0x08000005},
      {"chipset id 9 on series 1", 0x4380, 0x09000005},
      {"pad beyond the group", 0x4380, 0x08000019},
      {"group beyond the table", 0x4380, 0x081F0000},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Model.SetDeviceId(C.DeviceId);
    Log.Clear();
    EXPECT_EQ(DrivePadOutput(C.Pad, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(SetPadTxState(C.Pad, 1), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_TRUE(Model.Messages().empty());
  }
}

TEST_F(PadDrive, SeriesTwoPadUsesTableB) {
  Model.SetDeviceId(0xA080);
  // 90 = 2 * 32 + 26, so the lock offset grows by 16 and the relock sends 1 << 26. The
  // configuration lock starts open and value 1 does not need it, which leaves two messages: TX
  // unlock and TX relock.
  const GpioPadId Pad = 0x0911005A;  // table B row 17 (port 0x6B), pad 90: DW 2, bit 26
  Model.SetPad(Pad, PadState{0x100, 0, true, false, true});
  EXPECT_EQ(DrivePadOutput(Pad, 1), EFI_SUCCESS);
  EXPECT_TRUE(Touched(0xFD6B07F0 + 90 * 16));
  ASSERT_EQ(Model.Messages().size(), 2u);
  EXPECT_EQ(Model.Messages()[0].Offset, 0x08Cu + 16);
  EXPECT_EQ(Model.Messages()[1].Data, 1u << 26);
  EXPECT_EQ(Model.Pad(Pad), (PadState{0x101, 0, true, false, true}));
}

// A failed sideband message does not stop the sequence; its status is the
// result (the first one that failed).
TEST_F(PadDrive, ReportsTheFirstFailedMessageAfterRunningTheWholeSequence) {
  struct Case {
    const char* Name;
    UINT32 Value;
    bool ConfigLocked;
    // Numbers start at 1 and count messages in sending order. With only the TX lock closed, 1 is
    // its unlock and 2 its relock. With both closed, 1 and 2 unlock configuration and TX, and 3
    // and 4 relock them in that order.
    std::vector<std::pair<uint64_t, uint8_t>> Failures;  // message number, completion status
    EFI_STATUS Expected;
    PadState After;
  };
  // A failed message leaves the lock register as it was, so the final DW0 shows which bit each
  // lock guards. With TX still locked, value 3 reaches only bit 1 and gives 0x202; with the
  // configuration still locked, it reaches only bit 0 and gives 0x201. Completion status 2 is
  // reported as EFI_NO_RESPONSE, 1 and 3 as EFI_DEVICE_ERROR. When messages 3 and 4 both fail, the
  // status of message 3 is the result.
  const Case Cases[] = {
      {"TX unlock fails: DW0 write has no effect, relock still sent",
       1,
       false,
       {{1, 1}},
       EFI_DEVICE_ERROR,
       PadState{0x200, 0, false, false, true}},
      {"TX relock fails: the lock stays open",
       1,
       false,
       {{2, 2}},
       EFI_NO_RESPONSE,
       PadState{0x201, 0, false, false, false}},
      {"value 3: TX unlock fails after the config unlock",
       3,
       true,
       {{2, 3}},
       EFI_DEVICE_ERROR,
       PadState{0x202, 0, false, true, true}},
      {"value 3: both relocks fail, the first is reported",
       3,
       true,
       {{3, 2}, {4, 1}},
       EFI_NO_RESPONSE,
       PadState{0x203, 0, false, false, false}},
      {"value 3: config unlock fails", 3, true, {{1, 1}}, EFI_DEVICE_ERROR, PadState{0x201, 0, false, true, true}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new model per case restarts the message count at 1 and drops the failures planted before.
    // The fixture's model is detached first so that Fresh alone answers the accesses; from the
    // second case on it is already detached.
    sim::PchModel Fresh;
    Bus.Detach(&Model);
    Fresh.AttachTo(Bus);
    for (const auto& [Number, Status] : C.Failures) Fresh.FailMessage(Number, Status);
    Fresh.SetPad(Pad5, PadState{0x200, 0, false, C.ConfigLocked, true});
    Log.Clear();
    EXPECT_EQ(DrivePadOutput(Pad5, C.Value), C.Expected);
    EXPECT_EQ(Fresh.Messages().size(), C.ConfigLocked ? 4u : 2u) << "every unlock and relock was sent";
    EXPECT_TRUE(Touched(Pad5Dw0));
    EXPECT_EQ(Fresh.Pad(Pad5), C.After);
    // Must run before Fresh goes out of scope. The checks above are EXPECT, not ASSERT, so a
    // failed one does not return early and skip this.
    Bus.Detach(&Fresh);
  }
}

TEST_F(PadDrive, TimedOutUnlockStillWritesAndRelocks) {
  // Kept in a named variable so that it lives until the end of the test and covers the
  // DrivePadOutput call.
  const NarrowedPollBound Narrow(NarrowPollBound);
  Model.SetPad(Pad5, PadState{0x200, 0, false, false, true});
  // Busy time and poll bound are the same number, so the wait for message 1 runs out just before
  // that message would complete.
  Model.SetBusyAfterStartOf(1, NarrowPollBound);  // the unlock outlasts its completion wait
  EXPECT_EQ(DrivePadOutput(Pad5, 1), EFI_TIMEOUT) << "the first failure is the result";
  EXPECT_EQ(Model.Messages().size(), 2u) << "the relock message was started all the same";
  EXPECT_TRUE(Touched(Pad5Dw0));
  // The DW0 write found the TX state still locked and left it; the late
  // unlock completed on the relock's first status read, and the relock locked
  // the TX state again.
  EXPECT_EQ(Model.Pad(Pad5), (PadState{0x200, 0, false, false, true}));
  EXPECT_FALSE(Model.SidebandBusy());
}

// An unlock clears the mask bits and a lock sets them, with the rest of the register kept:
// 0xF0F0F0F0 without 0x10 is 0xF0F0F0E0, and 0x80000001 with 0x10 is 0x80000011. Repeating an
// operation on a bit already in the wanted state succeeds and changes nothing.
TEST_F(PadDrive, LockOperationsChangeOnlyTheMaskBits) {
  struct Case {
    const char* Name;
    // The four operations share one signature, group, DW and mask, so a single loop can run them
    // all.
    EFI_STATUS (*Operation)(GpioGroupNumber, UINT32, UINT32);
    uint16_t Offset;
    uint32_t Before;
    uint32_t After;
  };
  const Case Cases[] = {
      {"UnlockPadConfig", UnlockPadConfig, 0x0090, 0xF0F0F0F0, 0xF0F0F0E0},
      {"LockPadConfig", LockPadConfig, 0x0090, 0xF0F0F0E0, 0xF0F0F0F0},
      {"UnlockPadTx", UnlockPadTx, 0x0094, 0x00000010, 0x00000000},
      {"LockPadTx", LockPadTx, 0x0094, 0x0F000000, 0x0F000010},
      // Other pads' bits, bit 0 and bit 31 among them, are kept.
      {"LockPadTx beside pads 0 and 31", LockPadTx, 0x0094, 0x80000001, 0x80000011},
      {"LockPadTx beside every other pad", LockPadTx, 0x0094, 0xFFFFFFEF, 0xFFFFFFFF},
      {"LockPadTx of a pad already locked", LockPadTx, 0x0094, 0x00000011, 0x00000011},
      {"UnlockPadTx beside every other pad", UnlockPadTx, 0x0094, 0xFFFFFFFF, 0xFFFFFFEF},
      {"UnlockPadTx of a pad not locked", UnlockPadTx, 0x0094, 0x80000001, 0x80000001},
      {"LockPadConfig beside pads 0 and 31", LockPadConfig, 0x0090, 0x80000001, 0x80000011},
      {"UnlockPadConfig beside every other pad", UnlockPadConfig, 0x0090, 0xFFFFFFFF, 0xFFFFFFEF},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Model.SetRegister(0x6E, C.Offset, C.Before);
    EXPECT_EQ(C.Operation(0x800, 0, 0x10), EFI_SUCCESS);
    EXPECT_EQ(Model.Register(0x6E, C.Offset), C.After);
  }
}

// Both lock registers of a DW hold the locks of 32 pads; driving one pad
// leaves every other pad's lock bit as it found it, whatever the pad's own
// bit and whatever the others hold (bit 0 included).
TEST_F(PadDrive, DrivingAPadKeepsTheOtherPadsLocks) {
  struct Case {
    const char* Name;
    UINT32 Value;
    uint32_t ConfigLock;  // both registers of DW 0 of group 0 before and after
    uint32_t TxLock;
  };
  // Bit 5 is the driven pad: 0x80000021 is bits 31, 5 and 0, and 0xFFFFFFDF is every bit but 5.
  // Where bit 5 starts clear it must end clear, so a relock sent without a matching unlock fails
  // the case. Group 0 ends at pad 24, yet the bits above it are kept too.
  const Case Cases[] = {
      {"TX locked among pads 0 and 31", 1, 0x00000000, 0x80000021},
      {"TX locked among all pads", 0, 0x00000000, 0xFFFFFFFF},
      {"TX unlocked among all others", 1, 0x00000000, 0xFFFFFFDF},
      {"value 3, both locked among pads 0 and 24", 3, 0x01000021, 0x01000021},
      {"value 3, both locked among all pads", 3, 0xFFFFFFFF, 0xFFFFFFFF},
      {"value 3, config unlocked among all others", 3, 0xFFFFFFDF, 0x00000021},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Puts DW0 back to a known value, since the previous case left its own result in bits 1 and 0.
    Model.SetPadDw0(Pad5, 0x44000200);
    Model.SetRegister(0x6E, 0x0090, C.ConfigLock);
    Model.SetRegister(0x6E, 0x0094, C.TxLock);
    EXPECT_EQ(DrivePadOutput(Pad5, C.Value), EFI_SUCCESS);
    EXPECT_EQ(Model.PadDw0(Pad5), 0x44000200u | C.Value);
    EXPECT_EQ(Model.Register(0x6E, 0x0090), C.ConfigLock);
    EXPECT_EQ(Model.Register(0x6E, 0x0094), C.TxLock);
  }
}

// The lock operations apply the same group and DW bounds as the lock reads, so DW 1 of the 25-pad
// group 0 is refused.
TEST_F(PadDrive, LockOperationsRefuseWhatTheyCannotAddress) {
  EXPECT_EQ(UnlockPadTx(0x800, 1, 1), EFI_INVALID_PARAMETER) << "group 0 has one DW";
  EXPECT_EQ(LockPadConfig(0x813, 0, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LockPadTx(0x900, 0, 1), EFI_INVALID_PARAMETER) << "series-2 group on series 1";
  // Host ownership has a register that can be read, but WriteLockRegister does not accept that
  // kind. Kind 8 gets the same status, whereas a lock kind with a missing table row gives
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(WriteLockRegister(GpioRegisterKind::HostOwnership, 0x800, 0, 0, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(WriteLockRegister(GpioRegisterKind(8), 0x800, 0, 0, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(WriteLockRegister(GpioRegisterKind::TxLock, 0x81F, 0, 0, 1), EFI_INVALID_PARAMETER)
      << "no row 31 in the table";
  // Checked once for all the calls above: a refusal must come before a register write or a message
  // is started.
  EXPECT_EQ(Writes(), 0u);
  EXPECT_TRUE(Model.Messages().empty());
}

}  // namespace
}  // namespace pch_test
