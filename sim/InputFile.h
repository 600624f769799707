// SPDX-License-Identifier: Apache-2.0
// Reading a whole input file (a scenario, a driver image) for the host tools,
// with the failures a user can cause reported as text rather than thrown:
// a path that does not exist or is a directory, a read error (a device or a
// /proc file that refuses reads), a file larger than the caller's limit
// (/dev/zero, a log given by mistake), an empty file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// The bytes of the file at Path, at most MaxBytes of them. On failure
// returns nothing and stores the reason into *Error, without the path
// ("is a directory", "cannot be read: Permission denied", "is empty",
// "is larger than 8388608 bytes"). Pipes and character devices are read
// like files, up to the limit.
std::optional<std::string> ReadInputFile(const std::string& Path, uint64_t MaxBytes, std::string* Error);

}  // namespace sim
