// SPDX-License-Identifier: Apache-2.0
#include "sim/RunBounds.h"

#include <signal.h>
#include <sys/time.h>
#include <ucontext.h>

#include <cstdio>
#include <stdexcept>

#include "sim/RunStop.h"

namespace sim {

namespace bounds_detail {
Counter Accesses;
std::atomic<uint64_t> LastAccessAddress{0};
std::atomic<unsigned> LastAccessKind{0};
}  // namespace bounds_detail

namespace {

using bounds_detail::Accesses;
using bounds_detail::LastAccessAddress;
using bounds_detail::LastAccessKind;

bounds_detail::Counter Calls;
std::atomic<const char*> LastCall{nullptr};
std::atomic<PlaceDescriber> Describer{nullptr};
std::atomic<uint64_t> AccessSite{0};
bool Live = false;
unsigned Seconds = 0;
struct sigaction PreviousAlarm;

// "a 32-bit read of 0xFDC60004"
void DescribeAccess(uint64_t Address, unsigned Kind, char* Text, size_t Size) {
  // Kind carries the width with the direction in bit 0, which works because widths are even: 33 is
  // a 32-bit write, 32 a 32-bit read.
  std::snprintf(Text, Size, "a %u-bit %s of 0x%llX", Kind & ~1u, (Kind & 1u) != 0 ? "write" : "read",
                (unsigned long long)Address);
}

// " at PortPolicy.efi+0x33c5 (PortPolicyEntry+0xc)" when Address lies in a
// loaded image; otherwise where the run is by its counts.
void DescribeWhere(uint64_t Address, char* Text, size_t Size) {
  const PlaceDescriber Describe = Describer.load();
  char Place[512];
  if (Describe != nullptr && Address != 0 && Describe(Address, Place, sizeof Place)) {
    std::snprintf(Text, Size, "at %s", Place);
    return;
  }
  // The count decides whether there is a last access, because a new RunBounds resets the count but
  // leaves the address and kind of an earlier run in place.
  char Access[96] = "none";
  if (Accesses.Count.load(std::memory_order_relaxed) != 0)
    DescribeAccess(LastAccessAddress.load(std::memory_order_relaxed), LastAccessKind.load(std::memory_order_relaxed),
                   Access, sizeof Access);
  const char* Call = LastCall.load();
  std::snprintf(Text, Size, "%s after %llu register accesses (the last: %s) and %llu firmware calls (the last: %s)",
                Describe != nullptr ? "outside the image (in the simulator)" : "in the built-in driver",
                (unsigned long long)Accesses.Count.load(std::memory_order_relaxed), Access,
                (unsigned long long)Calls.Count.load(std::memory_order_relaxed), Call != nullptr ? Call : "none");
}

// Runs as the signal handler, so the text is built in fixed buffers on the stack. The interrupted
// instruction pointer comes from the saved register context and tells where the run was when the
// time ran out.
void OnAlarm(int, siginfo_t*, void* RawContext) {
  const auto* Context = static_cast<const ucontext_t*>(RawContext);
  char Where[768];
  DescribeWhere(uint64_t(Context->uc_mcontext.gregs[REG_RIP]), Where, sizeof Where);
  char Message[1024];
  std::snprintf(Message, sizeof Message, "run bound: the run took longer than %u s; stopped %s", Seconds, Where);
  StopRunFromSignal(Message);
}

}  // namespace

namespace bounds_detail {
void AccessBoundPassed(uint64_t Address, unsigned Width, bool Write) {
  char Access[96];
  DescribeAccess(Address, Width | (Write ? 1u : 0u), Access, sizeof Access);
  char Place[512];
  const PlaceDescriber Describe = Describer.load();
  const uint64_t Site = AccessSite.load();
  char Message[1024];
  // A described site is named together with the access. Otherwise only the access is given,
  // followed by whether a describer is set.
  if (Describe != nullptr && Site != 0 && Describe(Site, Place, sizeof Place))
    std::snprintf(Message, sizeof Message, "run bound: more than %llu register accesses; stopped at %s, %s",
                  (unsigned long long)Accesses.Limit, Place, Access);
  else
    std::snprintf(Message, sizeof Message, "run bound: more than %llu register accesses; stopped at %s %s",
                  (unsigned long long)Accesses.Limit, Access,
                  Describe != nullptr ? "outside the image" : "in the built-in driver");
  // Also reached from the trap's signal handler: nothing that allocates.
  StopRunFromSignal(Message);
}
}  // namespace bounds_detail

RunBounds::RunBounds(RunLimits Limits) {
  // Thrown before any state changes, so the live bounds keep their counts, limits and timer. The
  // destructor does not run for this failed object, and Live stays set for its owner.
  if (Live) throw std::logic_error("run bounds: another set of bounds is live");
  Live = true;
  Accesses.Count = 0;
  Accesses.Limit = Limits.Accesses;
  Calls.Count = 0;
  Calls.Limit = Limits.Calls;
  LastCall = nullptr;
  Seconds = Limits.Seconds;
  struct sigaction Alarm {};
  Alarm.sa_sigaction = &OnAlarm;
  // On the image trap's own stack when there is one: the image may have
  // spoilt its stack pointer.
  Alarm.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&Alarm.sa_mask);
  // The handler is in place before the timer is armed, since an alarm under the default
  // disposition would end the process. It is installed even without a time limit, which lets the
  // destructor restore unconditionally.
  sigaction(SIGALRM, &Alarm, &PreviousAlarm);
  if (Seconds != 0) {
    itimerval Timer{};
    // The interval stays zero, so the alarm fires once.
    Timer.it_value.tv_sec = Seconds;
    setitimer(ITIMER_REAL, &Timer, nullptr);
  }
}

RunBounds::~RunBounds() {
  const itimerval Off{};
  // The timer goes off before the old disposition returns, so that it cannot fire into a handler
  // that does not expect it.
  setitimer(ITIMER_REAL, &Off, nullptr);
  sigaction(SIGALRM, &PreviousAlarm, nullptr);
  // Only the limits are cleared. The counts stay readable after the bounds end and go on from
  // there until the next RunBounds resets them.
  Accesses.Limit = 0;
  Calls.Limit = 0;
  Seconds = 0;
  Live = false;
}

void SetPlaceDescriber(PlaceDescriber Describe) { Describer.store(Describe); }
void SetAccessSite(uint64_t InstructionAddress) { AccessSite.store(InstructionAddress); }

uint64_t RegisterAccessesSoFar() { return Accesses.Count.load(std::memory_order_relaxed); }
uint64_t FirmwareCallsSoFar() { return Calls.Count.load(std::memory_order_relaxed); }

void CountFirmwareCall(const char* Name) {
  // Stored before the bound is checked, so an alarm that arrives during this call already names
  // it.
  LastCall.store(Name);
  // A separate load and store, not an atomic increment: the count is exact only while one thread
  // at a time makes calls.
  const uint64_t Count = Calls.Count.load(std::memory_order_relaxed) + 1;
  Calls.Count.store(Count, std::memory_order_relaxed);
  // The call that passes the bound is itself counted: with a limit of 3, three calls go through
  // and the fourth stops the run.
  if (Calls.Limit != 0 && Count > Calls.Limit) {
    char Message[256];
    std::snprintf(Message, sizeof Message, "run bound: more than %llu firmware calls; stopped at a call of %s",
                  (unsigned long long)Calls.Limit, Name);
    StopRun(Message);
  }
}

}  // namespace sim
