// SPDX-License-Identifier: Apache-2.0
#include "sim/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

// What a file that is neither regular nor a directory is.
std::string NotRegular(mode_t Mode) {
  const char* Kind = S_ISFIFO(Mode)   ? "a FIFO"
                     : S_ISCHR(Mode)  ? "a character device"
                     : S_ISBLK(Mode)  ? "a block device"
                     : S_ISSOCK(Mode) ? "a socket"
                                      : "not a file";
  return std::string("is ") + Kind + ", not a regular file";
}

// Directories are left out on purpose, so that they pass the early check and get their own message
// once the path is open.
bool Special(mode_t Mode) { return !S_ISREG(Mode) && !S_ISDIR(Mode); }

}  // namespace

std::optional<std::string> ReadInputFile(const std::string& Path, uint64_t MaxBytes, std::string* Error,
                                         InputKind Kind) {
  auto Fail = [&](std::string Why) -> std::optional<std::string> {
    if (Error != nullptr) *Error = std::move(Why);
    return std::nullopt;
  };
  const bool RegularOnly = Kind == InputKind::Regular;
  struct stat Before {};
  // Opening a FIFO for reading waits for a writer: it is not opened at all.
  if (RegularOnly && ::stat(Path.c_str(), &Before) == 0 && Special(Before.st_mode))
    return Fail(NotRegular(Before.st_mode));
  // Without blocking, should the path have become a FIFO since.
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (RegularOnly ? O_NONBLOCK : 0));
  if (Fd < 0) return Fail(std::string("cannot be read: ") + std::strerror(errno));
  // Closes the descriptor on every return below, successes included, since ReadInputDescriptor
  // leaves it open.
  struct Closer {
    int Fd;
    explicit Closer(int F) : Fd(F) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer() { ::close(Fd); }
  } Close{Fd};
  struct stat Info {};
  // Asks the open descriptor, not the path: the path may have been replaced after the first look,
  // and this describes what will really be read.
  if (::fstat(Fd, &Info) != 0) return Fail(std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISDIR(Info.st_mode)) return Fail("is a directory, not a file");
  if (RegularOnly && Special(Info.st_mode)) return Fail(NotRegular(Info.st_mode));
  // Takes back only O_NONBLOCK and keeps the other status flags, so that the reads below behave as
  // on a normally opened file.
  if (RegularOnly && ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return Fail(std::string("cannot be read: ") + std::strerror(errno));
  return ReadInputDescriptor(Fd, MaxBytes, Error);
}

std::optional<std::string> ReadInputDescriptor(int Fd, uint64_t MaxBytes, std::string* Error) {
  auto Fail = [&](std::string Why) -> std::optional<std::string> {
    if (Error != nullptr) *Error = std::move(Why);
    return std::nullopt;
  };
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) return Fail(std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISDIR(Info.st_mode)) return Fail("is a directory, not a file");
  // A regular file is read from where it stands: what is left of it counts.
  const off_t At = S_ISREG(Info.st_mode) ? ::lseek(Fd, 0, SEEK_CUR) : off_t(0);
  // A 100-byte file standing at offset 40 has 60 bytes left. A failed seek or an offset past the
  // end gives 0, which decides nothing yet: the loop below still reads and applies the limit
  // itself.
  const uint64_t Left = At >= 0 && At < Info.st_size ? uint64_t(Info.st_size - At) : 0;
  if (Left > MaxBytes) return Fail("is larger than " + std::to_string(MaxBytes) + " bytes");

  std::string Bytes;
  char Chunk[65536];
  for (;;) {
    const ssize_t Got = ::read(Fd, Chunk, sizeof Chunk);
    if (Got < 0) {
      // A signal came before any data was read, so the read is simply repeated.
      if (errno == EINTR) continue;
      return Fail(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (Got == 0) break;
    // Bytes never holds more than MaxBytes, so the subtraction cannot wrap. With a limit of 100000
    // and 65536 bytes held, a chunk of 40000 exceeds the remaining 34464 and is refused before it
    // is appended.
    if (uint64_t(Got) > MaxBytes - Bytes.size()) return Fail("is larger than " + std::to_string(MaxBytes) + " bytes");
    Bytes.append(Chunk, size_t(Got));
  }
  if (Bytes.empty()) return Fail("is empty");
  return Bytes;
}

}  // namespace sim
