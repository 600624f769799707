// SPDX-License-Identifier: Apache-2.0
// The sideband message interface: register sequence, waits and completion.
#include "pch/Sideband.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/pch/PchFixture.h"

namespace pch_test {
namespace {

using sim::PchModel;

// Every wait here gives up after Bound reads, not 0xFFFFFFF (PchFixture.h).
class Sideband : public PchFixture {
 private:
  // A member, so the narrowed bound holds for the whole test body and the saved one comes back
  // when the fixture is destroyed, also after an ASSERT has ended the test early.
  NarrowedPollBound Narrow_{NarrowPollBound};
};

constexpr uint32_t Vendor = 0xC00F9000;
// Port in bits 31..24 and the low 16 offset bits in 15..0: port 0x6E, offset 0x94 is written as
// 0x6E000094.
constexpr uint32_t Addr = 0xC00F90D0;
constexpr uint32_t DataReg = 0xC00F90D4;
// Opcode in bits 15..8, response in bits 2..1, start and busy in bit 0: 0x1301 starts opcode 0x13
// and reads back as 0x1300 once it has completed with response 0. Routing shares the same 32-bit
// word, so a 32-bit write here would hit both.
constexpr uint32_t Status = 0xC00F90D8;
constexpr uint32_t Routing = 0xC00F90DA;
constexpr uint32_t ExtAddr = 0xC00F90DC;
constexpr uint32_t Bound = NarrowPollBound;

// The status register is read three times before the start: for the idle wait, for the bits kept
// beside the opcode, and once more ahead of the start bit. The start is a write of its own after
// address, routing and data, so the message is complete when bit 0 is set.
TEST_F(Sideband, LockWriteProgramsTheInterfaceInOrder) {
  UINT32 Data = 0x00000001;
  // Neither 0 nor a response code, so a 0 afterwards shows that the call wrote it.
  UINT8 Response = 0x55;
  ASSERT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response), EFI_SUCCESS);
  EXPECT_EQ(Entries(), (std::vector<sim::TraceEntry>{
                           Read16(Vendor, 0x8086),
                           Read16(Status, 0x0000),
                           Write32(Addr, 0x6E000094),
                           Write32(ExtAddr, 0x00000000),
                           Read16(Status, 0x0000),
                           Write16(Status, 0x1300),
                           Write16(Routing, 0xF000),
                           Write32(DataReg, 0x00000001),
                           Read16(Status, 0x1300),
                           Write16(Status, 0x1301),
                           LockWrite(0x6E, 0x0094, 0x00000001),
                           Read16(Status, 0x1300),
                       }));
  EXPECT_EQ(Response, 0);
  EXPECT_EQ(Data, 1u) << "a write opcode leaves Data as it was";
  EXPECT_EQ(Model.Register(0x6E, 0x94), 1u) << "the TX lock register of group 0 DW 0 was written";
}

TEST_F(Sideband, ReadOpcodesReturnTheDataRegister) {
  for (UINT8 Opcode : {UINT8(0x00), UINT8(0x04), UINT8(0x06)}) {
    SCOPED_TRACE("opcode " + sim::Hex(Opcode, 2));
    Model.SetRegister(0x6D, 0x0094, 0xCAFE0000u | Opcode);
    Log.Clear();
    // Non-zero on entry, so the 0 expected in the data register shows that the caller's value is
    // not sent for a read.
    UINT32 Data = 0x12345678;
    UINT8 Response = 0x55;
    ASSERT_EQ(SendSidebandMessage(0x6D, 0x94, Opcode, &Data, &Response), EFI_SUCCESS);
    EXPECT_EQ(Data, 0xCAFE0000u | Opcode);
    EXPECT_EQ(Response, 0);
    const std::vector<sim::TraceEntry> L = Entries();
    EXPECT_EQ(L[7], Write32(DataReg, 0)) << "the data register is written 0 for a read";
    EXPECT_EQ(L.back(), Read32(DataReg, 0xCAFE0000u | Opcode));
    EXPECT_EQ(Model.Register(0x6D, 0x94), 0xCAFE0000u | Opcode) << "a read changes nothing";
  }
}

TEST_F(Sideband, UnsupportedOpcodesAndNullPointersTouchNothing) {
  // 0x12 and 0x14 are the neighbours of the accepted 0x13, and 0x03 lies just below the accepted
  // 0x04.
  for (unsigned Opcode : {0x02u, 0x03u, 0x08u, 0x12u, 0x14u, 0xFFu}) {
    SCOPED_TRACE("opcode " + sim::Hex(Opcode, 2));
    UINT32 Data = 7;
    UINT8 Response = 0x55;
    EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, UINT8(Opcode), &Data, &Response), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Response, 0x55);
    EXPECT_EQ(Data, 7u);
  }
  UINT32 Data = 0;
  UINT8 Response = 0;
  EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, nullptr, &Response), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, nullptr), EFI_INVALID_PARAMETER);
  // The log is not cleared anywhere in this test, so this covers the refused opcodes as well as
  // the null pointers.
  EXPECT_TRUE(Log.Entries().empty()) << "not a single register access";
}

// A vendor read of 0xFFFF is what PCI gives for a function that does not answer; the call stops
// there, before any write to the interface.
TEST_F(Sideband, AbsentP2sbIsADeviceError) {
  Model.SetP2sbPresent(false);
  UINT32 Data = 1;
  UINT8 Response = 0x55;
  EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response), EFI_DEVICE_ERROR);
  EXPECT_EQ(Entries(), std::vector<sim::TraceEntry>{Read16(Vendor, 0xFFFF)});
  EXPECT_EQ(Response, 0x55);
}

TEST_F(Sideband, OffsetIsSplitBetweenAddressAndExtendedAddress) {
  struct Case {
    UINT64 Offset;
    uint32_t Address;
    uint32_t Extended;
  };
  // Bits 15..0 go into the address register and bits 47..16 into the extended one:
  // 0x0000ABCD12345678 splits into 0x5678 and 0xABCD1234.
  const Case Cases[] = {
      {0x12345678, 0x6E005678, 0x00001234},
      {0x0000ABCD12345678ull, 0x6E005678, 0xABCD1234},
      {0xFFFF000000000094ull, 0x6E000094, 0x00000000},  // bits 63..48 unused
  };
  Model.SetCompletionStatus(1);  // not acted on: the offsets are not lock registers
  for (const Case& C : Cases) {
    SCOPED_TRACE("offset " + sim::Hex(C.Offset, 16));
    Log.Clear();
    UINT32 Data = 0;
    UINT8 Response = 0;
    EXPECT_EQ(SendSidebandMessage(0x6E, C.Offset, 0x13, &Data, &Response), EFI_DEVICE_ERROR);
    const std::vector<sim::TraceEntry> L = Entries();
    ASSERT_GE(L.size(), 4u);
    EXPECT_EQ(L[2], Write32(Addr, C.Address));
    EXPECT_EQ(L[3], Write32(ExtAddr, C.Extended));
  }
}

TEST_F(Sideband, CompletionStatusBecomesTheResult) {
  struct Case {
    uint8_t Status;
    EFI_STATUS Expected;
  };
  // Status 2 has a result of its own, while 1 and 3 share the device error; Response still carries
  // the raw status, so a caller can tell those two apart.
  const Case Cases[] = {{1, EFI_DEVICE_ERROR}, {2, EFI_NO_RESPONSE}, {3, EFI_DEVICE_ERROR}};
  for (const Case& C : Cases) {
    SCOPED_TRACE("completion status " + std::to_string(C.Status));
    Model.SetCompletionStatus(C.Status);
    Model.SetRegister(0x6E, 0x94, 0x0F);
    UINT32 Data = 0xABCD;
    UINT8 Response = 0x55;
    EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x06, &Data, &Response), C.Expected);
    EXPECT_EQ(Response, C.Status);
    EXPECT_EQ(Data, 0xABCDu) << "Data untouched after a failed read";
    // Differs from the 0x0F in the register, so a write that took effect in spite of the failure
    // would show.
    Data = 0;
    EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response), C.Expected);
    EXPECT_EQ(Model.Register(0x6E, 0x94), 0x0Fu) << "a failed write is not acted on";
  }
}

TEST_F(Sideband, TheKthMessageFailsAndTheOthersSucceed) {
  Model.FailMessage(2, 2);
  UINT32 Data = 0;
  UINT8 Response = 0;
  EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response), EFI_SUCCESS);
  Data = 0x10;
  EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response), EFI_NO_RESPONSE);
  EXPECT_EQ(Response, 2);
  Log.Clear();
  Data = 0x20;
  EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response), EFI_SUCCESS);
  // Bits 6..0 of the status register (the last response, 2 << 1) are written
  // back as read, with bit 7 clear.
  EXPECT_EQ(Entries()[5], Write16(Status, 0x1304));
  EXPECT_EQ(Model.Register(0x6E, 0x94), 0x20u);
  ASSERT_EQ(Model.Messages().size(), 3u);
  EXPECT_EQ(Model.Messages()[1], (sim::SidebandMessage{0x6E, 0x94, 0x13, 0x10, 2, false}));
}

// The interface may report status of its own in bits 6..3, beside the
// response field: the result is taken from bits 2..1 alone, and the bits
// are written back as read when the next message is programmed.
TEST_F(Sideband, StatusBitsAboveTheResponseFieldAreNotTheResponse) {
  struct Case {
    const char* Name;
    uint8_t Above;  // bits 6..3 the interface sets on completion
    uint8_t Completion;
    EFI_STATUS Expected;
  };
  const Case Cases[] = {
      {"all four set, success", 0xF, 0, EFI_SUCCESS},          {"bit 3 alone, success", 0x1, 0, EFI_SUCCESS},
      {"bit 6 alone, success", 0x8, 0, EFI_SUCCESS},           {"all four set, unsuccessful", 0xF, 1, EFI_DEVICE_ERROR},
      {"all four set, powered down", 0xF, 2, EFI_NO_RESPONSE}, {"bits 5 and 3, powered down", 0x5, 2, EFI_NO_RESPONSE},
      {"all four set, mixed", 0xF, 3, EFI_DEVICE_ERROR},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::PchModel Fresh;
    // Both models answer at the same addresses, so the fixture's one leaves the bus first. A new
    // model per case starts without the status bits of the case before.
    Bus.Detach(&Model);
    Fresh.AttachTo(Bus);
    Fresh.SetStatusBitsAboveResponse(C.Above);
    Fresh.SetCompletionStatus(C.Completion);
    Fresh.SetRegister(0x6E, 0x94, 0x00C0FFEE);
    UINT32 Data = 0x12345678;
    UINT8 Response = 0x55;
    EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x06, &Data, &Response), C.Expected);
    EXPECT_EQ(Response, C.Completion);
    EXPECT_EQ(Data, C.Completion == 0 ? 0x00C0FFEEu : 0x12345678u);
    // The next message: bits 6..3 and the last response written back with
    // the opcode, bit 7 clear, then the start.
    Log.Clear();
    Data = 0x21;
    EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response), C.Expected);
    const std::vector<sim::TraceEntry> L = Entries();
    ASSERT_GE(L.size(), 10u);
    // Bits 5 and 3 with status 2 give (0x5 << 3) | (2 << 1) = 0x2C, so the opcode write is 0x132C
    // and the start 0x132D.
    const uint16_t Kept = uint16_t((C.Above << 3) | (C.Completion << 1));
    EXPECT_EQ(L[5], Write16(Status, uint16_t(0x1300 | Kept)));
    EXPECT_EQ(L[9], Write16(Status, uint16_t(0x1301 | Kept)));
    EXPECT_EQ(Fresh.Register(0x6E, 0x94), C.Completion == 0 ? 0x21u : 0x00C0FFEEu);
    // Fresh ends with this iteration, so the bus must not keep a pointer to it.
    Bus.Detach(&Fresh);
  }
}

struct WaitCase {
  const char* Name;
  // Status reads that still show busy before the wait can end.
  uint64_t BusyReads;
  EFI_STATUS Expected;
};

// Both wait suites are aliases of this class. GoogleTest keeps parameter lists by suite name, so
// each alias gets its own cases.
class SidebandWait : public Sideband, public testing::WithParamInterface<WaitCase> {};
// GoogleTest accepts only letters, digits and underscores in these names, hence no spaces in
// WaitCase::Name.
std::string CaseName(const testing::TestParamInfo<WaitCase>& Info) { return Info.param.Name; }

// The idle wait: up to a bound of reads of the status register.
using SidebandIdleWait = SidebandWait;
TEST_P(SidebandIdleWait, GivesUpAfterTheBoundAndNothingIsWritten) {
  const WaitCase& C = GetParam();
  Model.SetBusyBeforeStart(C.BusyReads);
  Log.Clear();
  UINT32 Data = 1;
  UINT8 Response = 0x55;
  EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response), C.Expected);
  const std::vector<sim::TraceEntry>& E = Log.Entries();
  ASSERT_GE(E.size(), 2u);
  EXPECT_EQ(E[1].Address, Status);
  // BusyReads 3 gives a count of 3 and then a separate entry for the idle read, whose value
  // differs; Forever is cut off at 4096.
  EXPECT_EQ(E[1].Count, std::min<uint64_t>(C.BusyReads, Bound)) << "busy reads in one coalesced entry";
  if (C.Expected == EFI_TIMEOUT) {
    EXPECT_EQ(E.size(), 2u);
    EXPECT_EQ(Writes(), 0u);
    EXPECT_EQ(Response, 0x55) << "Response untouched";
    EXPECT_EQ(Model.Register(0x6E, 0x94), 0u);
  } else {
    EXPECT_EQ(Entries()[2], Read16(Status, 0x0000)) << "the read that found it idle";
    EXPECT_EQ(Response, 0);
    EXPECT_EQ(Model.Register(0x6E, 0x94), 1u);
  }
}
// The bound counts reads, not busy results: 4095 busy reads leave the 4096th to find the interface
// idle, while 4096 use up the bound.
INSTANTIATE_TEST_SUITE_P(Sideband, SidebandIdleWait,
                         testing::Values(WaitCase{"BusyFor3Reads", 3, EFI_SUCCESS},
                                         WaitCase{"ClearsOnTheLastReadOfTheBound", Bound - 1, EFI_SUCCESS},
                                         WaitCase{"BusyOnEveryReadOfTheBound", Bound, EFI_TIMEOUT},
                                         WaitCase{"BusyForEver", PchModel::Forever, EFI_TIMEOUT}),
                         CaseName);

// The completion wait: a fresh bound of reads after the start.
using SidebandCompletionWait = SidebandWait;
TEST_P(SidebandCompletionWait, GivesUpAfterTheBound) {
  const WaitCase& C = GetParam();
  Model.SetRegister(0x6E, 0x94, 0x77);
  Model.SetBusyAfterStart(C.BusyReads);
  Log.Clear();
  UINT32 Data = 0xABCD;
  UINT8 Response = 0x55;
  EXPECT_EQ(SendSidebandMessage(0x6E, 0x94, 0x06, &Data, &Response), C.Expected);
  const std::vector<sim::TraceEntry> L = Entries();
  ASSERT_GE(L.size(), 11u);
  // Entries 0 to 9 run from the vendor read to the start, so the busy reads are entry 10: 4096 of
  // them on a timeout, 4095 when the last read sees completion.
  EXPECT_EQ(L[10], Read16(Status, 0x0601, Bound - (C.Expected == EFI_SUCCESS ? 1 : 0)));
  if (C.Expected == EFI_TIMEOUT) {
    EXPECT_EQ(L.size(), 11u) << "nothing after the last busy read";
    // 4 does not fit the two-bit response field, so it cannot be mistaken for a status from the
    // interface. An idle timeout leaves Response alone instead.
    EXPECT_EQ(Response, 4) << "no completion observed";
    EXPECT_EQ(Data, 0xABCDu);
    EXPECT_TRUE(Model.SidebandBusy()) << "the transaction is not cancelled";
  } else {
    EXPECT_EQ(Response, 0);
    EXPECT_EQ(Data, 0x77u);
  }
}
INSTANTIATE_TEST_SUITE_P(Sideband, SidebandCompletionWait,
                         testing::Values(WaitCase{"CompletesOnTheLastReadOfTheBound", Bound - 1, EFI_SUCCESS},
                                         WaitCase{"BusyOnEveryReadOfTheBound", Bound, EFI_TIMEOUT}),
                         CaseName);

TEST_F(Sideband, ALaterCallWaitsForTheTransactionLeftRunning) {
  // 4099 busy reads: the first call uses up 4096 and gives up, which leaves 3 for the next call's
  // idle wait.
  Model.SetBusyAfterStart(Bound + 3);
  UINT32 Data = 0x1;
  UINT8 Response = 0;
  ASSERT_EQ(SendSidebandMessage(0x6E, 0x94, 0x13, &Data, &Response), EFI_TIMEOUT);
  EXPECT_EQ(Model.Register(0x6E, 0x94), 0u) << "still running";

  // Applies to the next message; the running one keeps its 3 remaining reads, as the entry at L[1]
  // shows.
  Model.SetBusyAfterStart(0);
  Log.Clear();
  Data = 0x3;
  ASSERT_EQ(SendSidebandMessage(0x6E, 0x9C, 0x13, &Data, &Response), EFI_SUCCESS);
  const std::vector<sim::TraceEntry> L = Entries();
  ASSERT_GE(L.size(), 4u);
  EXPECT_EQ(L[1], Read16(Status, 0x1301, 3)) << "the earlier transaction's last busy reads";
  EXPECT_EQ(L[2], LockWrite(0x6E, 0x0094, 0x1)) << "which then completes";
  EXPECT_EQ(L[3], Read16(Status, 0x1300));
  EXPECT_EQ(Model.Register(0x6E, 0x94), 0x1u);
  EXPECT_EQ(Model.Register(0x6E, 0x9C), 0x3u);
}

}  // namespace
}  // namespace pch_test
