// SPDX-License-Identifier: Apache-2.0
#include "sim/image/MmioTrap.h"

#include <Zydis/Zydis.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <exception>

#include "platform/Mmio.h"
#include "sim/RunBounds.h"
#include "sim/RunStop.h"
#include "sim/image/ImageSymbols.h"
#include "sim/image/PeLoader.h"
#include "sim/trace/Trace.h"

namespace sim {

namespace {

constexpr MmioWindow Windows[] = {ConfigurationWindow, PrivateRegisterWindow};

// The synchronous faults a run can raise, with the handler each gets.
constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE};
constexpr int SignalCount = sizeof FaultSignals / sizeof FaultSignals[0];

// Room for the handler's own work: decoding, formatting, a register access
// served through the models and the trace.
constexpr size_t AlternateStackSize = size_t{256} * 1024;

bool Installed = false;
struct sigaction PreviousActions[SignalCount];
stack_t PreviousStack;
void* AlternateStack = nullptr;
std::atomic<uint64_t> ServedCount{0};

const char* SignalText(int Signal) {
  switch (Signal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGTRAP: return "SIGTRAP (breakpoint or trap)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
  }
  return "a signal";
}

// "PortPolicy.efi+0x33c5 (PortPolicyEntry+0xc)" for an address in a loaded
// image, "portpolicy-sim (not in the image)" otherwise; into Text, without
// allocating (the timer's handler may interrupt anything).
void DescribePlace(uint64_t Address, char* Text, size_t Size) {
  const void* At = reinterpret_cast<const void*>(Address);
  const LoadedImage* Image = LoadedImage::Containing(At);
  if (Image == nullptr) {
    std::snprintf(Text, Size, "0x%llX (not in a loaded image)", (unsigned long long)Address);
    return;
  }
  const uint64_t Rva = uint64_t(Image->RvaOf(At));
  uint64_t Offset = 0;
  const char* Symbol = Image->Symbols().Nearest(Rva, &Offset);
  if (Symbol != nullptr)
    std::snprintf(Text, Size, "%s+0x%llX (%s+0x%llX)", Image->Name().c_str(), (unsigned long long)Rva, Symbol,
                  (unsigned long long)Offset);
  else
    std::snprintf(Text, Size, "%s+0x%llX (%s)", Image->Name().c_str(), (unsigned long long)Rva,
                  Image->Symbols().Source().empty() ? "no map beside the image" : "before the first symbol");
}

// The run bounds' view of the same (sim/RunBounds.h): only places inside a
// loaded image.
bool DescribeImagePlace(uint64_t Address, char* Text, size_t Size) {
  if (LoadedImage::Containing(reinterpret_cast<const void*>(Address)) == nullptr) return false;
  DescribePlace(Address, Text, Size);
  return true;
}

// Where a general register of the interrupted thread is saved.
greg_t* RegisterSlot(ucontext_t* Context, ZydisRegister Register) {
  static constexpr struct {
    ZydisRegister Reg;
    int Slot;
  } Slots[] = {
      {ZYDIS_REGISTER_RAX, REG_RAX}, {ZYDIS_REGISTER_RCX, REG_RCX}, {ZYDIS_REGISTER_RDX, REG_RDX},
      {ZYDIS_REGISTER_RBX, REG_RBX}, {ZYDIS_REGISTER_RSP, REG_RSP}, {ZYDIS_REGISTER_RBP, REG_RBP},
      {ZYDIS_REGISTER_RSI, REG_RSI}, {ZYDIS_REGISTER_RDI, REG_RDI}, {ZYDIS_REGISTER_R8, REG_R8},
      {ZYDIS_REGISTER_R9, REG_R9},   {ZYDIS_REGISTER_R10, REG_R10}, {ZYDIS_REGISTER_R11, REG_R11},
      {ZYDIS_REGISTER_R12, REG_R12}, {ZYDIS_REGISTER_R13, REG_R13}, {ZYDIS_REGISTER_R14, REG_R14},
      {ZYDIS_REGISTER_R15, REG_R15}, {ZYDIS_REGISTER_RIP, REG_RIP},
  };
  const ZydisRegister Full = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, Register);
  for (const auto& S : Slots)
    if (S.Reg == Full) return &Context->uc_mcontext.gregs[S.Slot];
  return nullptr;
}

bool IsGeneralRegister(ZydisRegister Register) {
  const ZydisRegisterClass Class = ZydisRegisterGetClass(Register);
  return Class == ZYDIS_REGCLASS_GPR16 || Class == ZYDIS_REGCLASS_GPR32 || Class == ZYDIS_REGCLASS_GPR64;
}

size_t PageSize() { return size_t(sysconf(_SC_PAGESIZE)); }

const MmioWindow* WindowOf(uint64_t Address, uint64_t Bytes) {
  for (const MmioWindow& W : Windows)
    if (Address >= W.Base && Address - W.Base < W.Size && Bytes <= W.Size - (Address - W.Base)) return &W;
  return nullptr;
}

// Stops the run: the image did something the trap does not emulate, or the
// fault was no register access at all.
[[noreturn]] void Stop(const char* Why, uint64_t Address, uint64_t Rip, const ZydisDecodedInstruction* Instruction,
                       const ZydisDecodedOperand* Operands) {
  char Text[96] = "(not decoded)";
  if (Instruction != nullptr) {
    ZydisFormatter Formatter;
    ZydisFormatterInit(&Formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    ZydisFormatterFormatInstruction(&Formatter, Instruction, Operands, Instruction->operand_count_visible, Text,
                                    sizeof Text, Rip, nullptr);
  }
  char Where[512];
  DescribePlace(Rip, Where, sizeof Where);
  char Message[1024];
  std::snprintf(Message, sizeof Message, "mmio trap: %s: access at %s by '%s' at %s", Why, Hex(Address, 8).c_str(),
                Text, Where);
  StopRunFromSignal(Message);
}

// Every synchronous fault that is no register access of the windows.
[[noreturn]] void StopOnFault(int Signal, const siginfo_t* Info, const ucontext_t* Context) {
  const uint64_t Rip = uint64_t(Context->uc_mcontext.gregs[REG_RIP]);
  const uint64_t Rsp = uint64_t(Context->uc_mcontext.gregs[REG_RSP]);
  char Where[512];
  DescribePlace(Rip, Where, sizeof Where);
  char Message[1024];
  std::snprintf(Message, sizeof Message, "image fault: %s at %s: fault address 0x%llX%s, rip 0x%llX, rsp 0x%llX",
                SignalText(Signal), Where, (unsigned long long)reinterpret_cast<uint64_t>(Info->si_addr),
                Signal == SIGSEGV ? " (outside the modelled PCH windows)" : "", (unsigned long long)Rip,
                (unsigned long long)Rsp);
  StopRunFromSignal(Message);
}

// The handler calls into the hardware models and the trace, which are
// ordinary C++ with the standard library and not async-signal-safe. That is
// acceptable here: the fault is synchronous, raised by the one thread of the
// simulation while it runs driver code, which holds no lock of the models,
// the trace or the allocator; the handler is in effect a call made by the
// faulting instruction.
void Emulate(siginfo_t* Info, ucontext_t* Context);

// The kernel hands a handler the interrupted code's alignment-check flag; an
// image that set it (to raise SIGBUS) would make the handler's own unaligned
// accesses fault again, and a fault while its signal is blocked kills the
// process without a word.
inline void ClearAlignmentCheck() { asm volatile("pushfq; andl $~0x40000, (%%rsp); popfq" ::: "memory", "cc"); }

void OnFault(int Signal, siginfo_t* Info, void* RawContext) {
  ClearAlignmentCheck();
  auto* Context = static_cast<ucontext_t*>(RawContext);
  const uint64_t Address = reinterpret_cast<uint64_t>(Info->si_addr);
  if (Signal != SIGSEGV) StopOnFault(Signal, Info, Context);
  if (WindowOf(Address, 1) == nullptr || Info->si_code != SEGV_ACCERR) StopOnFault(Signal, Info, Context);
  // The models may throw (a register they cannot place); nothing may unwind
  // through the signal frame into the image. The access counts against the
  // run's bounds (in the bus), which name the instruction when it passes one.
  SetAccessSite(uint64_t(Context->uc_mcontext.gregs[REG_RIP]));
  try {
    Emulate(Info, Context);
  } catch (const std::exception& E) {
    StopRun(std::string("mmio trap: serving a register access failed: ") + E.what());
  }
  SetAccessSite(0);
}

void Emulate(siginfo_t* Info, ucontext_t* Context) {
  const uint64_t Address = reinterpret_cast<uint64_t>(Info->si_addr);
  const uint64_t Rip = uint64_t(Context->uc_mcontext.gregs[REG_RIP]);

  ZydisDecoder Decoder;
  ZydisDecoderInit(&Decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  ZydisDecodedInstruction I;
  ZydisDecodedOperand Op[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(
          ZydisDecoderDecodeFull(&Decoder, reinterpret_cast<const void*>(Rip), ZYDIS_MAX_INSTRUCTION_LENGTH, &I, Op)))
    Stop("cannot decode the faulting instruction", Address, Rip, nullptr, nullptr);

  // Exactly one explicit memory operand, addressed without a segment
  // override, whose effective address is the faulting address.
  int Mem = -1;
  for (int K = 0; K < I.operand_count_visible; ++K)
    if (Op[K].type == ZYDIS_OPERAND_TYPE_MEMORY) Mem = Mem < 0 ? K : 99;
  if (Mem < 0 || Mem == 99 || Op[Mem].mem.type != ZYDIS_MEMOP_TYPE_MEM)
    Stop("instruction not covered (no single memory operand)", Address, Rip, &I, Op);
  const ZydisDecodedOperandMem& M = Op[Mem].mem;
  if (M.segment != ZYDIS_REGISTER_DS && M.segment != ZYDIS_REGISTER_NONE)
    Stop("instruction not covered (segment override)", Address, Rip, &I, Op);
  uint64_t Effective = uint64_t(M.disp.value);
  if (M.base == ZYDIS_REGISTER_RIP) {
    Effective += Rip + I.length;
  } else if (M.base != ZYDIS_REGISTER_NONE) {
    greg_t* Base = RegisterSlot(Context, M.base);
    if (Base == nullptr || ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LONG_64, M.base) != 64)
      Stop("instruction not covered (address register)", Address, Rip, &I, Op);
    Effective += uint64_t(*Base);
  }
  if (M.index != ZYDIS_REGISTER_NONE) {
    greg_t* Index = RegisterSlot(Context, M.index);
    if (Index == nullptr || ZydisRegisterGetWidth(ZYDIS_MACHINE_MODE_LONG_64, M.index) != 64)
      Stop("instruction not covered (index register)", Address, Rip, &I, Op);
    Effective += uint64_t(*Index) * M.scale;
  }
  if (Effective != Address) Stop("decoded address differs from the faulting address", Address, Rip, &I, Op);

  const unsigned Width = Op[Mem].size;
  if (Width != 16 && Width != 32) Stop("access width not covered (16 and 32 bits only)", Address, Rip, &I, Op);
  if (WindowOf(Address, Width / 8) == nullptr) Stop("access runs past the end of its window", Address, Rip, &I, Op);

  const bool Load = Mem == 1 && I.operand_count_visible == 2 && Op[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                    IsGeneralRegister(Op[0].reg.value);
  const bool Store = Mem == 0 && I.operand_count_visible == 2 && I.mnemonic == ZYDIS_MNEMONIC_MOV;
  if (Load && (I.mnemonic == ZYDIS_MNEMONIC_MOV || I.mnemonic == ZYDIS_MNEMONIC_MOVZX ||
               I.mnemonic == ZYDIS_MNEMONIC_MOVSX || I.mnemonic == ZYDIS_MNEMONIC_MOVSXD)) {
    greg_t* Destination = RegisterSlot(Context, Op[0].reg.value);
    if (Destination == nullptr) Stop("instruction not covered (destination register)", Address, Rip, &I, Op);
    const uint32_t Raw = Width == 16 ? uint32_t(MmioRead16(Address)) : MmioRead32(Address);
    uint64_t Value = Raw;
    const bool Signed = I.mnemonic == ZYDIS_MNEMONIC_MOVSX || I.mnemonic == ZYDIS_MNEMONIC_MOVSXD;
    if (Signed) Value = Width == 16 ? uint64_t(int64_t(int16_t(Raw))) : uint64_t(int64_t(int32_t(Raw)));
    const unsigned DestinationWidth = Op[0].size;
    uint64_t Old = uint64_t(*Destination);
    if (DestinationWidth == 16)
      Old = (Old & ~uint64_t(0xFFFF)) | (Value & 0xFFFF);  // a 16-bit write keeps bits 63..16
    else if (DestinationWidth == 32)
      Old = Value & 0xFFFFFFFF;  // a 32-bit write clears bits 63..32
    else
      Old = Value;
    *Destination = greg_t(Old);
  } else if (Store && Op[1].type == ZYDIS_OPERAND_TYPE_REGISTER && IsGeneralRegister(Op[1].reg.value)) {
    greg_t* Source = RegisterSlot(Context, Op[1].reg.value);
    if (Source == nullptr) Stop("instruction not covered (source register)", Address, Rip, &I, Op);
    const uint64_t Value = uint64_t(*Source);
    if (Width == 16)
      MmioWrite16(Address, UINT16(Value));
    else
      MmioWrite32(Address, UINT32(Value));
  } else if (Store && Op[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
    const uint64_t Value = Op[1].imm.value.u;
    if (Width == 16)
      MmioWrite16(Address, UINT16(Value));
    else
      MmioWrite32(Address, UINT32(Value));
  } else {
    Stop("instruction not covered (only mov, movzx and movsx loads and mov stores)", Address, Rip, &I, Op);
  }
  ServedCount.fetch_add(1, std::memory_order_relaxed);
  const uint64_t Next = Rip + I.length;
  Context->uc_mcontext.gregs[REG_RIP] = greg_t(Next);
}

}  // namespace

MmioTrap::MmioTrap() {
  if (Installed) throw ImageError("mmio trap: another trap is already installed");
  size_t Reserved = 0;
  for (const MmioWindow& W : Windows) {
    void* Want = reinterpret_cast<void*>(W.Base);
    void* Got = mmap(Want, W.Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    const int Error = errno;
    if (Got != Want) {
      if (Got != MAP_FAILED) munmap(Got, W.Size);  // a kernel that ignores the flag
      for (size_t K = 0; K < Reserved; ++K) munmap(reinterpret_cast<void*>(Windows[K].Base), Windows[K].Size);
      throw ImageError(
          std::string("mmio trap: cannot reserve the ") + W.Name + " at " + Hex(W.Base, 8) + ": " +
          (Got == MAP_FAILED ? std::strerror(Error) : "placed elsewhere") +
          (Got == MAP_FAILED && Error == EEXIST ? " (the range is in use; a sanitizer build holds it)" : ""));
    }
    ++Reserved;
  }
  // The handlers' own stack, with a guard page below it.
  void* Stack = mmap(nullptr, AlternateStackSize + PageSize(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Stack == MAP_FAILED) {
    const int Error = errno;
    for (const MmioWindow& W : Windows) munmap(reinterpret_cast<void*>(W.Base), W.Size);
    throw ImageError(std::string("mmio trap: cannot map the signal stack: ") + std::strerror(Error));
  }
  mprotect(Stack, PageSize(), PROT_NONE);
  AlternateStack = Stack;
  stack_t Alternate{};
  Alternate.ss_sp = static_cast<char*>(Stack) + PageSize();
  Alternate.ss_size = AlternateStackSize;
  sigaltstack(&Alternate, &PreviousStack);

  ServedCount = 0;
  struct sigaction Action {};
  Action.sa_sigaction = &OnFault;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  // While one fault is handled, the run bounds' timer waits.
  sigaddset(&Action.sa_mask, SIGALRM);
  for (int K = 0; K < SignalCount; ++K) sigaction(FaultSignals[K], &Action, &PreviousActions[K]);
  SetPlaceDescriber(&DescribeImagePlace);
  Installed = true;
}

MmioTrap::~MmioTrap() {
  SetPlaceDescriber(nullptr);
  for (int K = 0; K < SignalCount; ++K) sigaction(FaultSignals[K], &PreviousActions[K], nullptr);
  sigaltstack(&PreviousStack, nullptr);
  munmap(AlternateStack, AlternateStackSize + PageSize());
  AlternateStack = nullptr;
  for (const MmioWindow& W : Windows) munmap(reinterpret_cast<void*>(W.Base), W.Size);
  Installed = false;
}

void DescribeCodePlace(uint64_t Address, char* Text, size_t Size) { DescribePlace(Address, Text, Size); }

uint64_t MmioTrap::Served() { return ServedCount.load(std::memory_order_relaxed); }

}  // namespace sim
