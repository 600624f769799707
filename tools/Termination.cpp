// SPDX-License-Identifier: Apache-2.0
#include "tools/Termination.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace toolio {
namespace {

// Keeps fixed tables of hooks and temporary file paths that ordinary code fills and a termination
// signal's handler empties. Entries are claimed and withdrawn by atomic operations, so a direct
// UndoPendingWork call followed by a signal does not undo the same entry twice.
std::atomic<TerminationHook> Hooks[MaxTerminationHooks];

// Taken reserves the slot while Path is still being copied; Live alone tells UndoPendingWork that
// Path is complete.
struct PendingFile {
  char Path[MaxPendingPathBytes]{};
  std::atomic<bool> Live{false};
  std::atomic<bool> Taken{false};
};
PendingFile Pending[MaxPendingFiles];

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Undoes what is in flight, then ends the process by the same signal with
// its default action, so that the parent's view of how it ended is kept.
void OnTerminationSignal(int Signal) {
  UndoPendingWork();
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  sigemptyset(&Default.sa_mask);
  sigaction(Signal, &Default, nullptr);
  sigset_t Unblock;
  sigemptyset(&Unblock);
  sigaddset(&Unblock, Signal);
  // The signal being handled is blocked, so without this raise would only leave it pending.
  sigprocmask(SIG_UNBLOCK, &Unblock, nullptr);
  raise(Signal);
  _exit(128 + Signal);
}

}  // namespace

void InstallTerminationHandlers() {
  static std::atomic<bool> Installed{false};
  if (Installed.exchange(true)) return;
  for (int Signal : HandledSignals) {
    struct sigaction Old {};
    if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN) continue;
    struct sigaction Action {};
    Action.sa_handler = &OnTerminationSignal;
    sigemptyset(&Action.sa_mask);
    // While one signal is handled the others wait: the handler runs once.
    for (int Other : HandledSignals) sigaddset(&Action.sa_mask, Other);
    sigaction(Signal, &Action, nullptr);
  }
}

bool AddTerminationHook(TerminationHook Hook) {
  for (std::atomic<TerminationHook>& Slot : Hooks) {
    // Reset on each turn, because a failed exchange stores the slot's current hook here.
    TerminationHook Empty = nullptr;
    if (Slot.compare_exchange_strong(Empty, Hook)) return true;
  }
  return false;
}

int AddPendingFile(const char* Path) {
  const size_t Length = std::strlen(Path);
  // The terminator needs a byte too: 4095 bytes fit, 4096 do not.
  if (Length >= MaxPendingPathBytes) return -1;
  for (size_t i = 0; i < MaxPendingFiles; ++i) {
    bool Free = false;
    if (!Pending[i].Taken.compare_exchange_strong(Free, true)) continue;
    std::memcpy(Pending[i].Path, Path, Length + 1);
    Pending[i].Live.store(true);
    return int(i);
  }
  return -1;
}

void ForgetPendingFile(int Slot) {
  if (Slot < 0 || size_t(Slot) >= MaxPendingFiles) return;
  // Live goes first: once Taken is clear, another caller may overwrite Path.
  Pending[Slot].Live.store(false);
  Pending[Slot].Taken.store(false);
}

void UndoPendingWork() {
  for (std::atomic<TerminationHook>& Slot : Hooks)
    if (TerminationHook Hook = Slot.exchange(nullptr)) Hook();
  // Taken stays set, so the slot is reusable only after ForgetPendingFile.
  for (PendingFile& File : Pending)
    if (File.Live.exchange(false)) unlink(File.Path);
}

}  // namespace toolio
