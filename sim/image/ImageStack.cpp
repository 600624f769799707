// SPDX-License-Identifier: Apache-2.0
#include "sim/image/ImageStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/RunStop.h"
#include "sim/image/MmioTrap.h"
#include "sim/image/PeLoader.h"

#include "platform/host/Sanitizers.h"

#if PORTPOLICY_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

// Runs Fn(Arg) with the stack pointer at NewSp (rounded down to 16 bytes),
// after storing the stack pointer it leaves in *Left; back on the old stack
// when Fn returns. rbp keeps the old stack pointer (Fn, System V code,
// preserves it), and the unwind rules say so, so that a debugger or a
// sanitizer's report walks from the new stack back into its caller.
extern "C" void PortPolicyStackCall(void* Arg, void (*Fn)(void*), void* NewSp, void** Left);
asm(R"(
        .text
        .globl PortPolicyStackCall
        .hidden PortPolicyStackCall
        .type PortPolicyStackCall, @function
        .p2align 4
PortPolicyStackCall:
        .cfi_startproc
        pushq %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq %rsp, %rbp
        .cfi_def_cfa_register %rbp
        movq %rsp, (%rcx)
        andq $-16, %rdx
        movq %rdx, %rsp
        callq *%rsi
        movq %rbp, %rsp
        popq %rbp
        .cfi_def_cfa %rsp, 8
        retq
        .cfi_endproc
        .size PortPolicyStackCall, .-PortPolicyStackCall
)");

namespace sim {

namespace {

// What an unused word of the stack holds.
constexpr uint64_t Paint = 0x5AC4F11ED5AC4F11ull;

ImageStack* LiveStack = nullptr;
const uint8_t* GuardLow = nullptr;  // the guard of the live stack: [GuardLow, GuardHigh)
const uint8_t* GuardHigh = nullptr;
struct sigaction PreviousSegv {};
void* OwnAlternateStack = nullptr;  // set when no alternate signal stack was there
constexpr size_t AlternateStackBytes = size_t{64} * 1024;

// The address sanitizer keeps the bounds of the stack it runs on; each
// switch is announced before and confirmed after.
void StartSwitch([[maybe_unused]] void** FakeStack, [[maybe_unused]] const void* Bottom, [[maybe_unused]] size_t Size) {
#if PORTPOLICY_ADDRESS_SANITIZER
  __sanitizer_start_switch_fiber(FakeStack, Bottom, Size);
#endif
}
void FinishSwitch([[maybe_unused]] void* FakeStack, [[maybe_unused]] const void** OldBottom,
                  [[maybe_unused]] size_t* OldSize) {
#if PORTPOLICY_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(FakeStack, OldBottom, OldSize);
#endif
}

// One switch: Fn(Arg) runs on the other stack. The bounds of the stack
// left are learnt on arrival (under the address sanitizer), kept for the
// switch back and, where asked, stored in *KeepBottom and *KeepSize.
struct Hop {
  void (*Fn)(void*) = nullptr;
  void* Arg = nullptr;
  const void** KeepBottom = nullptr;
  size_t* KeepSize = nullptr;
  const void* FromBottom = nullptr;
  size_t FromSize = 0;
  void* FakeStack = nullptr;
};

void OnOtherStack(void* Raw) {
  Hop& H = *static_cast<Hop*>(Raw);
  FinishSwitch(H.FakeStack, &H.FromBottom, &H.FromSize);
  if (H.KeepBottom != nullptr) *H.KeepBottom = H.FromBottom;
  if (H.KeepSize != nullptr) *H.KeepSize = H.FromSize;
  H.Fn(H.Arg);
  StartSwitch(&H.FakeStack, H.FromBottom, H.FromSize);
}

// Runs Fn(Arg) with the stack pointer at Sp on the stack [Bottom, Bottom +
// Size); the stack pointer left behind is stored in *Left.
void SwitchAndCall(void* Sp, const void* Bottom, size_t Size, void** Left, void (*Fn)(void*), void* Arg,
                   const void** KeepBottom = nullptr, size_t* KeepSize = nullptr) {
  Hop H{Fn, Arg, KeepBottom, KeepSize};
  void* FakeStack = nullptr;
  StartSwitch(&FakeStack, Bottom, Size);
  PortPolicyStackCall(&H, &OnOtherStack, Sp, Left);
  FinishSwitch(FakeStack, nullptr, nullptr);
}

// Painting and scanning read and write the stack word by word, below frames
// the address sanitizer may still mark (they are dead): not instrumented,
// and through volatile pointers so that no library call is made of it.
__attribute__((no_sanitize("address"))) void PaintStack(uint8_t* Bottom, size_t Size) {
#if PORTPOLICY_ADDRESS_SANITIZER
  __asan_unpoison_memory_region(Bottom, Size);
#endif
  volatile uint64_t* Word = reinterpret_cast<volatile uint64_t*>(Bottom);
  for (size_t K = 0; K < Size / sizeof(uint64_t); ++K) Word[K] = Paint;
}

// The bytes from the first word no longer painted (from the bottom) to the
// top: how deep the stack was used.
__attribute__((no_sanitize("address"))) size_t UsedBytes(const uint8_t* Bottom, size_t Size) {
  const volatile uint64_t* Word = reinterpret_cast<const volatile uint64_t*>(Bottom);
  const size_t Words = Size / sizeof(uint64_t);
  size_t K = 0;
  while (K < Words && Word[K] == Paint) ++K;
  return (Words - K) * sizeof(uint64_t);
}

// A fault in the guard is the image running out of stack; every other
// fault goes to the handler installed before this one.
void OnSegv(int Signal, siginfo_t* Info, void* RawContext) {
  const auto* Address = static_cast<const uint8_t*>(Info->si_addr);
  if (LiveStack != nullptr && Address >= GuardLow && Address < GuardHigh) {
    const auto* Context = static_cast<const ucontext_t*>(RawContext);
    const uint64_t Rip = uint64_t(Context->uc_mcontext.gregs[REG_RIP]);
    char Where[512];
    DescribeCodePlace(Rip, Where, sizeof Where);
    char Message[1024];
    std::snprintf(Message, sizeof Message,
                  "stack overflow: the image ran out of its %zu-byte stack at %s (fault address 0x%llX, %zu bytes "
                  "below the stack's bottom)",
                  ImageStack::Bytes, Where, (unsigned long long)reinterpret_cast<uintptr_t>(Address),
                  size_t(GuardHigh - Address));
    StopRunFromSignal(Message);
  }
  if ((PreviousSegv.sa_flags & SA_SIGINFO) != 0 && PreviousSegv.sa_sigaction != nullptr) {
    PreviousSegv.sa_sigaction(Signal, Info, RawContext);
    return;
  }
  if (PreviousSegv.sa_handler == SIG_DFL || PreviousSegv.sa_handler == SIG_IGN) {
    // The faulting instruction runs again and meets the default action.
    sigaction(SIGSEGV, &PreviousSegv, nullptr);
    return;
  }
  PreviousSegv.sa_handler(Signal);
}

}  // namespace

namespace {
bool InLoadedImage(const void* Function) { return LoadedImage::Containing(Function) != nullptr; }
}  // namespace

ImageStack::ImageStack(CodeTest IsImageCode) : IsImageCode_(IsImageCode != nullptr ? IsImageCode : &InLoadedImage) {
  if (LiveStack != nullptr) throw ImageError("image stack: another one is live");
  void* Map = mmap(nullptr, GuardBytes + Bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Map == MAP_FAILED)
    throw ImageError(std::string("image stack: cannot map ") + std::to_string(GuardBytes + Bytes) +
                     " bytes: " + std::strerror(errno));
  Map_ = static_cast<uint8_t*>(Map);
  Bottom_ = Map_ + GuardBytes;
  if (mprotect(Bottom_, Bytes, PROT_READ | PROT_WRITE) != 0) {
    const int Error = errno;
    munmap(Map_, GuardBytes + Bytes);
    throw ImageError(std::string("image stack: cannot make the stack writable: ") + std::strerror(Error));
  }
  // The guard's handler needs a stack of its own: the faulting one is full.
  stack_t Current{};
  sigaltstack(nullptr, &Current);
  if ((Current.ss_flags & SS_DISABLE) != 0) {
    OwnAlternateStack = mmap(nullptr, AlternateStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (OwnAlternateStack != MAP_FAILED) {
      stack_t Alternate{};
      Alternate.ss_sp = OwnAlternateStack;
      Alternate.ss_size = AlternateStackBytes;
      sigaltstack(&Alternate, nullptr);
    } else {
      OwnAlternateStack = nullptr;
    }
  }
  LiveStack = this;
  GuardLow = Map_;
  GuardHigh = Bottom_;
  struct sigaction Action {};
  Action.sa_sigaction = &OnSegv;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Action.sa_mask);
  // As for the MMIO trap: while a fault is handled, the run bounds' timer waits.
  sigaddset(&Action.sa_mask, SIGALRM);
  sigaction(SIGSEGV, &Action, &PreviousSegv);
  PreviousGate_ = ActiveImageCallGate();
  SetImageCallGate(this);
}

ImageStack::~ImageStack() {
  SetImageCallGate(PreviousGate_);
  sigaction(SIGSEGV, &PreviousSegv, nullptr);
  if (OwnAlternateStack != nullptr) {
    stack_t Off{};
    Off.ss_flags = SS_DISABLE;
    sigaltstack(&Off, nullptr);
    munmap(OwnAlternateStack, AlternateStackBytes);
    OwnAlternateStack = nullptr;
  }
  LiveStack = nullptr;
  GuardLow = GuardHigh = nullptr;
  munmap(Map_, GuardBytes + Bytes);
}

size_t ImageStack::Enter(void (*Fn)(void*), void* Arg) {
  if (Active_) StopRun("image stack: an outermost entry while one is live");
  PaintStack(Bottom_, Bytes);
  Active_ = true;
  OnImage_ = true;
  ++Entries_;
  SwitchAndCall(Bottom_ + Bytes, Bottom_, Bytes, &HostSp_, Fn, Arg, &HostBottom_, &HostSize_);
  OnImage_ = false;
  Active_ = false;
  return UsedBytes(Bottom_, Bytes);
}

std::optional<size_t> ImageStack::IntoImage(const void* Target, void (*Fn)(void*), void* Arg) {
  if (OnImage_ || !IsImageCode_(Target)) {
    Fn(Arg);
    return std::nullopt;
  }
  if (!Active_) return Enter(Fn, Arg);
  // A notification run inside a service the image called: on below where
  // the image called it.
  void* const OuterHostSp = HostSp_;
  OnImage_ = true;
  SwitchAndCall(ImageSp_, Bottom_, Bytes, &HostSp_, Fn, Arg);
  OnImage_ = false;
  HostSp_ = OuterHostSp;
  return std::nullopt;
}

void ImageStack::IntoFirmware(void (*Fn)(void*), void* Arg) {
  if (!OnImage_) {
    Fn(Arg);
    return;
  }
  void* const OuterImageSp = ImageSp_;
  OnImage_ = false;
  SwitchAndCall(HostSp_, HostBottom_, HostSize_, &ImageSp_, Fn, Arg);
  OnImage_ = true;
  ImageSp_ = OuterImageSp;
}

}  // namespace sim
