// SPDX-License-Identifier: Apache-2.0
// The PCH model's own behaviour, as tests and scenarios rely on it.
#include "sim/hardware/PchModel.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/Mmio.h"
#include "tests/pch/PchFixture.h"

namespace pch_test {
namespace {

using sim::PadState;
using PchModelTest = PchFixture;
using PchModelDeathTest = PchFixture;

// Each model here is a local one, driven through its control side alone; the fixture's Model and
// the bus play no part.
TEST_F(PchModelTest, BuildsTheLayoutOfEitherSeries) {
  for (uint16_t DeviceId : {uint16_t(0x4380), uint16_t(0xA080), uint16_t(0xFFFF)}) {
    SCOPED_TRACE("device id " + sim::Hex(DeviceId, 4));
    sim::PchModel M(DeviceId);
    // The mask drops the low five bits, so 0xA080 to 0xA09F select table B. 0x4380 stays as it is
    // and 0xFFFF becomes 0xFFE0, so both get table A: an identifier of neither series is expected
    // to fall back to it.
    const bool TableB = (DeviceId & 0xFFE0) == 0xA080;
    EXPECT_EQ(M.UsesTableB(), TableB);
    EXPECT_EQ(M.GroupCount(), TableB ? 18u : 19u);
    // The last pad of the last group has every register of a pad.
    const unsigned Last = M.GroupCount() - 1;
    // A pad value holds the group index from bit 16 up and the pad number below. With table B,
    // Last is 17 and the value starts from 0x00110000. Pad numbers count from 0, so Pad + 1 below
    // is the first one outside the group.
    const uint32_t Pad = (uint32_t(Last) << 16) | (M.PadCount(Last) - 1);
    M.SetPad(Pad, PadState{0x1234, 3, true, true, true});
    EXPECT_EQ(M.Pad(Pad), (PadState{0x1234, 3, true, true, true}));
    EXPECT_THROW(M.SetPadDw0(Pad + 1, 0), std::out_of_range);
  }
}

TEST_F(PchModelTest, Dw0WritesHonourThePadLocks) {
  struct Case {
    const char* Name;
    bool ConfigLock, TxLock;
    uint32_t Written, Expected;
  };
  // Each case starts from 0x44000200 and writes 0x40000003. The TX lock keeps the old bit 0, which
  // is 0, giving 0x40000002. The config lock keeps the old upper bits and takes only the new bit
  // 0, giving 0x44000201.
  const Case Cases[] = {
      {"no lock", false, false, 0x40000003, 0x40000003},
      {"TX lock keeps bit 0", false, true, 0x40000003, 0x40000002},
      {"config lock keeps bits 31..1", true, false, 0x40000003, 0x44000201},
      {"both locks keep everything", true, true, 0x40000003, 0x44000200},
  };
  const uint32_t Pad = 0x08000005;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Both DW0 and the locks are set again for each case, because the write of the case before may
    // have changed DW0.
    Model.SetPad(Pad, PadState{0x44000200, 0, true, C.ConfigLock, C.TxLock});
    // This address is DW0 of Pad. The write takes the bus path, where the locks apply, and the
    // result is read back through the control side.
    MmioWrite32(0xFD6E0650, C.Written);
    EXPECT_EQ(Model.PadDw0(Pad), C.Expected);
  }
}

// A change of series discards pad state, so a test that needs the other series must set the device
// identifier before it sets up pads.
TEST_F(PchModelTest, ChangingSeriesResetsTheGpioState) {
  Model.SetPadTxLock(0x08000005, true);
  Model.SetPortConfig(2, 0x7654);
  Model.SetDeviceId(0x4399);  // same series: nothing changes
  EXPECT_TRUE(Model.PadTxLock(0x08000005));
  Model.SetDeviceId(0xA080);
  // The low 24 bits name the same group 0 and pad 5 as before, so a lock carried over from the old
  // series would show here.
  EXPECT_FALSE(Model.PadTxLock(0x09000005));
  EXPECT_EQ(Model.PortConfig(2), 0x7654u) << "port configuration is not GPIO state";
}

// The bus answers the busy reads of the status register without asking the
// model again; what the model's control side changes in between still counts.
TEST_F(PchModelTest, BusyStatusReadsFollowTheControlSide) {
  constexpr UINTN Status = 0xC00F90D8;
  struct Case {
    const char* Name;
    uint64_t BusyReads;
    void (*Change)(sim::PchModel&);  // after two reads
    uint16_t Third, Fourth;
  };
  // Two reads have already seen busy when Change runs. A count of 3 leaves one busy read, then
  // idle. Setting 2 at that point starts a new count, so reads three and four are both busy, where
  // the old count would have given idle on the fourth. An absent P2SB reads as all ones.
  const Case Cases[] = {
      {"counted down to idle", 3, [](sim::PchModel&) {}, 0x0001, 0x0000},
      {"busy for ever, then released", sim::PchModel::Forever, [](sim::PchModel& M) { M.SetBusyBeforeStart(0); },
       0x0000, 0x0000},
      {"busy longer than at first", 3, [](sim::PchModel& M) { M.SetBusyBeforeStart(2); }, 0x0001, 0x0001},
      {"P2SB gone", 5, [](sim::PchModel& M) { M.SetP2sbPresent(false); }, 0xFFFF, 0xFFFF},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::PchModel Fresh;
    // Fresh answers the same addresses as the fixture's Model and takes its place on the bus. From
    // the second case on Model is already detached, so Detach has to accept that.
    Bus.Detach(&Model);
    Fresh.AttachTo(Bus);
    Fresh.SetBusyBeforeStart(C.BusyReads);
    // Drops what earlier cases traced, so that the sum below covers these four reads alone.
    Log.Clear();
    EXPECT_EQ(MmioRead16(Status), 0x0001);
    EXPECT_EQ(MmioRead16(Status), 0x0001);
    C.Change(Fresh);
    EXPECT_EQ(MmioRead16(Status), C.Third);
    EXPECT_EQ(MmioRead16(Status), C.Fourth);
    uint64_t Reads = 0;
    // One trace entry can stand for several reads, so the counts are summed instead of counting
    // entries.
    for (const sim::TraceEntry& E : Log.Entries()) Reads += E.Count;
    EXPECT_EQ(Reads, 4u) << "every read is in the trace";
    // Fresh is destroyed at the end of this iteration and has to leave the bus before that. The
    // checks above are not fatal, so this line is reached even when one fails.
    Bus.Detach(&Fresh);
  }
}

// Misuse of the control side throws, where a bad bus access ends the process. out_of_range stands
// for a port, pad or register the model lacks, invalid_argument for a value it cannot take. Pad
// 0x08130000 is in group 19, one past table A's last group, 18.
TEST_F(PchModelTest, ControlSideRefusesWhatItDoesNotModel) {
  EXPECT_THROW(Model.SetPortConfig(6, 0), std::out_of_range);
  EXPECT_THROW(Model.SetRootPortField(24, 0), std::out_of_range);
  EXPECT_THROW(Model.SetRootPortField(0, 0x10), std::invalid_argument);
  EXPECT_THROW(Model.SetPadOwnership(0x08130000, 0), std::out_of_range);
  EXPECT_THROW(Model.SetPadOwnership(0x08000000, 0x10), std::invalid_argument);
  EXPECT_THROW(Model.SetRegister(0x6E, 0x0004, 0), std::out_of_range);
  EXPECT_THROW(Model.SetCompletionStatus(4), std::invalid_argument);
  EXPECT_THROW(Model.FailMessage(0, 1), std::invalid_argument);
  EXPECT_THROW(Model.FailMessage(1, 0), std::invalid_argument);
  EXPECT_THROW(Model.SetStatusBitsAboveResponse(0x10), std::invalid_argument);
  EXPECT_THROW(Model.SetBusyAfterStartOf(0, 1), std::invalid_argument);
  // The query answers false for the register that SetRegister refuses above, so a caller can ask
  // first instead of catching the exception.
  EXPECT_FALSE(Model.ModelsRegister(0x6E, 0x0004));
  EXPECT_TRUE(Model.ModelsRegister(0x6E, 0x0094));
}

TEST_F(PchModelDeathTest, RefusesRegistersItDoesNotModel) {
  // In this style the child process runs the test again from its start up to the death check, so
  // any setup before the check is repeated there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(MmioRead32(0xFD6E0004), "private register not modelled");
  // Offset 0x0094 is modelled, so these two lines test the access itself: first a wrong width,
  // then a direct write to a register that is changed by message.
  EXPECT_DEATH(MmioRead16(0xFD6E0094), "read 32 bits wide");
  EXPECT_DEATH(MmioWrite32(0xFD6E0094, 0), "written by sideband message only");
  EXPECT_DEATH(MmioWrite32(0xFD800000, 0), "read-only");
  EXPECT_DEATH(MmioRead32(0xC00F8002), "0:31.0 not modelled");
  // The same address answers 16-bit reads in the tests around this one; it is the 32-bit width
  // that is refused.
  EXPECT_DEATH(MmioRead32(0xC00F90D8), "P2SB register not modelled");
  EXPECT_DEATH(MmioRead32(0xFD700000), "no hardware model");
}

TEST_F(PchModelDeathTest, RefusesLockWritesToOtherRegisters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MmioWrite32(0xC00F90D0, 0x6E000650);  // DW0 of pad 5, not a lock register
  // The two status writes differ only in bit 0, the one that reads back as busy: the first leaves
  // it clear, the second sets it and starts the message.
  MmioWrite16(0xC00F90D8, 0x1300);
  MmioWrite16(0xC00F90D8, 0x1301);
  // The writes above stand outside the death check and must succeed. The bad target is refused
  // only when the status is read, so a test that starts such a message and never reads the status
  // would not see the refusal.
  EXPECT_DEATH(MmioRead16(0xC00F90D8), "no GPIO lock register");
}

}  // namespace
}  // namespace pch_test
