// SPDX-License-Identifier: Apache-2.0
// The MMIO trap on instructions of our own: each load or store form the
// trap covers completes with the right register contents and lands in the
// trace with its width and value; everything else stops the run with a
// message, and so does every other fault and a run past its bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/RunBounds.h"
#include "sim/RunStop.h"
#include "sim/hardware/HardwareBus.h"
#include "sim/image/MmioTrap.h"
#include "sim/image/PeLoader.h"
#include "sim/trace/Trace.h"

namespace {

constexpr uint64_t Cfg = sim::ConfigurationWindow.Base;
constexpr uint64_t Prv = sim::PrivateRegisterWindow.Base;

// Registers by address; reads of anything else are refused, as a model does.
class ScriptedDevice : public sim::MmioDevice {
 public:
  // The keys decide which addresses the device claims, so a test adds a register by adding an
  // entry.
  std::map<uint64_t, uint32_t> Registers;
  bool Claims(uint64_t Address, unsigned) const override { return Registers.contains(Address); }
  uint32_t Read(uint64_t Address, unsigned) override { return Registers.at(Address); }
  void Write(uint64_t Address, unsigned Width, uint32_t Value) override {
    // A 16-bit write replaces the low half and keeps the high one: 0xABCD written over 0x12345678
    // leaves 0x1234ABCD.
    Registers[Address] = Width == 16 ? (Registers[Address] & 0xFFFF0000u) | (Value & 0xFFFF) : Value;
  }
};

class MmioTrapTest : public testing::Test {
 protected:
  // Scope_ is declared last, so it is built after the bus it refers to and destroyed before it.
  MmioTrapTest() : Scope_(Bus) {
    Bus.Attach(&Device);
    Bus.SetTrace(&Log);
    // 0xBEEF has bit 15 set and 0x80000001 bit 31, so a sign extension and a zero extension give
    // different results. The third register is the target of the stores.
    Device.Registers = {{Cfg + 0xF8002, 0xBEEF}, {Prv + 0x6E0094, 0x80000001}, {Prv + 0x810010, 0}};
  }
  sim::HardwareBus Bus;
  sim::Trace Log;
  ScriptedDevice Device;
  sim::ActiveBusScope Scope_;
};

struct Access {
  uint64_t Address;
  uint8_t Width;
  bool Write;
  uint32_t Value;
};

// Result is what the destination register must hold afterwards, Expected the one trace entry the
// access must leave.
struct Case {
  const char* Name;
  std::function<uint64_t()> Run;  // the instruction; returns the register it loads, or 0
  uint64_t Result;
  Access Expected;
};

TEST_F(MmioTrapTest, CoveredLoadsAndStoresCompleteAndAreTraced) {
  // clang-format off
  const Case Cases[] = {
      {"movzx r32, m16 clears bits 63..16",
       [] {
         // Starting from all ones makes the clearing visible: a load that replaced just the low 16
         // bits would leave 0xFFFFFFFFFFFFBEEF.
         uint64_t R = ~0ull;
         asm volatile("movzwl (%1), %k0" : "+r"(R) : "r"(Cfg + 0xF8002) : "memory");
         return R;
       },
       0xBEEF, {Cfg + 0xF8002, 16, false, 0xBEEF}},
      {"mov r16, m16 keeps bits 63..16",
       [] {
         // The operand is both read and written, so the upper 48 bits of this pattern must survive
         // the load.
         uint64_t R = 0x1111222233334444ull;
         asm volatile("movw (%1), %w0" : "+r"(R) : "r"(Cfg + 0xF8002) : "memory");
         return R;
       },
       0x111122223333BEEFull, {Cfg + 0xF8002, 16, false, 0xBEEF}},
      {"mov r32, m32 clears bits 63..32",
       [] {
         uint64_t R = ~0ull;
         asm volatile("movl (%1), %k0" : "+r"(R) : "r"(Prv + 0x6E0094) : "memory");
         return R;
       },
       0x80000001ull, {Prv + 0x6E0094, 32, false, 0x80000001}},
      {"movsx r64, m16 extends the sign",
       [] {
         // Bit 15 of 0xBEEF is set, so bits 63 to 16 must all become ones.
         uint64_t R = 0;
         asm volatile("movswq (%1), %0" : "+r"(R) : "r"(Cfg + 0xF8002) : "memory");
         return R;
       },
       0xFFFFFFFFFFFFBEEFull, {Cfg + 0xF8002, 16, false, 0xBEEF}},
      {"movsxd r64, m32 extends the sign",
       [] {
         uint64_t R = 0;
         asm volatile("movslq (%1), %0" : "+r"(R) : "r"(Prv + 0x6E0094) : "memory");
         return R;
       },
       0xFFFFFFFF80000001ull, {Prv + 0x6E0094, 32, false, 0x80000001}},
      {"base, index, scale and displacement in r8..r15",
       [] {
         // The registers are fixed because r8 to r15 need extra prefix bits in the encoding. The
         // address is 0x6E0000 + 0x20 * 4 + 0x14 = 0x6E0094 into the private window.
         register uint64_t Base asm("r9") = Prv + 0x6E0000;
         register uint64_t Index asm("r14") = 0x20;
         register uint64_t R asm("r11") = ~0ull;
         asm volatile("movl 0x14(%1,%2,4), %k0" : "+r"(R) : "r"(Base), "r"(Index) : "memory");
         return uint64_t(R);
       },
       0x80000001ull, {Prv + 0x6E0094, 32, false, 0x80000001}},
      {"mov m32, r32",
       [] {
         // The ones in the upper half must not reach the device or the trace; the store is 32 bits
         // wide.
         uint64_t V = 0xFFFFFFFF12345678ull;
         asm volatile("movl %k0, (%1)" : : "r"(V), "r"(Prv + 0x810010) : "memory");
         return uint64_t(0);
       },
       0, {Prv + 0x810010, 32, true, 0x12345678}},
      {"mov m16, r16",
       [] {
         uint64_t V = 0xABCD;
         asm volatile("movw %w0, (%1)" : : "r"(V), "r"(Prv + 0x810010) : "memory");
         return uint64_t(0);
       },
       0, {Prv + 0x810010, 16, true, 0xABCD}},
      {"mov m32, imm32",
       [] {
         // With an immediate store the value comes from the instruction bytes, not from a
         // register.
         asm volatile("movl $0x00000040, (%0)" : : "r"(Prv + 0x810010) : "memory");
         return uint64_t(0);
       },
       0, {Prv + 0x810010, 32, true, 0x40}},
      {"mov m16, imm16",
       [] {
         asm volatile("movw $0x8001, (%0)" : : "r"(Prv + 0x810010) : "memory");
         return uint64_t(0);
       },
       0, {Prv + 0x810010, 16, true, 0x8001}},
  };
  // clang-format on
  sim::MmioTrap Trap;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Log.Clear();
    // The counter is static and runs on from case to case, so the test compares it with its value
    // just before the access.
    const uint64_t Served = sim::MmioTrap::Served();
    EXPECT_EQ(C.Result, C.Run());
    EXPECT_EQ(Served + 1, sim::MmioTrap::Served());
    // This has to be an ASSERT, since the next line takes the first entry.
    ASSERT_EQ(1u, Log.Entries().size());
    const sim::TraceEntry& E = Log.Entries()[0];
    EXPECT_EQ(sim::TraceKind::Register, E.Kind);
    EXPECT_EQ(C.Expected.Address, E.Address);
    EXPECT_EQ(C.Expected.Width, E.Width);
    EXPECT_EQ(C.Expected.Write, E.Write);
    EXPECT_EQ(C.Expected.Value, E.Value);
  }
  // The last case stored 0x8001, which must be in the device as well as in the trace. The mask
  // leaves out the high half, which a 16-bit store doesn't change.
  EXPECT_EQ(0x8001u, Device.Registers[Prv + 0x810010] & 0xFFFF);
}

// A polling loop of identical reads coalesces in the trace as on the host.
TEST_F(MmioTrapTest, RepeatedReadsCoalesce) {
  sim::MmioTrap Trap;
  for (int K = 0; K < 5; ++K) {
    uint32_t R;
    asm volatile("movl (%1), %0" : "=r"(R) : "r"(Prv + 0x6E0094) : "memory");
    EXPECT_EQ(0x80000001u, R);
  }
  // Five loads of one address with one value make a single entry that counts to five.
  ASSERT_EQ(1u, Log.Entries().size());
  EXPECT_EQ(5u, Log.Entries()[0].Count);
}

TEST_F(MmioTrapTest, WindowsAreReservedOnceAndReleased) {
  {
    sim::MmioTrap Trap;
    // The first trap still holds the windows here, so a second one must fail to reserve them.
    EXPECT_THROW(sim::MmioTrap Second, sim::ImageError);
  }
  sim::MmioTrap Again;  // released by the first, so it can be reserved again
}

using MmioTrapDeathTest = MmioTrapTest;

// An access the trap does not cover, every other synchronous fault of a
// run, and a run past its bounds end the process with the stop status and a
// message: never by a signal, never silently, also when the stack pointer
// itself is gone.
TEST_F(MmioTrapDeathTest, UncoveredAccessesFaultsAndBoundsStopTheRun) {
  // In this style the death test's child process runs the test binary anew instead of going on
  // from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // clang-format off
  const struct {
    const char* Name;
    // The first number is the time bound in seconds, the second the bound on register accesses, as
    // the messages of the last two cases show.
    sim::RunLimits Limits;
    std::function<void()> Run;
    const char* Message;  // a regular expression
  } Cases[] = {
      {"a byte load", {},
       [] {
         uint32_t R;
         // The register exists and serves 16-bit loads in the test above, so the width alone stops
         // this run.
         asm volatile("movzbl (%1), %0" : "=r"(R) : "r"(Cfg + 0xF8002) : "memory");
       },
       "width not covered"},
      {"a 64-bit load", {},
       [] {
         uint64_t R;
         asm volatile("movq (%1), %0" : "=r"(R) : "r"(Prv + 0x6E0094) : "memory");
       },
       "width not covered"},
      {"a read-modify-write", {},
       [] { asm volatile("orl $1, (%0)" : : "r"(Prv + 0x6E0094) : "memory"); },
       "instruction not covered"},
      {"an address outside the windows", {},
       [] {
         uint32_t R;
         asm volatile("movl (%1), %0" : "=r"(R) : "r"(uint64_t(0xC0100000)) : "memory");
       },
       "outside the modelled PCH windows"},
      {"a register no model has", {},
       [] {
         uint32_t R;
         // This address is inside a window but not among the device's registers, so it gets past
         // the window check and fails for want of a model.
         asm volatile("movl (%1), %0" : "=r"(R) : "r"(Prv + 0x120000) : "memory");
       },
       "no hardware model at this address"},
      {"an illegal instruction", {}, [] { asm volatile("ud2"); }, "image fault: SIGILL \\(illegal instruction\\) at "},
      {"a breakpoint", {}, [] { asm volatile("int3"); }, "image fault: SIGTRAP \\(breakpoint or trap\\) at "},
      {"a division by zero", {},
       [] {
         uint32_t Zero = 0, Quotient = 1;
         // divl divides edx:eax, so edx is cleared first and the zero divisor is the one cause of
         // the fault.
         asm volatile("xorl %%edx, %%edx; divl %1" : "+a"(Quotient) : "r"(Zero) : "rdx", "cc");
       },
       "image fault: SIGFPE \\(arithmetic fault\\) at "},
      {"an unaligned access under alignment checking", {},
       [] {
         // The array is aligned to 16 bytes, so Bytes + 1 is certain to be misaligned for a 4-byte
         // load.
         alignas(16) static char Bytes[16];
         uint32_t R;
         // 0x40000 is bit 18 of the flags, the alignment check. With it set, the processor faults
         // on a misaligned access that it would otherwise carry out.
         asm volatile("pushfq; orl $0x40000, (%%rsp); popfq; movl (%1), %0" : "=r"(R) : "r"(Bytes + 1) : "memory", "cc");
       },
       "image fault: SIGBUS \\(bus error\\) at "},
      {"a stack pointer set to 0", {}, [] { asm volatile("xorl %%esp, %%esp; pushq %%rax" ::: "memory"); },
       "outside the modelled PCH windows\\), rip 0x"},
      {"a jump to nowhere", {}, [] { asm volatile("xorl %%eax, %%eax; jmp *%%rax" ::: "rax"); },
       "image fault: SIGSEGV \\(invalid memory access\\) at 0x0 \\(not in a loaded image\\): fault address 0x0 "},
      {"a loop past the time bound", {1, 0, 0}, [] { asm volatile("1: jmp 1b"); },
       "run bound: the run took longer than 1 s; stopped "},
      {"register reads past the access bound", {0, 100, 0},
       [] {
         // Each read is a covered one that succeeds, so nothing but the access bound ends this
         // loop.
         for (;;) {
           uint32_t R;
           asm volatile("movl (%1), %0" : "=r"(R) : "r"(Prv + 0x6E0094) : "memory");
         }
       },
       "run bound: more than 100 register accesses; stopped at "},
  };
  // clang-format on
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The block runs in a child process, so the exit status, bounds and trap set there don't carry
    // over to the next case. ExitedWithCode fails for a child killed by a signal, and the message
    // is matched against its standard error.
    EXPECT_EXIT(
        {
          sim::SetStopExitStatus(5);
          sim::RunBounds Bounds(C.Limits);
          sim::MmioTrap Trap;
          C.Run();
        },
        testing::ExitedWithCode(5), C.Message);
  }
}

}  // namespace
