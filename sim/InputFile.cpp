// SPDX-License-Identifier: Apache-2.0
#include "sim/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

std::optional<std::string> ReadInputFile(const std::string& Path, uint64_t MaxBytes, std::string* Error) {
  auto Fail = [&](std::string Why) -> std::optional<std::string> {
    if (Error != nullptr) *Error = std::move(Why);
    return std::nullopt;
  };
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (Fd < 0) return Fail(std::string("cannot be read: ") + std::strerror(errno));
  struct Closer {
    int Fd;
    explicit Closer(int F) : Fd(F) {}
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;
    ~Closer() { ::close(Fd); }
  } Close{Fd};
  struct stat Info {};
  if (::fstat(Fd, &Info) != 0) return Fail(std::string("cannot be read: ") + std::strerror(errno));
  if (S_ISDIR(Info.st_mode)) return Fail("is a directory, not a file");
  if (S_ISREG(Info.st_mode) && uint64_t(Info.st_size) > MaxBytes)
    return Fail("is larger than " + std::to_string(MaxBytes) + " bytes");

  std::string Bytes;
  char Chunk[65536];
  for (;;) {
    const ssize_t Got = ::read(Fd, Chunk, sizeof Chunk);
    if (Got < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("cannot be read: ") + std::strerror(errno));
    }
    if (Got == 0) break;
    if (uint64_t(Got) > MaxBytes - Bytes.size()) return Fail("is larger than " + std::to_string(MaxBytes) + " bytes");
    Bytes.append(Chunk, size_t(Got));
  }
  if (Bytes.empty()) return Fail("is empty");
  return Bytes;
}

}  // namespace sim
