// SPDX-License-Identifier: Apache-2.0
// Reading a whole input file (a scenario, a board, a Setup dump, a driver
// image, its map) for the host tools, with the failures a user can cause
// reported as text rather than thrown: a path that does not exist or is a
// directory, a read error (a device or a /proc file that refuses reads), a
// file larger than the caller's limit (/dev/zero, a log given by mistake),
// an empty file, and, where only a regular file will do, a FIFO, a device
// or a socket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

enum class InputKind {
  // Anything that reads as a file: pipes (a scenario given as <(...)) and
  // character devices are read like files, up to the limit.
  Readable,
  // A regular file only (after symbolic links), refused otherwise ("is a
  // FIFO, not a regular file") without a read that could wait for a writer
  // or never end: the path is looked at first, then opened without
  // blocking and looked at again.
  Regular,
};

// The bytes of the file at Path, at most MaxBytes of them. On failure
// returns nothing and stores the reason into *Error, without the path
// ("is a directory", "cannot be read: Permission denied", "is empty",
// "is larger than 8388608 bytes", "is a FIFO, not a regular file").
std::optional<std::string> ReadInputFile(const std::string& Path, uint64_t MaxBytes, std::string* Error,
                                         InputKind Kind = InputKind::Readable);

// The same for the open descriptor Fd (standard input), read from where it
// stands to its end under the same limit; Fd stays open. A directory, an
// empty or a larger input fails as a file does.
std::optional<std::string> ReadInputDescriptor(int Fd, uint64_t MaxBytes, std::string* Error);

}  // namespace sim
