// SPDX-License-Identifier: Apache-2.0
#include "sim/RunStop.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "text/Escape.h"

namespace sim {

namespace {
std::atomic<int> StopStatus{0};
std::atomic<int> MessageCopy{-1};
// Set before a run starts, read when it stops (possibly in a signal
// handler): a fixed buffer, so that reading needs no allocation.
char Prefix[1024];
size_t PrefixSize = 0;

void WriteAll(int Fd, const char* Text, size_t Size) {
  while (Size > 0) {
    const ssize_t Done = ::write(Fd, Text, Size);
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) return;
    Text += Done;
    Size -= size_t(Done);
  }
}

// The message escaped, a piece at a time through a buffer on the stack:
// no allocation, so that a signal handler may call it.
void WriteMessage(std::string_view Message) {
  const int Copy = MessageCopy.load();
  if (Copy >= 0) WriteAll(Copy, Message.data(), Message.size());
  WriteAll(STDERR_FILENO, Prefix, PrefixSize);
  char Buffer[512];
  while (!Message.empty()) {
    size_t Taken = 0;
    const size_t Written = textescape::EscapeBytesInto(Message, Buffer, sizeof Buffer, &Taken);
    WriteAll(STDERR_FILENO, Buffer, Written);
    Message.remove_prefix(Taken);
  }
  WriteAll(STDERR_FILENO, "\n", 1);
}

[[noreturn]] void End() {
  const int Status = StopStatus.load();
  if (Status != 0) ::_exit(Status);
  std::abort();
}
}  // namespace

void SetStopExitStatus(int Status) { StopStatus.store(Status); }

void SetStopMessageCopy(int Fd) { MessageCopy.store(Fd); }

void SetStopMessagePrefix(std::string_view Text) {
  PrefixSize = std::min(Text.size(), sizeof Prefix - 1);
  std::memcpy(Prefix, Text.data(), PrefixSize);
}

void StopRun(const std::string& Message) {
  std::fflush(stdout);
  std::fflush(stderr);
  WriteMessage(Message);
  End();
}

void StopRunFromSignal(const char* Message) {
  WriteMessage(std::string_view(Message, std::strlen(Message)));
  End();
}

}  // namespace sim
