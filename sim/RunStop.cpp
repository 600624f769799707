// SPDX-License-Identifier: Apache-2.0
#include "sim/RunStop.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {
std::atomic<int> StopStatus{0};

void WriteAll(const char* Text, size_t Size) {
  while (Size > 0) {
    const ssize_t Done = ::write(STDERR_FILENO, Text, Size);
    if (Done <= 0) return;
    Text += Done;
    Size -= size_t(Done);
  }
}

[[noreturn]] void End() {
  const int Status = StopStatus.load();
  if (Status != 0) ::_exit(Status);
  std::abort();
}
}  // namespace

void SetStopExitStatus(int Status) { StopStatus.store(Status); }

void StopRun(const std::string& Message) {
  std::fflush(stdout);
  std::fflush(stderr);
  WriteAll(Message.data(), Message.size());
  WriteAll("\n", 1);
  End();
}

void StopRunFromSignal(const char* Message) {
  WriteAll(Message, std::strlen(Message));
  WriteAll("\n", 1);
  End();
}

}  // namespace sim
